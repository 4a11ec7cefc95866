// The local backup screens over a real documents folder: what the list
// shows, and what creating, renaming, deleting, restoring and loading the
// factory presets do to the files and the main screen.

#include "library/screens/restore_data_screen_controller.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "library/backup/backup_archive.h"
#include "library/backup/restore_failures.h"
#include "library/backup/zip_archive.h"
#include "library/library_writes.h"
#include "platform/foundation/preferred_languages.h"
#include "platform/foundation/shown_path.h"
#include "screens_fixture.h"
#include "support/disk_fault.h"

using namespace platform;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Fixture for the local backup screens: each test starts with a library saved as the application
// saves it and a fixed backup clock, and the list screen is built only when a test calls open(),
// so files made before that call are already listed.
class LocalBackupTest : public ScreensTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because it supplies the store, the folders and the headless
    // backend used below.
    ScreensTest::SetUp();
    // The library's files as the application saves them.
    ASSERT_TRUE(store->storeIndexTable());
    fs::copy_file(bundle / "iGROOVEBIX_patternSet.plist", data() / "iGROOVEBIX_patternSet.plist");
    // The hook reads the clock member each time it is called, so a later change to clock, as
    // backupAt makes, changes the name of the next backup.
    BackupFileNameCreator::setClock([this] { return clock; });
  }
  void TearDown() override {
    // Healing comes before the base TearDown so that a write fault armed by a case that failed
    // part way does not reach the next test's cleanup or later tests.
    igbtest::DiskFault::heal();
    BackupFileNameCreator::setClock(nullptr);
    ScreensTest::TearDown();
  }
  void open() {
    // Each call builds a fresh controller, so reopening the screen, as the half-way restore test
    // does, lists whatever files are in the folder at that moment.
    screen = std::make_shared<RestoreDataScreenController>();
    screen->setParentController(&host);
    show(screen);
  }
  TableView& table() { return *screen->tableView(); }
  std::string rowText(int64_t section, int64_t row) {
    TableViewCell* c = table().cellForRowAtIndexPath({section, row});
    return c ? c->textLabel().text() : "<none>";
  }
  // Sets the clock to the base time plus the given seconds and presses "Create Backup" (section 0,
  // row 0); for example, backupAt(75) names the file from base + 75 seconds, and runPass lets the
  // screen finish updating.
  void backupAt(int seconds) {
    clock = std::chrono::system_clock::from_time_t(1700000000 + seconds);
    screen->didSelectRowAtIndexPath(table(), {0, 0});
    hb.runPass();
  }
  // Selects backup row `row` in section 1, which pushes the detail screen, and returns the
  // controller that ends up on top of the navigation stack.
  RestoredDataDetailViewController& detail(int64_t row) {
    screen->didSelectRowAtIndexPath(table(), {1, row});
    hb.runPass();
    auto* d = dynamic_cast<RestoredDataDetailViewController*>(nav->topViewController());
    EXPECT_NE(d, nullptr);
    return *d;
  }
  // Lists only the .gbd files in the documents folder, sorted by name, so comparisons do not
  // depend on directory order.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(docs))
      if (e.path().extension() == ".gbd") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds the name a backup made at base + seconds should have, from dateText rather than from
  // clock; when createLocal() gives an empty name it returns an empty string.
  std::string backupName(int seconds) {
    return BackupFileNameCreator::createLocal().empty()
               ? ""
               : "iGROOVEBIX_" + BackupFileNameCreator::dateText(std::chrono::system_clock::from_time_t(1700000000 + seconds)) +
                     "_DATA.gbd";
  }

  // Starts at the base time, so a backup made before any backupAt call is named from offset 0.
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::from_time_t(1700000000);
  std::shared_ptr<RestoreDataScreenController> screen;
};

