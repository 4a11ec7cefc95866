// A first start on a disk that cannot take the factory library: the window
// says that the library could not be installed and why, in the system's
// own words; the exit saves no edit buffer and no index table, since the
// engine's record and the empty table were never read nor made; and the
// next start with room installs the library and shows A01 "House 1".
// "Load Factory Presets" behind MENU and FILE, which the window names,
// installs it in the same run once there is room.
//
// The disk is a small tmpfs mounted over the documents folder (where this
// machine lets the test mount one), or writes made to fail with ENOSPC
// half way through their bytes (atomic_file.h's fault hook): those of the
// pattern copies, or that of the index table after every copy landed.
//
// With $IGB_SCREENSHOT_OUT_DIR set, the window with each notice is written
// there at 1x and 2x.

#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/gbx_menu_bar_view_controller.h"
#include "app/headless_app.h"
#include "app/tutorial_services.h"
#include "controls/ti_notification_view_controller.h"
#include "controls/ui_lcd_view.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_file.h"
#include "library/pattern_indices_table.h"
#include "library/pattern_store.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "screens/z31647_screen_presenter.h"
#include "support/left_alerts.h"
#include "support/quoting.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

enum class Disk { CopiesFail, TableFails, SmallTmpfs };

std::string nameOf(Disk d) {
  switch (d) {
    case Disk::CopiesFail: return "CopiesFail";
    case Disk::TableFails: return "TableFails";
    default: return "SmallTmpfs";
  }
}

// The injected fault: while the disk is "full", the writes it names fail.
std::atomic<bool> diskFull{false};
std::atomic<Disk> faultKind{Disk::CopiesFail};
fs::path& faultData() {
  static fs::path data;
  return data;
}
int fullDiskFault(const fs::path& path) {
  if (!diskFull.load()) return 0;
  const std::string p = path.string();
  if (faultKind.load() == Disk::CopiesFail)
    return p.rfind((faultData() / ".patterns.install-").string(), 0) == 0 ? ENOSPC : 0;
  return path == faultData() / "patternIndicesTable.plist" ? ENOSPC : 0;
}

