// A restore that dies at each of its steps (a child process that ends at
// the step hook), and the start after it: the recovery must leave the
// library wholly the old one or wholly the new one, and nothing of the
// restore behind. A recovery that dies too is finished by the next start;
// a new item lost meanwhile makes the recovery put the old library back.
// What the recovery cannot tell apart (an item saved after the restore
// stopped, a staging name that is no folder) it leaves as it is; a journal
// that outlived its staging folder is removed, and one that cannot be
// removed is reported.

#include <gmock/gmock.h>

#include <climits>

#include "library/backup/backup_creator.h"
#include "library/backup/restore_failures.h"
#include "library/backup/restore_fixture.h"
#include "library/library_writes.h"

namespace {

using namespace backup_test;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFirstJournalHeading = "igroovebix restore journal 1";

struct Crash {
  const char* step;
  bool mixed;       // whether the library is neither whole at that step
  bool newLibrary;  // which library the next start must find
  const char* said;  // what that start tells the user (null: nothing)
  bool noExchange;   // the file system has no atomic exchange
};

void PrintTo(const Crash& c, std::ostream* os) { *os << c.step << (c.noExchange ? " (no exchange)" : ""); }

class InterruptedRestore : public RestoreTest {
 public:
  void TearDown() override {
    BackupArchive::setStepHookForTesting(nullptr);
    BackupArchive::setExchangeUnavailableForTesting(false);
    BackupArchive::setFailingMoveForTesting(std::nullopt);
    BackupArchive::setFailingLookupForTesting(std::nullopt);
    BackupArchive::setStagingRemovalFailingForTesting(false);
    LibraryWrites::allow();
    BackupTest::TearDown();
  }

  // The next start, which says `said` (null: nothing) of what it found.
  void recover(const char* said) {
    std::string error;
    ASSERT_TRUE(BackupArchive::recoverInterruptedRestore(data(), &error)) << error;
    expectStartNotice(said, "the start after the restore:");
  }

  // Runs the recovery: it must leave `whole` and say `said`, or, when there
  // is none, fail with `refusal`, change nothing and say nothing.
  void expectRecovery(const std::map<std::string, std::string>* whole, const char* said,
                      const std::string& refusal = {}) {
    const auto before = snapshot(data());
    std::string error;
    const bool recovered = BackupArchive::recoverInterruptedRestore(data(), &error);
    if (whole) {
      EXPECT_TRUE(recovered) << error;
      EXPECT_EQ(snapshot(data()), *whole);
      expectStartNotice(said, "the start that recovered:");
    } else {
      EXPECT_FALSE(recovered);
      EXPECT_THAT(error, HasSubstr(refusal));
      EXPECT_EQ(snapshot(data()), before) << "the recovery changed what it could not put right";
      expectStartNotice(nullptr, "the start that could not recover:");
    }
  }

  std::string journalText() {
    const auto b = readBytes(journal());
    return std::string(b.begin(), b.end());
  }

  // An item line of the journal: "item <name> new <inode> old <inode or none>".
  struct ItemLine {
    std::string name, fresh, old;
  };

  // The journal under `heading` (empty: its own), each item line rewritten
  // by `line`.
  std::string rewrittenJournal(const std::string& heading, const std::function<std::string(const ItemLine&)>& line) {
    std::istringstream in(journalText());
    std::string out;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("igroovebix restore journal ", 0) == 0 && !heading.empty()) l = heading;
      if (l.rfind("item ", 0) == 0) {
        std::istringstream fields(l);
        std::string word, label, oldLabel;
        ItemLine item;
        fields >> word >> item.name >> label >> item.fresh >> oldLabel >> item.old;
        EXPECT_EQ(label + "/" + oldLabel, "new/old") << l;
        l = line(item);
      }
      out += l + "\n";
    }
    return out;
  }

  // The journal as the first format wrote it: the new items only.
  std::string inFirstFormat() {
    return rewrittenJournal(kFirstJournalHeading, [](const ItemLine& l) { return "item " + l.name + " " + l.fresh; });
  }

  bool logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  // A step hook that, at "swapped patternIndicesTable.plist" of a restore,
  // takes the staged pattern sets away, so that their swap fails and the
  // restore undoes the first one.
  BackupArchive::StepHook secondSwapBreaker() {
    return [this](const std::string& s) {
      if (s != "swapped patternIndicesTable.plist") return;
      std::istringstream in(journalText());
      for (std::string l; std::getline(in, l);)
        if (l.rfind("staging ", 0) == 0) fs::remove(data() / l.substr(8) / "iGROOVEBIX_patternSet.plist");
    };
  }

  // A step hook that, just before the journal is unlinked, puts a folder
  // with a file in its place, so that the unlink fails; the journal's text
  // is kept in `heldJournal`. `inner` runs first.
  BackupArchive::StepHook journalBlocker(BackupArchive::StepHook inner = nullptr) {
    return [this, inner](const std::string& s) {
      if (inner) inner(s);
      if (s != "synced data directory" || !fs::is_regular_file(fs::symlink_status(journal()))) return;
      heldJournal = journalText();
      fs::remove(journal());
      writeText(journal() / "in the way", "a folder where the journal was");
    };
  }

  // The folder goes and the journal it stood for comes back: a journal
  // that outlived its restore.
  void unblockJournal() {
    fs::remove_all(journal());
    writeText(journal(), heldJournal);
  }

  std::string stagedTable() {
    const fs::path staging = stagingFolder();
    if (staging.empty()) return {};
    const auto b = readBytes(staging / "patternIndicesTable.plist");
    return std::string(b.begin(), b.end());
  }

  std::string heldJournal;
};

