#include "library/screens/backup_item_table_view_controller.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "library/screens/backup_detail_cells.h"
#include "library/screens/restore_data_screen_controller.h"
#include "library/backup/untold_restore.h"
#include "library/backup/backup_archive.h"
#include "library/library_writes.h"
#include "platform/foundation/shown_path.h"
#include "platform/cloud/metadata_query.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"

using namespace platform;

namespace {

constexpr int kRestoreTag = 1;
constexpr int kDeleteTag = 2;
constexpr int kResultTag = 3;
// The line that stands in for an empty list of backups.
constexpr double kEmptyListHeight = 44;

// Runs `work` on the main thread: at once there, else on the main queue.
void onMain(std::function<void()> work) {
  if (RunLoop::isMainThread()) work();
  else dispatchAsyncMain(std::move(work));
}

std::shared_ptr<AlertView> okAlert(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                                   int tag) {
  // Its one button is the cancel button, so that Escape closes it as Return does.
  auto alert = std::make_shared<AlertView>(title, message, delegate, std::string("OK"), std::vector<std::string>{});
  alert->setTag(tag);
  return alert;
}

std::shared_ptr<AlertView> confirm(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                                   int tag) {
  auto alert = std::make_shared<AlertView>(title, message, delegate, "Cancel", std::vector<std::string>{"OK"});
  alert->setTag(tag);
  return alert;
}

// The answer to the result of a restore whose screen had closed: how it
// went is said, and the next start has nothing left to say of it. The
// alert's tag names the restore, so one serves every such alert.
class UntoldRestoreAnswer : public AlertViewDelegate {
 public:
  static UntoldRestoreAnswer& shared() {
    static UntoldRestoreAnswer answer;
    return answer;
  }
  void clickedButtonAtIndex(AlertView& alert, int) override { setUntoldRestore(alert.tag(), std::nullopt); }
};

}  // namespace

std::string backupNotMovedMessage(const WriteFailure& failure, const std::filesystem::path& kept) {
  // The program moves what is left in the documents folder a little after
  // every start.
  const std::string later = "\n\nIt is kept in " + shownPath(kept.parent_path()) +
                            ", and a later start of the program moves it there ";
  if (failure.error != 0)
    return "The backup was made, but the disk of the cloud folder " + shownPath(failure.path) + " did not take it (" +
           failure.reason + ")." + later +
           (failedForWantOfRoom(failure) ? "once there is room on that disk." : "once that disk takes files again.");
  std::string why = failure.reason;
  while (!why.empty() && why.back() == '.') why.pop_back();
  const std::string folder = failure.path.empty() ? std::string() : " " + shownPath(failure.path);
  return "The backup was made, but it could not be moved to the cloud folder" + folder +
         (why.empty() ? std::string() : ": " + why) + "." + later + "once that folder takes it.";
}

// ---- the list ---------------------------------------------------------------------------------

BackupItemTableViewController::BackupItemTableViewController(std::shared_ptr<ICloudManager> manager)
    : TableViewController(TableView::Style::Plain),
      dataSource_(manager ? std::move(manager) : ICloudManager::sharedInstance()) {
  setTitle("Backups");
}

BackupItemTableViewController::~BackupItemTableViewController() { removeObserver(); }

std::string BackupItemTableViewController::transformedValue(uint64_t bytes) {
  static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value > 1024 && unit < 4) {
    value *= 1.0 / 1024;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4.0f %s", value, units[unit]);
  return buf;
}

