// The cloud backup screens over a cloud container that is a folder (or a
// test double where download states matter): what the list shows, the
// availability rules, and what creating, restoring, deleting and renaming
// do to the container's files and the library.

#include "library/screens/backup_item_table_view_controller.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "library/backup/backup_archive.h"
#include "library/backup/duplicate_backups.h"
#include "library/backup/restore_failures.h"
#include "library/backup/untold_restore.h"
#include "library/library_writes.h"
#include "library/screens/restore_data_screen_controller.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "screens_fixture.h"
#include "support/alert_fit.h"
#include "support/disk_fault.h"
#include "support/quoting.h"

using namespace platform;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// A container whose answer the test holds back and whose items it sets.
class FakeContainer : public CloudContainer {
 public:
  std::optional<fs::path> URLForUbiquityContainer() override {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return released; });
    return fs::path("/cloud");
  }
  std::vector<MetadataItem> documentItems(const std::string&) override {
    std::lock_guard lock(mutex);
    return items;
  }
  bool startDownloadingUbiquitousItem(const fs::path&, std::string*) override { return true; }
  bool setUbiquitous(const fs::path&, const fs::path&, std::string*) override { return false; }
  bool removeItem(const fs::path&, std::string*) override { return false; }
  bool moveItem(const fs::path&, const fs::path&, std::string*) override { return false; }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::vector<MetadataItem> items;
};

MetadataItem item(const std::string& name, double date, uint64_t size, bool downloaded, double percent) {
  MetadataItem i;
  i.displayName = name;
  i.fileSize = size;
  i.contentChangeDate.secondsSince1970 = date;
  i.url = fs::path("/cloud/Documents") / name;
  i.downloadingStatus = downloaded ? UbiquitousItemDownloadingStatus::Current : UbiquitousItemDownloadingStatus::NotDownloaded;
  i.isDownloading = !downloaded;
  i.percentDownloaded = percent;
  return i;
}

class CloudBackupTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    ASSERT_TRUE(store->storeIndexTable());
    fs::copy_file(bundle / "iGROOVEBIX_patternSet.plist", data() / "iGROOVEBIX_patternSet.plist");
    cloud = root / "iCloud";
    fs::create_directories(cloud / "Documents");
    creator = std::make_shared<iGROOVEBIXBackupCreator>();
    creator->setStoreData([this](platform::WriteFailure*) {
      host.storeData();
      return true;
    });
    restorer = std::make_shared<iGROOVEBIXBackupRestorer>();
    NotificationCenter::defaultCenter().addObserver(this, kRestoreItemViewControllerDidRestored,
                                                    [this](const Notification&) { ++restoredNotes; });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (fake) fake->release();
    igbtest::DiskFault::heal();
    // A restore's outcome a test left unanswered is not the next test's.
    takeUntoldRestore();
    ScreensTest::TearDown();
    // The look-up and the query hold the manager's container until they end.
    manager.reset();
  }

  // Virtual time and real time together: the look-up and a restore run on
  // global queues.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      hb.advance(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void startManager(std::shared_ptr<CloudContainer> container) {
    manager = ICloudManager::create(std::move(container));
    ASSERT_TRUE(pumpUntil([&] { return manager->status() != 0; }));
    if (manager->status() == 1) {
      ASSERT_TRUE(pumpUntil([&] { return !manager->isSearching(); }));
    }
  }
  void startFolderManager() { ASSERT_NO_FATAL_FAILURE(startManager(std::make_shared<DirectoryCloudContainer>(cloud))); }
  void openList() {
    list = std::make_shared<BackupItemTableViewController>(manager);
    list->setRestorer(restorer);
    list->setCreator(creator);
    list->setItemTextColor(Color::white(0.3, 1.0));
    show(list);
  }
  // A backup of the library as it is now, in the container.
  fs::path cloudBackup(const std::string& name) {
    const fs::path target = cloud / "Documents" / name;
    EXPECT_TRUE(BackupArchive::write(data(), target, Utilities::createDataPassword()));
    return target;
  }
  RestoreItemViewController& openItem(int64_t row) {
    list->didSelectRowAtIndexPath(*list->tableView(), {0, row});
    hb.runPass();
    auto* r = dynamic_cast<RestoreItemViewController*>(nav->topViewController());
    EXPECT_NE(r, nullptr);
    return *r;
  }
  // The first backup of the list restored through its screen, the question
  // answered "Restore"; back once the alert with the outcome shows.
  void restoreFirstItem() {
    ASSERT_NO_FATAL_FAILURE(startFolderManager());
    openList();
    RestoreItemViewController& item = openItem(0);
    item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
    hb.answerAlert(1);
    ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  }
  std::vector<std::string> cloudFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cloud / "Documents")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path cloud;
  std::shared_ptr<FakeContainer> fake;
  std::shared_ptr<ICloudManager> manager;
  std::shared_ptr<iGROOVEBIXBackupCreator> creator;
  std::shared_ptr<iGROOVEBIXBackupRestorer> restorer;
  std::shared_ptr<BackupItemTableViewController> list;
  int restoredNotes = 0;
};

TEST(BackupSizeTextTest, FourCharactersOfTheLargestUnitBelowOneThousandTwentyFour) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{900, " 900 bytes"},
                                         {5000, "   5 KB"},
                                         {3000000, "   3 MB"},
                                         {1024, "1024 bytes"},
                                         {1025, "   1 KB"},
                                         {0, "   0 bytes"},
                                         {5ull << 40, "   5 TB"},
                                         {3000ull << 40, "3000 TB"}})
    EXPECT_EQ(BackupItemTableViewController::transformedValue(c.bytes), c.text) << c.bytes;
}

TEST_F(CloudBackupTest, WithoutTheCloudTheListSaysSoAndOffersNoButton) {
  ASSERT_NO_FATAL_FAILURE(startManager(std::make_shared<DirectoryCloudContainer>(std::nullopt)));
  ASSERT_EQ(manager->status(), 2);
  openList();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "iCloud is disabled");
  // The Part's words, then which folder and why, for a desktop user.
  EXPECT_THAT(hb.alertMessage(), ::testing::StartsWith("To use this function, please enable the iCloud.\n\n"));
  EXPECT_THAT(hb.alertMessage(), HasSubstr("IGROOVEBIX_CLOUD_HOME"));
  EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
  hb.answerAlert(0);
  EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);
}

