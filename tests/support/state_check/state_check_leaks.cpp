// Tests that each leave one kind of state behind, for state_check_test.cpp
// to run one at a time and watch the after-test check fail them. Never run
// by ctest: every case but Leaks.Nothing is meant to fail.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "platform/audio/audio_session.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/start_notices.h"
#include "platform/foundation/user_defaults.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "support/scoped_environment.h"
#include "support/state_check/state_check.h"
#include "support/quoting.h"

namespace {

// The folder the runner made for whatever these tests leave.
std::string leftInto() {
  const char* dir = std::getenv("IGB_STATE_CHECK_DIR");
  return dir ? dir : "/nonexistent";
}

// Removes its folder in TearDown; a member writes into it again on its way
// out, after TearDown, as the program's user defaults once did.
class LeaksAfterTearDown : public ::testing::Test {
 protected:
  struct WritesOnItsWayOut {
    std::string into;
    ~WritesOnItsWayOut() { std::filesystem::create_directories(into + "/again"); }
  };
  void SetUp() override {
    std::string tmpl = leftInto() + "/again-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    writer.into = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(writer.into); }
  WritesOnItsWayOut writer;
};

// A name of its own in /tmp itself, which the runner removes: a name there
// is every program's.
std::string inTmp() {
  const char* name = std::getenv("IGB_STATE_CHECK_TMP_NAME");
  return std::string("/tmp/") + (name ? name : "igb-state-check-unnamed");
}

int gOwner;

struct NoBackend : platform::Backend {
  bool openURL(const std::string&) override { return false; }
};

// The standard user defaults, made in the runner's folder: the run's own
// defaults are bound there from then on, and never to the user's.
platform::UserDefaults& standardDefaults() {
  igbtest::ScopedEnvironment env;
  env.set("XDG_CONFIG_HOME", leftInto());
  return platform::UserDefaults::standardUserDefaults();
}

// The run's standard defaults are bound before the first test, as a
// program's are, to the runner's folder, where they and their file stay till
// the program ends: the tests below that set a default write that file, and
// that is no leak of theirs. The case that binds them itself is left them
// unbound.
class BoundDefaults : public ::testing::Environment {
 public:
  void SetUp() override {
    if (GTEST_FLAG_GET(filter) == "Leaks.StandardDefaultsMadeInAFolderItRemoved") return;
    standardDefaults().setBool(true, "Bound");
    standardDefaults().removeObjectForKey("Bound");
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::path(leftInto()) / "igroovebix"); }
};

const auto* const kBoundDefaults = ::testing::AddGlobalTestEnvironment(new BoundDefaults);

struct NoEvents : platform::RunLoop::EventSource {
  void waitForEvents(double) override {}
  void wake() override {}
  void dispatchEvents() override {}
};

}  // namespace

TEST(Leaks, AVariableSet) { ::setenv("IGB_STATE_CHECK_LEAK", "1", 1); }
TEST(Leaks, AVariableCleared) { ::unsetenv("IGB_STATE_CHECK_SET"); }
TEST(Leaks, AVariableChanged) { ::setenv("IGB_STATE_CHECK_SET", "2", 1); }

TEST(Leaks, AFolder) {
  std::string tmpl = leftInto() + "/folder-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
}

TEST(Leaks, AFile) {
  std::string tmpl = leftInto() + "/file-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
}

TEST_F(LeaksAfterTearDown, AFolderMadeAgainAfterTearDown) {}

// Under names of its own, by calls the check cannot see: only the
// temporary folder the program was given shows them.
TEST(Leaks, AFolderOfAFixedName) {
  const auto folder = std::filesystem::temp_directory_path() / "fixed-name" / "inside";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "note.txt") << "left";
}

// In /tmp itself, outside the program's temporary folder, by this
// process's own calls.
TEST(Leaks, AFolderOfAFixedNameInTmp) {
  std::filesystem::create_directories(inTmp() + "/inside");
  std::ofstream(inTmp() + "/inside/note.txt") << "left";
}

// In the folder the caller's TMPDIR named, written whole (a temporary file
// renamed onto its name).
TEST(Leaks, AFileWrittenWholeInTheCallersFolder) {
  ASSERT_TRUE(platform::writeFileAtomically(leftInto() + "/written-whole.txt", std::string("left")));
}

