// Process-wide state of the interface: the one application, whose delegate,
// back end and windows would otherwise be the next test's (a back end or a
// window gone with its test is left there as a pointer to nothing).

#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "support/state_check/state_check.h"

namespace {

const char* stateName(platform::Application::State state) {
  switch (state) {
    case platform::Application::State::Active: return "active";
    case platform::Application::State::Inactive: return "inactive";
    case platform::Application::State::Background: return "in the background";
  }
  return "in no known state";
}

std::vector<std::string> application() {
  const platform::Application& app = platform::Application::sharedApplication();
  std::vector<std::string> out{stateName(app.applicationState())};
  if (app.hasLaunched()) out.push_back("launched");
  if (app.isTerminated()) out.push_back("terminated");
  if (app.delegate()) out.push_back("a delegate");
  if (app.backend()) out.push_back("a back end");
  if (app.keyWindow()) out.push_back("a key window");
  if (const size_t n = app.windows().size()) out.push_back(std::to_string(n) + (n == 1 ? " window" : " windows"));
  if (app.isIdleTimerDisabled()) out.push_back("the idle timer disabled");
  if (app.isRegisteredForRemoteNotifications()) out.push_back("registered for remote notifications");
  return out;
}

const bool kRegistered = igbtest::registerStateProbe({"the application", application});

}  // namespace