std::string BackupItemTableViewController::dateText(const Date& date) {
  const time_t t = static_cast<time_t>(std::floor(date.secondsSince1970));
  struct tm local {};
  localtime_r(&t, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return buf;
}

std::string cloudUnavailableMessage(const ICloudManager* manager) {
  // "iCloud" here is a folder: the container says which one and what keeps
  // it from being used.
  std::string message = "To use this function, please enable the iCloud.";
  if (const std::string reason = manager ? manager->unavailableReason() : std::string(); !reason.empty())
    message += "\n\n" + reason;
  return message;
}

namespace {

void showCloudUnavailable(const ICloudManager* manager) {
  auto alert = std::make_shared<AlertView>(kCloudUnavailableTitle, cloudUnavailableMessage(manager), nullptr,
                                           std::string("OK"), std::vector<std::string>{});
  alert->show();
}

}  // namespace

void BackupItemTableViewController::viewDidLoad() {
  tableView()->setRowHeight(44);
  tableView()->setSectionHeaderHeight(22);
  // Looked at afresh on every opening: a folder that was read-only or
  // missing may take files now, and one that did may not.
  saidStatus_ = dataSource_ ? dataSource_->lookAgain() : 2;
  switch (saidStatus_) {
    case 1:
      navigationItem().setRightBarButtonItem(BarButtonItem::titled(
          "Create Backup", BarButtonItem::Style::Done, [this](BarButtonItem&) { backupButtonPushed(); }));
      break;
    case 2:
      showCloudUnavailable(dataSource_.get());
      break;
    default:
      // Still looking: no button now, and none later for this screen.
      break;
  }
}

std::shared_ptr<ToastView> BackupItemTableViewController::showToast(const std::string& text, View* parent) {
  const Rect b = view()->bounds();
  auto toast = std::make_shared<ToastView>(b);
  toast->setCenter(view()->center());
  toast->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  toast->startAnimating(text);
  (parent ? parent : view())->addSubview(toast);
  toast_ = toast;
  return toast;
}

void BackupItemTableViewController::stopToast() {
  if (toast_) toast_->stopAnimating();
  toast_.reset();
}

void BackupItemTableViewController::setRightButtonEnabled(bool enabled) {
  if (const BarButtonItemPtr& item = navigationItem().rightBarButtonItem()) item->setEnabled(enabled);
}

void BackupItemTableViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  if (dataSource_ && dataSource_->isSearching()) showToast("Gathering...", view()->superview());
  if (restorer_ && restorer_->restoring()) {
    setRightButtonEnabled(false);
    showToast("Restoring...", view());
  }
  if (creator_ && creator_->isCreating()) {
    setRightButtonEnabled(false);
    showToast("Creating...", view());
  }
  tableView()->reloadData();
  addObserver();
}

void BackupItemTableViewController::viewWillDisappear(bool animated) {
  removeObserver();
  TableViewController::viewWillDisappear(animated);
}