TEST(Leaks, AFolderMadeByAChildProcess) { ASSERT_EQ(std::system("mkdir \"$TMPDIR/made-by-a-child\""), 0); }

// Made before the test began, by its suite, and never removed: the test is
// not to blame, the program is.
class LeaksPastTheProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ofstream(std::filesystem::temp_directory_path() / "made-for-the-suite.txt") << "left";
  }
};

TEST_F(LeaksPastTheProgram, NothingItself) {}

// A death-test child dies before it can remove what it made: no leak of
// the test's.
TEST(Leaks, NothingOfADeathTestChild) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::filesystem::create_directories(std::filesystem::temp_directory_path() / "made-by-a-dying-child");
        std::abort();
      },
      "");
  GTEST_FLAG_SET(death_test_style, style.c_str());
}

// Another program's file in the temporary folder they share (the runner
// gives this program the same one), made while this test ran, is not this
// test's.
TEST(Leaks, NothingOfAnotherProgram) {
  ASSERT_EQ(std::system(("echo theirs > " + igbtest::shellQuoted(leftInto() + "/another-program.txt")).c_str()), 0);
}

TEST(Leaks, AStartNotice) { platform::addStartNotice("Left by a test."); }

TEST(Leaks, AnAlert) {
  std::make_shared<platform::AlertView>("Left Up", "By a test.", nullptr, "OK", std::vector<std::string>{})->show();
}

TEST(Leaks, AnObservation) {
  platform::NotificationCenter::defaultCenter().addObserver(&gOwner, "leftObserving", [](const platform::Notification&) {});
}

TEST(Leaks, AnApplicationBackend) {
  static NoBackend gone;
  platform::Application::sharedApplication().setBackend(&gone);
}

TEST(Leaks, AWindowOfTheApplication) {
  // Kept past the test, as a window a test forgot to let go of.
  static auto* const window = new platform::Window(platform::Rect{0, 0, 10, 10});
  (void)window;
}

TEST(Leaks, AStoreHook) {
  Z31647PatternStore::getInstance().setReporter([](const std::string&) {});
}

TEST(Leaks, AStandardDefault) { standardDefaults().setBool(true, "LeftByATest"); }

// Made in a folder of the test's, which it removes: the run's defaults are
// bound there for good.
TEST(Leaks, StandardDefaultsMadeInAFolderItRemoved) {
  std::string folder = std::filesystem::temp_directory_path().string() + "/config-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  {
    igbtest::ScopedEnvironment env;
    env.set("XDG_CONFIG_HOME", folder);
    (void)platform::UserDefaults::standardUserDefaults();
  }
  std::filesystem::remove_all(folder);
}

// The run's pattern sets, loaded from a file of the test's: the grid 0..63.
void loadPatternSets() {
  platform::Array grid;
  for (int i = 0; i < 64; ++i) grid.emplace_back(i);
  const auto file = std::filesystem::temp_directory_path() / "sets.plist";
  ASSERT_TRUE(platform::writePropertyList(file, platform::Value(grid)));
  ASSERT_TRUE(PatternSetStore::sharedInstance().loadFromPath(file));
  std::filesystem::remove(file);
}

TEST(Leaks, APatternSetEdited) {
  loadPatternSets();
  PatternSetStore::sharedInstance().replace(int64_t{1}, 7);
}

TEST(Leaks, APatternSetsReporter) { PatternSetStore::sharedInstance().setReporter([](const std::string&) {}); }

TEST(Leaks, AnAudioSessionSetting) {
  platform::AudioSession::sharedInstance().setCategory(platform::AudioSessionCategory::PlayAndRecord, 1);
}

TEST(Leaks, AnAudioSessionObserver) {
  struct Gone : platform::AudioSessionObserver {
    void sessionInterruption(platform::AudioSessionInterruptionType) override {}
    void sessionRouteChange() override {}
  };
  static Gone gone;
  platform::AudioSession::sharedInstance().addObserver(&gone);
}

TEST(Leaks, ATimer) { platform::RunLoop::main().scheduleTimer(60.0, true, [](platform::Timer&) {}); }

TEST(Leaks, ADelayedBlock) { platform::RunLoop::main().performAfter(60.0, [] {}); }

