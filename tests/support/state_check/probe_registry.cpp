#include "support/state_check/probe_registry.h"

#include <utility>

namespace igbtest {

std::vector<StateProbe>& stateProbes() {
  // Built on first use: probes register from other files' static
  // initializers, in no set order.
  static std::vector<StateProbe> probes;
  return probes;
}

bool registerStateProbe(StateProbe probe) {
  stateProbes().push_back(std::move(probe));
  return true;
}

}  // namespace igbtest
