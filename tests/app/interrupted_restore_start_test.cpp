// The program's start-up after a restore that a crash stopped half-way,
// when the recovery cannot finish it: the user is told in an alert, nothing
// writes the library (saves, renames, the background entry and the
// termination included), and the user's original index table stays in the
// staging folder; a later start that can move the items finishes the
// restore, and the program writes again.

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "app/crashed_restore.h"
#include "library/backup/backup_archive.h"
#include "library/library_writes.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class InterruptedRestoreStartTest : public HeadlessAppTest {
 protected:
  void TearDown() override {
    // An alert left up would stay in the queue of the next test.
    while (headlessBackend().alertVisible()) headlessBackend().answerAlert(0);
    HeadlessAppTest::TearDown();
    BackupArchive::setFailingMoveForTesting(std::nullopt);
    LibraryWrites::allow();
  }

  fs::path table() const { return data() / "patternIndicesTable.plist"; }
  fs::path sets() const { return data() / "iGROOVEBIX_patternSet.plist"; }

  static std::optional<ino_t> inode(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
  }
  fs::path stagingFolder() const {
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().rfind(".restore-", 0) == 0) return e.path();
    return {};
  }
  static std::vector<uint8_t> bytes(const fs::path& p) { return platform::readFile(p).value_or(std::vector<uint8_t>{}); }

  // Every file of the pattern folder, with its bytes.
  std::map<std::string, std::vector<uint8_t>> patternFiles() const {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(data() / "patterns"))
      if (e.is_regular_file()) out[e.path().lexically_relative(data()).string()] = bytes(e.path());
    return out;
  }

  // The user renames pattern 0 through the store; whether it was stored.
  static bool renameFirstPattern(const char* name) {
    Z31647PatternStore& store = Z31647PatternStore::getInstance();
    PatternRecord r = store.patternAt(0);
    std::memset(r.tagParams.name, 0, sizeof r.tagParams.name);
    std::memcpy(r.tagParams.name, name, std::min(std::strlen(name), sizeof r.tagParams.name));
    return store.storeTagInfo(r, 0);
  }

  // A backup of the first library at `archive`, then the user's library
  // from there on: two patterns in another order, so that its index table
  // is not the archive's.
  void backUpThenChangeTheLibrary(const fs::path& archive) {
    start();
    quit();
    std::string error;
    ASSERT_TRUE(BackupArchive::write(data(), archive, Utilities::createDataPassword(), {}, &error)) << error;
    archivedTable = bytes(table());
    start();
    Z31647PatternStore::getInstance().movePatterns(0, 0, 2, 0);
    quit();
    originalTable = bytes(table());
    ASSERT_NE(originalTable, archivedTable);
  }

  // A start that cannot finish the restore: it says so, and nothing the
  // user does reaches the library's files.
  void startAndFindNothingWritten() {
    const auto tableInode = inode(table());
    const auto tableBytes = bytes(table());
    const auto setsBytes = bytes(sets());
    const auto patternsBefore = patternFiles();
    start();
    ASSERT_TRUE(delegate->recoveryFailure());
    EXPECT_THAT(*delegate->recoveryFailure(), HasSubstr("iGROOVEBIX_patternSet.plist"));
    ASSERT_TRUE(headlessBackend().alertVisible()) << "the user was not told";
    EXPECT_EQ(headlessBackend().alertTitle(), kRecoveryFailedAlertTitle);
    EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("could not be finished"));
    EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("not saved"));

    EXPECT_FALSE(renameFirstPattern("Meanwhile"));
    Z31647PatternStore::getInstance().movePatterns(0, 0, 2, 0);
    PatternSetStore::sharedInstance().replace(int64_t{3}, 17);
    EXPECT_FALSE(delegate->storeData());
    delegate->applicationDidEnterBackground();
    delegate->applicationWillEnterForeground();
    EXPECT_TRUE(headlessBackend().answerAlert(0));
    quit();
    EXPECT_EQ(inode(table()), tableInode) << "the index table was saved";
    EXPECT_EQ(bytes(table()), tableBytes);
    EXPECT_EQ(bytes(sets()), setsBytes);
    EXPECT_EQ(patternFiles(), patternsBefore);
  }

  std::vector<uint8_t> archivedTable, originalTable;
};