void BackupItemTableViewController::addObserver() {
  removeObserver();
  NotificationCenter& c = NotificationCenter::defaultCenter();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Each handler runs on the main thread whatever thread posts (a restore
  // reports from its own queue).
  auto on = [weak](void (BackupItemTableViewController::*handler)(), auto matches) {
    return [weak, handler, matches](const Notification& n) {
      if (!matches(n)) return;
      onMain([weak, handler] {
        if (auto self = std::static_pointer_cast<BackupItemTableViewController>(weak.lock())) ((*self).*handler)();
      });
    };
  };
  ICloudManager* manager = dataSource_.get();
  auto fromManager = [manager](const Notification& n) {
    const auto* o = n.objectAs<ICloudManager*>();
    return o && *o == manager;
  };
  c.addObserver(this, kICloudManagerDidFinishedNotification, on(&BackupItemTableViewController::dataSourceUpdated, fromManager));
  c.addObserver(this, kICloudManagerDidUpdateNotification, on(&BackupItemTableViewController::dataSourceUpdated, fromManager));
  BackupRestorer* restorer = restorer_.get();
  c.addObserver(this, kRestoreDidFinishedNotification,
                on(&BackupItemTableViewController::restoreFinished, [restorer](const Notification& n) {
                  const auto* o = n.objectAs<BackupRestorer*>();
                  return o && *o == restorer;
                }));
  BackupCreator* creator = creator_.get();
  c.addObserver(this, kBackupCreatorDidFinishedBackup,
                on(&BackupItemTableViewController::backupFinished, [creator](const Notification& n) {
                  const auto* o = n.objectAs<BackupCreator*>();
                  return o && *o == creator;
                }));
}

void BackupItemTableViewController::removeObserver() {
  NotificationCenter& c = NotificationCenter::defaultCenter();
  for (const char* name : {kICloudManagerDidFinishedNotification, kICloudManagerDidUpdateNotification,
                           kRestoreDidFinishedNotification, kBackupCreatorDidFinishedBackup})
    c.removeObserver(this, name);
}

void BackupItemTableViewController::dataSourceUpdated() {
  tableView()->reloadData();
  stopToast();
  setRightButtonEnabled(true);
  // A folder that stopped being usable while the list is open lists no
  // backups: said as an opening says it, once until it is usable again.
  const int64_t status = dataSource_ ? dataSource_->status() : 2;
  if (status == 2 && saidStatus_ == 1) showCloudUnavailable(dataSource_.get());
  if (status != 0) saidStatus_ = status;
}

void BackupItemTableViewController::restoreFinished() {
  setRightButtonEnabled(true);
  stopToast();
}

void BackupItemTableViewController::backupFinished() {
  setRightButtonEnabled(true);
  stopToast();
}

int64_t BackupItemTableViewController::numberOfRowsInSection(TableView&, int64_t section) {
  if (section == 1) return 1;
  return dataSource_ ? static_cast<int64_t>(dataSource_->count()) : 0;
}

std::optional<std::string> BackupItemTableViewController::titleForHeaderInSection(TableView&, int64_t section) {
  return std::string(section == 1 ? "Factory Presets" : "Backups on iCloud");
}

std::string BackupItemTableViewController::emptyListText() const {
  if (dataSource_ && dataSource_->count() > 0) return "";
  switch (dataSource_ ? dataSource_->status() : 2) {
    case 0: return "Looking for the cloud folder...";
    case 1: return "No backups yet. Create Backup makes one.";
    // Its backups may be there all the same: the folder cannot be looked in.
    default: return "The cloud folder cannot be used now: no backups are listed.";
  }
}

ViewPtr BackupItemTableViewController::viewForFooterInSection(TableView& tv, int64_t section) {
  const std::string text = section == 0 ? emptyListText() : std::string();
  if (text.empty()) return nullptr;
  // The table sets the footer's frame across its width; the text keeps the
  // header's inset inside it.
  const double width = tv.bounds().size.width;
  auto footer = std::make_shared<View>(Rect(0, 0, width, kEmptyListHeight));
  auto label = std::make_shared<Label>(Rect(16, 0, std::max(0.0, width - 32), kEmptyListHeight));
  label->setAutoresizingMask(Autoresizing::FlexibleWidth);
  label->setFont(Font::systemFont(13));
  label->setTextColor(itemTextColor_.value_or(Color::whiteColor()));
  label->setText(text);
  footer->addSubview(label);
  return footer;
}

double BackupItemTableViewController::heightForFooterInSection(TableView&, int64_t section) {
  return section == 0 && !emptyListText().empty() ? kEmptyListHeight : 0;
}

TableViewCellPtr BackupItemTableViewController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  const bool factory = ip.section == 1;
  const char* identifier = factory ? kFactoryPresetsCellIdentifier : kCellIdentifier;
  TableViewCellPtr cell = tv.dequeueReusableCellWithIdentifier(identifier);
  if (!cell)
    cell = std::make_shared<TableViewCell>(factory ? TableViewCell::Style::Default : TableViewCell::Style::Subtitle,
                                           identifier);
  cell->setBackgroundColor(Color::clear());
  cell->textLabel().setBackgroundColor(Color::clear());
  cell->contentView().setBackgroundColor(Color::clear());
  const Color color = itemTextColor_.value_or(Color::whiteColor());
  if (factory) {
    cell->textLabel().setText("Load Factory Presets");
    cell->textLabel().setTextColor(color);
    return cell;
  }
  const std::optional<MetadataItem> item = dataSource_->itemAt(static_cast<size_t>(ip.row));
  if (!item) return cell;
  cell->textLabel().setText(dataSource_->fileName(*item));
  cell->textLabel().setTextColor(color);
  if (Label* detail = cell->detailTextLabel()) {
    detail->setText(dateText(dataSource_->fileUpdatedData(*item)) + " : " + transformedValue(dataSource_->filesize(*item)));
    detail->setTextColor(color);
  }
  return cell;
}

void BackupItemTableViewController::didSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  if (ip.section == 1) {
    factoryPresets_.ask();
    tv.deselectRowAtIndexPath(ip, true);
    return;
  }
  auto restore = std::make_shared<RestoreItemViewController>(ip.row, dataSource_, restorer_);
  if (NavigationController* nav = navigationController()) nav->pushViewController(restore, true);
}

