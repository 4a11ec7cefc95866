// The cloud backups of the whole program on a library disk that is full
// (every write into the library's folder fails with ENOSPC half way through
// its bytes, through atomic_file.h's fault hook):
// - a backup made in the run that installed the library names the full
//   disk, not the pattern sets that this run never got to write;
// - a restore that the full disk refuses while a termination signal ends
//   the program (which waits for the restore), or whose alert is up but
//   not answered when it ends, is said at the next start as it ended, also
//   when the settings are on that full disk too.
// Each checks the window's words and the files, byte for byte.

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "library/backup/backup_archive.h"
#include "library/backup/backup_creator.h"
#include "library/backup/icloud_manager.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/utilities.h"
#include "platform/cloud/cloud_container.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/reserved_note.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "support/alert_fit.h"
#include "support/disk_fault.h"
#include "support/left_alerts.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::vector<uint8_t>>;

class BackupOnFullDiskTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    defaults->setBool(true, kAppLaunchedKey);
    cloud = root / "cloud";
  }
  void TearDown() override {
    igbtest::DiskFault::heal();
    // The autosave's word on a full disk may come at any time.
    igbtest::answerLeftAlerts(headlessBackend(), "Not Saved");
    list.reset();
    if (delegate && delegate->isLaunched()) quit();
    manager.reset();
    HeadlessAppTest::TearDown();
  }

  // Every file below `dir`, by its path there, with its bytes.
  static Tree tree(const fs::path& dir) {
    Tree out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out[it->path().lexically_relative(dir).string()] = platform::readFile(it->path()).value_or(std::vector<uint8_t>{});
    return out;
  }
  std::vector<std::string> cloudBackups() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cloud / "Documents", ec)) out.push_back(e.path().filename().string());
    return out;
  }

  // The backup list over a cloud folder of the test's own, presented over
  // the main screen as the FILE button does.
  void openBackups() {
    manager = ICloudManager::create(std::make_shared<platform::DirectoryCloudContainer>(cloud));
    ASSERT_TRUE(pumpUntil([&] { return manager->status() == 1 && !manager->isSearching(); }));
    list = std::make_shared<BackupItemTableViewController>(manager);
    list->setCreator(iGROOVEBIXBackupCreator::sharedInstance());
    list->setRestorer(iGROOVEBIXBackupRestorer::sharedInstance());
    auto nav = std::make_shared<platform::NavigationController>(list);
    ctl()->presentViewController(nav, false, {});
    pump(0.3);
    ASSERT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  }
  // A start after the process ended: the settings are what their file
  // holds, not what the last run kept in memory.
  void restart() {
    platform::Application::sharedApplication().reset();
    delegate.reset();
    defaults = std::make_unique<platform::UserDefaults>(defaults->path());
    start();
  }
  // The next alert that is not the autosave's own about the same disk.
  bool alertOtherThanTheAutosaves() {
    while (headlessBackend().alertVisible() && headlessBackend().alertTitle() == "Not Saved")
      headlessBackend().answerAlert(0);
    return headlessBackend().alertVisible();
  }

  fs::path cloud;
  std::shared_ptr<ICloudManager> manager;
  std::shared_ptr<BackupItemTableViewController> list;
};

// The run that installed the library has not written its pattern sets yet
// (the first save does): the backup's save is the first to try, and the
// full disk refuses it. The window names the disk and its reason, and what
// to do, never a file the library lacks; no file is made anywhere and the
// library keeps every byte. Once there is room the same button backs up.
TEST_F(BackupOnFullDiskTest, ABackupInTheRunThatInstalledTheLibraryNamesTheFullDisk) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  ASSERT_TRUE(fs::exists(data() / "patternIndicesTable.plist")) << "the library was not installed";
  ASSERT_FALSE(fs::exists(data() / "iGROOVEBIX_patternSet.plist")) << "not the run that installed the library";
  ASSERT_NO_FATAL_FAILURE(openBackups());
  igbtest::DiskFault::fail(data(), ENOSPC);
  const Tree library = tree(data()), documents = tree(docs);

  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Return");
    list->navigationItem().rightBarButtonItem()->trigger();
    ASSERT_TRUE(pumpUntil([&] { return alertOtherThanTheAutosaves(); }));
    EXPECT_EQ(headlessBackend().alertTitle(), kBackupNotMadeTitle);
    EXPECT_EQ(headlessBackend().alertMessage(),
              "The backup could not be made: the disk of the folder " + platform::shownPath(data()) +
                  " did not take its files (No space left on device).\n\nThe library is unchanged. Free some space on "
                  "that disk, then make the backup again.");
    EXPECT_EQ(headlessBackend().alertButtons(), std::vector<std::string>{"OK"});
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && escape)
      headlessBackend().renderToPNG(fs::path(dir) / "backup-not-made-install-run.png");
    if (escape) headlessBackend().pressEscape();
    else headlessBackend().pressReturn();
    pump(0.3);
    EXPECT_FALSE(alertOtherThanTheAutosaves()) << headlessBackend().alertMessage();
    EXPECT_TRUE(cloudBackups().empty());
    EXPECT_TRUE(tree(data()) == library) << "the library changed";
    EXPECT_TRUE(tree(docs) == documents) << "a file was left in the documents folder";
  }

  igbtest::DiskFault::heal();
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return cloudBackups().size() == 1; }));
  EXPECT_FALSE(alertOtherThanTheAutosaves()) << headlessBackend().alertMessage();
  EXPECT_TRUE(fs::exists(data() / "iGROOVEBIX_patternSet.plist"));
}