std::string nameOf(const PatternRecord& r) {
  return std::string(r.tagParams.name, strnlen(r.tagParams.name, sizeof r.tagParams.name));
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Starts of the program that find no library to load, or one to settle.
class LibraryStartTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    defaults->setBool(true, kAppLaunchedKey);
  }
  void TearDown() override {
    closeProgram();
    HeadlessAppTest::TearDown();
  }
  void closeProgram() {
    // The autosave's word on a full disk may come at any time.
    igbtest::answerLeftAlerts(headlessBackend(), "Not Saved");
    if (ctl()) ctl()->dismissViewControllerAnimated(false, {});
    pump(0.5);
    if (delegate && delegate->isLaunched()) quit();
  }

  // Launches the program and waits for its second stage; with no library
  // there is no pattern to wait for.
  void startWithoutLibrary() {
    launch();
    pump(0.3);
  }

  // The bundle's library, every file by name, and the files in place.
  static std::map<std::string, std::vector<uint8_t>> libraryIn(const fs::path& patterns, const fs::path& table) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::error_code ec;
    for (fs::directory_iterator it(patterns, ec), end; !ec && it != end; it.increment(ec))
      files[it->path().filename().string()] = platform::readFile(it->path()).value_or(std::vector<uint8_t>{});
    files["<table>"] = platform::readFile(table).value_or(std::vector<uint8_t>{});
    return files;
  }
  static fs::path bundle() { return Utilities::bundleResourcePath(); }

  // The factory library in place, and A01 "House 1" on the panel.
  void expectFactoryLibraryShowingHouse1() {
    EXPECT_EQ(libraryIn(data() / "patterns", data() / "patternIndicesTable.plist"),
              libraryIn(bundle() / "patterns", bundle() / "patternIndicesTable.plist"));
    Z31647PatternStore& store = Z31647PatternStore::getInstance();
    EXPECT_EQ(store.numberOfPatterns(), 416);
    ASSERT_TRUE(pumpUntil([&] { return synth()->currentPatternIndex() == 0; }, 10.0));
    pump(0.3);
    const PatternRecord house = store.patternAt(0);
    EXPECT_EQ(nameOf(house), "House 1");
    // Whatever motion tracks the sequencer gave the playing record aside.
    PatternRecord shown = *synth()->currentPattern();
    for (int i = 0; i < kNumParamIds; ++i) shown.motionParams[i].motionId = house.motionParams[i].motionId;
    EXPECT_TRUE(shown == house) << "the panel shows another record than A01";
    EXPECT_EQ(synth()->tempo(), house.sequencerParams.tempo);
    EXPECT_EQ(ctl()->lcdView()->title(), store.columnText(0, 0));
    EXPECT_EQ(ctl()->lcdView()->title().substr(0, 3), "A01");
    EXPECT_EQ(ctl()->lcdView()->value(), "House 1");
  }

  // As a user does it: the FILE button, "Load Factory Presets", "OK".
  void loadFactoryPresetsFromTheFileButton() {
    // The menu bar's screens, for this main screen only: registered for
    // every main screen, they would stay for the other tests of this
    // process.
    Z31647ScreenPresenter::install(delegate->viewController());
    const auto tapView = [](const platform::View& v) {
      tap(v.convertPointTo(v.bounds().center(), nullptr));
      pump(0.05);
    };
    tapView(*ctl()->menuButton());
    pump(0.3);
    tapView(*ctl()->menuBarViewController()->fileButton());
    pump(0.3);
    // No cloud folder in these tests: the list says so first.
    while (headlessBackend().alertVisible()) headlessBackend().answerAlert(0), pump(0.05);
    auto* nav = dynamic_cast<platform::NavigationController*>(ctl()->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* list = dynamic_cast<BackupItemTableViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    platform::TableViewCell* row = list->tableView()->cellForRowAtIndexPath({1, 0});
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->textLabel().text(), "Load Factory Presets");
    tapView(*row);
    ASSERT_TRUE(headlessBackend().alertVisible());
    EXPECT_EQ(headlessBackend().alertTitle(), "LOAD FACTORY PRESETS");
    headlessBackend().answerAlert(1);
    pump(0.3);
    EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
    ctl()->dismissViewControllerAnimated(false, {});
    pump(0.5);
  }

  // What the data folder holds, by name.
  std::set<std::string> dataFolder() const {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(data(), ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }
};

class FirstInstallTest : public LibraryStartTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void SetUp() override {
    LibraryStartTest::SetUp();
    if (GetParam() == Disk::SmallTmpfs) {
      // Room for the program's small files, not for the library (12 MB).
      if (::geteuid() != 0 || run("mount -t tmpfs -o size=4m tmpfs " + igbtest::shellQuoted(docs)) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
      mounted_ = true;
    } else {
      faultData() = data();
      faultKind = GetParam();
      diskFull = true;
      platform::setAtomicWriteFaultForTesting(&fullDiskFault);
    }
  }
  void TearDown() override {
    closeProgram();
    platform::setAtomicWriteFaultForTesting(nullptr);
    diskFull = false;
    if (mounted_) {
      EXPECT_EQ(run("umount " + igbtest::shellQuoted(docs)), 0);
    }
    HeadlessAppTest::TearDown();
  }

  // The disk takes the library from now on.
  void makeRoom() {
    if (GetParam() == Disk::SmallTmpfs) {
      ASSERT_EQ(run("mount -o remount,size=64m " + igbtest::shellQuoted(docs)), 0);
    } else {
      diskFull = false;
    }
  }

  std::string why() const {
    if (GetParam() == Disk::TableFails)
      return "cannot write their index table " + platform::shownPath(data() / "patternIndicesTable.plist") +
             ": No space left on device";
    return "cannot copy them into " + platform::shownPath(data()) + ": No space left on device";
  }