// The cloud folder's disk made read-only while the program runs, then
// writable again, then read-only once more: each opening of the list and
// each press of Create Backup looks at the folder afresh, so a refusal
// lasts as long as its cause. Refused at the opening, the window says which
// folder and why (Escape and Return each close it); writable again, the
// next opening offers Create Backup and the backup lands; read-only under an
// open list, the backup is kept in the documents folder and the window says
// why in the folder's present words.
TEST_F(CloudBackupTest, ACloudFolderMadeReadOnlyThenWritableAgainIsLookedAtAfresh) {
  igbtest::ReadOnlyBind readOnly;
  if (!readOnly.engage(cloud)) {
    ASSERT_FALSE(readOnly.bound()) << "bound, but not read-only";
    GTEST_SKIP() << "cannot mount here";
  }
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  ASSERT_EQ(manager->status(), 2);
  // The container's reason names its folder as every message does: shortened.
  const std::string refused = "To use this function, please enable the iCloud.\n\nBackups go to the folder " +
                              shownPath(cloud) +
                              ", whose disk takes no files now (Read-only file system). Once it takes files again, "
                              "open the backups again, or set IGROOVEBIX_CLOUD_HOME to another folder.";
  auto expectRefusal = [&](bool escape) {
    ASSERT_TRUE(hb.alertVisible());
    EXPECT_EQ(hb.alertTitle(), "iCloud is disabled");
    EXPECT_EQ(hb.alertMessage(), refused);
    EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
    if (escape) hb.pressEscape();
    else hb.pressReturn();
    hb.advance(0.5);
    EXPECT_FALSE(hb.alertVisible()) << (escape ? "Escape" : "Return") << " left the alert up";
  };
  for (const bool escape : {true, false}) {
    openList();
    ASSERT_NO_FATAL_FAILURE(expectRefusal(escape));
    EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);
    EXPECT_EQ(list->emptyListText(), "The cloud folder cannot be used now: no backups are listed.");
  }
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
    hb.runPass();
    hb.renderToPNG(std::string(dir) + "/backups-empty-read-only.png");
  }

  // Writable again: the next opening offers the button, and it works.
  ASSERT_TRUE(readOnly.release());
  openList();
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
  ASSERT_NE(list->navigationItem().rightBarButtonItem(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !manager->isSearching(); }));
  EXPECT_EQ(list->emptyListText(), "No backups yet. Create Backup makes one.");
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
    hb.runPass();
    hb.renderToPNG(std::string(dir) + "/backups-empty.png");
  }
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 1; }));
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
  ASSERT_EQ(cloudFiles().size(), 1u);
  EXPECT_EQ(list->emptyListText(), "");
  const auto backedUp = tree(cloud / "Documents");
  const auto library = tree(data());

  // Read-only once more, the list still open: the backup is made and kept
  // in the documents folder, and the window says why it is not in the
  // cloud folder, in the folder's present words.
  ASSERT_TRUE(readOnly.engage(cloud));
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  EXPECT_EQ(hb.alertTitle(), kBackupNotMovedTitle);
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(docs))
    if (e.path().extension() == ".gbd") kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(hb.alertMessage(), "The backup was made, but it could not be moved to the cloud folder: Backups go to "
                               "the folder " + shownPath(cloud) +
                                   ", whose disk takes no files now (Read-only file system). Once it takes files "
                                   "again, open the backups again, or set IGROOVEBIX_CLOUD_HOME to another folder.\n\n"
                                   "It is kept in " + shownPath(docs) +
                                   ", and a later start of the program moves it there once that folder takes it.");
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
    for (const double scale : {0.75, 2.0}) {
      hb.setScale(scale);
      hb.runPass();
      hb.renderToPNG(std::string(dir) + "/backup-not-moved@" + std::to_string(scale).substr(0, 4) + ".png");
    }
  }
  hb.pressEscape();
  hb.advance(0.5);
  EXPECT_FALSE(hb.alertVisible());
  EXPECT_TRUE(tree(cloud / "Documents") == backedUp) << "the cloud folder changed";
  EXPECT_TRUE(tree(data()) == library) << "the library changed";
  EXPECT_TRUE(list->navigationItem().rightBarButtonItem()->isEnabled());
  ASSERT_TRUE(readOnly.release());
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return cloudFiles().size() == 2; }));
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
}

// The cloud folder's disk made read-only under an open list that shows a
// backup in it: the list's next look at the folder finds it unusable and
// lists nothing. The window says which folder and why, once, and the list
// says that the folder cannot be used, not that there are no backups;
// writable again, the backup is listed again and nothing more is said.
TEST_F(CloudBackupTest, AnOpenListWhoseFolderTurnsReadOnlySaysTheFoldersState) {
  cloudBackup("Sound.gbd");
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  ASSERT_EQ(manager->status(), 1);
  openList();
  ASSERT_FALSE(hb.alertVisible()) << hb.alertMessage();
  ASSERT_TRUE(pumpUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 1; }));
  igbtest::ReadOnlyBind readOnly;
  if (!readOnly.engage(cloud)) {
    ASSERT_FALSE(readOnly.bound()) << "bound, but not read-only";
    GTEST_SKIP() << "cannot mount here";
  }
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); })) << list->emptyListText();
  EXPECT_EQ(hb.alertTitle(), "iCloud is disabled");
  EXPECT_EQ(hb.alertMessage(), "To use this function, please enable the iCloud.\n\nBackups go to the folder " +
                                   shownPath(cloud) +
                                   ", whose disk takes no files now (Read-only file system). Once it takes files "
                                   "again, open the backups again, or set IGROOVEBIX_CLOUD_HOME to another folder.");
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(list->emptyListText(), "The cloud folder cannot be used now: no backups are listed.");
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
    for (const double scale : {2.0, 0.75}) {
      hb.setScale(scale);
      hb.runPass();
      hb.renderToPNG(std::string(dir) + "/backups-turned-read-only-alert@" + std::to_string(scale).substr(0, 4) + ".png");
    }
  }
  hb.pressEscape();
  hb.advance(0.5);
  EXPECT_FALSE(hb.alertVisible());
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
    for (const double scale : {0.75, 2.0}) {
      hb.setScale(scale);
      hb.runPass();
      hb.renderToPNG(std::string(dir) + "/backups-turned-read-only-list@" + std::to_string(scale).substr(0, 4) + ".png");
    }
  }
  // Later looks at the folder, still read-only, say nothing more.
  hb.advance(6.0);
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();

  ASSERT_TRUE(readOnly.release());
  ASSERT_TRUE(pumpUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 1; }));
  EXPECT_EQ(manager->status(), 1);
  EXPECT_EQ(list->emptyListText(), "");
  hb.advance(0.5);
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
}