// 320 by 302 is the size of the empty list; the create-backup test expects 43 more for each listed
// backup.
TEST_F(LocalBackupTest, WithNoBackupsTheListSaysSoAndIsItsSmallestSize) {
  open();
  EXPECT_TRUE(nav->isNavigationBarHidden());
  ASSERT_EQ(table().numberOfSections(), 3);
  EXPECT_EQ(screen->titleForHeaderInSection(table(), 0), "Pattern Data");
  EXPECT_EQ(screen->titleForHeaderInSection(table(), 1), "Backups");
  EXPECT_EQ(screen->titleForHeaderInSection(table(), 2), std::nullopt);
  EXPECT_EQ(rowText(0, 0), "Create Backup");
  EXPECT_EQ(table().numberOfRowsInSection(1), 0);
  EXPECT_EQ(rowText(2, 0), "Load Factory Presets");
  EXPECT_EQ(screen->footerText(),
            "0 BACKUP(S).\nPlease use the File Sharing option in iTunes to move the backups to your computer. See "
            "help for details.");
  EXPECT_EQ(screen->preferredContentSize(), Size(320, 302));
  EXPECT_EQ(screen->heightForFooterInSection(table(), 1), 100);
  EXPECT_TRUE(hb.render());
}

// Checks the order of work and the order of the list: the host is asked to save its state before
// the file is written, and the newer backup is shown first.
TEST_F(LocalBackupTest, CreateBackupSavesStateFirstAndListsTheNewFileNewestFirst) {
  open();
  backupAt(0);
  EXPECT_EQ(host.calls, std::vector<std::string>{"storeData"});
  backupAt(75);
  const std::string first = backupName(0), second = backupName(75);
  EXPECT_EQ(backups(), (std::vector<std::string>{first, second}));
  ASSERT_EQ(table().numberOfRowsInSection(1), 2);
  // Row 0 holds the backup made at 75 seconds and row 1 the one made at 0, each shown without its
  // extension.
  EXPECT_EQ(rowText(1, 0), fs::path(second).stem().string());
  EXPECT_EQ(rowText(1, 1), fs::path(first).stem().string());
  // Two rows: 43 * 2 + 302 = 388.
  EXPECT_EQ(screen->preferredContentSize(), Size(320, 43 * 2 + 302));
  // The 13 characters are "2 BACKUP(S)." followed by the newline.
  EXPECT_EQ(screen->footerText().substr(0, 13), "2 BACKUP(S).\n");

  // A second backup within the same second keeps the first.
  backupAt(75);
  // The clock has not moved, so both backups would get the same name; a third file shows that the
  // earlier backup was not overwritten.
  EXPECT_EQ(backups().size(), 3u);

  // The archive holds exactly the library's three items.
  ZipArchive zip;
  // The archive is opened with the program's data password, the same one the restore tests pass to
  // BackupArchive.
  ASSERT_TRUE(zip.UnzipOpenFile(docs / first, Utilities::createDataPassword()));
  const fs::path out = root / "unzipped";
  ASSERT_TRUE(zip.UnzipFileTo(out, true));
  zip.UnzipCloseFile();
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(out)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"iGROOVEBIX_patternSet.plist", "patternIndicesTable.plist", "patterns"}));
}

