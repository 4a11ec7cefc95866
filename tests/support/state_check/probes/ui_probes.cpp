// Process-wide state of the interface: the alerts shown or waiting their
// turn, which would otherwise come up over the next test's window.

#include <string>

#include "platform/ui/alert_view.h"
#include "support/state_check/state_check.h"

namespace {

std::string alerts() {
  const size_t pending = platform::AlertView::pendingAlertCount();
  std::string out = std::to_string(pending) + " pending";
  if (const auto* visible = platform::AlertView::visibleAlert()) out += ", \"" + visible->title() + "\" up";
  return out;
}

const bool kRegistered = igbtest::registerStateProbe({"the alerts", alerts});

}  // namespace