class CrashAtStep : public InterruptedRestore, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashAtStep, NextStartFindsOneWholeLibrary) {
  const Crash& c = GetParam();
  BackupArchive::setExchangeUnavailableForTesting(c.noExchange);
  ASSERT_EQ(restoreDyingAt(c.step), kCrashedFinding);
  const auto left = snapshot(data());
  EXPECT_NE(left, oldLibrary) << "the crash left nothing to recover";
  if (c.mixed) {
    EXPECT_NE(left, newLibrary) << "the crash left a whole library";
  }

  recover(c.said);
  EXPECT_EQ(snapshot(data()), c.newLibrary ? newLibrary : oldLibrary);
  // A second start finds nothing to do, and says nothing.
  recover(nullptr);
  EXPECT_EQ(snapshot(data()), c.newLibrary ? newLibrary : oldLibrary);
}

// Every step on both paths; where the file system has no exchange, also
// the moment between moving an old item aside and moving the new one in.
std::vector<Crash> crashes() {
  std::vector<Crash> out;
  for (bool noExchange : {false, true}) {
    out.push_back({"checked", false, false, nullptr, noExchange});
    // Nothing swapped yet: the library stays the one the user had.
    out.push_back({"journal written", false, false, kUnchangedNotice, noExchange});
    if (noExchange) out.push_back({"moved aside patternIndicesTable.plist", true, true, kFinishedNotice, noExchange});
    out.push_back({"swapped patternIndicesTable.plist", true, true, kFinishedNotice, noExchange});
    if (noExchange) out.push_back({"moved aside iGROOVEBIX_patternSet.plist", true, true, kFinishedNotice, noExchange});
    out.push_back({"swapped iGROOVEBIX_patternSet.plist", true, true, kFinishedNotice, noExchange});
    if (noExchange) out.push_back({"moved aside patterns", true, true, kFinishedNotice, noExchange});
    out.push_back({"swapped patterns", false, true, kFinishedNotice, noExchange});
    // The journal went last: nothing is left to finish.
    out.push_back({"journal removed", false, true, nullptr, noExchange});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashAtStep, ::testing::ValuesIn(crashes()),
                         [](const ::testing::TestParamInfo<Crash>& info) {
                           std::string name = std::string(info.param.noExchange ? "NoExchange_" : "") + info.param.step;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(InterruptedRestore, RecoveryThatDiesIsFinishedByTheNextStart) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  ASSERT_EQ(dieAt("swapped iGROOVEBIX_patternSet.plist",
                  [&] {
                    std::string error;
                    BackupArchive::recoverInterruptedRestore(data(), &error);
                    return error;
                  }),
            kCrashedFinding);
  EXPECT_NE(snapshot(data()), newLibrary);
  recover(kFinishedNotice);
  EXPECT_EQ(snapshot(data()), newLibrary);
}

TEST_F(InterruptedRestore, LostNewItemPutsTheOldLibraryBack) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  fs::remove_all(staging / "patterns");  // the new pattern folder, not yet swapped in
  recover(kUndoneNotice);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

// A crash while the journal is being written leaves its temporary file
// (under atomic_file's temporary name) beside the staging folder; the next
// start removes both and keeps the old library.
TEST_F(InterruptedRestore, CrashWhileTheJournalIsWrittenLeavesNothingBehind) {
  const Findings f = inChild(
      [&]() -> Findings {
        platform::setAtomicWriteObserverForTesting([](const fs::path&) { ::_exit(kCrashed); });
        std::string error;
        BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error);
        return "ran past the journal's writing: " + error + "\n";
      },
      LONG_MAX);
  ASSERT_EQ(f, kCrashedFinding);
  bool temporaryLeft = false;
  for (const auto& e : fs::directory_iterator(data()))
    temporaryLeft = temporaryLeft || e.path().filename().string().rfind(platform::temporaryNamePrefix(journal()), 0) == 0;
  ASSERT_TRUE(temporaryLeft) << "the crash left no temporary journal";
  recover(nullptr);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

TEST_F(InterruptedRestore, UnreadableJournalIsLeftAndReported) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  const fs::path journal = data() / ".restore.journal";
  ASSERT_TRUE(fs::exists(journal));
  const auto bytes = readBytes(journal);
  for (const std::string& bad : {std::string("not a journal\n"),
                                 std::string(bytes.begin(), bytes.end()) + "item extra 1 2\n",
                                 std::string("igroovebix restore journal 1\nstaging ../elsewhere\n")}) {
    writeText(journal, bad);
    const auto before = snapshot(data());
    std::string error;
    EXPECT_FALSE(BackupArchive::recoverInterruptedRestore(data(), &error)) << bad;
    EXPECT_THAT(error, HasSubstr("the restore journal is unreadable")) << bad;
    EXPECT_EQ(snapshot(data()), before) << bad;
  }
  // Put right, the journal is followed.
  writeBytes(journal, bytes);
  recover(kFinishedNotice);
  EXPECT_EQ(snapshot(data()), newLibrary);
}

// A journal written before a restart: the device number of the file system
// may have changed meanwhile (a btrfs subvolume, LVM, NFS), and a journal
// whose items are nowhere must not make the recovery take anything away.
struct ForeignJournal {
  const char* label;
  bool firstFormat;  // under the heading of the first format
  // The item line in place of `item`.
  std::string (*line)(const InterruptedRestore::ItemLine& item);
  bool recovers;
};

void PrintTo(const ForeignJournal& j, std::ostream* os) { *os << j.label; }

class JournalFromAnotherBoot : public InterruptedRestore, public ::testing::WithParamInterface<ForeignJournal> {};

TEST_P(JournalFromAnotherBoot, IsFollowedByInodeOrLeftAlone) {
  const ForeignJournal& j = GetParam();
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  writeText(journal(), rewrittenJournal(j.firstFormat ? kFirstJournalHeading : "", j.line));
  expectRecovery(j.recovers ? &newLibrary : nullptr, j.recovers ? kFinishedNotice : nullptr, "names no item");
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalFromAnotherBoot,
    ::testing::Values(
        ForeignJournal{"written_by_this_version", false,
                       [](const InterruptedRestore::ItemLine& l) {
                         return "item " + l.name + " new " + l.fresh + " old " + l.old;
                       },
                       true},
        // The first format named the new items only.
        ForeignJournal{"written_in_the_first_format", true,
                       [](const InterruptedRestore::ItemLine& l) { return "item " + l.name + " " + l.fresh; }, true},
        // An earlier version recorded the device number before the inode.
        ForeignJournal{"device_number_changed", true,
                       [](const InterruptedRestore::ItemLine& l) { return "item " + l.name + " 4242 " + l.fresh; },
                       true},
        ForeignJournal{"no_item_anywhere", true,
                       [](const InterruptedRestore::ItemLine& l) { return "item " + l.name + " 0"; }, false},
        ForeignJournal{"no_item_anywhere_with_a_device", true,
                       [](const InterruptedRestore::ItemLine& l) { return "item " + l.name + " 4242 0"; }, false},
        // The old items are all in place, but no new one is anywhere.
        ForeignJournal{"no_new_item_anywhere", false,
                       [](const InterruptedRestore::ItemLine& l) { return "item " + l.name + " new 0 old " + l.old; },
                       false}),
    [](const ::testing::TestParamInfo<ForeignJournal>& info) { return std::string(info.param.label); });

// Undoing the swap where there is no exchange parks the new item and then
// moves the old one back; a crash between the two leaves no live item. The
// recovery must put the old one back, or, when it is gone too, keep the
// journal and staging folder rather than report a whole library.
struct LostLive {
  const char* label;
  bool oldItemLeft;  // whether the staged old index table is still there
};

void PrintTo(const LostLive& l, std::ostream* os) { *os << l.label; }

class RollbackWithLiveItemMissing : public InterruptedRestore, public ::testing::WithParamInterface<LostLive> {};

TEST_P(RollbackWithLiveItemMissing, PutsTheOldItemBackOrKeepsTheJournal) {
  const LostLive& l = GetParam();
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  fs::rename(data() / "patternIndicesTable.plist", staging / "patternIndicesTable.plist.new");
  if (!l.oldItemLeft) fs::remove(staging / "patternIndicesTable.plist");
  // With the old index table gone too, the journal and the staging folder
  // (with the new one) stay for whoever can put it right.
  expectRecovery(l.oldItemLeft ? &oldLibrary : nullptr, l.oldItemLeft ? kUndoneNotice : nullptr, "neither the new nor the old patternIndicesTable.plist");
}

INSTANTIATE_TEST_SUITE_P(Cases, RollbackWithLiveItemMissing,
                         ::testing::Values(LostLive{"old_item_staged", true}, LostLive{"old_item_gone", false}),
                         [](const ::testing::TestParamInfo<LostLive>& info) { return std::string(info.param.label); });

// The journal goes only after the renames in the staging folder and the
// data directory are on disk, and its removal is on disk before the restore
// returns: whether the swap finished or was undone.
class JournalRemoval : public InterruptedRestore, public ::testing::WithParamInterface<bool> {};

TEST_P(JournalRemoval, FollowsTheSyncOfBothFolders) {
  const bool undone = GetParam();
  const BackupArchive::StepHook inner = undone ? secondSwapBreaker() : nullptr;
  std::vector<std::string> seen;  // the sync steps, with whether the journal was there
  BackupArchive::setStepHookForTesting([&](const std::string& s) {
    if (inner) inner(s);
    if (s.rfind("synced ", 0) == 0 || s == "journal removed")
      seen.push_back(s + (fs::exists(journal()) ? " (journal there)" : " (journal gone)"));
  });
  std::string error;
  EXPECT_EQ(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error), !undone) << error;
  EXPECT_THAT(seen, ::testing::ElementsAre("synced staging (journal there)", "synced data directory (journal there)",
                                           "synced data directory (journal gone)", "journal removed (journal gone)"));
  EXPECT_EQ(snapshot(data()), undone ? oldLibrary : newLibrary);
}

