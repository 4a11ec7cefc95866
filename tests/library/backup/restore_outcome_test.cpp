// What a restore leaves, judged by what is on disk, and what it tells its
// caller: an undone restore whose journal and staging folder cannot go
// (the data directory's own entries unchangeable) never locks the library;
// a restore that finished an earlier one says the library was replaced,
// whether or not it went through itself; a start that finds another copy
// of the program restoring waits, or refuses writes until it is done; and
// a refused archive says why (a wrong password, an entry of an unsupported
// kind, or damage).

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "library/backup/backup_archive.h"
#include "library/backup/restore_failures.h"
#include "library/backup/restore_fixture.h"
#include "library/library_writes.h"
#include "support/without_file_rights.h"

namespace {

using namespace backup_test;
using ::testing::HasSubstr;

// The paths whose contents differ between two trees (libraries are large
// to print).
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, bytes] : a)
    if (!b.count(path) || b.at(path) != bytes) out += path + (b.count(path) ? " differs\n" : " is extra\n");
  for (const auto& [path, bytes] : b)
    if (!a.count(path)) out += path + " is missing\n";
  return out;
}

class RestoreOutcome : public RestoreTest {
 public:
  // Where nobody can reach the library, whatever TMPDIR's folders let
  // others do.
  RestoreOutcome() : RestoreTest(igbtest::folderEveryUserReaches()) {}
  void TearDown() override {
    ::chmod(data().c_str(), 0755);
    BackupArchive::setStepHookForTesting(nullptr);
    BackupArchive::setFailingMoveForTesting(std::nullopt);
    BackupArchive::setLockWaitForTesting(std::nullopt);
    LibraryWrites::allow();
    BackupTest::TearDown();
  }

  // The library's files, without what a restore keeps beside them.
  std::map<std::string, std::string> library() const {
    auto s = snapshot(data());
    std::erase_if(s, [](const auto& e) { return e.first.rfind(".restore", 0) == 0; });
    return s;
  }

  // A restore in a child that ends at `step`, as a crash would.
  void crashAt(const std::string& step) { ASSERT_EQ(restoreDyingAt(step), kCrashedFinding); }
};

// The data directory's own entries cannot change (its permissions, here)
// just as the undone restore removes its journal: the journal stays, and
// the staging folder is emptied but stays too. Every live item is the old
// one, so nothing of the restore is in place: writes go on, the next start
// clears what is left, and a later restore goes through. Run without root's
// rights over files (with them, root ignores the permissions).
TEST_F(RestoreOutcome, UndoneRestoreThatCannotClearUpNeverLocksTheLibrary) {
  const fs::path d = data();
  const Findings child = inChild(
      [&]() -> Findings {
        if (::geteuid() == 0 && !igbtest::giveUpFileRights()) return "cannot give up root's rights over files\n";
        // The pattern folder's swap fails; the other two are undone.
        BackupArchive::setFailingMoveForTesting(std::string("patterns"));
        BackupArchive::setStepHookForTesting([&](const std::string& s) {
          if (s == "synced data directory") ::chmod(d.c_str(), 0555);
        });
        std::string error;
        const bool restored = BackupArchive::restore(arch, d, Utilities::createDataPassword(), &error);
        Findings f;
        if (restored) f += "the restore went through\n";
        if (const auto refusal = LibraryWrites::refusal())
          f += "writes are refused though nothing of the restore is in place: " + *refusal + "\n";
        f += differences(library(), oldLibrary);
        if (error.find("the next start") == std::string::npos) f += "the error does not say what is left: " + error + "\n";
        return f;
      },
      LONG_MAX);
  ::chmod(d.c_str(), 0755);
  EXPECT_EQ(child, "");
  ASSERT_TRUE(fs::exists(journal())) << "the journal went: the case did not happen";
  ASSERT_FALSE(stagingFolder().empty()) << "the staging folder went: the case did not happen";

  // A save meanwhile (the program went on writing).
  std::map<std::string, std::string> saved = oldLibrary;
  ASSERT_TRUE(platform::writePropertyList(d / "iGROOVEBIX_patternSet.plist", platform::Value(platform::Array(64, platform::Value(1)))));
  saved["iGROOVEBIX_patternSet.plist"] = snapshot(d)["iGROOVEBIX_patternSet.plist"];

  // The next start.
  std::string error;
  EXPECT_TRUE(BackupArchive::recoverInterruptedRestore(d, &error)) << error;
  // What it cleared was nothing of the restore: the user hears of nothing.
  expectStartNotice(nullptr, "the start after the undone restore:");
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_EQ(differences(snapshot(d), saved), "") << "the start did not leave the user's library, and only it";

  EXPECT_TRUE(BackupArchive::restore(arch, d, Utilities::createDataPassword(), &error)) << error;
  EXPECT_EQ(differences(snapshot(d), newLibrary), "");
}

