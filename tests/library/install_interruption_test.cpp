// An install of the factory library stopped by a kill after any one of its
// changes on disk, and the start after it. Each install runs in a child
// process that the hook of the store (and of the atomic writes) kills with
// SIGKILL right after its n-th change, so that the disk is left exactly as a
// kill leaves it; the start then runs here, as main() and the application
// run it: the leftovers of killed writes go, then the store loads.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <thread>

#include "library/leftovers.h"
#include "library/library_fixture.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;

namespace {

// The child's side: changes left before the kill, and where each change's
// name goes (a pipe to the test).
int gChangesLeft = 0;
int gStepsOut = -1;

void countChange(const std::string& step) {
  if (gStepsOut >= 0) {
    const std::string line = step + "\n";
    (void)platform::writeAll(gStepsOut, line.data(), line.size());
  }
  if (--gChangesLeft == 0) ::kill(::getpid(), SIGKILL);
}

void countAtomicWrite(const fs::path& temporary) {
  countChange("completed " + temporary.filename().string() + " (not yet renamed)");
}

// What a store's whole run looked like from the outside.
struct ChildRun {
  bool killed = false;
  std::vector<std::string> steps;  // every change made, in order
};

// A library on disk: the index table's identifiers, the pattern files and
// the pattern sets' file (none: the bundle's sets are read).
struct Library {
  std::vector<std::string> ids;
  std::map<std::string, std::vector<uint8_t>> files;
  std::optional<std::vector<uint8_t>> sets;
  bool operator==(const Library&) const = default;
};

void PrintTo(const Library& lib, std::ostream* os) {
  *os << lib.ids.size() << " entries {";
  for (size_t i = 0; i < lib.ids.size() && i < 4; ++i) *os << (i ? ", " : " ") << lib.ids[i];
  *os << (lib.ids.size() > 4 ? ", ... }" : " }") << ", " << lib.files.size() << " files {";
  size_t shown = 0;
  for (const auto& [name, bytes] : lib.files) {
    if (shown++ == 4) {
      *os << ", ...";
      break;
    }
    *os << (shown > 1 ? ", " : " ") << name << " (" << bytes.size() << " bytes, sum "
        << std::accumulate(bytes.begin(), bytes.end(), 0u) << ")";
  }
  *os << " }, " << (lib.sets ? "pattern sets of " + std::to_string(lib.sets->size()) + " bytes" : "no pattern sets");
}

class InstallInterruptionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    platform::takeStartNotices();
  }

  // Runs `action` on a fresh store in a child process killed right after
  // its `killAfter`-th change on disk (0: never).
  ChildRun runChild(int killAfter, const std::function<void(Z31647PatternStore&)>& action) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A hang guard only: a child still running after a minute dies of
      // SIGALRM, which the test takes for a failure.
      ::alarm(60);
      ::close(fds[0]);
      gStepsOut = fds[1];
      gChangesLeft = killAfter;
      platform::setAtomicWriteObserverForTesting(&countAtomicWrite);
      {
        Z31647PatternStore store;
        store.setReporter([](const std::string&) {});
        store.setFileStepHookForTesting(&countChange);
        action(store);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    ChildRun run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(run.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      run.steps.push_back(text.substr(at, end - at));
    return run;
  }

  // A start of the program after the kill: what main() removes, then the
  // store's load. The start is a second later than anything the kill left
  // (read off the fine clock: a file's time may be ahead of time()'s).
  std::unique_ptr<Z31647PatternStore> start() {
    leftovers::removeStale({docs, data(), {}, {}},
                           std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 1);
    auto s = std::make_unique<Z31647PatternStore>();
    s->setReporter([this](const std::string& p) { reported.push_back(p); });
    s->load();
    return s;
  }

  // A start as the application makes it: what an interrupted install left
  // is settled, the pattern sets load, then the store, and the first save
  // (an exit, a move to the background, the autosave) writes the sets.
  std::unique_ptr<Z31647PatternStore> startAsTheApplication() {
    leftovers::removeStale({docs, data(), {}, {}},
                           std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 1);
    auto s = std::make_unique<Z31647PatternStore>();
    s->setReporter([this](const std::string& p) { reported.push_back(p); });
    s->settleInterruptedInstall();
    PatternSetStore sets;
    sets.setReporter([this](const std::string& p) { reported.push_back(p); });
    EXPECT_TRUE(sets.load());
    s->load();
    EXPECT_TRUE(sets.store());
    return s;
  }
  // What the pattern sets' file holds once the bundle's sets are saved.
  std::vector<uint8_t> bundleSetsAsSaved() const {
    PatternSetStore sets;
    EXPECT_TRUE(sets.loadFromPath(PatternSetStore::patternSetInitialDataPath()));
    const fs::path to = root / "bundle-sets-saved.plist";
    EXPECT_TRUE(sets.storeToPath(to));
    return readBytes(to);
  }

  // The library whose folder, table and pattern sets are at these places:
  // the one in place, or one set aside.
  static Library libraryAt(const fs::path& folder, const fs::path& table, const fs::path& sets) {
    Library lib;
    PatternIndicesTable t;
    if (t.loadTableFrom(table))
      for (int i = 0; i < t.numberOfPatterns(); ++i) lib.ids.push_back(t.patternId(i));
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      lib.files[it->path().filename().string()] = readBytes(it->path());
    lib.sets = platform::readFile(sets);
    return lib;
  }
  Library libraryOnDisk() const {
    return libraryAt(patterns(), data() / "patternIndicesTable.plist", data() / "iGROOVEBIX_patternSet.plist");
  }
  static Library librarySetAsideIn(const fs::path& old) {
    return libraryAt(old / "patterns", old / "patternIndicesTable.plist", old / "iGROOVEBIX_patternSet.plist");
  }
  // The set-aside folders (".patterns.old-XXXXXX") in the data directory.
  std::vector<fs::path> setAside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with(".patterns.old-")) out.push_back(e.path());
    return out;
  }
  // The number of the step of an unkilled run that is called `step`, from 1.
  static int stepNumber(const ChildRun& run, const std::string& step) {
    const auto at = std::find(run.steps.begin(), run.steps.end(), step);
    EXPECT_NE(at, run.steps.end()) << step;
    return static_cast<int>(at - run.steps.begin()) + 1;
  }
  Library bundleLibrary() const {
    Library lib;
    PatternIndicesTable t;
    EXPECT_TRUE(t.loadTableFrom(bundle / "patternIndicesTable.plist"));
    for (int i = 0; i < t.numberOfPatterns(); ++i) lib.ids.push_back(t.patternId(i));
    for (const auto& e : fs::directory_iterator(bundle / "patterns"))
      lib.files[e.path().filename().string()] = readBytes(e.path());
    return lib;
  }
  static std::vector<std::string> idsInMemory(Z31647PatternStore& s) {
    std::vector<std::string> ids;
    const PatternIndicesTable t = s.indicesTable();
    for (int i = 0; i < t.numberOfPatterns(); ++i) ids.push_back(t.patternId(i));
    return ids;
  }
  // Hidden entries of the data directory and the pattern folder: what an
  // install or a write left behind.
  std::vector<std::string> leftBehind() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) {
      const std::string name = e.path().filename().string();
      if (name.front() == '.') out.push_back(name);
    }
    for (const auto& e : fs::directory_iterator(patterns())) {
      const std::string name = e.path().filename().string();
      if (name.front() == '.') out.push_back("patterns/" + name);
    }
    return out;
  }
  bool noticed(const std::vector<std::string>& notices, const std::string& part) const {
    return std::any_of(notices.begin(), notices.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }
  bool reportedSomething(const std::string& part) const { return noticed(reported, part); }

  // A user's library from the test bundle: a pattern saved over a factory
  // one, one in a user slot, the order changed, and pattern sets of the
  // user's own.
  Library makeUserLibrary() {
    auto s = start();
    EXPECT_TRUE(s->storePattern(testRecord(70, "Mine"), 1));
    EXPECT_TRUE(s->storePattern(testRecord(71, "Also mine"), 2));
    s->movePatterns(0, 0, 2, 0);
    EXPECT_TRUE(s->storeIndexTable());
    PatternSetStore sets;
    EXPECT_TRUE(sets.load());
    sets.replace(3, 0, 2);
    EXPECT_TRUE(sets.store());
    const Library lib = libraryOnDisk();
    EXPECT_TRUE(lib.sets);
    EXPECT_NE(lib.ids, bundleLibrary().ids);
    EXPECT_NE(lib.files, bundleLibrary().files);
    return lib;
  }
  void putOnDisk(const Library& lib) {
    fs::remove_all(data());
    fs::create_directories(patterns());
    for (const auto& [name, bytes] : lib.files) writeBytes(patterns() / name, bytes);
    if (lib.sets) writeBytes(data() / "iGROOVEBIX_patternSet.plist", *lib.sets);
    if (lib.ids.empty()) return;  // a library whose table is lost
    PatternIndicesTable t;
    t.resetTable();
    for (const std::string& id : lib.ids) t.add(PatternRecord::zeroed(), id);
    ASSERT_TRUE(t.storeTableAt(data() / "patternIndicesTable.plist"));
  }

  std::vector<std::string> reported;
};