// A backup that is not made says so where the user asked for it: which
// folder did not take it and the system's reason, or what else stopped it,
// and what to do; no file is left, and the same row makes one once the
// cause is gone.
TEST_F(LocalBackupTest, ABackupNotMadeSaysWhyAndWhatToDo) {
  open();
  struct Case {
    const char* label;
    std::function<void()> spoil, mend;
    std::vector<std::string> said;
  };
  // The pattern-set file is moved aside to root rather than deleted, so the mend step can put it
  // back unchanged.
  const fs::path sets = data() / "iGROOVEBIX_patternSet.plist";
  const fs::path setsAside = root / "sets-aside.plist";
  // Returns a spoil step that makes writes under the documents folder fail with the given errno.
  const auto disk = [&](int code) { return [&, code] { igbtest::DiskFault::fail(docs, code); }; };
  const auto heal = [] { igbtest::DiskFault::heal(); };
  const Case cases[] = {
      {"a full disk", disk(ENOSPC), heal,
       {"The backup could not be made: the disk of the folder " + shownPath(docs) + " did not take its files (" +
            std::strerror(ENOSPC) + ").",
        "The library is unchanged. Free some space on that disk, then make the backup again."}},
      {"a read-only disk", disk(EROFS), heal,
       {"The backup could not be made: the disk of the folder " + shownPath(docs) + " did not take its files (" +
            std::strerror(EROFS) + ").",
        "The library is unchanged. Once that disk takes files again, make the backup again."}},
      {"a library that lacks a file", [&] { fs::rename(sets, setsAside); }, [&] { fs::rename(setsAside, sets); },
       {"The backup could not be made: the library has no iGROOVEBIX_patternSet.plist.", "The library is unchanged."}},
      {"no folder for the library",
       [&] {
         // With none of these three variables set, the program has no folder for the library.
         for (const char* name : {"IGROOVEBIX_HOME", "XDG_DATA_HOME", "HOME"}) env.unset(name);
       },
       [&] {
         // The mend step sets IGROOVEBIX_HOME to the documents folder and HOME to a folder under
         // root.
         env.set("IGROOVEBIX_HOME", docs.string());
         env.set("HOME", (root / "home").string());
       },
       {"The backup could not be made: there is no folder for the library.",
        "Set HOME or IGROOVEBIX_HOME, then start the program again."}},
  };
  // Each case backs up at its own second, 1 to 4, and the final backup uses second 5, so no two
  // attempts share a file name.
  int second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = tree(docs);
    c.spoil();
    backupAt(++second);
    // The cause is removed before the checks, so a failed ASSERT still leaves the next case and
    // the final backup a working disk and environment.
    c.mend();
    ASSERT_TRUE(hb.alertVisible()) << "the failed backup is not said";
    EXPECT_EQ(hb.alertTitle(), kBackupNotMadeTitle);
    for (const std::string& part : c.said) EXPECT_THAT(hb.alertMessage(), HasSubstr(part));
    EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
    // Comparing the whole tree shows that a failed backup left no partial .gbd file behind and
    // changed no existing file.
    EXPECT_TRUE(tree(docs) == before) << "a file was left, or one changed";
    EXPECT_EQ(table().numberOfRowsInSection(1), 0);
    hb.answerAlert(0);
    hb.runPass();
    EXPECT_FALSE(hb.alertVisible());
  }
  // The same "Create Backup" row now makes exactly one backup, named from second 5.
  backupAt(++second);
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
  EXPECT_EQ(backups(), std::vector<std::string>{backupName(second)});
}

// With stateIndex 3 the host first gets "changeFunction -1" and then "initializeAllPattern"; with
// stateIndex 0 it gets only "initializeAllPattern". Answering Cancel (index 0) calls nothing.
TEST_F(LocalBackupTest, LoadFactoryPresetsAsksThenResetsTheMainScreenAndLeavesBackups) {
  open();
  backupAt(0);
  const auto before = tree(docs);
  host.calls.clear();
  host.stateIndex = 3;
  screen->didSelectRowAtIndexPath(table(), {2, 0});
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "LOAD FACTORY PRESETS");
  EXPECT_EQ(hb.alertMessage(),
            "Are you sure want to load the factory presets? This will overwrite all existing/custom data.");
  EXPECT_EQ(hb.alertButtons(), (std::vector<std::string>{"Cancel", "OK"}));
  hb.answerAlert(0);
  EXPECT_TRUE(host.calls.empty());
  screen->didSelectRowAtIndexPath(table(), {2, 0});
  hb.answerAlert(1);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"changeFunction -1", "initializeAllPattern"}));
  EXPECT_TRUE(tree(docs) == before) << "the screen itself writes nothing";
  host.calls.clear();
  host.stateIndex = 0;
  screen->didSelectRowAtIndexPath(table(), {2, 0});
  hb.answerAlert(1);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"initializeAllPattern"}));
}