TEST_F(CloudBackupTest, WhileTheLookUpRunsThereIsNeitherButtonNorAlertNorOneLater) {
  fake = std::make_shared<FakeContainer>();
  manager = ICloudManager::create(fake);
  ASSERT_EQ(manager->status(), 0);
  openList();
  EXPECT_FALSE(hb.alertVisible());
  EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);
  fake->release();
  ASSERT_TRUE(pumpUntil([&] { return manager->status() == 1; }));
  hb.advance(0.5);
  EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);
}

TEST_F(CloudBackupTest, ListsTheBackupsNewestFirstWithDateAndSize) {
  fake = std::make_shared<FakeContainer>();
  fake->items = {item("old.gbd", 1.6e9, 900, true, 100), item("new.gbd", 1.7e9, 3000000, true, 100)};
  fake->release();
  ASSERT_NO_FATAL_FAILURE(startManager(fake));
  openList();
  EXPECT_EQ(list->title(), "Backups");
  ASSERT_NE(list->navigationItem().rightBarButtonItem(), nullptr);
  EXPECT_EQ(list->navigationItem().rightBarButtonItem()->title(), "Create Backup");
  EXPECT_EQ(list->titleForHeaderInSection(*list->tableView(), 0), "Backups on iCloud");
  TableView& t = *list->tableView();
  ASSERT_EQ(t.numberOfRowsInSection(0), 2);
  TableViewCell* first = t.cellForRowAtIndexPath({0, 0});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->textLabel().text(), "new.gbd");
  EXPECT_EQ(first->textLabel().textColor(), Color::white(0.3, 1.0));
  EXPECT_EQ(first->detailTextLabel()->text(),
            BackupItemTableViewController::dateText(Date{1.7e9}) + " :    3 MB");
  EXPECT_EQ(t.cellForRowAtIndexPath({0, 1})->detailTextLabel()->text(),
            BackupItemTableViewController::dateText(Date{1.6e9}) + " :  900 bytes");
  // Short date, no time.
  time_t when = 1700000000;
  struct tm local {};
  localtime_r(&when, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%m/%d/%y", &local);
  std::string text = BackupItemTableViewController::dateText(Date{1700000000});
  EXPECT_EQ(std::stoi(text.substr(0, text.find('/'))), local.tm_mon + 1);
  EXPECT_EQ(text.substr(text.size() - 2), std::string(expected).substr(6, 2));
}

TEST_F(CloudBackupTest, CreateBackupShowsAToastThenTheNewBackupInTheContainer) {
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  ASSERT_EQ(manager->status(), 1);
  openList();
  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 0);
  BarButtonItemPtr button = list->navigationItem().rightBarButtonItem();
  ASSERT_NE(button, nullptr);
  button->trigger();
  EXPECT_FALSE(button->isEnabled());
  ASSERT_NE(list->toast(), nullptr);
  EXPECT_EQ(list->toast()->messageLabel().text(), "Creating...");
  EXPECT_TRUE(host.calls.empty()) << "the backup waits for the toast to be drawn";
  ASSERT_TRUE(pumpUntil([&] { return list->tableView()->numberOfRowsInSection(0) == 1; }));
  EXPECT_EQ(host.calls, std::vector<std::string>{"storeData"});
  EXPECT_TRUE(button->isEnabled());
  const auto files = cloudFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".gbd");
  EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 0})->textLabel().text(), files[0]);
  // Nothing is left behind in the documents folder.
  for (const auto& e : fs::directory_iterator(docs)) EXPECT_NE(e.path().extension(), ".gbd") << e.path();
  hb.advance(2.0);
  EXPECT_TRUE(hb.findViews([](View& v) { return dynamic_cast<ToastView*>(&v) != nullptr; }).empty());
}

TEST_F(CloudBackupTest, ADownloadingBackupShowsItsProgressAndCannotBeChosen) {
  fake = std::make_shared<FakeContainer>();
  fake->items = {item("coming.gbd", 1.7e9, 5000, false, 42.7)};
  fake->release();
  ASSERT_NO_FATAL_FAILURE(startManager(fake));
  openList();
  RestoreItemViewController& r = openItem(0);
  EXPECT_EQ(r.title(), "Backup");
  EXPECT_EQ(r.footerText(0), "Downloading... 42%");
  EXPECT_EQ(r.footerText(1), "");
  EXPECT_EQ(r.heightForFooterInSection(*r.tableView(), 0), 30);
  EXPECT_TRUE(hb.render());
  ASSERT_NE(r.timer(), nullptr);
  EXPECT_TRUE(r.timer()->isValid());
  for (int64_t s : {0, 1, 2}) EXPECT_EQ(r.willSelectRowAtIndexPath(*r.tableView(), {s, 0}), std::nullopt) << s;
  r.didSelectRowAtIndexPath(*r.tableView(), {1, 0});
  EXPECT_FALSE(hb.alertVisible());

  // The download completes: the next rescan and the next tick show it.
  {
    std::lock_guard lock(fake->mutex);
    fake->items[0] = item("coming.gbd", 1.7e9, 5000, true, 100);
  }
  ASSERT_TRUE(pumpUntil([&] { return r.isAvailable(); }));
  hb.advance(1.1);
  EXPECT_EQ(r.timer(), nullptr) << "stopped once available";
  EXPECT_EQ(r.footerText(0), "");
  EXPECT_EQ(r.willSelectRowAtIndexPath(*r.tableView(), {0, 0}), std::nullopt) << "the name is never selected";
  EXPECT_TRUE(r.willSelectRowAtIndexPath(*r.tableView(), {1, 0}));
  EXPECT_TRUE(r.willSelectRowAtIndexPath(*r.tableView(), {2, 0}));
}

TEST_F(CloudBackupTest, RestoreReplacesTheLibraryOnAQueueAndReportsBack) {
  cloudBackup("saved.gbd");
  const std::string original = store->columnText(300, 1);
  PatternRecord r = store->patternAt(300);
  std::snprintf(r.tagParams.name, sizeof r.tagParams.name, "Changed");
  ASSERT_TRUE(store->storePattern(r, 300));
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
  RestoreItemViewController& item = openItem(0);
  EXPECT_EQ(item.nameField()->text(), "saved.gbd");
  item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Restore");
  EXPECT_EQ(hb.alertMessage(),
            "Are you sure want to restore your backup data? This will overwrite all existing/custom data.");
  hb.answerAlert(1);
  ASSERT_NE(item.toast(), nullptr);
  EXPECT_EQ(item.toast()->messageLabel().text(), "Restoring...");
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  EXPECT_EQ(hb.alertTitle(), "Restoration has been completed");
  EXPECT_EQ(hb.alertMessage(), "Data has been successfully restored.");
  EXPECT_EQ(restoredNotes, 1);
  // The files are the backup's: a fresh store reads the old name.
  Z31647PatternStore reread;
  reread.load();
  EXPECT_EQ(reread.columnText(300, 1), original);
  hb.answerAlert(0);
  hb.runPass();
  EXPECT_EQ(nav->topViewController(), list.get());
}

