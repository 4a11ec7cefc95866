#include "tests/support/rtsan/rtsan_scope.h"

#include <cstdlib>
#include <mutex>

#include "tests/support/scoped_environment.h"

namespace igb::rtsan {

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Read once, as the runtime starts; the caller's value is back after.
    igbtest::ScopedEnvironment env;
    env.setDefault("RTSAN_OPTIONS", "symbolize=0");
    __rtsan_init();
  });
}

}  // namespace igb::rtsan
