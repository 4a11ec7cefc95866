// Process-wide state of the notification centre: its observations, each of
// which would hear the next test's notifications.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/notify/notification_center.h"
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

}  // namespace
