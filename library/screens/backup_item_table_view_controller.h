#pragma once
// The cloud backup screens.
//
// BackupItemTableViewController is the list "Backups on iCloud" with the
// "Create Backup" button: a backup is written in the documents folder and
// moved into the container's "Documents" folder; the manager's next update
// lists it. A row opens RestoreItemViewController for that backup: its
// name (editable: the file takes the name as typed, the backup extension
// after it; a name the folder cannot take is said in a
// kBackupNotRenamedTitle alert and the old one stays), "Restore" and
// "Delete".
// Given the main screen (setParentController), the list also offers "Load
// Factory Presets" below the backups, after the confirmation of the local
// backup list (FactoryPresetsLoader). Long operations show a toast.
//
// How the main screen opens it (a popover with a hidden bar):
//   auto list = std::make_shared<BackupItemTableViewController>();
//   list->setPreferredContentSize({320, 400});
//   list->setRestorer(iGROOVEBIXBackupRestorer::sharedInstance());
//   list->setCreator(iGROOVEBIXBackupCreator::sharedInstance());
//   list->setItemTextColor(platform::Color::white(0.3, 1.0));
//   auto nav = std::make_shared<platform::NavigationController>(list);
//   nav->setNavigationBarHidden(true, false);
//   nav->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
//   ... present nav anchored on the sender's bounds.
//
// A restore runs on a global queue and reports back on the main queue;
// whenever it replaced the library on disk (on success, and also when it
// failed after finishing an earlier restore left half done)
// "RestoreItemViewControllerDidRestored" is posted (object: the restore
// screen, a RestoreItemViewController*), which the application delegate
// observes to reload the library. A restore left unfinished (the library
// not written until a start finishes it) says so and why; a refused one
// says whether the password, an entry's kind or damage was the reason. The restore screen follows its
// backup by path, so a list that re-sorts or grows meanwhile (a backup
// arriving from another device) never makes it act on another backup.
//
// Main thread, except the restore itself.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "controls/toast_view.h"
#include "library/backup/backup_creator.h"
#include "library/backup/icloud_manager.h"
#include "library/screens/restore_data_screen_controller.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

inline constexpr const char* kRestoreItemViewControllerDidRestored = "RestoreItemViewControllerDidRestored";
inline constexpr const char* kCloudUnavailableTitle = "iCloud is disabled";
// The title of the alert of a rename the folder did not take.
inline constexpr const char* kBackupNotRenamedTitle = "Not Renamed";

class BackupItemTableViewController : public platform::TableViewController {
 public:
  static constexpr const char* kCellIdentifier = "BackupItemCell";
  static constexpr const char* kFactoryPresetsCellIdentifier = "BackupItemFactoryPresetsCell";

  // The manager singleton unless one is given (tests give their own).
  explicit BackupItemTableViewController(std::shared_ptr<ICloudManager> manager = nullptr);
  ~BackupItemTableViewController() override;

  const std::shared_ptr<BackupRestorer>& restorer() const { return restorer_; }
  void setRestorer(std::shared_ptr<BackupRestorer> r) { restorer_ = std::move(r); }
  const std::shared_ptr<BackupCreator>& creator() const { return creator_; }
  void setCreator(std::shared_ptr<BackupCreator> c) { creator_ = std::move(c); }
  std::optional<platform::Color> itemTextColor() const { return itemTextColor_; }
  void setItemTextColor(std::optional<platform::Color> c) { itemTextColor_ = c; }
  const std::shared_ptr<ICloudManager>& dataSource() const { return dataSource_; }
  ToastView* toast() const { return toast_.get(); }
  int64_t uiIdiom() const { return uiIdiom_; }
  // The main screen, which loads the factory presets; without one the
  // list offers only the backups.
  LibraryScreenHost* parentController() const { return factoryPresets_.host(); }
  void setParentController(LibraryScreenHost* host) { factoryPresets_.setHost(host); }

  // "%4.0f %@" of the byte count in bytes, KB, MB, GB or TB.
  static std::string transformedValue(uint64_t bytes);
  // The date formatter's text: short date, no time ("M/d/yy").
  static std::string dateText(const platform::Date& date);

  void backupButtonPushed();
  void dataSourceUpdated();
  void restoreFinished();
  void backupFinished();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The backups; then, with a main screen, "Load Factory Presets".
  int64_t numberOfSections(platform::TableView&) override { return parentController() ? 2 : 1; }
  int64_t numberOfRowsInSection(platform::TableView&, int64_t section) override;
  platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  std::optional<std::string> titleForHeaderInSection(platform::TableView&, int64_t section) override;
  bool canEditRowAtIndexPath(platform::TableView&, const platform::IndexPath&) override { return false; }
  void didSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  // Under an empty list of backups, what stands in for them, so that its
  // header never runs into the next one.
  std::string emptyListText() const;
  platform::ViewPtr viewForFooterInSection(platform::TableView&, int64_t section) override;
  double heightForFooterInSection(platform::TableView&, int64_t section) override;