// A restorer whose restores wait until the test lets them run, so that
// the test can act (close the screen) while one is under way.
class GatedRestorer : public iGROOVEBIXBackupRestorer {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 protected:
  bool restoreProcess(const fs::path& url, std::string* error) override {
    {
      // The wall clock only guards against a test that never opens it.
      std::unique_lock lock(mutex_);
      opened_.wait_for(lock, std::chrono::minutes(2), [this] { return open_; });
    }
    return iGROOVEBIXBackupRestorer::restoreProcess(url, error);
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// What the next start says of a restore of an unreadable backup that had
// ended, its alert shown but not answered, when the program was closed.
std::string endedRefusal(const std::string& backup) {
  return "The restore of " + backup +
         " had ended before the program was closed, and it did not go through.\n\n"
         "Your data file can't be opened; it might be corrupt.\n\nChoose another backup, or make a new one.";
}

// Two restores whose outcomes wait at once: the first one's screen was
// closed, and its alert is up as the second one ends on its own screen.
// Answering the first one's alert says nothing of the second: its outcome
// is still kept for the next start, until its own alert is answered.
TEST_F(CloudBackupTest, AnsweringOneRestoresAlertKeepsALaterRestoresOutcome) {
  for (const char* name : {"broken-a.gbd", "broken-b.gbd"})
    ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / name, {'P', 'K', 3, 4, 0, 0}));
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  auto first = std::make_shared<GatedRestorer>();
  auto second = std::make_shared<GatedRestorer>();
  std::string firstName, secondName;
  list->setRestorer(first);
  {
    RestoreItemViewController& item = openItem(0);
    firstName = item.itemURL().filename().string();
    item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
    hb.answerAlert(1);
  }
  nav->popViewControllerAnimated(false);
  hb.advance(1.0);
  list->setRestorer(second);
  {
    RestoreItemViewController& item = openItem(1);
    secondName = item.itemURL().filename().string();
    item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
    hb.answerAlert(1);
  }
  ASSERT_NE(firstName, secondName);

  first->open();
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  ASSERT_EQ(hb.alertTitle(), "Error");
  second->open();
  ASSERT_TRUE(pumpUntil([&] { return AlertView::pendingAlertCount() == 2; })) << "the second one's alert waits its turn";

  hb.answerAlert(0);
  hb.runPass();
  EXPECT_EQ(takeUntoldRestore(), endedRefusal(secondName)) << "the first one's answer took the second one's outcome";
  ASSERT_TRUE(hb.alertVisible());
  hb.answerAlert(0);
  hb.runPass();
}

// The outcome of a refused restore is kept for the next start until its
// alert is answered, whether the restore's screen was still open or had
// been closed meanwhile: once the alert shows, it is kept as ended, and an
// answer leaves nothing to say.
TEST_F(CloudBackupTest, ARefusedRestoreIsKeptAsEndedUntilItsAlertIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / "broken.gbd", {'P', 'K', 3, 4, 0, 0}));
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  const std::string ended = endedRefusal("broken.gbd");
  for (const bool closeTheScreen : {false, true}) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(closeTheScreen ? "screen closed" : "screen open") + (answer ? ", answered" : ""));
      auto gated = std::make_shared<GatedRestorer>();
      list->setRestorer(gated);
      std::weak_ptr<ViewController> screen;
      {
        RestoreItemViewController& item = openItem(0);
        screen = item.weak_from_this();
        item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
        hb.answerAlert(1);
      }
      if (closeTheScreen) {
        // Nothing of the restore reaches the main queue while the gate is
        // shut: the screen goes whole first.
        nav->popViewControllerAnimated(false);
        hb.advance(1.0);
        ASSERT_TRUE(screen.expired()) << "the screen outlived its closing";
      }
      gated->open();
      ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
      EXPECT_EQ(hb.alertTitle(), "Error");
      if (answer) {
        hb.answerAlert(0);
        hb.runPass();
        EXPECT_EQ(takeUntoldRestore(), std::nullopt) << "an answered alert is said again at the next start";
      } else {
        EXPECT_EQ(takeUntoldRestore(), ended);
        hb.answerAlert(0);
        hb.runPass();
      }
      ASSERT_EQ(nav->topViewController(), list.get());
    }
  }
}

TEST_F(CloudBackupTest, AFailedRestoreSaysTheFileIsCorruptAndPostsNothing) {
  ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / "broken.gbd", {'P', 'K', 3, 4, 0, 0}));
  ASSERT_NO_FATAL_FAILURE(restoreFirstItem());
  EXPECT_EQ(hb.alertTitle(), "Error");
  EXPECT_EQ(hb.alertMessage(), "Your data file can't be opened; it might be corrupt.\n\nChoose another backup, or make a new one.");
  hb.answerAlert(0);
  EXPECT_FALSE(hb.alertVisible());
  EXPECT_EQ(restoredNotes, 0);
  EXPECT_EQ(store->columnText(300, 1), "Factory300");
}

