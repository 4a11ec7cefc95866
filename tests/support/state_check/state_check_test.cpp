// The after-test check (state_check.h) fails a test for each kind of state
// it leaves behind, and passes one that undoes all it did: each case of
// state_check_leaks.cpp runs alone in a process of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temporary_folder.h"
#include "support/quoting.h"

namespace {

// One case of the leaks program. `test` is the test to run alone. `said` is text its output must
// contain. `atExit`, when set, means the check at the program's end takes the blame instead of the
// test: the "[  FAILED  ]" line for the test must then be absent and this text present.
struct Leak {
  const char* test;
  const char* said;  // in the failure, or nullptr for a pass
  // What the program says at its end when it, not the test, is to blame.
  const char* atExit = nullptr;
};

class StateCheck : public ::testing::TestWithParam<Leak> {};

// Runs IGB_STATE_CHECK_LEAKS in a shell with TMPDIR and IGB_STATE_CHECK_DIR both naming a fresh
// folder. It then judges the run by its exit status and by the combined stdout and stderr, which
// it reads back from out.txt in that folder.
TEST_P(StateCheck, FailsTheTestThatLeftStateBehind) {
  const Leak& leak = GetParam();
  const igbtest::TemporaryFolder dir("igb-state-check");
  // The name the program is to leave in /tmp itself, of this folder's
  // making: no other program's.
  const std::string inTmp = dir.path().filename().string();
  // Removes /tmp/<this folder's name> when the case ends, pass or fail.
  // Leaks.AFolderOfAFixedNameInTmp leaves that name there on purpose, and the leaks file leaves
  // its removal to this runner.
  struct RemovedFromTmp {
    std::filesystem::path path;
    ~RemovedFromTmp() { std::filesystem::remove_all(path); }
  } removed{std::filesystem::path("/tmp") / inTmp};
  const std::string out = (dir / "out.txt").string();
  // Every value is shell-quoted because paths and the filter are pasted into one command line.
  // IGB_STATE_CHECK_SET=1 gives the variable tests something to clear or change: AVariableChanged
  // sets it to "2", so the message reads is "2" (it was "1").
  const std::string command = "IGB_STATE_CHECK_DIR=" + igbtest::shellQuoted(dir.path()) + " TMPDIR=" + igbtest::shellQuoted(dir.path()) +
                              " IGB_STATE_CHECK_TMP_NAME=" + igbtest::shellQuoted(inTmp) + " IGB_STATE_CHECK_SET=1 " +
                              igbtest::shellQuoted(IGB_STATE_CHECK_LEAKS) + " --gtest_filter=" + igbtest::shellQuoted(leak.test) + " > " + igbtest::shellQuoted(out) +
                              " 2>&1";
  // std::system returns a wait status, not an exit code, so WIFEXITED must hold before WEXITSTATUS
  // means anything.
  const int status = std::system(command.c_str());
  // Read before any assertion so that every failure message below, including a crash caught by
  // WIFEXITED, can carry the program's whole output.
  std::ifstream in(out);
  std::stringstream said;
  said << in.rdbuf();
  ASSERT_TRUE(WIFEXITED(status)) << said.str();
  // The program's own temporary folder is gone, whatever it held.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("state_check_leaks-")) << entry.path() << "\n"
                                                                                     << said.str();
  // The filter must have matched exactly one test. A misspelt name would run none, exit 0, and
  // pass a case that expects no leak.
  EXPECT_NE(said.str().find("1 test from 1 test suite ran"), std::string::npos) << said.str();
  if (!leak.said) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << said.str();
    return;
  }
  // A leak must both fail the exit status and print its message. Either one alone is not enough.
  EXPECT_NE(WEXITSTATUS(status), 0) << said.str();
  const std::string testFailed = std::string("[  FAILED  ] ") + leak.test;
  // When the blame is the program's, as with the file LeaksPastTheProgram makes in SetUpTestSuite,
  // the test itself must not be marked failed. Only the end-of-program report may name it.
  if (leak.atExit) {
    EXPECT_EQ(said.str().find(testFailed), std::string::npos) << said.str();
    EXPECT_NE(said.str().find(leak.atExit), std::string::npos) << said.str();
  } else {
    EXPECT_NE(said.str().find(testFailed), std::string::npos) << said.str();
  }
  // The message is matched as a substring, so entries give only a telling part of it. For example,
  // "/folder-" matches a mkdtemp folder whose random suffix cannot be known ahead.
  EXPECT_NE(said.str().find(leak.said), std::string::npos) << said.str();
}