const auto kFirstStart = [](Z31647PatternStore& s) { s.load(); };
const auto kLoadFactoryPresets = [](Z31647PatternStore& s) {
  s.load();
  s.installFactoryPatterns();
};

// The first start's install, killed after each of its changes: the next
// start has the factory library, in the bundle's order, and nothing else.
TEST_F(InstallInterruptionTest, AFirstStartKilledAnywhereGivesTheFactoryLibraryInItsOrder) {
  struct Case {
    const char* what;
    bool realBundle;
  };
  for (const Case& c : {Case{"a small library", false}, Case{"the program's factory library", true}}) {
    SCOPED_TRACE(c.what);
    if (c.realBundle) {
      bundle = fs::path(IGB_BUNDLE_DIR);
      Utilities::setBundleResourcePath(bundle);
    } else {
      makeBundle(5);
    }
    const Library factory = bundleLibrary();
    ASSERT_GT(factory.ids.size(), 1u);
    fs::remove_all(data());
    const ChildRun whole = runChild(0, kFirstStart);
    ASSERT_FALSE(whole.killed);
    // Every file copied is a change of its own.
    ASSERT_GT(whole.steps.size(), factory.files.size() + 2);
    for (size_t n = 1; n <= whole.steps.size(); ++n) {
      // Of the program's library, the copies between its first and last
      // leave what those two leave, a part of the files in the staging
      // folder: every other change is a kill point, those two too.
      const auto isCopy = [&](size_t i) { return i < whole.steps.size() && whole.steps[i].starts_with("copied "); };
      if (c.realBundle && isCopy(n - 1) && isCopy(n - 2) && isCopy(n)) continue;
      SCOPED_TRACE("killed after " + whole.steps[n - 1]);
      fs::remove_all(data());
      reported.clear();
      ASSERT_TRUE(runChild(static_cast<int>(n), kFirstStart).killed);
      auto s = start();
      EXPECT_EQ(libraryOnDisk(), factory);
      EXPECT_EQ(idsInMemory(*s), factory.ids);
      EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
      EXPECT_FALSE(reportedSomething("rebuilt")) << reported.front();
      EXPECT_TRUE(platform::takeStartNotices().empty());
      if (c.realBundle) {
        EXPECT_EQ(s->columnText(0, 0), "A01     [FACT]");
        EXPECT_EQ(s->columnText(0, 1), "House 1");
      }
    }
  }
}

