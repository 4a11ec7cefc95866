/*
 * Shows one alert with an OK button in a small window opened through the SDL back end, and returns
 * once the user dismisses that alert. The delegate builds the window and alert when launching
 * finishes; dismissing the alert stops the main run loop, which ends the backend's run.
 */
#include "app/already_running_dialog.h"

#include <memory>

#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/sdl/sdl_backend.h"
#include "platform/ui/window.h"

namespace {

constexpr const char* kTitle = "iGROOVEBIX is already running";

class DialogDelegate final : public platform::ApplicationDelegate, public platform::AlertViewDelegate {
 public:
  explicit DialogDelegate(std::string message) : message_(std::move(message)) {}

  bool didFinishLaunching(platform::Application&, const platform::Dictionary&) override {
    window = std::make_shared<platform::Window>(platform::Screen::mainScreen().bounds());
    window->setBackgroundColor(platform::Color::white(0.2));
    window->makeKeyAndVisible();
    alert_ = std::make_shared<platform::AlertView>(kTitle, message_, this, std::nullopt, std::vector<std::string>{"OK"});
    alert_->show();
    return true;
  }
  // Any button index stops the main run loop.
  void didDismissWithButtonIndex(platform::AlertView&, int) override { platform::RunLoop::main().stop(); }

 private:
  std::string message_;
  // Kept so the alert stays alive after didFinishLaunching returns.
  std::shared_ptr<platform::AlertView> alert_;
};

}  // namespace

bool showAlreadyRunningDialog(const std::string& message, double pixelsPerPoint) {
  platform::SdlBackend::Options options;
  options.points = {420, 280};
  options.pixelsPerPoint = pixelsPerPoint;
  options.title = kTitle;
  platform::SdlBackend backend(options);
  // No delegate is made when the backend cannot open.
  if (!backend.open()) return false;
  auto delegate = std::make_shared<DialogDelegate>(message);
  backend.run(delegate);
  // Leaves the shared application without this dialog's delegate once the function returns.
  platform::Application::sharedApplication().setDelegate(nullptr);
  return true;
}