INSTANTIATE_TEST_SUITE_P(Paths, JournalRemoval, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "undone" : "finished");
                         });

// Another process (a second instance of the program) may neither finish
// nor remove the swap of a restore that is still running, nor start a
// backup or restore of its own meanwhile.
TEST_F(InterruptedRestore, AnotherProcessWaitsForARunningRestore) {
  HeldRestore held;
  ASSERT_TRUE(held.start(arch, data(), "journal written")) << "the restore did not reach its swap";
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  const auto running = snapshot(data());

  std::string error;
  BackupArchive::setLockWaitForTesting(std::chrono::milliseconds(0));
  EXPECT_FALSE(BackupArchive::recoverInterruptedRestore(data(), &error));
  BackupArchive::setLockWaitForTesting(std::nullopt);
  EXPECT_THAT(error, HasSubstr("busy"));
  error.clear();
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  EXPECT_THAT(error, HasSubstr("busy"));
  error.clear();
  EXPECT_FALSE(BackupArchive::write(data(), root / "meanwhile.gbd", Utilities::createDataPassword(), {}, &error));
  EXPECT_THAT(error, HasSubstr("busy"));
  EXPECT_EQ(snapshot(data()), running) << "the running restore's swap was touched";

  ASSERT_TRUE(held.letGo());
  EXPECT_TRUE(held.finish()) << "the running restore failed";
  EXPECT_EQ(snapshot(data()), newLibrary);
  EXPECT_FALSE(fs::exists(data() / BackupArchive::lockFileName()));
}