TEST_F(InterruptedRestoreStartTest, AFailedRecoveryIsShownAndNothingIsWrittenUntilAStartFinishesIt) {
  const fs::path archive = root / "library.gbd";
  ASSERT_NO_FATAL_FAILURE(backUpThenChangeTheLibrary(archive));

  // The restore of the backup dies after its first exchange.
  ASSERT_TRUE(restoreDyingAfterTheFirstExchange(archive, data())) << "the restore did not stop half-way";
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  ASSERT_EQ(bytes(staging / "patternIndicesTable.plist"), originalTable);

  // The next start cannot move the pattern sets into place, nor can the
  // one after it.
  BackupArchive::setFailingMoveForTesting(std::string("iGROOVEBIX_patternSet.plist"));
  startAndFindNothingWritten();
  startAndFindNothingWritten();
  EXPECT_EQ(bytes(staging / "patternIndicesTable.plist"), originalTable) << "the user's original table is gone";
  EXPECT_TRUE(fs::exists(data() / ".restore.journal"));

  // A start that can finishes the restore, and the program writes again.
  BackupArchive::setFailingMoveForTesting(std::nullopt);
  start();
  EXPECT_FALSE(delegate->recoveryFailure());
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("This start finished it"));
  EXPECT_TRUE(headlessBackend().answerAlert(0));
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_EQ(bytes(table()), archivedTable);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(data() / ".restore.journal"));
  EXPECT_TRUE(renameFirstPattern("Afterwards"));
  quit();
}

// Another copy of the program holds the library's lock at start-up: it may
// be a restore that has not written its journal yet, so whether or not a
// journal is there, the start waits for it and then says so and refuses
// writes. Once the lock is free, writes go on in the same run when no
// restore is pending; a pending one waits for a start that gets the lock
// and finishes it.
struct LockedStart {
  const char* label;
  bool journal;  // a restore that a crash stopped half way is pending
};

void PrintTo(const LockedStart& c, std::ostream* os) { *os << c.label; }

class StartWithTheLibraryLocked : public InterruptedRestoreStartTest,
                                  public ::testing::WithParamInterface<LockedStart> {};

TEST_P(StartWithTheLibraryLocked, RefusesWritesUntilTheLockIsFree) {
  const LockedStart& c = GetParam();
  const fs::path archive = root / "library.gbd";
  ASSERT_NO_FATAL_FAILURE(backUpThenChangeTheLibrary(archive));
  if (c.journal) {
    ASSERT_TRUE(restoreDyingAfterTheFirstExchange(archive, data())) << "the restore did not stop half-way";
  }
  const int lock = ::open((data() / BackupArchive::lockFileName()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  int waits = 0;
  BackupArchive::setLockWaitForTesting(std::chrono::milliseconds(100));
  BackupArchive::setStepHookForTesting([&](const std::string& s) { waits += s == "waiting for the library lock"; });
  start();
  BackupArchive::setStepHookForTesting(nullptr);
  BackupArchive::setLockWaitForTesting(std::nullopt);
  EXPECT_GT(waits, 0) << "the start did not wait for the lock";
  EXPECT_TRUE(delegate->recoveryFailure().has_value());
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_EQ(headlessBackend().alertTitle(), kRecoveryFailedAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("another copy of the program"));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("not saved"));
  EXPECT_TRUE(headlessBackend().answerAlert(0));
  EXPECT_TRUE(LibraryWrites::refusal().has_value());
  EXPECT_FALSE(renameFirstPattern("Meanwhile"));

  // The other copy is done.
  ::close(lock);
  EXPECT_EQ(LibraryWrites::refusal().has_value(), c.journal);
  EXPECT_EQ(renameFirstPattern("Afterwards"), !c.journal);
  quit();

  // A start finishes what is pending, says so, and writes.
  start();
  EXPECT_FALSE(delegate->recoveryFailure());
  EXPECT_EQ(headlessBackend().alertVisible(), c.journal);
  if (c.journal) {
    EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("This start finished it"));
    EXPECT_TRUE(headlessBackend().answerAlert(0));
  }
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_EQ(bytes(table()) == archivedTable, c.journal) << "the pending restore was not finished";
  EXPECT_TRUE(renameFirstPattern("Later"));
  quit();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWithTheLibraryLocked,
                         ::testing::Values(LockedStart{"no_journal", false}, LockedStart{"journal_pending", true}),
                         [](const ::testing::TestParamInfo<LockedStart>& info) { return std::string(info.param.label); });