// Whether the library on disk was replaced (so that what the program holds
// in memory is stale), as a restore tells its caller: by its own swap, or
// by the recovery of an earlier restore that it ran first, whether or not
// it went through itself. A library left half swapped does not count: its
// writes are refused until a start finishes it.
struct Replacement {
  const char* label;
  const char* earlierCrash;  // nullptr: no earlier restore
  bool archiveGood;
  bool restored;
  bool replaced;
  bool newLibrary;
};

void PrintTo(const Replacement& r, std::ostream* os) { *os << r.label; }

class RestoreReplacement : public RestoreOutcome, public ::testing::WithParamInterface<Replacement> {};

TEST_P(RestoreReplacement, ToldToTheCaller) {
  const Replacement& r = GetParam();
  if (r.earlierCrash) {
    ASSERT_NO_FATAL_FAILURE(crashAt(r.earlierCrash));
  }
  std::string error;
  BackupArchive::RestoreResult result;
  const bool restored = BackupArchive::restore(r.archiveGood ? arch : root / "missing.gbd", data(),
                                               Utilities::createDataPassword(), &error, &result);
  EXPECT_EQ(restored, r.restored) << error;
  EXPECT_EQ(result.libraryReplaced, r.replaced);
  EXPECT_EQ(differences(snapshot(data()), r.newLibrary ? newLibrary : oldLibrary), "");
  EXPECT_FALSE(LibraryWrites::refusal());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreReplacement,
    ::testing::Values(
        Replacement{"refused", nullptr, false, false, false, false},
        Replacement{"restored", nullptr, true, true, true, true},
        Replacement{"earlier_finished_then_refused", "swapped patternIndicesTable.plist", false, false, true, true},
        Replacement{"earlier_finished_then_restored", "swapped iGROOVEBIX_patternSet.plist", true, true, true, true},
        Replacement{"earlier_undone_without_moves_then_refused", "journal written", false, false, false, false}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.label); });

TEST_F(RestoreOutcome, HalfSwappedLibraryIsNotCalledReplaced) {
  for (const restore_failures::HalfWay& h : restore_failures::halfWayFailures()) {
    restore_failures::arm(h, data());
    std::string error;
    BackupArchive::RestoreResult result;
    EXPECT_FALSE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error, &result)) << h.label;
    restore_failures::disarm();
    EXPECT_FALSE(result.libraryReplaced) << h.label;
    EXPECT_TRUE(LibraryWrites::refusal()) << h.label;
    // The next start finishes it.
    ASSERT_TRUE(BackupArchive::recoverInterruptedRestore(data(), &error)) << error;
    expectStartNotice(h.newLibrary ? kFinishedNotice : kUndoneNotice, h.label);
    EXPECT_EQ(differences(snapshot(data()), h.newLibrary ? newLibrary : oldLibrary), "") << h.label;
    if (h.newLibrary) {
      fs::remove_all(data());
      makeLibrary(docs, 3, 40);
    }
  }
}

// Two copies of the program: one restores and holds the library's lock,
// stopped after its check and before its journal (nothing yet on disk
// says a restore runs). The other one starts meanwhile.
class AnotherCopy : public RestoreOutcome {
 public:
  void SetUp() override {
    RestoreOutcome::SetUp();
    ASSERT_TRUE(other.start(arch, data(), "checked")) << "the other copy did not reach its check";
  }
  void TearDown() override {
    letItGo();
    finish();
    RestoreOutcome::TearDown();
  }
  void letItGo() { EXPECT_TRUE(other.letGo()); }
  // The other copy's restore went through.
  bool finish() { return other.finish(); }