TEST(Leaks, APassObserver) { platform::RunLoop::main().addPassObserver([] {}, 7); }

TEST(Leaks, APostedBlock) { platform::RunLoop::main().perform([] {}); }

TEST(Leaks, AnEventSource) {
  static NoEvents gone;
  platform::RunLoop::main().setEventSource(&gone);
}

TEST(Leaks, TheVirtualClock) { platform::RunLoop::main().setClock(std::make_shared<platform::VirtualClock>()); }

// A folder kept for all the tests, and one of those gone at the end.
TEST(Leaks, AFolderKeptForTheProgram) {
  std::string tmpl = leftInto() + "/kept-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  igbtest::keepForTheProgram(tmpl);
}

TEST(Leaks, NothingKeptPastTheProgram) {
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove(path); }
  };
  static Removed kept{[] {
    std::string tmpl = leftInto() + "/kept-XXXXXX";
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "cannot make " << tmpl << ": " << std::strerror(errno);
    igbtest::keepForTheProgram(tmpl);
    return tmpl;
  }()};
}

// All of the above, each undone: passes.
TEST(Leaks, Nothing) {
  ::setenv("IGB_STATE_CHECK_LEAK", "1", 1);
  ::unsetenv("IGB_STATE_CHECK_LEAK");
  std::string folder = leftInto() + "/folder-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::filesystem::remove(folder);
  std::string file = leftInto() + "/file-XXXXXX";
  const int fd = ::mkstemp(file.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::filesystem::remove(file);
  std::filesystem::create_directories(inTmp() + "/inside");
  std::ofstream(inTmp() + "/inside/note.txt") << "gone";
  std::filesystem::remove_all(inTmp());
  ASSERT_TRUE(platform::writeFileAtomically(leftInto() + "/written-whole.txt", std::string("gone")));
  std::filesystem::remove(leftInto() + "/written-whole.txt");
  loadPatternSets();
  PatternSetStore::sharedInstance().setReporter([](const std::string&) {});
  PatternSetStore::sharedInstance().resetForTesting();
  platform::AudioSession& session = platform::AudioSession::sharedInstance();
  session.setActive(true);
  session.setCategory(platform::AudioSessionCategory::PlayAndRecord, 1);
  session.setPreferredIOBufferDuration(0.5);
  session.setActive(false);
  session.setCategory(platform::AudioSessionCategory::Playback, 0);
  session.setPreferredIOBufferDuration(platform::AudioSession::kDefaultIOBufferDuration);
  const auto fixed = std::filesystem::temp_directory_path() / "fixed-name";
  std::filesystem::create_directories(fixed / "inside");
  std::filesystem::remove_all(fixed);
  ASSERT_EQ(std::system("mkdir \"$TMPDIR/made-by-a-child\" && rmdir \"$TMPDIR/made-by-a-child\""), 0);
  platform::addStartNotice("Taken again.");
  platform::takeStartNotices();
  auto alert = std::make_shared<platform::AlertView>("Gone", "", nullptr, "OK", std::vector<std::string>{});
  alert->show();
  alert->withdraw();
  platform::NotificationCenter::defaultCenter().addObserver(&gOwner, "leftObserving", [](const platform::Notification&) {});
  platform::NotificationCenter::defaultCenter().removeObserver(&gOwner);
  NoBackend backend;
  platform::Application::sharedApplication().setBackend(&backend);
  { platform::Window window(platform::Rect{0, 0, 10, 10}); }
  platform::Application::sharedApplication().reset();
  Z31647PatternStore::getInstance().setReporter([](const std::string&) {});
  Z31647PatternStore::getInstance().resetForTesting();
  standardDefaults().setBool(true, "LeftByATest");
  standardDefaults().removeObjectForKey("LeftByATest");
  platform::RunLoop& loop = platform::RunLoop::main();
  loop.scheduleTimer(60.0, true, [](platform::Timer&) {})->invalidate();
  loop.performAfter(60.0, [] {});
  loop.perform([] {});
  loop.removePassObserver(loop.addPassObserver([] {}, 7));
  NoEvents events;
  loop.setEventSource(&events);
  loop.setClock(std::make_shared<platform::VirtualClock>());
  loop.reset();
  loop.setEventSource(nullptr);
  loop.setClock(nullptr);
}
