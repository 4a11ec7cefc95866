// Process-wide state of the interface: the alerts shown or waiting their
// turn, which would otherwise come up over the next test's window.

#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "support/state_check/state_check.h"

namespace {

std::vector<std::string> alerts() {
  std::vector<std::string> out{std::to_string(platform::AlertView::pendingAlertCount()) + " pending"};
  if (const auto* visible = platform::AlertView::visibleAlert()) out.push_back("\"" + visible->title() + "\" up");
  return out;
}

const bool kRegistered = igbtest::registerStateProbe({"the alerts", alerts});

}  // namespace
