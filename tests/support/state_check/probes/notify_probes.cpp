// Process-wide state of the notification centre: its observations, each of
// which would hear the next test's notifications.

#include <algorithm>
#include <string>

#include "platform/notify/notification_center.h"
#include "support/state_check/state_check.h"

namespace {

std::string observations() {
  auto names = platform::NotificationCenter::defaultCenter().observedNames();
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + (n.empty() ? std::string("(every name)") : n);
  return out;
}

const bool kRegistered = igbtest::registerStateProbe({"the default centre's observations", observations});

}  // namespace