// A restore meets the journal of one a crash interrupted: that one is
// finished first, so a failing second restore that undoes its own swap
// cannot take the only record of the half-done first one with it.
TEST_F(InterruptedRestore, PendingJournalIsRecoveredBeforeARestore) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  BackupArchive::setStepHookForTesting(secondSwapBreaker());
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  BackupArchive::setStepHookForTesting(nullptr);
  recover(nullptr);
  EXPECT_EQ(snapshot(data()), newLibrary);
}

TEST_F(InterruptedRestore, UnrecoverableJournalRefusesARestore) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  writeText(journal(), "not a journal\n");
  const auto before = snapshot(data());
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  EXPECT_THAT(error, HasSubstr("an interrupted restore is pending"));
  EXPECT_THAT(error, HasSubstr("the restore journal is unreadable"));
  EXPECT_EQ(snapshot(data()), before);
}

// The sequence that lost a user's index table: a crash after the first
// exchange; a start whose recovery cannot move the next item in; a save of
// the half-swapped library, which gives the table a new inode as every
// atomic save does; then another start. The staging folder holds the user's
// original table: that start must neither take it nor move anything, by a
// journal of either format.
class SaveAfterAFailedRecovery : public InterruptedRestore, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveAfterAFailedRecovery, LeavesTheOriginalTableWhereItIs) {
  const bool firstFormat = GetParam();
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  if (firstFormat) writeText(journal(), inFirstFormat());
  const std::string original = oldLibrary.at("patternIndicesTable.plist");
  ASSERT_EQ(stagedTable(), original) << "the crash did not leave the original table staged";

  BackupArchive::setFailingMoveForTesting(std::string("iGROOVEBIX_patternSet.plist"));
  std::string error;
  EXPECT_FALSE(BackupArchive::recoverInterruptedRestore(data(), &error));
  EXPECT_THAT(error, HasSubstr("cannot recover an interrupted restore"));
  EXPECT_THAT(error, HasSubstr("iGROOVEBIX_patternSet.plist"));
  EXPECT_TRUE(logged("cannot recover an interrupted restore")) << "the failure was not reported";
  BackupArchive::setFailingMoveForTesting(std::nullopt);

  const fs::path table = data() / "patternIndicesTable.plist";
  // A save that changes the table (one of the same bytes writes nothing).
  auto saved = readBytes(table);
  saved.push_back('\n');
  ASSERT_TRUE(platform::writeFileAtomically(table, saved));

  expectRecovery(nullptr, nullptr, firstFormat ? "may be part of the library the restore replaced"
                                      : "patternIndicesTable.plist was written after the restore stopped");
  EXPECT_EQ(stagedTable(), original);
  EXPECT_TRUE(fs::exists(journal()));
  // A restore meanwhile is refused, and takes nothing either.
  const auto before = snapshot(data());
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  EXPECT_THAT(error, HasSubstr("an interrupted restore is pending"));
  EXPECT_EQ(snapshot(data()), before);
}

INSTANTIATE_TEST_SUITE_P(Journals, SaveAfterAFailedRecovery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "first_format" : "this_version");
                         });

// A restore that fails half way during a run (see restore_failures.h):
// the journal and the staging folder (with the old items) stay for the next
// start, and until then the library is not written.
using restore_failures::HalfWay;

class RestoreFailingHalfWay : public InterruptedRestore, public ::testing::WithParamInterface<HalfWay> {};