// Each case renames the file the previous case left: "My Set" becomes My Set.gbd, "other.zip"
// becomes other.gbd with the typed extension replaced, and an empty name keeps other.gbd.
TEST_F(LocalBackupTest, RenamingKeepsTheBackupExtension) {
  open();
  backupAt(0);
  RestoredDataDetailViewController& d = detail(0);
  EXPECT_EQ(d.title(), "Restored Pattern Data");
  EXPECT_FALSE(nav->isNavigationBarHidden());
  ASSERT_NE(d.nameField(), nullptr);
  EXPECT_EQ(d.nameField()->text(), fs::path(backupName(0)).stem().string());
  struct Case {
    std::string typed, file, shown;
  };
  // The order of the cases matters, because the empty-name case expects the name set by the case
  // before it.
  for (const Case& c : std::vector<Case>{{"My Set", "My Set.gbd", "My Set"},
                                         {"other.zip", "other.gbd", "other"},
                                         {"", "other.gbd", "other"}}) {
    TextField& f = *d.nameField();
    ASSERT_TRUE(f.becomeFirstResponder());
    f.setText(c.typed);
    hb.pressReturn();
    EXPECT_FALSE(f.isFirstResponder());
    EXPECT_EQ(backups(), std::vector<std::string>{c.file}) << c.typed;
    EXPECT_EQ(f.text(), c.shown);
  }
  // Going back to the list shows the renamed file's stem.
  nav->popViewControllerAnimated(false);
  hb.runPass();
  EXPECT_EQ(rowText(1, 0), "other");
}

TEST_F(LocalBackupTest, DeleteRemovesTheFileAndReturnsToTheList) {
  open();
  backupAt(0);
  backupAt(10);
  // The list shows the newest backup first, so row 1 is the one made at second 0.
  RestoredDataDetailViewController& d = detail(1);  // the older one
  // Row 0 of the detail screen holds the name field, and returning nullopt keeps it from being
  // selected.
  EXPECT_EQ(d.willSelectRowAtIndexPath(table(), {0, 0}), std::nullopt) << "the name row is not selectable";
  d.didSelectRowAtIndexPath(*d.tableView(), {2, 0});
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Delete");
  EXPECT_EQ(hb.alertMessage(), "Are you sure? This will remove the selected backup data permanently.");
  // Button 0 is Cancel and button 1 confirms; the next check shows that Cancel leaves both files
  // in place.
  hb.answerAlert(0);
  EXPECT_EQ(backups().size(), 2u) << "Cancel keeps it";
  d.didSelectRowAtIndexPath(*d.tableView(), {2, 0});
  hb.answerAlert(1);
  hb.runPass();
  EXPECT_EQ(backups(), std::vector<std::string>{backupName(10)});
  // After the delete the detail screen is popped and the list holds only the backup made at second
  // 10.
  EXPECT_EQ(nav->topViewController(), screen.get());
  EXPECT_EQ(table().numberOfRowsInSection(1), 1);
}

