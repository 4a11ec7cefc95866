// Two copies of the real program on one library, under the test's own X
// server: the second start finds the first one's lock, says so on standard
// error (and in a window of its own when a display is there) and exits with
// status 3 without changing a file of the library; once the first copy
// has crashed, the next start runs as usual.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Last: X11's headers define names (None, Window, Screen) as macros.
#include <X11/Xlib.h>

#include "support/xvfb/program_under_xvfb.h"

namespace fs = std::filesystem;

namespace {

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

class SecondCopyTest : public igbtest::ProgramUnderXvfbTest {
 protected:
  struct Copy {
    pid_t pid = -1;
    fs::path log;
  };

  void TearDown() override {
    for (Copy* c : {&first, &second, &third}) {
      if (c->pid > 0) {
        ::kill(c->pid, SIGKILL);
        ::waitpid(c->pid, nullptr, 0);
      }
    }
    ProgramUnderXvfbTest::TearDown();
  }

  // A copy of the program on the test's library; without a display when
  // `display` is false.
  Copy start(const std::string& name, bool display) {
    std::vector<std::string> env = launchEnvironment();
    if (!display) std::erase_if(env, [](const std::string& kv) { return kv.rfind("DISPLAY=", 0) == 0; });
    Copy c;
    c.log = root / (name + ".log");
    const int rc = spawnProgram(IGB_PROGRAM, env, c.log, &c.pid);
    EXPECT_EQ(rc, 0);
    if (rc != 0) c.pid = -1;
    return c;
  }
  static std::string said(const Copy& c) { return readText(c.log); }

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
  // And once its start has stored the settings it stores: the version it
  // records comes last, after the window and the library (in a slow build
  // well after them).
  ASSERT_TRUE(waitFor(
      [&] { return readText(root / "config" / "igroovebix" / "UserDefaults.plist").find("application_version") != std::string::npos; },
      60.0))
      << said(first);
  // The first copy goes on saving what it changes (its autosave writes a
  // little after its start, later still on a loaded machine): stopped, it
  // writes nothing more, and holds its lock, while the others start.
  ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
  const auto library = snapshot(docs);
  const auto settings = snapshot(root / "config");

  // Without a display: standard error only, at once.
  second = start("second", false);
  ASSERT_EQ(waitExit(second.pid, 30.0), 3) << said(second);
  const std::string text = said(second);
  EXPECT_NE(text.find("iGROOVEBIX is already running"), std::string::npos) << text;
  EXPECT_NE(text.find("(process " + std::to_string(first.pid) + ")"), std::string::npos) << text;
  EXPECT_NE(text.find(docs.string()), std::string::npos) << text;

  // With a display: a window of its own says it too, until it is closed.
  third = start("third", true);
  ::Window dialog = 0;
  ASSERT_TRUE(waitFor([&] { return (dialog = windowNamed("iGROOVEBIX is already running")) != 0; }, 60.0))
      << said(third);
  EXPECT_EQ(waitExit(third.pid, 0.5), -1) << "the dialog went without an answer";
  igbtest::sendDeleteWindow(dpy, dialog);
  ASSERT_EQ(waitExit(third.pid, 30.0), 3) << said(third);
  EXPECT_EQ(snapshot(docs), library);
  EXPECT_EQ(snapshot(root / "config"), settings);

  // A crash keeps no lock: the next start is the program, not the dialog.
  ::kill(first.pid, SIGKILL);
  ASSERT_EQ(waitExit(first.pid, 30.0), 128 + SIGKILL);
  ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 30.0));
  second = start("after-crash", true);
  ::Window again = 0;
  ASSERT_TRUE(waitFor([&] { return (again = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
      << "no window after the crash; it said:\n" << said(second);
  EXPECT_EQ(windowNamed("iGROOVEBIX is already running"), 0u);
  igbtest::sendDeleteWindow(dpy, again);
  EXPECT_EQ(waitExit(second.pid, 60.0), 0) << said(second);
}

// What kills of its writers left is gone once the program is up, before
// it read the library: a temporary of an atomic write in the pattern
// folder (which a backup would otherwise take in), one beside the global
// settings, a partial backup.
TEST_F(SecondCopyTest, AStartRemovesWhatKilledWritesLeft) {
  const fs::path docs = root / "Documents";
  const fs::path data = docs / ".igroovebix.d";
  fs::create_directories(data / "patterns");
  std::vector<fs::path> planted;
  for (const fs::path& pattern : {data / "patterns" / ".10000211.XXXXXX", data / ".global.dat.XXXXXX",
                                  docs / ".Test_Device_2026-12-13_10-00-00.XXXXXX"}) {
    std::string name = pattern.string();
    const int fd = ::mkstemp(name.data());
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    const struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, name.c_str(), past, 0);
    planted.push_back(name);
  }
  first = start("first", true);
  ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") != 0; }, 60.0)) << said(first);
  for (const fs::path& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_NE(said(first).find("left by an interrupted write"), std::string::npos) << said(first);
}

}  // namespace