TEST_P(RestoreFailingHalfWay, KeepsWhatTheNextStartNeedsAndRefusesWritesTillThen) {
  const HalfWay& h = GetParam();
  restore_failures::arm(h, data());
  std::string error;
  EXPECT_FALSE(iGROOVEBIXBackupRestorer::sharedInstance()->restoreData(arch, &error));
  restore_failures::disarm();
  EXPECT_THAT(error, HasSubstr("the restore is finished at the next start"));
  EXPECT_TRUE(fs::exists(journal()));
  EXPECT_FALSE(stagingFolder().empty()) << "the staging folder went";
  const auto refusal = LibraryWrites::refusal();
  ASSERT_TRUE(refusal) << "the half-swapped library may be written";
  EXPECT_THAT(*refusal, HasSubstr("until a start finishes the interrupted restore"));
  EXPECT_THAT(*refusal, HasSubstr(error));

  recover(h.newLibrary ? kFinishedNotice : kUndoneNotice);
  EXPECT_EQ(snapshot(data()), h.newLibrary ? newLibrary : oldLibrary);
  EXPECT_EQ(LibraryWrites::refusal(), std::nullopt) << "the start that finished the restore left writes refused";
}

INSTANTIATE_TEST_SUITE_P(Failures, RestoreFailingHalfWay, ::testing::ValuesIn(restore_failures::halfWayFailures()),
                         [](const ::testing::TestParamInfo<HalfWay>& info) {
                           return restore_failures::caseName(info.param);
                         });

// An archive may hold any top-level name, those the swap gives the items it
// moves aside or parks among them. A restore whose undo put the old library
// wholly back is over all the same: nothing is kept for the next start,
// which would otherwise carry out the restore the user was told failed,
// and the library may be written.
class UndoneRestoreOfAnArchiveWithMoreNames : public InterruptedRestore,
                                              public ::testing::WithParamInterface<const char*> {};