// A restore that the program's last run left under way (it ended, or was
// killed, during it) is settled by the next start, which says how in a
// start notice: finished (the library is the backup's), undone because part
// of the backup was gone (the user's library is back), or dropped when it
// had not changed anything yet. The library is whole either way, and
// nothing of the restore is left.
struct UnderWayRestore {
  const char* label;
  const char* diesAt;      // the restore's step the crash comes after
  bool loseANewItem;       // the backup's pattern sets are gone from the unpacked folder
  bool backupsLibrary;     // the library after the start is the backup's
  const char* said;        // what the notice says of it
};

void PrintTo(const UnderWayRestore& c, std::ostream* os) { *os << c.label; }

class UnderWayRestoreStart : public InterruptedRestoreStartTest,
                             public ::testing::WithParamInterface<UnderWayRestore> {};

TEST_P(UnderWayRestoreStart, TheNextStartSettlesItAndSaysHow) {
  const UnderWayRestore& c = GetParam();
  const fs::path archive = root / "library.gbd";
  ASSERT_NO_FATAL_FAILURE(backUpThenChangeTheLibrary(archive));
  ASSERT_TRUE(restoreDyingAt(archive, data(), c.diesAt)) << "the restore did not stop at " << c.diesAt;
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  if (c.loseANewItem) {
    ASSERT_TRUE(fs::remove(staging / "iGROOVEBIX_patternSet.plist"));
  }

  start();
  EXPECT_FALSE(delegate->recoveryFailure());
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the start said nothing";
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  const std::string head = "A restore was under way when the program last stopped. ";
  const std::string where = "the pattern library in " + platform::shownPath(data());
  const std::string again = " Restore the backup again if you still want it.";
  const std::string expected =
      head + (c.backupsLibrary ? "This start finished it: " + where + " is now the backup's."
                               : std::string(c.said) + where + " is as it was before." + again);
  EXPECT_EQ(headlessBackend().alertMessage(), expected);
  if (const char* out = std::getenv("IGB_NOTICE_SCREENSHOT")) {
    headlessBackend().render()->writePNG(std::string(out) + "-" + c.label + "@2x.png");
    headlessBackend().setScale(1.0);
    headlessBackend().runPass();
    headlessBackend().render()->writePNG(std::string(out) + "-" + c.label + "@1x.png");
    headlessBackend().setScale(2.0);
  }
  EXPECT_TRUE(headlessBackend().answerAlert(0));
  EXPECT_EQ(bytes(table()), c.backupsLibrary ? archivedTable : originalTable);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(data() / ".restore.journal"));
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_TRUE(renameFirstPattern("Afterwards"));
  quit();

  // Said once: the start after it has nothing to tell.
  start();
  EXPECT_FALSE(headlessBackend().alertVisible());
  quit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnderWayRestoreStart,
    ::testing::Values(
        UnderWayRestore{"finished", "swapped patternIndicesTable.plist", false, true, ""},
        UnderWayRestore{"undone", "swapped patternIndicesTable.plist", true, false,
                        "Part of the backup was gone, so this start undid it: "},
        UnderWayRestore{"nothing_in_place", "journal written", false, false, "It had not changed anything yet: "}),
    [](const ::testing::TestParamInfo<UnderWayRestore>& info) { return std::string(info.param.label); });

}  // namespace