// "Load Factory Presets" killed after each of its changes: the next start
// has either the user's library, whole and in its order, pattern sets
// included (said in a start notice), or, once the new pattern folder is in
// place, the factory one with no pattern sets of the old library's.
// A second kill during that start's own settling changes nothing of that.
// A user's library that had lost its table comes back without one. The
// start is the application's: the pattern sets it reads, and saves, are
// the ones of the library that stays.
TEST_F(InstallInterruptionTest, LoadFactoryPresetsKilledAnywhereLeavesOneWholeLibrary) {
  makeBundle(5);
  Library factory = bundleLibrary();
  factory.sets = bundleSetsAsSaved();
  const Library withTable = makeUserLibrary();
  Library withoutTable = withTable;
  withoutTable.ids.clear();
  for (const Library& mine : {withTable, withoutTable}) {
    SCOPED_TRACE(mine.ids.empty() ? "a library without its table" : "a library with its table");
    std::vector<std::string> byName;
    for (const auto& [name, bytes] : mine.files) byName.push_back(name);
    putOnDisk(mine);
    const ChildRun whole = runChild(0, kLoadFactoryPresets);
    ASSERT_FALSE(whole.killed);
    EXPECT_EQ(libraryOnDisk(), bundleLibrary());
    const auto committed =
        std::find(whole.steps.begin(), whole.steps.end(), "moved the new pattern folder into place");
    ASSERT_NE(committed, whole.steps.end());
    const size_t commit = static_cast<size_t>(committed - whole.steps.begin()) + 1;
    for (size_t n = 1; n <= whole.steps.size(); ++n) {
      SCOPED_TRACE("killed after " + whole.steps[n - 1]);
      const bool old = n < commit;
      const Library& expected = old ? mine : factory;
      // The start after the kill, itself killed after each change it makes.
      for (int m = 1;; ++m) {
        SCOPED_TRACE("the next start killed after its change " + std::to_string(m));
        putOnDisk(mine);
        ASSERT_TRUE(runChild(static_cast<int>(n), kLoadFactoryPresets).killed);
        const ChildRun settling = runChild(m, kFirstStart);
        reported.clear();
        platform::takeStartNotices();
        auto s = startAsTheApplication();
        EXPECT_EQ(libraryOnDisk(), expected);
        EXPECT_EQ(idsInMemory(*s), old && mine.ids.empty() ? byName : expected.ids);
        EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
        EXPECT_EQ(reportedSomething("rebuilt"), old && mine.ids.empty());
        if (!settling.killed) break;
      }
      // Once, unkilled: a library that was set aside and comes back is said.
      putOnDisk(mine);
      ASSERT_TRUE(runChild(static_cast<int>(n), kLoadFactoryPresets).killed);
      platform::takeStartNotices();
      startAsTheApplication();
      const bool setAside = std::any_of(whole.steps.begin(), whole.steps.begin() + static_cast<std::ptrdiff_t>(n),
                                        [](const std::string& s) { return s.find("aside") != std::string::npos; });
      // Once, though the application's start settles twice.
      const std::vector<std::string> notices = platform::takeStartNotices();
      EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                              [](const std::string& n) { return n.starts_with("Loading the factory presets was stopped"); }),
                setAside && old ? 1 : 0);
    }
  }
}