// One case per kind of leak, plus the nullptr cases that must pass: another program's file, a
// death-test child's folder, a folder kept for the program and removed at its end, and
// Leaks.Nothing, which undoes each leak.
INSTANTIATE_TEST_SUITE_P(
    EachKind, StateCheck,
    ::testing::Values(Leak{"Leaks.AVariableSet", "IGB_STATE_CHECK_LEAK is set to \"1\" (it was unset)"},
                      Leak{"Leaks.AVariableCleared", "IGB_STATE_CHECK_SET was unset (it was \"1\")"},
                      Leak{"Leaks.AVariableChanged", "IGB_STATE_CHECK_SET is \"2\" (it was \"1\")"},
                      Leak{"Leaks.AFolder", "/folder-"}, Leak{"Leaks.AFile", "/file-"},
                      Leak{"LeaksAfterTearDown.AFolderMadeAgainAfterTearDown", "/again-"},
                      Leak{"Leaks.AFolderOfAFixedName", "/fixed-name (holding inside/note.txt) and left it behind"},
                      Leak{"Leaks.AFolderMadeByAChildProcess", "/made-by-a-child and left it behind"},
                      Leak{"Leaks.AFolderOfAFixedNameInTmp", "(holding inside/note.txt) and left it behind"},
                      Leak{"Leaks.AFileWrittenWholeInTheCallersFolder", "/written-whole.txt and left it behind"},
                      Leak{"LeaksPastTheProgram.NothingItself", "/made-for-the-suite.txt",
                           "was left in the program's temporary folder at its end"},
                      Leak{"Leaks.NothingOfAnotherProgram", nullptr}, Leak{"Leaks.NothingOfADeathTestChild", nullptr},
                      Leak{"Leaks.AStartNotice", "start notices:\n  there after it, not before:\n    Left by a test."},
                      Leak{"Leaks.AnAlert", "alerts:\n  there after it, not before:\n    1 pending\n  there before it, gone after:\n    0 pending"},
                      Leak{"Leaks.AnObservation", "observations:\n  there after it, not before:\n    leftObserving"},
                      Leak{"Leaks.AnApplicationBackend", "the application:\n  there after it, not before:\n    a back end"},
                      Leak{"Leaks.AWindowOfTheApplication", "the application:\n  there after it, not before:\n    1 window"},
                      Leak{"Leaks.AStoreHook", "the pattern store:\n  there after it, not before:\n    a reporter"},
                      Leak{"Leaks.AStandardDefault",
                           "what the standard user defaults hold:\n  there after it, not before:\n    LeftByATest = YES"},
                      Leak{"Leaks.StandardDefaultsMadeInAFolderItRemoved",
                           "where the standard user defaults are kept:\n  there after it, not before:\n    kept in "},
                      Leak{"Leaks.APatternSetEdited", "the pattern sets:\n  there after it, not before:\n    a grid of 64: 0 7 2 3 "},
                      Leak{"Leaks.APatternSetsReporter", "the pattern sets:\n  there after it, not before:\n    a reporter"},
                      Leak{"Leaks.AnAudioSessionSetting",
                           "the audio session:\n  there after it, not before:\n    category play and record\n    category "
                           "options 1\n  there before it, gone after:\n    category playback\n    category options 0"},
                      Leak{"Leaks.AnAudioSessionObserver", "the audio session:\n  there after it, not before:\n    1 observer"},
                      Leak{"Leaks.ATimer", "the main run loop:\n  there after it, not before:\n    a timer every 60 s"},
                      Leak{"Leaks.ADelayedBlock", "the main run loop:\n  there after it, not before:\n    1 delayed block"},
                      Leak{"Leaks.APassObserver",
                           "the main run loop:\n  there after it, not before:\n    a pass observer of order 7"},
                      Leak{"Leaks.APostedBlock", "the main run loop:\n  there after it, not before:\n    1 posted block"},
                      Leak{"Leaks.AnEventSource", "the main run loop:\n  there after it, not before:\n    an event source"},
                      Leak{"Leaks.TheVirtualClock",
                           "the main run loop:\n  there after it, not before:\n    the virtual clock\n  there before it, "
                           "gone after:\n    the real clock"},
                      Leak{"Leaks.AFolderKeptForTheProgram", "/kept-", "was made for the whole program and is left behind"},
                      Leak{"Leaks.NothingKeptPastTheProgram", nullptr}, Leak{"Leaks.Nothing", nullptr}),
    [](const ::testing::TestParamInfo<Leak>& info) {
      // Names each case by the part after the dot, so "Leaks.AFolder" becomes AFolder. This works
      // only while those parts are unique across the list, since gtest requires distinct parameter
      // names.
      std::string name = info.param.test;
      return name.substr(name.find('.') + 1);
    });

}  // namespace
