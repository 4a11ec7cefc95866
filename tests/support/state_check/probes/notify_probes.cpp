// Process-wide state of the notification centre: its observations, each of
// which would hear the next test's notifications. The default queue, made
// once for the whole run, keeps its pass observer on the main loop for
// good: the program's, which the main loop's probe leaves out.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/notify/notification_center.h"
#include "support/state_check/probes/run_loop_probes.h"
#include "support/state_check/state_check.h"

namespace {

std::vector<std::string> observations() {
  auto names = platform::NotificationCenter::defaultCenter().observedNames();
  for (auto& n : names)
    if (n.empty()) n = "(every name)";
  std::sort(names.begin(), names.end());
  return names;
}

const bool kRegistered = igbtest::registerStateProbe({"the default centre's observations", observations});

const bool kLeftOut = [] {
  igbtest::leaveOutProgramPassObservers(&platform::NotificationQueue::isPassObserverOfTheDefault);
  return true;
}();

}  // namespace