// A restore chosen, then a termination signal: before the window could say
// how it went (the program waits for the restore, which the full disk
// refuses), or once its alert was up but not yet answered. The next start
// says what happened, with the disk and its reason, once; the library and
// the backup keep every byte.
struct CloseDuringRestore {
  const char* label;
  bool alertShown;    // the result's alert was up when the program ended
  const char* when;   // how the notice places the restore against the close
  bool settingsFull;  // the settings are on the full disk too
};

void PrintTo(const CloseDuringRestore& c, std::ostream* os) { *os << c.label; }

class RestoreRefusedAtCloseTest : public BackupOnFullDiskTest,
                                  public ::testing::WithParamInterface<CloseDuringRestore> {};

TEST_P(RestoreRefusedAtCloseTest, IsSaidAtTheNextStartAsItEnded) {
  const CloseDuringRestore& c = GetParam();
  start();
  if (HasFatalFailure()) return;
  quit();
  start();
  if (HasFatalFailure()) return;
  fs::create_directories(cloud / "Documents");
  const fs::path backup = cloud / "Documents" / "Sound.gbd";
  std::string error;
  ASSERT_TRUE(BackupArchive::write(data(), backup, Utilities::createDataPassword(), {}, &error)) << error;
  const Tree backupBytes = tree(cloud);
  ASSERT_NO_FATAL_FAILURE(openBackups());
  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
  list->didSelectRowAtIndexPath(*list->tableView(), {0, 0});
  pump(0.3);
  auto* item = dynamic_cast<RestoreItemViewController*>(
      dynamic_cast<platform::NavigationController*>(ctl()->presentedViewController())->topViewController());
  ASSERT_NE(item, nullptr);
  item->didSelectRowAtIndexPath(*item->tableView(), {1, 0});
  ASSERT_TRUE(headlessBackend().alertVisible());
  ASSERT_EQ(headlessBackend().alertTitle(), "Restore");
  const Tree library = tree(data());
  // The settings' folder and the library's both, or the library's alone.
  igbtest::DiskFault::fail(c.settingsFull ? root : data(), ENOSPC);
  // "OK", and the signal before the main queue runs again, or once the
  // result is up.
  platform::AlertView::visibleAlert()->dismissWithClickedButtonIndex(1, false);
  if (c.alertShown) {
    ASSERT_TRUE(pumpUntil([&] { return alertOtherThanTheAutosaves(); }));
    ASSERT_EQ(headlessBackend().alertTitle(), "Error");
  } else {
    // The restore is under way once it has met the disk (an end drops
    // queued work that has not started). The main queue does not run
    // meanwhile, so its result waits there; the wall clock only guards
    // against a hang.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (igbtest::DiskFault::asked() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the restore never reached the disk";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The signal ends the program at once: no pass of the main queue comes
  // between it and the click (a trip to the background would run one, and
  // with it the result's alert).
  platform::Application::sharedApplication().terminate();
  pump(0.02);
  // The process ends here: an alert still up goes with its window,
  // unanswered.
  while (platform::AlertView* shown = platform::AlertView::visibleAlert()) {
    shown->setDelegate(nullptr);
    shown->dismissWithClickedButtonIndex(0, false);
  }
  igbtest::DiskFault::heal();
  EXPECT_TRUE(tree(data()) == library) << "the library changed";
  EXPECT_TRUE(tree(cloud) == backupBytes) << "the backup changed";

  list.reset();
  restart();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the start said nothing";
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  EXPECT_EQ(headlessBackend().alertMessage(),
            "The restore of Sound.gbd " + std::string(c.when) +
                " the program was closed, and it did not go through.\n\n"
                "The backup could not be restored: the disk of the library folder " +
                platform::shownPath(data()) +
                " did not take its files (No space left on device).\n\nThe library is as it was, and the backup is "
                "unchanged. Free some space on that disk, then restore the backup again.");
  // The notice is long: read whole, last line included, in the smallest
  // window as in a large one.
  for (const double scale : {0.75, 2.0}) {
    SCOPED_TRACE(scale);
    headlessBackend().setScale(scale);
    headlessBackend().runPass();
    const platform::AlertView* notice = platform::AlertView::visibleAlert();
    ASSERT_NE(notice, nullptr);
    igbtest::expectAlertTextWhole(headlessBackend(), *notice);
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"))
      headlessBackend().renderToPNG(fs::path(dir) / ("restore-refused-at-close-notice-" + std::string(c.label) + "@" +
                                                     std::to_string(scale).substr(0, 4) + ".png"));
  }
  headlessBackend().pressEscape();
  pump(0.3);
  EXPECT_FALSE(headlessBackend().alertVisible());
  EXPECT_FALSE(defaults->objectForKey(kUntoldRestoreKey).has_value());
  EXPECT_EQ(platform::readReservedNote(untoldRestoreNotePath(*defaults)), std::nullopt);
  quit();

  // Said once.
  restart();
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RestoreRefusedAtCloseTest,
    ::testing::Values(CloseDuringRestore{"before_its_alert", false, "was under way when", false},
                      CloseDuringRestore{"with_its_alert_unanswered", true, "had ended before", false},
                      CloseDuringRestore{"before_its_alert_settings_on_the_full_disk", false, "was under way when", true},
                      CloseDuringRestore{"with_its_alert_unanswered_settings_on_the_full_disk", true,
                                         "had ended before", true}),
    [](const ::testing::TestParamInfo<CloseDuringRestore>& info) { return std::string(info.param.label); });

}  // namespace