TEST_P(UndoneRestoreOfAnArchiveWithMoreNames, LeavesNothingForTheNextStart) {
  const fs::path more = root / "more.gbd";
  {
    ZipArchive z;
    ASSERT_TRUE(z.CreateZipFile2(more, Utilities::createDataPassword()));
    for (const auto& [rel, bytes] : newLibrary) {
      if (!BackupArchive::shouldBackup(rel)) continue;
      writeBytes(root / "entry", std::vector<uint8_t>(bytes.begin(), bytes.end()));
      ASSERT_TRUE(z.addFileToZip(root / "entry", rel));
    }
    writeText(root / "entry", "not the user's library");
    ASSERT_TRUE(z.addFileToZip(root / "entry", GetParam()));
    ASSERT_TRUE(z.CloseZipFile2());
  }
  BackupArchive::setStepHookForTesting(secondSwapBreaker());
  std::string error;
  EXPECT_FALSE(iGROOVEBIXBackupRestorer::sharedInstance()->restoreData(more, &error));
  BackupArchive::setStepHookForTesting(nullptr);
  EXPECT_THAT(error, Not(HasSubstr("the restore is finished at the next start")));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(stagingFolder().empty()) << "the staging folder stayed";
  EXPECT_EQ(LibraryWrites::refusal(), std::nullopt);
  EXPECT_EQ(snapshot(data()), oldLibrary);
  recover(nullptr);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

INSTANTIATE_TEST_SUITE_P(Names, UndoneRestoreOfAnArchiveWithMoreNames,
                         ::testing::Values("patterns.old", "iGROOVEBIX_patternSet.plist.new"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// By a journal of the first format a rollback cannot tell an old item from
// one saved since; it still goes through when the staging folder is left
// with nothing but new items.
TEST_F(InterruptedRestore, FirstFormatJournalRollsBackWhenOnlyNewItemsAreStaged) {
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  writeText(journal(), inFirstFormat());
  fs::remove_all(stagingFolder() / "patterns");  // the new pattern folder, not yet swapped in
  recover(kUndoneNotice);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

// A library without pattern sets took the restored ones in; undone, it is
// without them again, as the journal says there were none.
TEST_F(InterruptedRestore, RollbackLeavesOutAnItemThatWasNotThere) {
  fs::remove(data() / "iGROOVEBIX_patternSet.plist");
  oldLibrary.erase("iGROOVEBIX_patternSet.plist");
  ASSERT_EQ(restoreDyingAt("swapped iGROOVEBIX_patternSet.plist"), kCrashedFinding);
  EXPECT_THAT(journalText(), HasSubstr("item iGROOVEBIX_patternSet.plist new "));
  EXPECT_THAT(journalText(), HasSubstr(" old none\n"));
  fs::remove_all(stagingFolder() / "patterns");
  recover(kUndoneNotice);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

// A staging name in the journal that is not a real folder is none of the
// restore's: a link is not followed into the folder it names, and neither
// it, the journal nor anything else is removed.
class StagingThatIsNoFolder : public InterruptedRestore, public ::testing::WithParamInterface<bool> {};

TEST_P(StagingThatIsNoFolder, IsRefusedAndNothingIsFollowedOrRemoved) {
  const bool link = GetParam();
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty());
  // Elsewhere, a folder that looks like the staging folder.
  const fs::path outside = root / "elsewhere";
  fs::rename(staging, outside);
  if (link)
    fs::create_directory_symlink(outside, staging);
  else
    writeText(staging, "a file under the staging name");
  const auto outsideBefore = snapshot(outside);

  expectRecovery(nullptr, nullptr, "which is not a folder");
  EXPECT_EQ(snapshot(outside), outsideBefore);
  std::string error;
  const auto before = snapshot(data());
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  EXPECT_THAT(error, HasSubstr("which is not a folder"));
  EXPECT_EQ(snapshot(data()), before);
  EXPECT_EQ(snapshot(outside), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StagingThatIsNoFolder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "symbolic_link" : "file");
                         });

// Where there is no exchange, the live item steps aside into the staging
// folder by name. On a file system whose inode numbers do not last (FAT),
// the journal's numbers then match nothing: the folder must not be taken
// for a stale one and removed with the user's only copy of the item.
TEST_F(InterruptedRestore, AnItemMovedAsideIsKeptWhenTheJournalsNumbersMatchNothing) {
  BackupArchive::setExchangeUnavailableForTesting(true);
  ASSERT_EQ(restoreDyingAt("moved aside patterns"), kCrashedFinding);
  const fs::path aside = stagingFolder() / "patterns.old";
  ASSERT_TRUE(fs::exists(aside));
  ASSERT_FALSE(fs::exists(data() / "patterns"));
  const auto asideBefore = snapshot(aside);
  writeText(journal(), rewrittenJournal("", [](const ItemLine& l) { return "item " + l.name + " new 1 old 2"; }));
  expectRecovery(nullptr, nullptr, "cannot vouch for");
  EXPECT_EQ(snapshot(aside), asideBefore);
  // Nor does a restore, which runs the same recovery first, take it away.
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  EXPECT_THAT(error, HasSubstr("cannot vouch for"));
  EXPECT_EQ(snapshot(aside), asideBefore);
}

// A journal whose staging folder is gone has nothing left to take back: it
// is removed (logged), also when an item is missing, which nothing could
// put back; restores work again. Only a folder or item known to be gone
// counts as gone: one that cannot be looked at keeps the journal, reported.
struct StaleJournal {
  const char* label;
  const char* alsoGone;       // a live item gone too, or nullptr
  const char* cannotLookAt;   // what no lstat can reach ("staging": the staging folder), or nullptr
  const char* logLine;        // what the removal logs
};

void PrintTo(const StaleJournal& j, std::ostream* os) { *os << j.label; }

class JournalWithoutStaging : public InterruptedRestore, public ::testing::WithParamInterface<StaleJournal> {};

TEST_P(JournalWithoutStaging, IsRemovedUnlessSomethingCannotBeLookedAt) {
  const StaleJournal& j = GetParam();
  ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  const fs::path staging = stagingFolder();
  fs::remove_all(staging);
  if (j.alsoGone) fs::remove_all(data() / j.alsoGone);
  auto whole = snapshot(data());
  whole.erase(".restore.journal");

  if (j.cannotLookAt) {
    BackupArchive::setFailingLookupForTesting(std::string(j.cannotLookAt) == "staging" ? staging.filename().string()
                                                                                      : std::string(j.cannotLookAt));
    expectRecovery(nullptr, nullptr, "cannot look for");
    EXPECT_TRUE(fs::exists(journal()));
    BackupArchive::setFailingLookupForTesting(std::nullopt);
  }
  expectRecovery(&whole, nullptr);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(logged(j.logLine)) << j.logLine;
  std::string error;
  EXPECT_TRUE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error)) << error;
  EXPECT_EQ(snapshot(data()), newLibrary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalWithoutStaging,
    ::testing::Values(StaleJournal{"every_item_in_place", nullptr, nullptr, "every item of the library is in place"},
                      StaleJournal{"an_item_gone_too", "iGROOVEBIX_patternSet.plist", nullptr,
                                   "the library is without iGROOVEBIX_patternSet.plist"},
                      StaleJournal{"staging_folder_cannot_be_looked_at", nullptr, "staging",
                                   "every item of the library is in place"},
                      StaleJournal{"an_item_cannot_be_looked_at", nullptr, "patternIndicesTable.plist",
                                   "every item of the library is in place"},
                      StaleJournal{"a_missing_item_cannot_be_looked_at", "patterns", "patterns",
                                   "the library is without patterns"}),
    [](const ::testing::TestParamInfo<StaleJournal>& info) { return std::string(info.param.label); });

// A restore into a library without pattern sets whose undo went through but
// whose journal could not be removed: the staging folder is gone, the
// pattern sets are missing as they were, and the next start removes the
// journal instead of refusing every start from then on.
TEST_F(InterruptedRestore, UndoneRestoreIntoALibraryWithoutPatternSetsLeavesAJournalTheNextStartRemoves) {
  fs::remove(data() / "iGROOVEBIX_patternSet.plist");
  oldLibrary.erase("iGROOVEBIX_patternSet.plist");
  BackupArchive::setStepHookForTesting(journalBlocker(secondSwapBreaker()));
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  BackupArchive::setStepHookForTesting(nullptr);
  EXPECT_THAT(error, HasSubstr("cannot remove the restore journal"));
  ASSERT_FALSE(heldJournal.empty()) << "the journal was never in the way";
  EXPECT_TRUE(stagingFolder().empty());
  unblockJournal();

  recover(nullptr);
  EXPECT_EQ(snapshot(data()), oldLibrary);
  EXPECT_TRUE(logged("the library is without iGROOVEBIX_patternSet.plist"));
}

// A journal that cannot be unlinked is reported by whoever meant to remove
// it: a restore that finished (which still says the library is restored),
// one that was undone, a recovery (which, the library whole, lets writes go
// on). The staging folder goes all the same, so
// the journal left is stale: the next start removes it, and restores work
// again.
enum class Remover { FinishedRestore, UndoneRestore, Recovery };

std::string removerName(Remover r) {
  switch (r) {
    case Remover::FinishedRestore: return "finished_restore";
    case Remover::UndoneRestore: return "undone_restore";
    case Remover::Recovery: return "recovery";
  }
  return "unknown";
}

void PrintTo(Remover r, std::ostream* os) { *os << removerName(r); }

class JournalThatCannotBeRemoved : public InterruptedRestore, public ::testing::WithParamInterface<Remover> {};

TEST_P(JournalThatCannotBeRemoved, IsReportedAndGoesAtTheNextStart) {
  const Remover r = GetParam();
  if (r == Remover::Recovery) {
    ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
  }
  BackupArchive::setStepHookForTesting(journalBlocker(r == Remover::UndoneRestore ? secondSwapBreaker() : nullptr));
  std::string error;
  const bool ok = r == Remover::Recovery
                      ? BackupArchive::recoverInterruptedRestore(data(), &error)
                      : BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error);
  BackupArchive::setStepHookForTesting(nullptr);
  EXPECT_EQ(ok, r != Remover::UndoneRestore);
  // Only a start tells the user; a restore says what it did itself.
  expectStartNotice(r == Remover::Recovery ? kFinishedNotice : nullptr, "the journal's remover:");
  EXPECT_THAT(error, HasSubstr("cannot remove the restore journal"));
  EXPECT_TRUE(logged("cannot remove the restore journal"));
  EXPECT_TRUE(stagingFolder().empty()) << "the staging folder stayed";
  ASSERT_FALSE(heldJournal.empty()) << "the journal was never in the way";

  unblockJournal();
  log.clear();
  recover(nullptr);
  EXPECT_EQ(snapshot(data()), r == Remover::UndoneRestore ? oldLibrary : newLibrary);
  EXPECT_TRUE(logged("removed a stale restore journal"));
  EXPECT_TRUE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error)) << error;
  EXPECT_EQ(snapshot(data()), newLibrary);
}