TEST_F(LocalBackupTest, RestoreBringsBackTheLibraryAndReloadsTheMainScreen) {
  open();
  backupAt(0);
  const auto saved = tree(data());
  // The library is changed after the backup is made, so a successful restore can be told apart
  // from a restore that did nothing.
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  ASSERT_FALSE(tree(data()) == saved);
  host.calls.clear();
  // A nonzero stateIndex makes the host receive "changeFunction -1" before "reloadPattern".
  host.stateIndex = 7;

  RestoredDataDetailViewController& d = detail(0);
  d.didSelectRowAtIndexPath(*d.tableView(), {1, 0});
  EXPECT_EQ(hb.alertTitle(), "Restore");
  EXPECT_EQ(hb.alertMessage(),
            "Are you sure want to restore your backup data? This will overwrite all existing/custom data.");
  hb.answerAlert(1);
  hb.runPass();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Restoration has been completed");
  EXPECT_EQ(hb.alertMessage(), "Data has been successfully restored.");
  // The host's calls are checked only after the completion alert has been answered.
  hb.answerAlert(0);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"changeFunction -1", "reloadPattern"}));
  auto now = tree(data());
  EXPECT_TRUE(now == saved) << "the library is the backup's, byte for byte";
  EXPECT_EQ(nav->topViewController(), screen.get());
}

// Three bad archives, all made before open() so that all of them are listed: one with a top-level
// entry the library does not have, one with no entries, and one that is not a ZIP file. Each gives
// the same corrupt-file message and leaves the library alone.
TEST_F(LocalBackupTest, BadArchivesFailAsCorruptAndLeaveTheLibraryAlone) {
  const std::string password = Utilities::createDataPassword();
  const fs::path extra = root / "global.dat";
  ASSERT_NO_FATAL_FAILURE(writeBytes(extra, {1, 2, 3}));
  {
    // The three items and an extra top-level entry.
    ZipArchive zip;
    ASSERT_TRUE(zip.CreateZipFile2(docs / "extra.gbd", password));
    ASSERT_TRUE(zip.addFileToZip(data() / "patternIndicesTable.plist", "patternIndicesTable.plist"));
    ASSERT_TRUE(zip.addFileToZip(extra, "global.dat"));
    ASSERT_TRUE(zip.CloseZipFile2());
  }
  {
    ZipArchive zip;
    ASSERT_TRUE(zip.CreateZipFile2(docs / "empty.gbd", password));
    ASSERT_TRUE(zip.CloseZipFile2());
  }
  ASSERT_NO_FATAL_FAILURE(writeBytes(docs / "text.gbd", {'n', 'o', 't', ' ', 'z', 'i', 'p'}));
  const auto before = tree(data());
  open();
  ASSERT_EQ(table().numberOfRowsInSection(1), 3);
  for (int64_t row = 0; row < 3; ++row) {
    RestoredDataDetailViewController& d = detail(row);
    const std::string name = d.fileURL().filename().string();
    d.didSelectRowAtIndexPath(*d.tableView(), {1, 0});
    hb.answerAlert(1);
    hb.runPass();
    ASSERT_TRUE(hb.alertVisible()) << name;
    EXPECT_EQ(hb.alertTitle(), "Error") << name;
    EXPECT_EQ(hb.alertMessage(), "Your data file can't be opened; it might be corrupt.\n\nChoose another backup, or make a new one.") << name;
    hb.answerAlert(0);
    EXPECT_TRUE(tree(data()) == before) << name;
    EXPECT_EQ(nav->topViewController(), screen.get());
  }
  EXPECT_TRUE(host.calls.empty()) << "no reload after a failed restore";
}

