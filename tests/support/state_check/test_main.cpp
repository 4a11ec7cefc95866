// The main of every test binary (igb_add_test): GoogleTest's own, with the
// check of state_check.h after each test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/state_check/made_temporaries.h"
#include "support/state_check/probe_registry.h"
#include "support/state_check/temporary_area.h"

extern char** environ;

namespace igbtest {
namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string pair = *e;
    const auto eq = pair.find('=');
    vars[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return vars;
}

std::string environmentChanges(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::ostringstream out;
  for (const auto& [name, value] : before) {
    const auto it = after.find(name);
    if (it == after.end())
      out << "\n  " << name << " was unset (it was \"" << value << "\")";
    else if (it->second != value)
      out << "\n  " << name << " is \"" << it->second << "\" (it was \"" << value << "\")";
  }
  for (const auto& [name, value] : after)
    if (!before.count(name)) out << "\n  " << name << " is set to \"" << value << "\" (it was unset)";
  return out.str();
}

// Those of `paths` that are still there, each once; one inside another of
// them is told with that one (a folder made with what it holds).
std::vector<std::string> stillThere(const std::vector<std::string>& paths) {
  std::vector<std::string> left;
  for (const auto& p : paths) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && std::find(left.begin(), left.end(), p) == left.end()) left.push_back(p);
  }
  const auto all = left;
  std::erase_if(left, [&](const std::string& p) {
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& folder) { return p.size() > folder.size() && p.starts_with(folder + "/"); });
  });
  return left;
}

// What `after` holds beyond `before` (as many times as it holds it more).
std::vector<std::string> beyond(std::vector<std::string> after, const std::vector<std::string>& before) {
  for (const auto& b : before)
    if (const auto it = std::find(after.begin(), after.end(), b); it != after.end()) after.erase(it);
  return after;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "\n    " + i;
  return out;
}

class StateCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    // Whatever was made outside a test (a global environment) is judged
    // at the end of the program, not blamed on this test.
    const auto outside = takeMadeTemporaries();
    madeOutsideTests_.insert(madeOutsideTests_.end(), outside.begin(), outside.end());
    environment_ = environment();
    areaBefore_ = temporaryAreaEntries();
    states_.clear();
    for (const auto& probe : stateProbes()) states_.push_back(probe.describe());
  }

  // Runs after the fixture is gone (its destructor included) and before
  // the result is printed, so that a failure here is the test's.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string env = environmentChanges(environment_, environment());
    if (!env.empty()) ADD_FAILURE() << "The test changed the environment and left it so:" << env;
    removeDeathTestChildren();
    for (const auto& left : leftBehind())
      ADD_FAILURE() << "The test (or the code or a program it ran) made " << withWhatItHolds(left)
                    << " and left it behind";
    const auto& probes = stateProbes();
    for (size_t i = 0; i < probes.size() && i < states_.size(); ++i) {
      const auto now = probes[i].describe();
      if (now == states_[i]) continue;
      const auto added = beyond(now, states_[i]), gone = beyond(states_[i], now);
      ADD_FAILURE() << "The test left process-wide state behind, " << probes[i].what << ":"
                    << (added.empty() ? "" : "\n  there after it, not before:" + listed(added))
                    << (gone.empty() ? "" : "\n  there before it, gone after:" + listed(gone))
                    << (added.empty() && gone.empty() ? "\n  the same, in another order:" + listed(now) : "");
    }
  }

  // What the test made with mkdtemp or mkstemp, wherever, and what is new
  // in the temporary area, however it was made; each once.
  std::vector<std::string> leftBehind() {
    auto left = stillThere(takeMadeTemporaries());
    const auto kept = keptForTheProgram();
    for (const auto& entry : beyond(temporaryAreaEntries(), areaBefore_))
      if (std::find(left.begin(), left.end(), entry) == left.end() &&
          std::find(kept.begin(), kept.end(), entry) == kept.end())
        left.push_back(entry);
    return left;
  }

  // What was made outside a test, and what a test kept for the program.
  std::vector<std::string> madeForTheProgram() {
    auto all = takeMadeTemporaries();
    all.insert(all.end(), madeOutsideTests_.begin(), madeOutsideTests_.end());
    const auto kept = keptForTheProgram();
    all.insert(all.end(), kept.begin(), kept.end());
    return all;
  }

 private:
  std::map<std::string, std::string> environment_;
  std::vector<std::string> areaBefore_;
  std::vector<std::vector<std::string>> states_;
  std::vector<std::string> madeOutsideTests_;
};

// Set before the tests run; read at exit.
StateCheck* gCheck = nullptr;
bool gPassed = false;

// Runs at exit after every static made after main began is gone (the
// handlers and the destructors run in reverse order of their making), so
// that what the program kept for all its tests has had its time to go.
// The temporary area goes last, with whatever it still holds.
void checkWhatTheProgramKept() {
  // A death-test child has no area of its own to answer for; its folder,
  // made like any temporary, is its parent's to remove.
  if (temporaryAreaPath().empty()) return;
  bool left = false;
  std::vector<std::string> told;
  for (const auto& path : stillThere(gCheck->madeForTheProgram())) {
    if (path == temporaryAreaPath()) continue;
    std::fprintf(stderr, "[  FAILED  ] %s was made for the whole program and is left behind\n", path.c_str());
    told.push_back(path);
    left = true;
  }
  for (const auto& path : temporaryAreaEntries()) {
    if (std::find(told.begin(), told.end(), path) != told.end()) continue;
    std::fprintf(stderr, "[  FAILED  ] %s was left in the program's temporary folder at its end\n",
                 withWhatItHolds(path).c_str());
    left = true;
  }
  closeTemporaryArea();
  std::fflush(stderr);
  if (left && gPassed) std::_Exit(1);
}

}  // namespace
}  // namespace igbtest

int main(int argc, char** argv) {
  // Before the flags are taken out of argv (a death-test child's among
  // them), and before the first test reads the environment.
  igbtest::openTemporaryArea(argc, argv);
  igbtest::gCheck = new igbtest::StateCheck;
  std::atexit(igbtest::checkWhatTheProgramKept);
  ::testing::InitGoogleTest(&argc, argv);
  // Appended after the result printer, so that its OnTestEnd comes first
  // (GoogleTest calls the end events in reverse order).
  ::testing::UnitTest::GetInstance()->listeners().Append(igbtest::gCheck);
  const int result = RUN_ALL_TESTS();
  igbtest::gPassed = result == 0;
  return result;
}