INSTANTIATE_TEST_SUITE_P(Removers, JournalThatCannotBeRemoved,
                         ::testing::Values(Remover::FinishedRestore, Remover::UndoneRestore, Remover::Recovery),
                         [](const ::testing::TestParamInfo<Remover>& info) { return removerName(info.param); });

// One lstat that fails (EIO) while a failed swap is undone: where the
// user's index table is cannot be told then, so nothing is renamed over it.
// The restore does not claim the library is as it was: the journal and the
// staging folder stay, writes are refused, and the next start puts the
// user's own table back, byte for byte.
struct UnreadableInUndo {
  const char* label;
  bool noExchange;
  const char* unreadable;  // the name no lstat reaches once the table is swapped
};

void PrintTo(const UnreadableInUndo& u, std::ostream* os) { *os << u.label; }

class LookupFailingInTheUndo : public InterruptedRestore, public ::testing::WithParamInterface<UnreadableInUndo> {};

TEST_P(LookupFailingInTheUndo, LeavesTheUsersIndexTableForTheNextStart) {
  const UnreadableInUndo& u = GetParam();
  const std::string original = oldLibrary.at("patternIndicesTable.plist");
  BackupArchive::setExchangeUnavailableForTesting(u.noExchange);
  const BackupArchive::StepHook breaker = secondSwapBreaker();
  BackupArchive::setStepHookForTesting([&](const std::string& s) {
    breaker(s);
    if (s == "swapped patternIndicesTable.plist") BackupArchive::setFailingLookupForTesting(std::string(u.unreadable));
  });
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  BackupArchive::setStepHookForTesting(nullptr);
  BackupArchive::setFailingLookupForTesting(std::nullopt);
  BackupArchive::setExchangeUnavailableForTesting(false);
  EXPECT_THAT(error, HasSubstr("the restore is finished at the next start")) << "the library is not as it was";
  EXPECT_TRUE(fs::exists(journal()));
  const fs::path staging = stagingFolder();
  ASSERT_FALSE(staging.empty()) << "the staging folder went";
  const auto staged = snapshot(staging);
  EXPECT_TRUE(std::any_of(staged.begin(), staged.end(), [&](const auto& e) { return e.second == original; }))
      << "the user's index table is gone";
  EXPECT_TRUE(LibraryWrites::refusal()) << "the half-swapped library may be written";

  recover(kUndoneNotice);
  EXPECT_EQ(snapshot(data()), oldLibrary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupFailingInTheUndo,
    ::testing::Values(UnreadableInUndo{"exchanged_table", false, "patternIndicesTable.plist"},
                      UnreadableInUndo{"moved_in_table", true, "patternIndicesTable.plist"},
                      UnreadableInUndo{"table_moved_aside", true, "patternIndicesTable.plist.old"}),
    [](const ::testing::TestParamInfo<UnreadableInUndo>& info) { return std::string(info.param.label); });

// Whether the library may be written after a restore: only when the restore
// leaves nothing a start would act on. A journal left beside its staging
// folder keeps writes refused, after a restore that went through too; a
// pending restore that a start could not finish refuses them, and a restore
// that finishes it first lets them be written, whatever becomes of the
// restore itself.
struct Guard {
  const char* label;
  bool pendingFirst;  // a crash left a restore half done that a start could not finish
  bool pendingStays;  // and the restore cannot finish it either
  bool archiveGood;   // else the archive is missing
  bool undone;        // the swap fails and is undone
  bool journalStays;  // the journal cannot be unlinked
  bool stagingStays;  // the staging folder cannot be removed
  bool restored;      // what the restore reports
  bool refused;       // whether writes are refused after it
  const char* said;   // what the start after it tells the user (null: nothing)
};

void PrintTo(const Guard& g, std::ostream* os) { *os << g.label; }

class WriteGuardAfterARestore : public InterruptedRestore, public ::testing::WithParamInterface<Guard> {};

TEST_P(WriteGuardAfterARestore, RefusesWritesExactlyWhileAStartWouldActOnWhatItLeft) {
  const Guard& g = GetParam();
  if (g.pendingFirst) {
    ASSERT_EQ(restoreDyingAt("swapped patternIndicesTable.plist"), kCrashedFinding);
    BackupArchive::setFailingMoveForTesting(std::string("iGROOVEBIX_patternSet.plist"));
    std::string error;
    EXPECT_FALSE(BackupArchive::recoverInterruptedRestore(data(), &error));
    if (!g.pendingStays) BackupArchive::setFailingMoveForTesting(std::nullopt);
    ASSERT_TRUE(LibraryWrites::refusal()) << "the failed start left writes allowed";
  }
  const BackupArchive::StepHook inner = g.undone ? secondSwapBreaker() : nullptr;
  BackupArchive::setStepHookForTesting(g.journalStays ? journalBlocker(inner) : inner);
  BackupArchive::setStagingRemovalFailingForTesting(g.stagingStays);
  std::string error;
  const bool restored =
      BackupArchive::restore(g.archiveGood ? arch : root / "missing.gbd", data(), Utilities::createDataPassword(), &error);
  BackupArchive::setStepHookForTesting(nullptr);
  BackupArchive::setStagingRemovalFailingForTesting(false);
  BackupArchive::setFailingMoveForTesting(std::nullopt);
  EXPECT_EQ(restored, g.restored) << error;
  const auto refusal = LibraryWrites::refusal();
  EXPECT_EQ(refusal.has_value(), g.refused) << refusal.value_or(error);
  if (refusal) {
    EXPECT_THAT(*refusal, HasSubstr("until a start finishes the interrupted restore"));
    EXPECT_THAT(*refusal, HasSubstr(error));
  }

  if (g.journalStays) unblockJournal();
  recover(g.said);
  EXPECT_EQ(snapshot(data()), g.undone ? oldLibrary : newLibrary);
  EXPECT_EQ(LibraryWrites::refusal(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    States, WriteGuardAfterARestore,
    ::testing::Values(
        // label                                 pending stays  good   undone journal staging restored refused said
        Guard{"journal_and_staging_stay",         false,  false, true,  false, true,  true,  true,  true,  kFinishedNotice},
        Guard{"journal_stays_staging_goes",       false,  false, true,  false, true,  false, true,  false, nullptr},
        // Nothing of an undone restore is in place: writes go on beside its
        // journal, and the next start clears it up.
        Guard{"undone_journal_and_staging_stay",  false,  false, true,  true,  true,  true,  false, false, kUnchangedNotice},
        Guard{"pending_still_unfinished",         true,   true,  true,  false, false, false, false, true,  kFinishedNotice},
        // The restore finished the pending one itself, and said so to its caller.
        Guard{"pending_finished_archive_missing", true,   false, false, false, false, false, false, false, nullptr},
        Guard{"pending_finished_then_restored",   true,   false, true,  false, false, false, true,  false, nullptr}),
    [](const ::testing::TestParamInfo<Guard>& info) { return std::string(info.param.label); });

// A restore whose last swap fails with every new item still whole undoes
// the first two; the user is told it failed. When neither its journal nor
// its staging folder can then be removed, the next start finds a journal
// whose new items are all there, as after a crash before the first swap:
// it must keep the library the user was told they still have.
TEST_F(InterruptedRestore, AnUndoneRestoreWhoseJournalStaysIsNotFinishedByTheNextStart) {
  BackupArchive::setFailingMoveForTesting(std::string("patterns"));
  BackupArchive::setStepHookForTesting(journalBlocker());
  BackupArchive::setStagingRemovalFailingForTesting(true);
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error));
  BackupArchive::setStepHookForTesting(nullptr);
  BackupArchive::setStagingRemovalFailingForTesting(false);
  BackupArchive::setFailingMoveForTesting(std::nullopt);
  ASSERT_FALSE(stagingFolder().empty()) << "the staging folder went: " << error;
  ASSERT_FALSE(heldJournal.empty()) << "the journal was never in the way: " << error;
  unblockJournal();

  recover(kUnchangedNotice);
  EXPECT_EQ(snapshot(data()), oldLibrary);
  EXPECT_TRUE(logged("rolled back an interrupted restore"));
}

}  // namespace
