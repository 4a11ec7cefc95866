#pragma once
// The probes linked into this binary (state_check.h).

#include <vector>

#include "support/state_check/state_check.h"

namespace igbtest {

std::vector<StateProbe>& stateProbes();

}  // namespace igbtest