  HeldRestore other;
};

TEST_F(AnotherCopy, AStartRefusesWritesUntilTheOtherCopyIsDone) {
  BackupArchive::setLockWaitForTesting(std::chrono::milliseconds(0));
  std::string error;
  EXPECT_FALSE(BackupArchive::recoverInterruptedRestore(data(), &error));
  EXPECT_THAT(error, HasSubstr("another copy of the program"));
  const auto refusal = LibraryWrites::refusal();
  ASSERT_TRUE(refusal) << "writes allowed while another copy may be swapping";
  EXPECT_EQ(differences(library(), oldLibrary), "") << "the start touched the library";

  letItGo();
  EXPECT_TRUE(finish()) << "the other copy's restore failed";
  EXPECT_EQ(differences(snapshot(data()), newLibrary), "");
  EXPECT_FALSE(LibraryWrites::refusal()) << "writes stay refused after the other copy is done";
}

TEST_F(AnotherCopy, AStartWaitsForTheOtherCopy) {
  BackupArchive::setLockWaitForTesting(std::chrono::seconds(60));
  BackupArchive::setStepHookForTesting([this](const std::string& s) {
    if (s == "waiting for the library lock") letItGo();
  });
  std::string error;
  const bool recovered = BackupArchive::recoverInterruptedRestore(data(), &error);
  const auto afterStart = snapshot(data());
  BackupArchive::setStepHookForTesting(nullptr);
  EXPECT_TRUE(recovered) << error;
  EXPECT_TRUE(other.released()) << "the start did not wait";
  EXPECT_EQ(differences(afterStart, newLibrary), "") << "the start went on before the other copy was done";
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_TRUE(finish());
}

// Why an archive is refused, for the alert.
TEST_F(RestoreOutcome, RefusalSaysWhy) {
  using Refusal = BackupArchive::RestoreResult::Refusal;
  std::string error;
  const fs::path otherPassword = root / "other-password.gbd";
  ASSERT_TRUE(BackupArchive::write(data(), otherPassword, "not the program's password", {}, &error)) << error;
  // An entry made with AES (WinZip's method 99) where the program's cipher
  // is expected.
  const fs::path aes = root / "aes.gbd";
  {
    auto bytes = readBytes(arch);
    size_t patched = 0;
    for (size_t p = 0; p + 46 <= bytes.size(); ++p) {
      const uint32_t sig = bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16 | static_cast<uint32_t>(bytes[p + 3]) << 24;
      const size_t method = sig == 0x04034b50 ? 8 : sig == 0x02014b50 ? 10 : 0;
      if (!method) continue;
      bytes[p + method] = 99;
      bytes[p + method + 1] = 0;
      ++patched;
    }
    ASSERT_GE(patched, 2u);
    writeBytes(aes, bytes);
  }
  const fs::path cut = root / "cut.gbd";
  {
    auto bytes = readBytes(arch);
    bytes.resize(bytes.size() / 2);
    writeBytes(cut, bytes);
  }
  const fs::path garbage = root / "garbage.gbd";
  writeText(garbage, "not a zip file at all");

  struct Case {
    fs::path archive;
    Refusal refusal;
  };
  for (const Case& c : {Case{otherPassword, Refusal::WrongPassword}, Case{aes, Refusal::UnsupportedEntry},
                        Case{cut, Refusal::Damaged}, Case{garbage, Refusal::Damaged}}) {
    BackupArchive::RestoreResult result;
    EXPECT_FALSE(BackupArchive::restore(c.archive, data(), Utilities::createDataPassword(), &error, &result))
        << c.archive;
    EXPECT_EQ(result.refusal, c.refusal) << c.archive << ": " << error;
    EXPECT_EQ(differences(snapshot(data()), oldLibrary), "");
  }
  BackupArchive::RestoreResult result;
  EXPECT_TRUE(BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error, &result)) << error;
  EXPECT_EQ(result.refusal, Refusal::None);
}

}  // namespace