// A first start killed, then the start after it killed too, anywhere: the
// third start still has the factory library in its order.
TEST_F(InstallInterruptionTest, AFirstStartKilledTwiceStillGivesTheFactoryLibrary) {
  makeBundle(2);
  const Library factory = bundleLibrary();
  const ChildRun whole = runChild(0, kFirstStart);
  for (size_t n = 1; n <= whole.steps.size(); ++n) {
    for (int m = 1;; ++m) {
      SCOPED_TRACE("killed after " + whole.steps[n - 1] + ", then after change " + std::to_string(m));
      fs::remove_all(data());
      ASSERT_TRUE(runChild(static_cast<int>(n), kFirstStart).killed);
      // Without the leftovers' removal in between: the same second.
      const ChildRun second = runChild(m, kFirstStart);
      auto s = start();
      EXPECT_EQ(libraryOnDisk(), factory);
      EXPECT_EQ(idsInMemory(*s), factory.ids);
      EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
      if (!second.killed) break;
    }
  }
  platform::takeStartNotices();
}

// A pattern folder without its table. Earlier builds moved the factory
// folder into place before they wrote its table, so a kill between the two
// left exactly the bundle's files: that install is finished with the
// bundle's table, which a start notice says (an order of the user's own
// over the factory patterns is lost). Anything else is a user's library
// whose table is lost: rebuilt by file name, said in the log and in a
// start notice.
TEST_F(InstallInterruptionTest, AFolderWithoutTableIsFinishedWhenItIsTheFactoryCopyElseRebuiltAndSaid) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> change;  // to the factory copy
    bool finished;
  };
  const std::vector<Case> cases = {
      {"the factory copy as it was", [](const fs::path&) {}, true},
      {"a pattern saved over a factory one",
       [](const fs::path& folder) { writeBytes(folder / factoryId(2), bytesOf(testRecord(50, "Mine"))); }, false},
      {"a pattern added", [](const fs::path& folder) { writeBytes(folder / "7777", bytesOf(testRecord(51))); },
       false},
      {"a pattern gone", [](const fs::path& folder) { fs::remove(folder / factoryId(0)); }, false},
      {"an older file converted",
       [](const fs::path& folder) {
         auto bytes = readBytes(folder / factoryId(1));
         writeBytes(folder / factoryId(1), std::vector<uint8_t>(bytes.begin() + 8, bytes.end()));
       },
       false},
  };
  makeBundle(6);
  // The bundle's order is not the files' by name, as in the program's own.
  PatternIndicesTable seed;
  ASSERT_TRUE(seed.loadTableFrom(bundle / "patternIndicesTable.plist"));
  PatternIndicesTable reversed;
  reversed.resetTable();
  for (int i = seed.numberOfPatterns(); i-- > 0;) reversed.add(PatternRecord::zeroed(), seed.patternId(i));
  ASSERT_TRUE(reversed.storeTableAt(bundle / "patternIndicesTable.plist"));
  const Library factory = bundleLibrary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    fs::create_directories(data());
    fs::copy(bundle / "patterns", patterns());
    c.change(patterns());
    const Library before = libraryOnDisk();
    reported.clear();
    auto s = start();
    const std::vector<std::string> notices = platform::takeStartNotices();
    if (c.finished) {
      EXPECT_EQ(idsInMemory(*s), factory.ids);
      EXPECT_EQ(libraryOnDisk(), factory);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("(" + patterns().string() + ") was found without its index table"), std::string::npos)
          << notices[0];
      EXPECT_NE(notices[0].find("in the factory order again"), std::string::npos) << notices[0];
      EXPECT_FALSE(reportedSomething("rebuilt"));
      EXPECT_TRUE(reportedSomething("stopped before it wrote the table"));
      // And the next start reads that table, with nothing more to say.
      reported.clear();
      EXPECT_EQ(idsInMemory(*start()), factory.ids);
      EXPECT_TRUE(reported.empty()) << reported.front();
      EXPECT_TRUE(platform::takeStartNotices().empty());
    } else {
      std::vector<std::string> byName;
      for (const auto& [name, bytes] : libraryOnDisk().files) byName.push_back(name);
      EXPECT_NE(byName, factory.ids);
      EXPECT_EQ(idsInMemory(*s), byName);
      EXPECT_TRUE(libraryOnDisk().ids.empty());  // the load itself writes no table
      EXPECT_TRUE(reportedSomething("is missing; rebuilt from the pattern files"));
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("patternIndicesTable.plist) is missing"), std::string::npos) << notices[0];
      EXPECT_NE(notices[0].find("rebuilt from its " + std::to_string(byName.size()) + " pattern files"),
                std::string::npos)
          << notices[0];
    }
  }
}