// Duplicating the list into a documents folder whose disk fills up after
// the first copy: no partial file is left under a backup's name or a
// hidden one, the alert counts the copies that failed, and the retry once
// there is room copies what is missing, byte for byte.
TEST_F(CloudBackupTest, DuplicatingOntoAFullDiskLeavesNoPartialCopyAndCountsTheFailures) {
  for (const char* name : {"a.gbd", "b.gbd", "c.gbd"}) cloudBackup(name);
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  ASSERT_EQ(manager->count(), 3u);
  const fs::path copies = root / "Copies";
  fs::create_directories(copies);
  std::vector<std::string> names;
  for (size_t i = 0; i < 3; ++i) names.push_back(manager->fileURL(*manager->itemAt(i)).filename().string());
  auto listing = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(copies)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  igbtest::DiskFault::fail(copies, ENOSPC, 1);
  const DuplicateBackupsOutcome full = duplicateBackups(manager.get(), copies);
  igbtest::DiskFault::heal();
  EXPECT_EQ(full.title, "Error");
  EXPECT_EQ(full.message, "Unknown error\n\n" + names[1] + " could not be copied to " + shownPath(copies) +
                              " (" + std::strerror(ENOSPC) +
                              "), and 1 more could not be copied either. 1 of the 3 backups were copied. Free some "
                              "space on that disk, then duplicate the backups again.");
  EXPECT_EQ(listing(), std::vector<std::string>{names[0]});

  const DuplicateBackupsOutcome retry = duplicateBackups(manager.get(), copies);
  EXPECT_EQ(retry.title, "Success");
  EXPECT_EQ(retry.message, "Backup files have been duplicated to the document folder.");
  std::vector<std::string> all = names;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(listing(), all);
  for (const std::string& n : names) EXPECT_EQ(readFile(copies / n), readFile(cloud / "Documents" / n)) << n;

  // One failure of several keeps the old words: the others were copied.
  fs::remove(copies / names[2]);
  igbtest::DiskFault::fail(copies, ENOSPC, 0);
  const DuplicateBackupsOutcome one = duplicateBackups(manager.get(), copies);
  igbtest::DiskFault::heal();
  EXPECT_EQ(one.message, "Unknown error\n\n" + names[2] + " could not be copied to " + shownPath(copies) + " (" +
                             std::strerror(ENOSPC) +
                             "). The other backups were copied. Free some space on that disk, then duplicate the "
                             "backups again.");
  EXPECT_EQ(listing().size(), 2u);
}

TEST_F(CloudBackupTest, DeleteWaitsForTheContainersUpdateThenReturns) {
  cloudBackup("a.gbd");
  cloudBackup("b.gbd");
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
  RestoreItemViewController& item = openItem(1);
  const std::string name = item.itemURL().filename().string();
  item.didSelectRowAtIndexPath(*item.tableView(), {2, 0});
  EXPECT_EQ(hb.alertTitle(), "Delete");
  EXPECT_EQ(hb.alertMessage(), "Are you sure? This will remove the selected backup data permanently.");
  hb.answerAlert(0);
  EXPECT_EQ(cloudFiles().size(), 2u) << "Cancel keeps it";
  item.didSelectRowAtIndexPath(*item.tableView(), {2, 0});
  hb.answerAlert(1);
  // The container's update comes on the pass right after the answer; the
  // toast is still fading out.
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  const auto toasts = hb.findViews([](View& v) {
    auto* t = dynamic_cast<ToastView*>(&v);
    return t && t->messageLabel().text() == "Deleting...";
  });
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_EQ(item.toast(), nullptr);
  EXPECT_EQ(hb.alertTitle(), "Succeeded");
  EXPECT_EQ(hb.alertMessage(), "Your data was removed.");
  EXPECT_FALSE(item.navigationItem().hidesBackButton());
  EXPECT_EQ(cloudFiles().size(), 1u);
  EXPECT_NE(cloudFiles()[0], name);
  hb.answerAlert(0);
  hb.runPass();
  EXPECT_EQ(nav->topViewController(), list.get());
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
}

// The file gets the name as typed, with the backup extension after it; a
// name the folder cannot take is refused in an alert that says why, and the
// field shows the name the file has after either.
TEST_F(CloudBackupTest, RenameGivesTheNameAsTypedOrSaysWhyNot) {
  cloudBackup("first.gbd");
  const std::string other = "Old backup from my laptop.gbd";
  ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / other, {'P', 'K', 3, 4}));
  fs::last_write_time(cloud / "Documents" / other, fs::last_write_time(cloud / "Documents" / "first.gbd") - std::chrono::hours(1));
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  RestoreItemViewController& item = openItem(0);
  ASSERT_EQ(item.itemURL().filename(), "first.gbd");
  const std::string folder = shownPath(cloud / "Documents");
  const std::string tooLong(300, 'x');
  struct Case {
    std::string typed, file, why;  // why: the refusal's reason, empty when the file takes the name
  };
  const std::vector<Case> cases{
      {"Gig 14.12.2026 v1.2", "Gig 14.12.2026 v1.2.gbd", ""},
      {"Before the gig 12/14", "Gig 14.12.2026 v1.2.gbd", "a name cannot hold \"/\""},
      {".. my best set", ".. my best set.gbd", ""},
      {"gig/Old backup from my laptop", ".. my best set.gbd", "a name cannot hold \"/\""},
      {"Old backup from my laptop", ".. my best set.gbd", "there is already a file \"" + other + "\" in " + folder},
      {"", ".. my best set.gbd", "a backup needs a name"},
      {"   ", ".. my best set.gbd", "a backup needs a name"},
      {"..", ".. my best set.gbd", "a name cannot be dots alone"},
      {".gbd", ".. my best set.gbd", "a backup needs a name"},
      {tooLong, ".. my best set.gbd", std::string(std::strerror(ENAMETOOLONG)) + " (" + folder + ")"},
      {"Night.zip", "Night.zip.gbd", ""},
      {"Evening.gbd", "Evening.gbd", ""},
  };
  std::string current = "first.gbd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TextField& f = *item.nameField();
    ASSERT_TRUE(f.becomeFirstResponder());
    f.setText(c.typed);
    hb.pressReturn();
    if (c.why.empty()) {
      EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
    } else {
      ASSERT_TRUE(hb.alertVisible()) << "a refused name is not said";
      EXPECT_EQ(hb.alertTitle(), kBackupNotRenamedTitle);
      EXPECT_EQ(hb.alertMessage(), current + " could not be renamed \"" + c.typed + "\": " + c.why + ".");
      EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
      hb.answerAlert(0);
    }
    current = c.file;
    EXPECT_EQ(cloudFiles(), (std::vector<std::string>{c.file, other}));
    EXPECT_EQ(f.text(), c.file) << "the field and the file disagree";
    EXPECT_EQ(item.itemURL().filename().string(), c.file);
    ASSERT_TRUE(pumpUntil([&] { return item.dataIndex() >= 0; })) << "found again after the rescan";
  }
}