  // The notice of the failed install, in the window.
  void expectNoticeOfTheFailedInstall() {
    ASSERT_TRUE(headlessBackend().alertVisible()) << "the window does not say that the library is not installed";
    EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
    EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("The factory presets could not be installed: " + why() + "."));
    EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("tap MENU, then FILE, and choose \"Load Factory Presets\""));
    EXPECT_EQ(Z31647PatternStore::getInstance().numberOfPatterns(), 0);
    // Nothing of the install is left behind.
    for (const std::string& name : dataFolder()) EXPECT_NE(name.rfind(".patterns", 0), 0u) << name;
    EXPECT_FALSE(fs::exists(data() / "patterns"));
  }

  bool mounted_ = false;
};

TEST_P(FirstInstallTest, AFailedFirstInstallIsSaidSavesNothingUnreadAndTheNextStartInstalls) {
  startWithoutLibrary();
  if (HasFatalFailure()) return;
  expectNoticeOfTheFailedInstall();
  if (GetParam() == Disk::CopiesFail) writePictures("first-install-failed");
  headlessBackend().answerAlert(0);
  pump(0.1);

  // Room again before the exit: it writes what is its to write, never the
  // record the engine was made with as the edit buffer, nor the empty table.
  makeRoom();
  if (HasFatalFailure()) return;
  quit();
  const std::set<std::string> left = dataFolder();
  EXPECT_FALSE(fs::exists(*Utilities::editBufferFilePath())) << "the engine's empty record was saved as the edit buffer";
  EXPECT_FALSE(fs::exists(data() / "patternIndicesTable.plist")) << "an empty index table was saved";
  EXPECT_FALSE(defaults->objectForKey(kEditBufferPatternNumberKey).has_value());
  for (const std::string& name : left)
    EXPECT_TRUE(name == "global.dat" || name == "iGROOVEBIX_patternSet.plist") << name << " was written";

  // The next start, with room: the library, and A01 "House 1".
  start();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  expectFactoryLibraryShowingHouse1();
}

TEST_P(FirstInstallTest, LoadFactoryPresetsUnderTheFileButtonInstallsTheLibraryOnceThereIsRoom) {
  startWithoutLibrary();
  if (HasFatalFailure()) return;
  expectNoticeOfTheFailedInstall();
  headlessBackend().answerAlert(0);
  makeRoom();
  if (HasFatalFailure()) return;

  // As the notice says; the banner says it worked.
  loadFactoryPresetsFromTheFileButton();
  if (HasFatalFailure()) return;
  expectFactoryLibraryShowingHouse1();
  EXPECT_EQ(ctl()->notificationController()->content()->text(), kFactoryPresetsLoadedMessage);
  if (GetParam() == Disk::CopiesFail) writePictures("factory-presets-loaded");

  // What the user loaded is the edit state now: the exit saves it.
  quit();
  const auto saved = platform::readFile(*Utilities::editBufferFilePath());
  ASSERT_TRUE(saved.has_value()) << "the loaded pattern was not saved as the edit buffer";
  const std::optional<EditBufferFile> file = EditBufferFile::read(*saved);
  ASSERT_TRUE(file);
  EXPECT_EQ(nameOf(file->record), "House 1");
  EXPECT_EQ(file->number, 0);
}

// An edit made while the library could not be installed belongs to no
// pattern: it is saved under no slot, and once the disk has room and the
// next start installs the library, it comes back as it was, under no
// slot's label (not the last pattern's, nor any other's).
TEST_P(FirstInstallTest, AnEditMadeWithoutALibraryComesBackUnderNoSlot) {
  startWithoutLibrary();
  if (HasFatalFailure()) return;
  expectNoticeOfTheFailedInstall();
  headlessBackend().answerAlert(0);
  pump(0.1);
  tap(stepButton(3));
  const PatternRecord edited = *synth()->currentPattern();
  pump(3.0);
  const std::vector<uint8_t> saved = EditBufferFile::bytes(edited, DataProvider::kNoSlot);
  EXPECT_EQ(platform::readFile(*Utilities::editBufferFilePath()), saved);
  quit();

  makeRoom();
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  ASSERT_EQ(store.numberOfPatterns(), 416);
  pump(0.3);
  EXPECT_EQ(synth()->currentPatternIndex(), Synth::kNoPattern);
  EXPECT_TRUE(*synth()->currentPattern() == edited);
  EXPECT_EQ(ctl()->lcdView()->title(), "") << "labelled with a slot it is not";
  EXPECT_EQ(ctl()->lcdView()->value(), nameOf(edited));
  if (GetParam() == Disk::CopiesFail) writePictures("edit-without-library-restarted");
  EXPECT_EQ(platform::readFile(*Utilities::editBufferFilePath()), saved) << "the start wrote the edit buffer";
}

