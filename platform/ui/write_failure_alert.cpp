#include "platform/ui/write_failure_alert.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/shown_path.h"
#include "platform/ui/alert_view.h"

namespace platform {

std::string failedWriteText(const WriteFailure& failure) {
  const std::string file = failure.path.empty() ? std::string() : shownPath(failure.path);
  // With both path and reason empty, the text is "the write failed" alone.
  const std::string reason = failure.reason.empty() ? "the write failed" : failure.reason;
  return file.empty() ? reason : file + ": " + reason;
}

std::string whenTheDiskTakesIt(const WriteFailure& failure) {
  return failedForWantOfRoom(failure) ? "once there is room on the disk"
                                      : "once the disk lets the program write there again";
}

void showWriteFailureAlert(const std::string& title, const std::string& message, const std::string& button) {
  auto alert = std::make_shared<AlertView>(title, message, nullptr, std::optional<std::string>(button),
                                           std::vector<std::string>{});
  alert->show();
}

}  // namespace platform