// Under a home of more than 120 characters, the cloud folder in its
// default place there: the refusals fit the window at the desktop's
// smallest and largest scales, their button whole and taking a click, the
// folder written from "~". Pictures go to IGB_SCREENSHOT_DIR when set.
TEST_F(CloudBackupTest, ARefusedRenameFitsTheWindowUnderALongHome) {
  const fs::path home = root / ("home-of-someone-with-a-long-name-" + std::string(100, 'h'));
  ASSERT_GE(home.string().size(), 120u);
  cloud = home / ".local" / "share" / "igroovebix" / "iCloud";
  fs::create_directories(cloud / "Documents");
  env.set("HOME", home.string());
  cloudBackup("Test_Device_2026-12-14 21.40.07.gbd");
  const std::string other = "Old backup from my laptop.gbd";
  ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / other, {'P', 'K', 3, 4}));
  fs::last_write_time(cloud / "Documents" / other,
                      fs::last_write_time(cloud / "Documents" / "Test_Device_2026-12-14 21.40.07.gbd") -
                          std::chrono::hours(1));
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  RestoreItemViewController& item = openItem(0);
  // The screen pushed in full.
  hb.advance(1.0);
  const char* dir = std::getenv("IGB_SCREENSHOT_DIR");
  for (const std::string typed : {"Old backup from my laptop", "gig/Old backup from my laptop"}) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(item.nameField()->becomeFirstResponder());
    item.nameField()->setText(typed);
    hb.pressReturn();
    ASSERT_TRUE(hb.alertVisible());
    EXPECT_THAT(hb.alertMessage(), HasSubstr(typed.find('/') == std::string::npos
                                                 ? "~/.local/share/igroovebix/iCloud/Documents."
                                                 : "a name cannot hold \"/\"."));
    AlertView* alert = AlertView::visibleAlert();
    ASSERT_NE(alert, nullptr);
    for (const double scale : {0.75, 2.0}) {
      SCOPED_TRACE(scale);
      hb.setScale(scale);
      hb.runPass();
      igbtest::expectAlertFitsWindow(*window, *alert);
      if (dir)
        hb.renderToPNG(std::string(dir) + "/backup-not-renamed-" + (typed.find('/') != std::string::npos ? "slash" : "taken") + "@" +
                       (scale == 2.0 ? "2" : "0.75") + "x.png");
    }
    hb.answerAlert(0);
    EXPECT_EQ(item.nameField()->text(), "Test_Device_2026-12-14 21.40.07.gbd");
  }
}

// A restore that first finishes an earlier one left half done, and then
// fails itself, has replaced the library on disk all the same: it is
// posted, so the main screen reloads, and until then the application's
// saves leave the library alone; the next save writes what is on disk.
TEST_F(CloudBackupTest, ARestoreThatFinishedAnEarlierOneIsPostedEvenWhenItFails) {
  const fs::path saved = cloudBackup("saved.gbd");
  const auto archived = tree(data());
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  const restore_failures::HalfWay strands = restore_failures::halfWayFailures()[1];
  ASSERT_TRUE(strands.newLibrary);
  restore_failures::arm(strands, data());
  std::string error;
  EXPECT_FALSE(BackupArchive::restore(saved, data(), Utilities::createDataPassword(), &error));
  restore_failures::disarm();
  ASSERT_TRUE(LibraryWrites::refusal());
  fs::remove(saved);
  ASSERT_NO_FATAL_FAILURE(writeBytes(cloud / "Documents" / "broken.gbd", {'P', 'K', 3, 4, 0, 0}));

  // What the main screen does on the notice.
  bool replacedWhenPosted = false;
  NotificationCenter::defaultCenter().addObserver(&replacedWhenPosted, kRestoreItemViewControllerDidRestored,
                                                  [&](const Notification&) {
                                                    replacedWhenPosted = BackupRestorer::libraryBeingReplaced();
                                                    store->load();
                                                    BackupRestorer::libraryReloaded();
                                                  });
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
  RestoreItemViewController& item = openItem(0);
  item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
  hb.answerAlert(1);
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  NotificationCenter::defaultCenter().removeObserver(&replacedWhenPosted);
  EXPECT_EQ(hb.alertTitle(), "Error");
  EXPECT_EQ(hb.alertMessage(), "Your data file can't be opened; it might be corrupt.\n\nChoose another backup, or make a new one.");
  EXPECT_EQ(restoredNotes, 1);
  EXPECT_TRUE(replacedWhenPosted) << "the application's saves were not held off until the reload";
  EXPECT_FALSE(LibraryWrites::refusal());
  EXPECT_TRUE(tree(data()) == archived) << "the earlier restore was not finished";
  ASSERT_TRUE(store->storeIndexTable());
  EXPECT_TRUE(tree(data()) == archived) << "a save put the library held before over the restored one";
  hb.answerAlert(0);
  hb.runPass();
}

TEST_F(CloudBackupTest, ARestoreWithAnotherPasswordSaysSo) {
  ASSERT_TRUE(BackupArchive::write(data(), cloud / "Documents" / "other.gbd", "not the program's password"));
  ASSERT_NO_FATAL_FAILURE(restoreFirstItem());
  EXPECT_EQ(hb.alertTitle(), "Error");
  EXPECT_EQ(hb.alertMessage(), "This backup was locked with a password other than this app's and can't be opened.\n\nChoose "
                               "another backup, or make a new one.");
  EXPECT_EQ(restoredNotes, 0);
  hb.answerAlert(0);
  hb.runPass();
}

// A restore from the cloud list that stops half way (see
// restore_failures.h) says so and why, in place of the file being corrupt;
// nothing is posted, and nothing writes the library until a start
// finishes it.
class CloudRestoreFailingHalfWay : public CloudBackupTest,
                                   public ::testing::WithParamInterface<restore_failures::HalfWay> {};

TEST_P(CloudRestoreFailingHalfWay, SaysSoAndNothingWritesTheLibraryTillAStartFinishesIt) {
  const restore_failures::HalfWay& h = GetParam();
  cloudBackup("saved.gbd");
  const auto archived = tree(data());
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  const auto before = tree(data());
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  RestoreItemViewController& item = openItem(0);
  item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
  restore_failures::arm(h, data());
  hb.answerAlert(1);
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  restore_failures::disarm();
  EXPECT_EQ(hb.alertTitle(), kRestoreNotFinishedTitle);
  EXPECT_THAT(hb.alertMessage(), HasSubstr("the restore is finished at the next start"));
  EXPECT_THAT(hb.alertMessage(), HasSubstr("not saved until a later start"));
  EXPECT_EQ(restoredNotes, 0);
  hb.answerAlert(0);
  hb.runPass();
  expectNothingWrittenTillAStartFinishes(h.newLibrary ? archived : before, h.newLibrary);
}

INSTANTIATE_TEST_SUITE_P(Failures, CloudRestoreFailingHalfWay, ::testing::ValuesIn(restore_failures::halfWayFailures()),
                         [](const ::testing::TestParamInfo<restore_failures::HalfWay>& info) {
                           return restore_failures::caseName(info.param);
                         });

}  // namespace

// ---- a disk that fails ---------------------------------------------------------------------------