void BackupItemTableViewController::backupButtonPushed() {
  // The folder may have stopped taking files since the list opened, or
  // taken them again: the move below goes by its state now. A backup it
  // does not take is kept in the documents folder, and said so.
  // The backup's own alert says a folder that stopped being usable.
  if (dataSource_) saidStatus_ = dataSource_->lookAgain();
  setRightButtonEnabled(false);
  const Rect f = view()->frame();
  auto toast = std::make_shared<ToastView>(f);
  toast->setCenter(view()->center());
  toast->startAnimating("Creating...");
  view()->addSubview(toast);
  toast_ = toast;
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::shared_ptr<BackupCreator> creator = creator_;
  std::shared_ptr<ICloudManager> manager = dataSource_;
  // The rest waits for the next pass, so that the toast is drawn first.
  dispatchAsyncMain([weak, toast, creator, manager] {
    if (!creator || creator->isCreating()) return;
    // Said from the step that failed: the archive in the documents folder,
    // or its move into the cloud folder.
    WriteFailure failure;
    std::string title, message;
    if (const auto path = creator->createWithName(std::nullopt, &failure); !path) {
      title = kBackupNotMadeTitle;
      message = backupNotMadeMessage(failure, creator->lastError());
    } else if (manager && !manager->moveToContainer(*path, &failure)) {
      // Made, and kept in the documents folder: backed up all the same.
      title = kBackupNotMovedTitle;
      message = backupNotMovedMessage(failure, *path);
    }
    dispatchAsyncMain([weak, toast, title, message] {
      toast->stopAnimating();
      if (!message.empty()) showLibraryAlert(title, message);
      if (auto self = std::static_pointer_cast<BackupItemTableViewController>(weak.lock())) {
        if (self->toast_ == toast) self->toast_.reset();
        self->setRightButtonEnabled(true);
      }
    });
  });
}

// ---- one backup ---------------------------------------------------------------------------------

RestoreItemViewController::RestoreItemViewController(int64_t dataIndex, std::shared_ptr<ICloudManager> datasource,
                                                     std::shared_ptr<BackupRestorer> restorable)
    : TableViewController(TableView::Style::Grouped),
      datasource_(std::move(datasource)),
      exerciser_(std::move(restorable)) {
  if (datasource_ && dataIndex >= 0)
    if (auto i = datasource_->itemAt(static_cast<size_t>(dataIndex))) url_ = i->url;
}

RestoreItemViewController::~RestoreItemViewController() {
  if (timer_) timer_->invalidate();
  if (notificationObject_) NotificationCenter::defaultCenter().removeObserver(notificationObject_);
  if (auto a = alert_.lock()) a->setDelegate(nullptr);
  if (nameField_) nameField_->setDelegate(nullptr);
}

int64_t RestoreItemViewController::dataIndex() const {
  return datasource_ && !url_.empty() ? datasource_->indexOfURL(url_) : -1;
}

std::optional<MetadataItem> RestoreItemViewController::item() const {
  const int64_t i = dataIndex();
  if (i < 0) return std::nullopt;
  return datasource_->itemAt(static_cast<size_t>(i));
}

bool RestoreItemViewController::isAvailable() const {
  const auto i = item();
  return i && datasource_->isFileAvailable(*i);
}

void RestoreItemViewController::viewDidLoad() {
  if (!isAvailable()) {
    // The timer only refreshes; the destructor stops it.
    timer_ = RunLoop::main().scheduleTimer(1.0, true, [this](Timer&) { timerFired(); });
  }
}

