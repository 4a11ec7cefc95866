// Two copies of the real program on one library, under the test's own X
// server: the second start finds the first one's lock, says so on standard
// error (and in a window of its own when a display is there) and exits with
// status 3 without changing a file of the library; once the first copy
// has crashed, the next start runs as usual.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/atomic_file.h"

// Last: X11's headers define names (None, Window, Screen) as macros.
#include <X11/Xlib.h>

#include "support/xvfb/program_environment.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

igbtest::XvfbServer gXvfb;

::Window findWindowNamed(Display* dpy, ::Window w, const char* wanted) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, wanted) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
  }
  ::Window rootReturn, parent;
  ::Window* children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, w, &rootReturn, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = findWindowNamed(dpy, children[i], wanted);
    if (children) XFree(children);
  }
  return found;
}

// Every file below a folder with its size and change time.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto when = fs::last_write_time(it->path(), ec).time_since_epoch().count();
    files[fs::relative(it->path(), dir).string()] = std::to_string(it->file_size(ec)) + "@" + std::to_string(when);
  }
  return files;
}

class SecondCopyTest : public ::testing::Test {
 protected:
  struct Copy {
    pid_t pid = -1;
    fs::path log;
  };

  static void SetUpTestSuite() {
    std::string error;
    if (!gXvfb.start(&error)) setupError() = error;
  }
  static void TearDownTestSuite() { gXvfb.stop(); }
  static std::string& setupError() {
    static std::string e;
    return e;
  }

  void SetUp() override {
    ASSERT_TRUE(setupError().empty()) << setupError();
    char tmpl[] = "/tmp/igb-second-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    dpy = XOpenDisplay(gXvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(igbtest::ignoreXErrors);
  }
  void TearDown() override {
    for (Copy* c : {&first, &second, &third}) {
      if (c->pid > 0) {
        ::kill(c->pid, SIGKILL);
        ::waitpid(c->pid, nullptr, 0);
      }
    }
    if (dpy) XCloseDisplay(dpy);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A copy of the program on the test's library; without a display when
  // `display` is false.
  Copy start(const std::string& name, bool display) {
    std::vector<std::string> env =
        igbtest::programEnvironment(gXvfb.display(), root, 1, {"LSAN_OPTIONS=", "ASAN_OPTIONS="});
    if (!display) std::erase_if(env, [](const std::string& kv) { return kv.rfind("DISPLAY=", 0) == 0; });
    env.push_back("SDL_RENDER_DRIVER=software");
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    Copy c;
    c.log = root / (name + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {IGB_PROGRAM, nullptr};
    const int rc = posix_spawn(&c.pid, IGB_PROGRAM, &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) c.pid = -1;
    return c;
  }
  static std::string said(const Copy& c) {
    auto bytes = platform::readFile(c.log);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(dpy, False);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The exit status, or -1 when the copy did not end in time.
  static int waitExit(Copy& c, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
        c.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ::Window windowNamed(const char* name) { return findWindowNamed(dpy, DefaultRootWindow(dpy), name); }

  fs::path root;
  Display* dpy = nullptr;
  Copy first, second, third;
};

TEST_F(SecondCopyTest, ASecondStartLeavesTheLibraryAloneAndACrashedCopyBlocksNothing) {
  const fs::path docs = root / "Documents";
  first = start("first", true);
  ::Window main = 0;
  ASSERT_TRUE(waitFor([&] { return (main = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
      << "no window; the first copy said:\n" << said(first);
  // Up once its library exists: the index table is written at the first start.
  ASSERT_TRUE(waitFor([&] { return fs::exists(docs / ".igroovebix.d" / "patternIndicesTable.plist"); }, 60.0))
      << said(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto library = snapshot(docs);
  const auto settings = snapshot(root / "config");

  // Without a display: standard error only, at once.
  second = start("second", false);
  ASSERT_EQ(waitExit(second, 30.0), 3) << said(second);
  const std::string text = said(second);
  EXPECT_NE(text.find("iGROOVEBIX is already running"), std::string::npos) << text;
  EXPECT_NE(text.find("(process " + std::to_string(first.pid) + ")"), std::string::npos) << text;
  EXPECT_NE(text.find(docs.string()), std::string::npos) << text;

  // With a display: a window of its own says it too, until it is closed.
  third = start("third", true);
  ::Window dialog = 0;
  ASSERT_TRUE(waitFor([&] { return (dialog = windowNamed("iGROOVEBIX is already running")) != 0; }, 60.0))
      << said(third);
  EXPECT_EQ(waitExit(third, 0.5), -1) << "the dialog went without an answer";
  igbtest::sendDeleteWindow(dpy, dialog);
  ASSERT_EQ(waitExit(third, 30.0), 3) << said(third);
  EXPECT_EQ(snapshot(docs), library);
  EXPECT_EQ(snapshot(root / "config"), settings);

  // A crash keeps no lock: the next start is the program, not the dialog.
  ::kill(first.pid, SIGKILL);
  ASSERT_EQ(waitExit(first, 30.0), 128 + SIGKILL);
  ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 30.0));
  second = start("after-crash", true);
  ::Window again = 0;
  ASSERT_TRUE(waitFor([&] { return (again = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
      << "no window after the crash; it said:\n" << said(second);
  EXPECT_EQ(windowNamed("iGROOVEBIX is already running"), 0u);
  igbtest::sendDeleteWindow(dpy, again);
  EXPECT_EQ(waitExit(second, 60.0), 0) << said(second);
}

}  // namespace