// The program's own factory library, moved into place without its table by
// an earlier build that was killed: "House 1" is A01 again, and stays; the
// start says so once.
TEST_F(InstallInterruptionTest, TheProgramsFactoryCopyWithoutTableGetsTheFactoryOrder) {
  bundle = fs::path(IGB_BUNDLE_DIR);
  Utilities::setBundleResourcePath(bundle);
  fs::create_directories(data());
  fs::copy(bundle / "patterns", patterns());
  auto s = start();
  EXPECT_EQ(s->columnText(0, 1), "House 1");
  EXPECT_EQ(libraryOnDisk(), bundleLibrary());
  EXPECT_TRUE(noticed(platform::takeStartNotices(), "in the factory order again"));
  EXPECT_EQ(start()->columnText(0, 1), "House 1");
  EXPECT_TRUE(platform::takeStartNotices().empty());
}

// An empty table is a lost one too; an unreadable one is kept aside, which
// is said where it is kept.
TEST_F(InstallInterruptionTest, AnEmptyOrUnreadableTableIsSaidInANotice) {
  makeBundle(3);
  start();
  PatternIndicesTable empty;
  empty.resetTable();
  writeBytes(data() / "patternIndicesTable.plist", empty.archivedBytes());
  platform::takeStartNotices();
  start();
  std::vector<std::string> notices = platform::takeStartNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("lists no patterns, so the library was rebuilt from its 3 pattern files"),
            std::string::npos)
      << notices[0];
  writeBytes(data() / "patternIndicesTable.plist", std::vector<uint8_t>(50, 0x7f));
  start();
  notices = platform::takeStartNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("what it held is kept as"), std::string::npos) << notices[0];
}