void RestoreItemViewController::viewWillAppear(bool animated) {
  if (NavigationController* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  setTitle("Backup");
  TableViewController::viewWillAppear(animated);
}

void RestoreItemViewController::timerFired() {
  tableView()->reloadData();
  if (isAvailable() && timer_) {
    timer_->invalidate();
    timer_.reset();
  }
}

std::string RestoreItemViewController::footerText(int64_t section) const {
  const auto i = item();
  if (!i || section != 0 || datasource_->isFileAvailable(*i)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "Downloading... %d%%", static_cast<int>(datasource_->filePercentDownloaded(*i)));
  return buf;
}

std::optional<std::string> RestoreItemViewController::titleForHeaderInSection(TableView&, int64_t section) {
  if (section == 0) return std::string("Name");
  if (section == 1) return std::string("Commands");
  return std::nullopt;
}

ViewPtr RestoreItemViewController::viewForFooterInSection(TableView& tv, int64_t section) {
  const std::string text = footerText(section);
  if (text.empty()) return nullptr;
  auto label = std::make_shared<Label>(Rect(16, 0, std::max(0.0, tv.bounds().size.width - 32), 30));
  label->setFont(Font::systemFont(13));
  label->setTextColor(Color::darkGray());
  label->setText(text);
  return label;
}

double RestoreItemViewController::heightForFooterInSection(TableView&, int64_t section) {
  return footerText(section).empty() ? 0 : 30;
}

TableViewCellPtr RestoreItemViewController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  if (ip.section == 0) {
    const auto i = item();
    return backup_cells::nameCell(tv, nameField_, this, i ? datasource_->fileName(*i) : url_.filename().string(), 16);
  }
  return backup_cells::commandCell(tv, ip, kCellIdentifier);
}

std::optional<IndexPath> RestoreItemViewController::willSelectRowAtIndexPath(TableView&, const IndexPath& ip) {
  if (!isAvailable() || ip.section == 0) return std::nullopt;
  if (exerciser_ && exerciser_->restoring()) return std::nullopt;
  return ip;
}

void RestoreItemViewController::didSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  if (nameField_ && nameField_->isFirstResponder()) nameField_->resignFirstResponder();
  if (!isAvailable()) return;
  std::shared_ptr<AlertView> alert;
  if (ip.section == 1) {
    alert = confirm("Restore",
                    "Are you sure want to restore your backup data? This will overwrite all existing/custom data.",
                    this, kRestoreTag);
  } else if (ip.section == 2) {
    alert = confirm("Delete", "Are you sure? This will remove the selected backup data permanently.", this,
                    kDeleteTag);
  }
  if (alert) {
    alert_ = alert;
    alert->show();
  }
  tv.deselectRowAtIndexPath(ip, true);
}

void RestoreItemViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (alert.tag() == kResultTag) {
    // How the restore went is said.
    setUntoldRestore(shownRestore_, std::nullopt);
    popBack();
    return;
  }
  if (index == alert.cancelButtonIndex()) return;
  if (alert.tag() == kRestoreTag) startRestore();
  else if (alert.tag() == kDeleteTag) startDelete();
}

void RestoreItemViewController::showResult(const std::string& title, const std::string& message) {
  auto alert = okAlert(title, message, this, kResultTag);
  alert_ = alert;
  alert->show();
}

void RestoreItemViewController::popBack() {
  NavigationController* nav = navigationController();
  if (!nav) return;
  const auto& stack = nav->viewControllers();
  ViewController* target = stack.size() >= 2 ? stack[stack.size() - 2].get() : stack.front().get();
  while (nav->topViewController() != target && nav->viewControllers().size() > 1) nav->popViewControllerAnimated(true);
}

void RestoreItemViewController::startRestore() {
  auto toast = std::make_shared<ToastView>(view()->bounds());
  toast->setCenter(view()->center());
  toast->startAnimating("Restoring...");
  view()->addSubview(toast);
  toast_ = toast;
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::shared_ptr<BackupRestorer> restorer = exerciser_;
  const std::filesystem::path url = url_;
  const int untold = newUntoldRestore();
  dispatchAsyncGlobal([weak, restorer, url, toast, untold] {
    std::string error;
    BackupArchive::RestoreResult result;
    const bool ok = restorer && restorer->restoreData(url, &error, &result);
    // Until the user has answered the window's alert: a close waits for
    // this restore, but neither for the main queue nor for an answer.
    setUntoldRestore(untold, untoldRestoreNotice(url.filename().string(), ok, result, error));
    dispatchAsyncMain([weak, ok, result, toast, error, url, untold] {
      // A program that ended meanwhile says it at its next start.
      if (Application::sharedApplication().isTerminated()) return;
      toast->stopAnimating();
      auto self = std::static_pointer_cast<RestoreItemViewController>(weak.lock());
      // The library on disk changed (by this restore, or by an earlier one
      // it finished first, even when it then failed) whether or not the
      // screen is still there: the main screen reads it back.
      if (ok || result.libraryReplaced)
        NotificationCenter::defaultCenter().post(kRestoreItemViewControllerDidRestored,
                                                 std::any(static_cast<RestoreItemViewController*>(self.get())));
      std::string title, message;
      if (const auto unfinished = unfinishedRestoreMessage(error)) {
        title = kRestoreNotFinishedTitle;
        message = *unfinished;
      } else if (ok) {
        title = "Restoration has been completed";
        message = "Data has been successfully restored.";
      } else {
        title = "Error";
        message = restoreRefusalMessage(result);
      }
      // Shown, but kept until answered: a close before the answer has the
      // next start say how the restore ended, no longer that it ran.
      setUntoldRestore(untold, untoldRestoreNotice(url.filename().string(), ok, result, error, true));
      if (!self) {
        // The screen was closed meanwhile: said over whatever shows now.
        okAlert(title, message, &UntoldRestoreAnswer::shared(), untold)->show();
        return;
      }
      self->toast_.reset();
      self->shownRestore_ = untold;
      self->showResult(title, message);
    });
  });
}