// A restore that first finishes an earlier one left half done, and then
// fails itself, has replaced the library on disk all the same: the main
// screen reloads it, so that the next save writes what is on disk, not the
// library the program held before.
TEST_F(LocalBackupTest, ARestoreThatFinishedAnEarlierOneReloadsEvenWhenItFails) {
  open();
  backupAt(0);
  const auto archived = tree(data());
  const fs::path backup = docs / backupName(0);
  ASSERT_TRUE(fs::exists(backup));
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  // An earlier restore of that backup stopped half way, past its first
  // swap: the next start, or the next restore, finishes it.
  const restore_failures::HalfWay strands = restore_failures::halfWayFailures()[1];
  ASSERT_TRUE(strands.newLibrary);
  restore_failures::arm(strands, data());
  std::string error;
  // This direct restore is armed to stop half way; afterwards LibraryWrites refuses writes until
  // the earlier restore is finished.
  EXPECT_FALSE(BackupArchive::restore(backup, data(), Utilities::createDataPassword(), &error));
  restore_failures::disarm();
  ASSERT_TRUE(LibraryWrites::refusal());

  // The restore now chosen is of a damaged file.
  fs::remove(backup);
  ASSERT_NO_FATAL_FAILURE(writeBytes(docs / "broken.gbd", {'P', 'K', 3, 4, 0, 0}));
  host.calls.clear();
  // Reloading the store from disk on "reloadPattern" lets the save at the end show which library
  // the program holds.
  host.onReload = [this] { store->load(); };
  open();
  ASSERT_EQ(table().numberOfRowsInSection(1), 1);
  RestoredDataDetailViewController& d = detail(0);
  d.didSelectRowAtIndexPath(*d.tableView(), {1, 0});
  hb.answerAlert(1);
  hb.runPass();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Error");
  EXPECT_EQ(hb.alertMessage(), "Your data file can't be opened; it might be corrupt.\n\nChoose another backup, or make a new one.");
  hb.answerAlert(0);
  // The only host call is the reload, and the library on disk is the archived one, so the earlier
  // restore was completed before the new one failed.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"reloadPattern"}));
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_TRUE(tree(data()) == archived) << "the earlier restore was not finished";

  // A save writes the library that is on disk.
  ASSERT_TRUE(store->storeIndexTable());
  EXPECT_TRUE(tree(data()) == archived) << "a save put the library held before over the restored one";
  // After the save the store still gives the archived library's text for this cell.
  EXPECT_EQ(store->columnText(300, 1), "Factory300");
}

// Each reason a restore is refused has its own text, in the user's
// language.
TEST_F(LocalBackupTest, ARefusedArchiveSaysWhy) {
  const std::string password = Utilities::createDataPassword();
  // The first archive is locked with a password other than the program's.
  ASSERT_TRUE(BackupArchive::write(data(), docs / "password.gbd", "not the program's password"));
  // The second archive is written under root, not the documents folder, so it is not listed; only
  // its edited copy aes.gbd is.
  ASSERT_TRUE(BackupArchive::write(data(), root / "plain.gbd", password));
  {
    // Every entry marked as AES (method 99).
    auto bytes = *platform::readFile(root / "plain.gbd");
    // The loop bound keeps every byte read and written below inside the buffer.
    for (size_t p = 0; p + 46 <= bytes.size(); ++p) {
      // Reads a little-endian 32-bit value at p; the top byte is cast before the shift by 24 so
      // that a high bit cannot overflow the promoted int.
      const uint32_t sig = bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16 | static_cast<uint32_t>(bytes[p + 3]) << 24;
      // Where the value matches one of the two header signatures, the method byte of that header
      // (offset 8 or 10) is set to 99.
      if (sig == 0x04034b50) bytes[p + 8] = 99;
      if (sig == 0x02014b50) bytes[p + 10] = 99;
    }
    ASSERT_NO_FATAL_FAILURE(writeBytes(docs / "aes.gbd", bytes));
  }
  ASSERT_NO_FATAL_FAILURE(writeBytes(docs / "broken.gbd", {'P', 'K', 3, 4, 0, 0}));
  struct Case {
    const char* file;
    std::vector<std::string> languages;
    const char* message;
    const char* next;
  };
  const Case cases[] = {
      {"password.gbd", {"en"}, "This backup was locked with a password other than this app's and can't be opened.",
       "Choose another backup, or make a new one."},
      {"aes.gbd", {"en"}, "This backup holds data stored in a way this app can't read, such as AES encryption.", "Choose another backup, or make a new one."},
      {"broken.gbd", {"en"}, "Your data file can't be opened; it might be corrupt.", "Choose another backup, or make a new one."},
      {"password.gbd", {"ja"}, "このバックアップはこのアプリとは別のパスワードで保護されているため、開けません。", "別のバックアップを選ぶか、新しいバックアップを作成してください。"},
      {"aes.gbd", {"ja-JP"}, "このバックアップには、AES暗号化など、このアプリが読み込めない形式のデータが含まれています。", "別のバックアップを選ぶか、新しいバックアップを作成してください。"},
      {"broken.gbd", {"ja"}, "データファイルを開けません。ファイルが壊れている可能性があります。", "別のバックアップを選ぶか、新しいバックアップを作成してください。"},
  };
  const auto before = tree(data());
  open();
  for (const Case& c : cases) {
    platform::setPreferredLanguagesOverride(c.languages);
    int64_t row = -1;
    // The row is found by name instead of by position, so the cases do not depend on the order in
    // which the list shows the files.
    for (int64_t r = 0; r < table().numberOfRowsInSection(1); ++r)
      if (rowText(1, r) + ".gbd" == c.file) row = r;
    ASSERT_GE(row, 0) << c.file;
    RestoredDataDetailViewController& d = detail(row);
    d.didSelectRowAtIndexPath(*d.tableView(), {1, 0});
    hb.answerAlert(1);
    hb.runPass();
    ASSERT_TRUE(hb.alertVisible()) << c.file;
    EXPECT_EQ(hb.alertTitle(), "Error") << c.file;
    EXPECT_EQ(hb.alertMessage(), std::string(c.message) + "\n\n" + c.next) << c.file;
    hb.answerAlert(0);
    EXPECT_TRUE(tree(data()) == before) << c.file;
  }
  platform::setPreferredLanguagesOverride(std::nullopt);
  EXPECT_TRUE(host.calls.empty());
}

