#pragma once
// A fixture for tests that run the real program under an X server of their
// own: one Xvfb for the suite, a temporary root and a display connection per
// test, and the calls such a test needs to start the program, find its
// windows and wait for it. Include after the X11 headers.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temporary_folder.h"
#include "support/xvfb/program_environment.h"
#include "support/xvfb/program_launch.h"
#include "support/xvfb/xvfb_server.h"

namespace igbtest {

class ProgramUnderXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    if (!xvfb().start(&error)) setupError() = error;
  }
  static void TearDownTestSuite() { xvfb().stop(); }
  static XvfbServer& xvfb() {
    static XvfbServer server;
    return server;
  }
  static std::string& setupError() {
    static std::string e;
    return e;
  }

  void SetUp() override {
    ASSERT_TRUE(setupError().empty()) << setupError();
    dpy = XOpenDisplay(xvfb().display().c_str());
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(ignoreXErrors);
  }
  // After the test's own TearDown has ended what it started.
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }

  // The program's environment on the suite's server, with the test's root.
  std::vector<std::string> launchEnvironment() const {
    std::vector<std::string> env =
        igbtest::programEnvironment(xvfb().display(), root, 1, {"LSAN_OPTIONS=", "ASAN_OPTIONS="});
    // No GL driver on a virtual X server: the software renderer draws.
    env.push_back("SDL_RENDER_DRIVER=software");
    // A runtime folder of the test's: without one a sound server's client
    // library in the program (PulseAudio's, under ALSA too) makes one of
    // its own in the temporary folder and leaves it there.
    std::error_code ec;
    std::filesystem::create_directories(root / "run", ec);
    ::chmod((root / "run").c_str(), 0700);
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    // Under AddressSanitizer the program's own leaks are checked by the
    // headless tests; here the X libraries that SDL loads and unloads again
    // at exit leave allocations the leak checker can no longer attribute.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    return env;
  }

  // Starts `program` with `env`, its standard output and error into `log`;
  // posix_spawn's result (see spawnLogged).
  static int spawnProgram(const char* program, std::vector<std::string> env, const std::filesystem::path& log,
                          pid_t* pid, bool ignoreInterrupt = false) {
    return spawnLogged(program, std::move(env), log, pid, ignoreInterrupt);
  }

  // What `file` holds; empty when there is no such file.
  static std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether `done` came true within `seconds`, asked after each round trip
  // to the X server.
  bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(dpy, False);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The exit status (128 + the signal when one ended it), or -1 when the
  // process did not end in time. `pid` is -1 once the process is reaped.
  static int waitExit(pid_t& pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // The mapped window named `wanted` anywhere on the screen; 0 when there
  // is none.
  ::Window windowNamed(const char* wanted) { return findMappedWindow(dpy, DefaultRootWindow(dpy), wanted); }

  igbtest::TemporaryFolder folder{"igb-program-x"};
  const std::filesystem::path root = folder.path();
  Display* dpy = nullptr;

};

}  // namespace igbtest