void RestoreItemViewController::startDelete() {
  auto toast = std::make_shared<ToastView>(view()->bounds());
  toast->setCenter(view()->center());
  toast->startAnimating("Deleting...");
  view()->addSubview(toast);
  toast_ = toast;
  navigationItem().setHidesBackButton(true);
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto finish = [weak](bool removed) {
    auto self = std::static_pointer_cast<RestoreItemViewController>(weak.lock());
    if (!self) return;
    if (self->notificationObject_) {
      NotificationCenter::defaultCenter().removeObserver(self->notificationObject_);
      self->notificationObject_ = 0;
    }
    if (self->toast_) self->toast_->stopAnimating();
    self->toast_.reset();
    self->navigationItem().setHidesBackButton(false);
    if (removed) self->showResult("Succeeded", "Your data was removed.");
  };
  // Listening first, so the update of the removal cannot slip past.
  notificationObject_ = NotificationCenter::defaultCenter().addObserver(
      nullptr, kMetadataQueryDidUpdateNotification,
      [finish](const Notification&) { onMain([finish] { finish(true); }); });
  if (!datasource_ || !datasource_->removeFile(url_)) {
    // Nothing was removed, so no update would come: the screen stays usable.
    finish(false);
  }
}

bool RestoreItemViewController::textFieldShouldReturn(TextField& field) {
  field.resignFirstResponder();
  return false;
}

void RestoreItemViewController::textFieldDidEndEditing(TextField& field) {
  if (url_.empty()) return;
  const std::string old = url_.filename().string();
  const std::string typed = field.text();
  const std::string name = backupNameAsTyped(typed);
  if (name == old) {
    field.setText(old);
    return;
  }
  WriteFailure failure;
  std::string why = backupNameRefusal(name);
  if (why.empty()) {
    if (datasource_ && datasource_->renameFile(url_, name, &failure)) {
      url_ = url_.parent_path() / name;
      field.setText(name);
      return;
    }
    why = failure.error == EEXIST ? "there is already a file \"" + name + "\" in " + shownPath(url_.parent_path())
          : failure.error         ? failure.reason + " (" + shownPath(url_.parent_path()) + ")"
                                  : "the cloud folder did not take it";
  }
  // The field says what the file is called.
  field.setText(old);
  showLibraryAlert(kBackupNotRenamedTitle, old + " could not be renamed \"" + typed + "\": " + why + ".");
}

std::string backupNameAsTyped(const std::string& typed) {
  const std::string extension = "." + BackupFileNameCreator::dataExtension();
  return typed.ends_with(extension) ? typed : typed + extension;
}

std::string backupNameRefusal(const std::string& name) {
  const std::string extension = "." + BackupFileNameCreator::dataExtension();
  const std::string given = name.substr(0, name.size() - std::min(name.size(), extension.size()));
  if (given.find_first_not_of(" \t") == std::string::npos) return "a backup needs a name";
  if (given.find('/') != std::string::npos) return "a name cannot hold \"/\"";
  if (given.find_first_not_of('.') == std::string::npos) return "a name cannot be dots alone";
  return "";
}