// A restore from this screen that stops half way (see restore_failures.h)
// says so and why, in place of the file being corrupt; the main screen does
// not reload, and nothing writes the library until a start finishes it.
class LocalRestoreFailingHalfWay : public LocalBackupTest,
                                   public ::testing::WithParamInterface<restore_failures::HalfWay> {};

// Checks that a restore which stops half way gives the not-finished alert rather than the
// corrupt-file one, that the host gets no reload, and that nothing writes the library until a
// start finishes the restore.
TEST_P(LocalRestoreFailingHalfWay, SaysSoAndNothingWritesTheLibraryTillAStartFinishesIt) {
  const restore_failures::HalfWay& h = GetParam();
  open();
  backupAt(0);
  const auto archived = tree(data());
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  const auto before = tree(data());
  host.calls.clear();

  RestoredDataDetailViewController& d = detail(0);
  d.didSelectRowAtIndexPath(*d.tableView(), {1, 0});
  // The fault is armed only after the confirmation alert is up, so only the restore started by
  // answering it meets the fault; it is disarmed once the pass is done.
  restore_failures::arm(h, data());
  hb.answerAlert(1);
  hb.runPass();
  restore_failures::disarm();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), kRestoreNotFinishedTitle);
  EXPECT_THAT(hb.alertMessage(), HasSubstr("the restore is finished at the next start"));
  EXPECT_THAT(hb.alertMessage(), HasSubstr("not saved until a later start"));
  hb.answerAlert(0);
  EXPECT_TRUE(host.calls.empty()) << "no reload after a failed restore";
  // When the case leaves a new library in place, the expected tree is the archived one; otherwise
  // it is the changed library as it was before the restore.
  expectNothingWrittenTillAStartFinishes(h.newLibrary ? archived : before, h.newLibrary);
}

// One test instance runs for each half-way failure, each named by caseName.
INSTANTIATE_TEST_SUITE_P(Failures, LocalRestoreFailingHalfWay, ::testing::ValuesIn(restore_failures::halfWayFailures()),
                         [](const ::testing::TestParamInfo<restore_failures::HalfWay>& info) {
                           return restore_failures::caseName(info.param);
                         });

}  // namespace