// A start whose pattern folder is a link to a disk that is not mounted
// says so, and its exit leaves the library's index table and the edit
// buffer, record and number, as they were: once the folder is there again,
// the next start reads them.
TEST_F(LibraryStartTest, ALibraryOnADiskThatIsNotMountedIsLeftAsItWas) {
  const fs::path disk = root / "disk", away = root / "disk-not-mounted";
  start();
  if (HasFatalFailure()) return;
  synth()->changePattern(5);
  ASSERT_TRUE(pumpUntil([&] { return synth()->currentPatternIndex() == 5; }, 10.0));
  synth()->setTempoFromUi(1337);
  pump(0.1);
  quit();
  fs::rename(data() / "patterns", disk);
  fs::create_directory_symlink(disk, data() / "patterns");
  fs::rename(disk, away);
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  const auto table = platform::readFile(data() / "patternIndicesTable.plist");
  const auto record = platform::readFile(editBuffer);
  ASSERT_TRUE(table && record);
  ASSERT_EQ(EditBufferFile::read(*record).value().number, 5);

  startWithoutLibrary();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_THAT(headlessBackend().alertMessage(),
              HasSubstr("The pattern folder " + (data() / "patterns").string() + " is a link to " + disk.string()));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("the next start reads it"));
  headlessBackend().answerAlert(0);
  closeProgram();
  EXPECT_EQ(platform::readFile(data() / "patternIndicesTable.plist"), table) << "the index table was written";
  EXPECT_EQ(platform::readFile(editBuffer), record) << "the edit buffer was written";

  fs::rename(away, disk);
  start();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_EQ(Z31647PatternStore::getInstance().numberOfPatterns(), 416);
  EXPECT_EQ(synth()->currentPatternIndex(), 5);
  EXPECT_EQ(synth()->tempo(), 1337);
}

// "Load Factory Presets" stopped after the old library went aside: the
// next start puts it back, and its notice says where to load the factory
// presets again, where they then load.
TEST_F(LibraryStartTest, TheNoticeOfAStoppedReinstallSaysWhereToLoadThemAgain) {
  start();
  if (HasFatalFailure()) return;
  quit();
  const auto mine = libraryIn(data() / "patterns", data() / "patternIndicesTable.plist");
  // As that install leaves the data folder.
  const fs::path aside = data() / ".patterns.old-Ab12Cd";
  fs::create_directory(aside);
  fs::rename(data() / "patternIndicesTable.plist", aside / "patternIndicesTable.plist");
  fs::rename(data() / "patterns", aside / "patterns");

  start();
  if (HasFatalFailure()) return;
  EXPECT_EQ(libraryIn(data() / "patterns", data() / "patternIndicesTable.plist"), mine);
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(),
              HasSubstr("so the pattern library is as it was before. If you still want them, tap MENU, then FILE, "
                        "and choose \"Load Factory Presets\" again."));
  writePictures("reinstall-stopped");
  headlessBackend().answerAlert(0);
  pump(0.1);
  loadFactoryPresetsFromTheFileButton();
  if (HasFatalFailure()) return;
  expectFactoryLibraryShowingHouse1();
}

INSTANTIATE_TEST_SUITE_P(Disks, FirstInstallTest,
                         ::testing::Values(Disk::CopiesFail, Disk::TableFails, Disk::SmallTmpfs),
                         [](const ::testing::TestParamInfo<Disk>& info) { return nameOf(info.param); });

}  // namespace
