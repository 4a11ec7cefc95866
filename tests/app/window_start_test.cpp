// The real program's window under the test's own X server: every start, one
// after another as a person starts and closes it, shows its window; a
// display that is named but cannot be reached is said to be out of reach
// and the program ends, instead of running on with no window (holding the
// library where nobody can use it); a driver that shows nothing runs only
// when it is asked for.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// Last: X11's headers define names (None, Window, Screen) as macros.
#include <X11/Xlib.h>

#include "support/xvfb/program_under_xvfb.h"

namespace fs = std::filesystem;

namespace {

class WindowStartTest : public igbtest::ProgramUnderXvfbTest {
 protected:
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ProgramUnderXvfbTest::TearDown();
  }

  // The program's environment as a person's desktop gives it: a display,
  // and no video driver chosen, so that SDL picks one itself.
  std::vector<std::string> desktopEnvironment(const std::string& display) const {
    std::vector<std::string> env = launchEnvironment();
    std::erase_if(env, [](const std::string& kv) {
      return kv.rfind("SDL_VIDEODRIVER=", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0;
    });
    env.push_back("DISPLAY=" + display);
    return env;
  }

  // A display number no server answers on.
  static std::string unservedDisplay() {
    for (int n = 731;; ++n) {
      struct stat st;
      if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 &&
          ::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0)
        return ":" + std::to_string(n);
    }
  }

  std::string said() const { return readText(log); }

  pid_t pid = -1;
  fs::path log;
};

TEST_F(WindowStartTest, EveryStartInARowShowsItsWindowAndClosesWithIt) {
  for (int start = 0; start < 12; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    log = root / ("start-" + std::to_string(start) + ".log");
    ASSERT_EQ(spawnProgram(IGB_PROGRAM, desktopEnvironment(xvfb().display()), log, &pid), 0);
    ::Window window = 0;
    // The wait guards against a hang; the verdict is whether the window came.
    const bool shown = waitFor(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return true;  // ended without a window: said below
          }
          return (window = windowNamed("iGROOVEBIX")) != 0;
        },
        120.0);
    ASSERT_TRUE(shown && window != 0) << "no window; the program said:\n" << said();
    igbtest::sendDeleteWindow(dpy, window);
    ASSERT_EQ(waitExit(pid, 120.0), 0) << said();
    ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 60.0));
  }
}

TEST_F(WindowStartTest, ANamedDisplayThatCannotBeReachedIsSaidAndTheProgramEnds) {
  const std::string display = unservedDisplay();
  log = root / "unreachable.log";
  ASSERT_EQ(spawnProgram(IGB_PROGRAM, desktopEnvironment(display), log, &pid), 0);
  const int status = waitExit(pid, 120.0);
  ASSERT_NE(status, -1) << "still running with no window; it said:\n" << said();
  EXPECT_NE(status, 0) << said();
  EXPECT_LT(status, 128) << "ended by a signal; it said:\n" << said();
  const std::string text = said();
  EXPECT_NE(text.find("cannot reach the display \"" + display + "\""), std::string::npos) << text;
  // It ended before the library was read or written.
  EXPECT_FALSE(fs::exists(root / "Documents" / ".igroovebix.d" / "patternIndicesTable.plist")) << text;
}

TEST_F(WindowStartTest, ADriverThatShowsNothingRunsWhenItIsAskedFor) {
  std::vector<std::string> env = desktopEnvironment(unservedDisplay());
  env.push_back("SDL_VIDEODRIVER=offscreen");
  log = root / "offscreen.log";
  ASSERT_EQ(spawnProgram(IGB_PROGRAM, env, log, &pid), 0);
  // Up once its start has stored the settings it stores (the last step).
  ASSERT_TRUE(waitFor(
      [&] {
        return readText(root / "config" / "igroovebix" / "UserDefaults.plist").find("application_version") !=
               std::string::npos;
      },
      120.0))
      << said();
  EXPECT_EQ(waitExit(pid, 0.0), -1) << said();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 120.0), 0) << said();
}

}  // namespace