namespace {

// How the disk of the library (or of the backups) fails: writes made to
// fail with ENOSPC or EROFS (atomic_file.h's fault, which the unpacking of
// a backup asks too), or a real one: a small tmpfs filled up, a read-only
// bind mount, where this machine lets the test mount them.
enum class FailingDisk { InjectedFull, InjectedReadOnly, FullTmpfs, ReadOnlyMount };

std::atomic<int> gDiskFault{0};
fs::path& faultFolder() {
  static fs::path folder;
  return folder;
}
int diskFault(const fs::path& path) {
  const std::string p = path.string(), f = faultFolder().string() + "/";
  return p.compare(0, f.size(), f) == 0 ? gDiskFault.load() : 0;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string failingDiskName(const ::testing::TestParamInfo<FailingDisk>& info) {
  switch (info.param) {
    case FailingDisk::InjectedFull: return "InjectedENOSPC";
    case FailingDisk::InjectedReadOnly: return "InjectedEROFS";
    case FailingDisk::FullTmpfs: return "FullTmpfs";
    case FailingDisk::ReadOnlyMount: return "ReadOnlyBindMount";
  }
  return "";
}

class CloudBackupOnFailingDiskTest : public CloudBackupTest, public ::testing::WithParamInterface<FailingDisk> {
 protected:
  void TearDown() override {
    while (hb.alertVisible()) hb.answerAlert(0);
    platform::setAtomicWriteFaultForTesting(nullptr);
    gDiskFault = 0;
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      EXPECT_EQ(run("umount " + igbtest::shellQuoted(*it)), 0);
    }
    CloudBackupTest::TearDown();
  }

  // `folder` on a disk of its own (for the real ones), with what it holds.
  void giveADiskOfItsOwn(const fs::path& folder) {
    folder_ = folder;
    if (GetParam() == FailingDisk::InjectedFull || GetParam() == FailingDisk::InjectedReadOnly) return;
    if (::geteuid() != 0) GTEST_SKIP() << "cannot mount here";
    const fs::path aside = root / "aside";
    fs::copy(folder, aside, fs::copy_options::recursive);
    const std::string mount = GetParam() == FailingDisk::FullTmpfs
                                  ? "mount -t tmpfs -o size=48m,mode=0700 tmpfs " + igbtest::shellQuoted(folder)
                                  : "mount --bind " + igbtest::shellQuoted(folder) + " " + igbtest::shellQuoted(folder);
    if (run(mount) != 0) GTEST_SKIP() << "cannot mount here";
    mounts_.push_back(folder);
    if (GetParam() == FailingDisk::FullTmpfs) {
      fs::copy(aside, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::remove_all(aside);
  }
  // The disk takes no more writes.
  void failDisk() {
    switch (GetParam()) {
      case FailingDisk::InjectedFull:
      case FailingDisk::InjectedReadOnly:
        faultFolder() = folder_;
        gDiskFault = GetParam() == FailingDisk::InjectedFull ? ENOSPC : EROFS;
        platform::setAtomicWriteFaultForTesting(&diskFault);
        break;
      case FailingDisk::FullTmpfs: {
        FILE* f = std::fopen(filler().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<char> chunk(64 << 10, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        ASSERT_FALSE(platform::writeFileAtomically(folder_ / "probe", std::string(5000, 'p')));
        break;
      }
      case FailingDisk::ReadOnlyMount:
        ASSERT_EQ(run("mount -o remount,bind,ro " + igbtest::shellQuoted(folder_)), 0);
        break;
    }
  }
  void healDisk() {
    switch (GetParam()) {
      case FailingDisk::InjectedFull:
      case FailingDisk::InjectedReadOnly: gDiskFault = 0; break;
      case FailingDisk::FullTmpfs: ASSERT_TRUE(fs::remove(filler())); break;
      case FailingDisk::ReadOnlyMount: ASSERT_EQ(run("mount -o remount,bind,rw " + igbtest::shellQuoted(folder_)), 0); break;
    }
  }
  std::string reason() const {
    const bool full = GetParam() == FailingDisk::InjectedFull || GetParam() == FailingDisk::FullTmpfs;
    return std::strerror(full ? ENOSPC : EROFS);
  }
  fs::path filler() const { return folder_ / "filler"; }
  // The window at 2x and 1x, as "<$env>-<kind><disk>@<scale>x.png", when
  // the environment variable `env` names where.
  void screenshot(const char* env, const std::string& kind) {
    const char* out = std::getenv(env);
    if (!out) return;
    const std::string name = std::string(out) + "-" + kind + failingDiskName({GetParam(), 0});
    hb.render()->writePNG(name + "@2x.png");
    hb.setScale(1.0);
    hb.runPass();
    hb.render()->writePNG(name + "@1x.png");
    hb.setScale(2.0);
  }
  // The tree of `dir` without the filler.
  std::map<std::string, std::vector<uint8_t>> treeOf(const fs::path& dir) const {
    auto t = tree(dir);
    t.erase("filler");
    return t;
  }
  std::vector<std::string> stagingFolders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().rfind(".restore-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  fs::path folder_;
  std::vector<fs::path> mounts_;
};

}  // namespace

// A sound backup restored onto a disk that takes no more files: the window
// says which folder did not take them and the system's reason, never that
// the backup is damaged; the library and the backup keep every byte, no
// unpacked folder is left, writes go on; once the disk takes files again
// the same backup restores whole.
TEST_P(CloudBackupOnFailingDiskTest, ARestoreSaysTheDisksTrueReasonAndKeepsTheLibraryAndTheBackup) {
  const fs::path backup = cloudBackup("Sound.gbd");
  const auto archived = tree(data());
  const auto backupBytes = platform::readFile(backup);
  ASSERT_TRUE(backupBytes);
  ASSERT_NO_FATAL_FAILURE(changeTheLibrary());
  ASSERT_NO_FATAL_FAILURE(giveADiskOfItsOwn(data()));
  if (IsSkipped()) return;
  const auto before = treeOf(data());
  ASSERT_FALSE(before == archived);
  ASSERT_NO_FATAL_FAILURE(failDisk());

  ASSERT_NO_FATAL_FAILURE(restoreFirstItem());
  EXPECT_EQ(hb.alertTitle(), "Error");
  EXPECT_EQ(hb.alertMessage(), restoreNotWrittenMessage(data(), reason()));
  EXPECT_THAT(hb.alertMessage(), HasSubstr(shownPath(data())));
  EXPECT_THAT(hb.alertMessage(), HasSubstr("(" + reason() + ")"));
  EXPECT_THAT(hb.alertMessage(), ::testing::Not(HasSubstr("corrupt")));
  const bool full = reason() == std::strerror(ENOSPC);
  EXPECT_THAT(hb.alertMessage(), HasSubstr(full ? "Free some space on that disk" : "Once that disk takes files again"));
  screenshot("IGB_RESTORE_DISK_SCREENSHOT", "");
  EXPECT_EQ(restoredNotes, 0);
  EXPECT_TRUE(treeOf(data()) == before) << "the library changed";
  EXPECT_EQ(platform::readFile(backup), backupBytes) << "the backup changed";
  EXPECT_THAT(stagingFolders(), ::testing::IsEmpty());
  EXPECT_FALSE(LibraryWrites::refusal());
  hb.answerAlert(0);
  hb.runPass();

  ASSERT_NO_FATAL_FAILURE(healDisk());
  RestoreItemViewController& item = openItem(0);
  item.didSelectRowAtIndexPath(*item.tableView(), {1, 0});
  hb.answerAlert(1);
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  EXPECT_EQ(hb.alertTitle(), "Restoration has been completed");
  EXPECT_EQ(restoredNotes, 1);
  EXPECT_TRUE(treeOf(data()) == archived) << "the backup did not restore once the disk took files";
}

// A backup made onto a disk that takes no more files (or none) says so in
// the window, leaves no file in the backups folder, and the library keeps
// every byte; once the disk takes files again the same button makes one.
TEST_P(CloudBackupOnFailingDiskTest, ABackupSaysItWasNotMadeAndLeavesNoFile) {
  ASSERT_NO_FATAL_FAILURE(giveADiskOfItsOwn(docs));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  const auto library = treeOf(data());
  ASSERT_NO_FATAL_FAILURE(failDisk());
  const auto docsBefore = treeOf(docs);
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  EXPECT_EQ(hb.alertTitle(), kBackupNotMadeTitle);
  // Which folder did not take it, the system's reason, and what the user
  // can do about that reason. A read-only mount refuses the library's lock
  // file first, in the library folder it holds; the others refuse the
  // archive in the documents folder.
  const fs::path refused = GetParam() == FailingDisk::ReadOnlyMount ? data() : docs;
  EXPECT_THAT(hb.alertMessage(),
              HasSubstr("could not be made: the disk of the folder " + shownPath(refused) + " did not take its files"));
  EXPECT_THAT(hb.alertMessage(), HasSubstr("(" + reason() + ")"));
  const bool full = reason() == std::strerror(ENOSPC);
  EXPECT_THAT(hb.alertMessage(), HasSubstr(full ? "Free some space on that disk, then make the backup again."
                                                : "Once that disk takes files again, make the backup again."));
  EXPECT_THAT(hb.alertMessage(), ::testing::Not(HasSubstr("Please try again")));
  screenshot("IGB_BACKUP_DISK_SCREENSHOT", "");
  EXPECT_THAT(cloudFiles(), ::testing::IsEmpty());
  EXPECT_TRUE(treeOf(docs) == docsBefore) << "a file was left, or one changed, in the documents folder";
  EXPECT_TRUE(treeOf(data()) == library);
  hb.answerAlert(0);

  ASSERT_NO_FATAL_FAILURE(healDisk());
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return cloudFiles().size() == 1; }));
  EXPECT_FALSE(hb.alertVisible());
}

// A backup made whose cloud folder is on a disk that takes no more files:
// the window says the backup was made, which folder did not take it and
// the system's reason; the archive stays whole in the documents folder.
TEST_P(CloudBackupOnFailingDiskTest, ABackupTheCloudFolderDoesNotTakeIsKeptAndSaysWhy) {
  if (GetParam() == FailingDisk::InjectedFull || GetParam() == FailingDisk::InjectedReadOnly)
    GTEST_SKIP() << "the move into the cloud folder is a rename or a copy, which takes no injected fault";
  const fs::path cloudDocs = cloud / "Documents";
  fs::create_directories(cloudDocs);
  ASSERT_NO_FATAL_FAILURE(giveADiskOfItsOwn(cloudDocs));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(startFolderManager());
  openList();
  ASSERT_TRUE(list->navigationItem().rightBarButtonItem()) << manager->status() << " " << manager->unavailableReason();
  ASSERT_NO_FATAL_FAILURE(failDisk());
  list->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return hb.alertVisible(); }));
  EXPECT_EQ(hb.alertTitle(), kBackupNotMovedTitle);
  EXPECT_THAT(hb.alertMessage(), HasSubstr("It is kept in " + shownPath(docs) + ","));
  if (GetParam() == FailingDisk::FullTmpfs) {
    EXPECT_THAT(hb.alertMessage(), HasSubstr("The backup was made, but the disk of the cloud folder " +
                                             shownPath(cloudDocs) + " did not take it (" + reason() + ")"));
    EXPECT_THAT(hb.alertMessage(), HasSubstr("once there is room on that disk."));
  } else {
    // A folder the program cannot write to is no cloud folder: the
    // container, looked at again for the backup, gives its own reason, with
    // the system's.
    EXPECT_THAT(hb.alertMessage(), HasSubstr("The backup was made, but it could not be moved to the cloud folder: "
                                             "Backups go to the folder " + shownPath(cloud) + ", "));
    EXPECT_THAT(hb.alertMessage(), HasSubstr("(" + reason() + ")"));
    EXPECT_THAT(hb.alertMessage(), HasSubstr("once that folder takes it."));
  }
  screenshot("IGB_BACKUP_DISK_SCREENSHOT", "cloud-");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(docs))
    if (e.path().extension() == "." + BackupFileNameCreator::dataExtension()) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << "the backup is kept in the documents folder";
  std::vector<std::string> inCloud = cloudFiles();
  std::erase(inCloud, "filler");
  EXPECT_THAT(inCloud, ::testing::IsEmpty());
  // Whole: it unpacks to a library a restore takes.
  ZipArchive zip;
  ASSERT_TRUE(zip.UnzipOpenFile(kept[0], Utilities::createDataPassword()));
  EXPECT_TRUE(zip.UnzipFileTo(root / "unpacked", true));
  zip.UnzipCloseFile();
  std::string why;
  EXPECT_TRUE(BackupArchive::containsFilesToNeed(root / "unpacked", &why)) << why;
  hb.answerAlert(0);
}

INSTANTIATE_TEST_SUITE_P(Disks, CloudBackupOnFailingDiskTest,
                         ::testing::Values(FailingDisk::InjectedFull, FailingDisk::InjectedReadOnly,
                                           FailingDisk::FullTmpfs, FailingDisk::ReadOnlyMount),
                         failingDiskName);