// What earlier builds set aside (the pattern folder itself, ".patterns.old-"):
// with no pattern folder in place it comes back; beside one it stays, as it
// may be the only copy of patterns. An empty one goes.
TEST_F(InstallInterruptionTest, WhatEarlierBuildsSetAsideComesBackOnlyWhenNoFolderIsInPlace) {
  makeBundle(3);
  const Library mine = makeUserLibrary();
  putOnDisk(mine);
  const fs::path old = data() / ".patterns.old-Ab12Cd";
  fs::rename(patterns(), old);
  fs::create_directory(data() / ".patterns.old-Ef34Gh");
  auto s = start();
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_EQ(idsInMemory(*s), mine.ids);
  EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
  EXPECT_TRUE(noticed(platform::takeStartNotices(), "as it was before"));

  fs::create_directories(old);
  writeBytes(old / "12345", bytesOf(testRecord(60)));
  start();
  EXPECT_TRUE(fs::exists(old / "12345"));
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_TRUE(platform::takeStartNotices().empty());
}

// An install that fails (not killed) after the old library went aside puts
// it back at once, in the same run.
TEST_F(InstallInterruptionTest, AFailedInstallPutsTheOldLibraryBack) {
  // A table larger than a pattern file: the copies fit the limit, the
  // table's write does not.
  makeBundle(3, 600);
  ASSERT_GT(fs::file_size(bundle / "patternIndicesTable.plist"), 32000u);
  const Library mine = makeUserLibrary();
  auto s = start();
  {
    FileSizeLimit limit(32000);
    EXPECT_FALSE(s->installFactoryPatterns());
  }
  EXPECT_TRUE(reportedSomething("cannot install the factory library"));
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_EQ(idsInMemory(*s), mine.ids);
  EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
  // And so it stays.
  EXPECT_EQ(idsInMemory(*start()), mine.ids);
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_TRUE(platform::takeStartNotices().empty());
}


// "Load Factory Presets" killed after the old library's pattern sets went
// aside, and its way back blocked (something at the pattern sets' place):
// the start puts back what it can, keeps the rest where it is and says so.
// While it is there the factory presets are not loaded (that install would
// set the library in place aside with whatever blocks the way, and throw it
// away); once the way is free, the next start puts the library back whole.
TEST_F(InstallInterruptionTest, LoadFactoryPresetsWaitsWhileWhatAnEarlierOneSetAsideCannotComeBack) {
  makeBundle(4);
  const Library mine = makeUserLibrary();
  putOnDisk(mine);
  const ChildRun whole = runChild(0, kLoadFactoryPresets);
  const fs::path blocker = data() / "iGROOVEBIX_patternSet.plist";
  for (const char* step : {"set the old pattern sets aside", "set the old pattern folder aside", "wrote the index table"}) {
    SCOPED_TRACE(std::string("killed after ") + step);
    putOnDisk(mine);
    ASSERT_TRUE(runChild(stepNumber(whole, step), kLoadFactoryPresets).killed);
    ASSERT_FALSE(fs::exists(blocker));
    writeBytes(blocker / "in the way", {1});
    platform::takeStartNotices();
    reported.clear();

    auto s = start();
    ASSERT_EQ(setAside().size(), 1u);
    const fs::path old = setAside().front();
    EXPECT_EQ(librarySetAsideIn(old).sets, mine.sets);
    EXPECT_TRUE(noticed(platform::takeStartNotices(), "could not all be put back: it is kept in " + old.string()));
    EXPECT_EQ(idsInMemory(*s), mine.ids);

    std::string why;
    EXPECT_FALSE(s->installFactoryPatterns(&why));
    EXPECT_NE(why.find(platform::shownPath(old)), std::string::npos) << why;
    EXPECT_TRUE(reportedSomething("cannot install the factory library: " + why));
    EXPECT_EQ(idsInMemory(*s), mine.ids);
    EXPECT_EQ(libraryAt(patterns(), data() / "patternIndicesTable.plist", {}).files, mine.files);

    fs::remove_all(blocker);
    s = start();
    EXPECT_EQ(libraryOnDisk(), mine);
    EXPECT_EQ(idsInMemory(*s), mine.ids);
    EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
  }
  platform::takeStartNotices();
}