 private:
  void addObserver();
  void removeObserver();
  std::shared_ptr<ToastView> showToast(const std::string& text, platform::View* parent);
  void stopToast();
  void setRightButtonEnabled(bool enabled);

  int64_t uiIdiom_ = 0;
  std::shared_ptr<BackupRestorer> restorer_;
  std::shared_ptr<BackupCreator> creator_;
  std::optional<platform::Color> itemTextColor_;
  std::shared_ptr<ICloudManager> dataSource_;
  std::shared_ptr<ToastView> toast_;
  FactoryPresetsLoader factoryPresets_;
  // The manager's status as this screen last said it (at the opening, by a
  // backup, or by the "iCloud is disabled" alert of a folder that stopped
  // being usable while the list was open).
  int64_t saidStatus_ = 0;
};

class RestoreItemViewController : public platform::TableViewController,
                                  public platform::TextFieldDelegate,
                                  public platform::AlertViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "RestoreItemViewControllerCell";

  RestoreItemViewController(int64_t dataIndex, std::shared_ptr<ICloudManager> datasource,
                            std::shared_ptr<BackupRestorer> restorable);
  ~RestoreItemViewController() override;

  // The backup's row in the manager's list now; -1 when it has gone.
  int64_t dataIndex() const;
  const std::filesystem::path& itemURL() const { return url_; }
  platform::TextField* nameField() const { return nameField_.get(); }
  const std::shared_ptr<platform::Timer>& timer() const { return timer_; }
  ToastView* toast() const { return toast_.get(); }
  // Whether the backup is downloaded (false when it has gone).
  bool isAvailable() const;
  // The footer of section 0 ("Downloading... N%" while downloading).
  std::string footerText(int64_t section) const;

  void timerFired();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int64_t numberOfSections(platform::TableView&) override { return 3; }
  int64_t numberOfRowsInSection(platform::TableView&, int64_t) override { return 1; }
  platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  std::optional<std::string> titleForHeaderInSection(platform::TableView&, int64_t section) override;
  bool canEditRowAtIndexPath(platform::TableView&, const platform::IndexPath&) override { return false; }
  platform::ViewPtr viewForFooterInSection(platform::TableView&, int64_t section) override;
  double heightForFooterInSection(platform::TableView&, int64_t section) override;
  std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  void didSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;

  void clickedButtonAtIndex(platform::AlertView& alert, int index) override;
  bool textFieldShouldReturn(platform::TextField& field) override;
  void textFieldDidEndEditing(platform::TextField& field) override;

 private:
  void startRestore();
  void startDelete();
  void showResult(const std::string& title, const std::string& message);
  void popBack();
  std::optional<platform::MetadataItem> item() const;

  std::filesystem::path url_;
  std::shared_ptr<platform::TextField> nameField_;
  std::shared_ptr<ICloudManager> datasource_;
  std::shared_ptr<BackupRestorer> exerciser_;
  std::shared_ptr<platform::Timer> timer_;
  platform::NotificationCenter::Token notificationObject_ = 0;
  std::shared_ptr<ToastView> toast_;
  // The restore whose result alert this screen shows (untold_restore.h).
  int shownRestore_ = 0;
  std::weak_ptr<platform::AlertView> alert_;
};

// The file name a backup gets for the name typed for it: all of it, with
// the backup extension after it unless it ends in it already ("v1.2"
// stays "v1.2.gbd", not "v1.gbd").
std::string backupNameAsTyped(const std::string& typed);
// Why `name` (as backupNameAsTyped gives it) cannot be a backup's name in
// any folder (blank, holding "/", dots alone); empty when it can.
std::string backupNameRefusal(const std::string& name);

// What the "iCloud is disabled" alert says: the cloud folder cannot be
// used now, and the container's reason (which folder, why, what to do).
std::string cloudUnavailableMessage(const ICloudManager* manager);
// The message of the kBackupNotMovedTitle alert of a backup made, and kept, at `kept`
// whose move into the cloud folder failed as `failure` says (a disk's
// refusal when `failure.error` is set, else the container's reason).
std::string backupNotMovedMessage(const platform::WriteFailure& failure, const std::filesystem::path& kept);