// A library set aside by "Load Factory Presets" is removed only when what
// is in place is that install's own: the bundle's copy, beside no other
// library set aside. Any other is kept where it is, said in a start notice
// that names it, and blocks the next "Load Factory Presets" until it is
// moved elsewhere.
TEST_F(InstallInterruptionTest, ASetAsideLibraryThatNoFinishedInstallExplainsIsKeptAndSaid) {
  makeBundle(4);
  const Library mine = makeUserLibrary();
  putOnDisk(mine);
  const ChildRun whole = runChild(0, kLoadFactoryPresets);
  const int folderAside = stepNumber(whole, "set the old pattern folder aside");
  // Another library: the factory one with a pattern saved over, its own
  // pattern sets.
  Library other = bundleLibrary();
  other.files.begin()->second = bytesOf(testRecord(81, "Other"));
  other.sets = bundleSetsAsSaved();
  // Left by a kill after the old library went aside, with no folder in
  // place; returns it.
  const auto userLibrarySetAside = [&]() {
    putOnDisk(mine);
    EXPECT_TRUE(runChild(folderAside, kLoadFactoryPresets).killed);
    EXPECT_EQ(setAside().size(), 1u);
    return setAside().front();
  };
  struct Case {
    const char* what;
    // Makes the state; returns the set-aside folder that must be kept.
    std::function<fs::path()> make;
  };
  const std::vector<Case> cases = {
      {"another library put in place beside it (as a restore does)",
       [&] {
         const fs::path old = userLibrarySetAside();
         for (const auto& [name, bytes] : other.files) writeBytes(patterns() / name, bytes);
         writeBytes(data() / "iGROOVEBIX_patternSet.plist", *other.sets);
         fs::copy_file(bundle / "patternIndicesTable.plist", data() / "patternIndicesTable.plist",
                       fs::copy_options::overwrite_existing);
         return old;
       }},
      {"a second library set aside later, with no folder in place (the later one comes back)",
       [&] {
         const fs::path first = userLibrarySetAside();
         const fs::path away = root / "away";
         fs::rename(first, away);
         putOnDisk(other);
         EXPECT_TRUE(runChild(folderAside, kLoadFactoryPresets).killed);
         fs::rename(away, first);
         // Set aside well before the other.
         fs::last_write_time(first, fs::last_write_time(first) - std::chrono::hours(1));
         return first;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path old = c.make();
    platform::takeStartNotices();
    reported.clear();
    auto s = startAsTheApplication();
    EXPECT_EQ(setAside(), std::vector<fs::path>{old});
    EXPECT_EQ(librarySetAsideIn(old), mine);
    EXPECT_EQ(libraryOnDisk(), other);
    EXPECT_TRUE(noticed(platform::takeStartNotices(), "set aside is kept in " + old.string()));

    std::string why;
    EXPECT_FALSE(s->installFactoryPatterns(&why));
    EXPECT_NE(why.find(platform::shownPath(old) + ", which has to be moved elsewhere first"), std::string::npos) << why;
    EXPECT_EQ(librarySetAsideIn(old), mine);
    EXPECT_EQ(libraryOnDisk(), other);
    // Said at every start while it is there.
    startAsTheApplication();
    EXPECT_EQ(librarySetAsideIn(old), mine);
    EXPECT_TRUE(noticed(platform::takeStartNotices(), "set aside is kept in " + old.string()));

    // Moved elsewhere by the user: the factory presets load.
    fs::rename(old, root / "kept by the user");
    s = start();
    EXPECT_TRUE(s->installFactoryPatterns());
    EXPECT_EQ(libraryOnDisk(), bundleLibrary());
    EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
    EXPECT_EQ(librarySetAsideIn(root / "kept by the user"), mine);
    fs::remove_all(root / "kept by the user");
  }
}

// Something other than a folder at the pattern folder's place (a link to a
// folder on a disk that is not mounted, a file): nothing is installed over
// it, nor is the table or the pattern sets touched; the library is empty and
// a start notice says why. Once the folder is there, the next start reads it.
TEST_F(InstallInterruptionTest, SomethingOtherThanAFolderAtThePatternFoldersPlaceIsLeftAndSaid) {
  makeBundle(3);
  const Library mine = makeUserLibrary();
  const fs::path elsewhere = root / "unmounted";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a link to a folder that is not there", [&] { fs::create_directory_symlink(elsewhere, patterns()); },
       "is a link to "},
      {"a file", [&] { writeBytes(patterns(), {1, 2, 3}); }, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putOnDisk(mine);
    fs::remove_all(patterns());
    c.make();
    const fs::file_type type = fs::symlink_status(patterns()).type();
    const std::vector<uint8_t> table = readBytes(data() / "patternIndicesTable.plist");
    platform::takeStartNotices();
    reported.clear();
    auto s = startAsTheApplication();
    EXPECT_EQ(fs::symlink_status(patterns()).type(), type);
    if (type == fs::file_type::symlink) {
      EXPECT_EQ(fs::read_symlink(patterns()), elsewhere);
    } else {
      EXPECT_EQ(readBytes(patterns()), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(readBytes(data() / "patternIndicesTable.plist"), table);
    EXPECT_EQ(libraryAt({}, data() / "patternIndicesTable.plist", data() / "iGROOVEBIX_patternSet.plist"),
              (Library{mine.ids, {}, mine.sets}));
    EXPECT_TRUE(setAside().empty());
    EXPECT_TRUE(idsInMemory(*s).empty());
    EXPECT_EQ(s->numberOfPatterns(), 0);
    // The save on the way out keeps the table of the folder that is not
    // there: the next start with the folder reads it.
    EXPECT_TRUE(s->storeIndexTable());
    EXPECT_EQ(readBytes(data() / "patternIndicesTable.plist"), table);
    EXPECT_TRUE(reportedSomething("the pattern folder " + patterns().string() + " " + c.said));
    EXPECT_TRUE(noticed(platform::takeStartNotices(), "The pattern folder " + patterns().string() + " " + c.said));
  }
  // The link's folder is back: the next start reads the library there.
  putOnDisk(mine);
  fs::rename(patterns(), elsewhere);
  fs::create_directory_symlink(elsewhere, patterns());
  auto s = start();
  EXPECT_EQ(idsInMemory(*s), mine.ids);
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_TRUE(platform::takeStartNotices().empty());
}

// An install that fails after the old library went aside and cannot put it
// back either (something took the pattern folder's place) says where the
// old library is kept; the next start, with the place free, puts it back.
TEST_F(InstallInterruptionTest, AFailedInstallThatCannotPutTheOldLibraryBackSaysWhereItIsKept) {
  makeBundle(3);
  const Library mine = makeUserLibrary();
  auto s = start();
  s->setFileStepHookForTesting([&](const std::string& step) {
    if (step == "set the old pattern folder aside") writeBytes(patterns(), {1, 2, 3});
  });
  std::string why;
  EXPECT_FALSE(s->installFactoryPatterns(&why));
  s->setFileStepHookForTesting({});
  ASSERT_EQ(setAside().size(), 1u);
  const fs::path old = setAside().front();
  EXPECT_EQ(librarySetAsideIn(old), mine);
  EXPECT_NE(why.find("could not be put back, and is kept in " + platform::shownPath(old)), std::string::npos) << why;
  EXPECT_TRUE(reportedSomething("cannot install the factory library: " + why));
  EXPECT_EQ(idsInMemory(*s), mine.ids);

  fs::remove(patterns());
  s = start();
  EXPECT_EQ(libraryOnDisk(), mine);
  EXPECT_EQ(idsInMemory(*s), mine.ids);
  EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
  platform::takeStartNotices();
}

// The copies and their flush, the long part of an install, leave the store
// free: a pattern look-up on another thread (the MIDI thread's) goes through
// during each of them rather than wait for the install to end.
TEST_F(InstallInterruptionTest, PatternsCanBeLookedUpWhileTheInstallCopiesAndFlushes) {
  makeBundle(4);
  makeUserLibrary();
  const ChildRun run = runChild(0, [](Z31647PatternStore& s) {
    s.load();
    s.setFileStepHookForTesting([&s](const std::string& step) {
      countChange(step);
      if (!step.starts_with("copied ") && !step.starts_with("flushed ")) return;
      // Were the store held here, this thread would never end (and the
      // child would die of its hang guard).
      std::thread lookUp([&s] { (void)s.patternAt(0); });
      lookUp.join();
      countChange("looked a pattern up after: " + step);
    });
    s.installFactoryPatterns();
  });
  ASSERT_FALSE(run.killed);
  std::vector<std::string> duringTheCopy;
  for (size_t i = 0; i < run.steps.size(); ++i)
    if (run.steps[i].starts_with("copied ") || run.steps[i].starts_with("flushed ")) {
      ASSERT_LT(i + 1, run.steps.size());
      EXPECT_EQ(run.steps[i + 1], "looked a pattern up after: " + run.steps[i]);
      duringTheCopy.push_back(run.steps[i]);
    }
  EXPECT_EQ(duringTheCopy.size(), 5u);  // four copies and the flush
  EXPECT_EQ(duringTheCopy.back(), "flushed the new pattern folder");
  EXPECT_EQ(libraryOnDisk(), bundleLibrary());
}

}  // namespace
