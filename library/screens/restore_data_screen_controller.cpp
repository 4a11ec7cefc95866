/*
 * Backs the two local backup screens and the messages their alerts and the next start show. The
 * list controller lazily builds a shared file lister for "gbd" files, writes new backups into the
 * documents directory from the library directory, and hands a tapped row to the detail controller
 * along with the same lister and the host. The detail controller follows its file by path rather
 * than row, so rename, restore and delete act on the right file after re-sorting. The free message
 * functions turn write failures and restore results into user text, and the restore path reloads
 * the host whenever the library on disk was replaced.
 */
#include "library/screens/restore_data_screen_controller.h"

#include <cerrno>
#include <cstring>

#include "controls/gbx_localized_message.h"
#include "library/screens/backup_detail_cells.h"
#include "library/backup/backup_archive.h"
#include "library/backup/backup_log.h"
#include "library/library_writes.h"
#include "library/utilities.h"
#include "platform/foundation/shown_path.h"
#include "platform/notify/notification_center.h"
#include "platform/ui/navigation_controller.h"

using namespace platform;

namespace {

// Tags let the detail screen's single delegate method tell which question an answer belongs to;
// any other tag is ignored there.
constexpr int kRestoreTag = 1;
constexpr int kDeleteTag = 2;

constexpr const char* kRestoreQuestion =
    "Are you sure want to restore your backup data? This will overwrite all existing/custom data.";
constexpr const char* kDeleteQuestion = "Are you sure? This will remove the selected backup data permanently.";

// Shows a "Cancel"/"OK" question whose answer goes to `delegate`; callers keep only a weak
// pointer, so they can detach themselves from it later.
std::shared_ptr<AlertView> confirm(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                                   int tag) {
  auto alert = std::make_shared<AlertView>(title, message, delegate, "Cancel", std::vector<std::string>{"OK"});
  alert->setTag(tag);
  alert->show();
  return alert;
}

// Drops only the last extension, so "My Set.gbd" shows as "My Set" and "a.b.gbd" as "a.b".
std::string stemOf(const std::string& name) { return std::filesystem::path(name).stem().string(); }

}  // namespace

void showLibraryAlert(const std::string& title, const std::string& message) {
  // Its one button is the cancel button, so that Escape closes it as Return does.
  auto alert = std::make_shared<AlertView>(title, message, nullptr, std::string("OK"), std::vector<std::string>{});
  alert->show();
}

// Gives nothing while LibraryWrites accepts writes. Otherwise `why` replaces the refusal's own
// text when it is not empty: a refusal of "X" with an empty `why` gives "The restore could not be
// finished: X" plus the consequence.
std::optional<std::string> unfinishedRestoreMessage(const std::string& why) {
  const std::optional<std::string> refusal = LibraryWrites::refusal();
  if (!refusal) return std::nullopt;
  return "The restore could not be finished: " + (why.empty() ? *refusal : why) + "\n\n" +
         kRestoreNotFinishedConsequence;
}

// The comparison is an exact string match against the system's ENOSPC text, so only a reason
// worded exactly as strerror words it gets the "free some space" advice.
std::string restoreNotWrittenMessage(const std::filesystem::path& dataDir, const std::string& reason) {
  // What the user can do about it depends on why the disk refused.
  const std::string next = reason == std::strerror(ENOSPC)
                               ? "Free some space on that disk, then restore the backup again."
                               : "Once that disk takes files again, restore the backup again.";
  return "The backup could not be restored: the disk of the library folder " + shownPath(dataDir) +
         " did not take its files (" + reason + ").\n\nThe library is as it was, and the backup is unchanged. " + next;
}

std::string backupNotMadeMessage(const WriteFailure& failure, const std::string& error) {
  // A zero error means no disk refused. The ": " is added only for a non-empty `error`, so an
  // empty one gives "The backup could not be made.\n\nThe library is unchanged."
  if (failure.error == 0)
    return "The backup could not be made" + (error.empty() ? std::string() : ": " + error) +
           ".\n\nThe library is unchanged.";
  // What the user can do about it depends on why the disk refused: a full
  // one takes it once there is room, a read-only one not by itself.
  const std::string next = failedForWantOfRoom(failure) ? "Free some space on that disk, then make the backup again."
                                                        : "Once that disk takes files again, make the backup again.";
  return "The backup could not be made: the disk of the folder " + shownPath(failure.path) + " did not take its files (" +
         failure.reason + ").\n\nThe library is unchanged. " + next;
}

std::string restoreRefusalMessage(const BackupArchive::RestoreResult& result) {
  using Refusal = BackupArchive::RestoreResult::Refusal;
  // A disk refusal is told in this program's own English with the library folder; every other
  // refusal goes through the localized texts.
  switch (result.refusal) {
    case Refusal::NotWritten: {
      const auto data = Utilities::applicationDocumentsDirectory();
      // Without a documents directory an empty path is shown as the folder.
      return restoreNotWrittenMessage(data ? *data : std::filesystem::path(), result.diskReason);
    }
    default: break;
  }
  // Why, in the program's words, and what to do about it.
  const uint32_t why = result.refusal == Refusal::WrongPassword      ? GBXLocalizedMessage::kRestoreWrongPassword
                       : result.refusal == Refusal::UnsupportedEntry ? GBXLocalizedMessage::kRestoreUnsupportedEntry
                                                                     : GBXLocalizedMessage::kRestoreDamaged;
  return GBXLocalizedMessage::getText(why) + "\n\n" + GBXLocalizedMessage::getText(GBXLocalizedMessage::kRestoreNextStep);
}

// Gives nothing for a restore that went through, and nothing when unfinishedRestoreMessage would
// speak, since the start reports that case itself.
std::optional<std::string> untoldRestoreNotice(const std::string& backupName, bool ok,
                                               const BackupArchive::RestoreResult& result, const std::string& why,
                                               bool shown) {
  // A restore that went through shows itself in the patterns: only one
  // that did not is worth stopping the next start for.
  if (ok || unfinishedRestoreMessage(why)) return std::nullopt;
  // Once its alert is up the restore is over: "under way" would have the
  // user wonder whether it ever ended.
  const std::string when = shown ? " had ended before the program was closed, and "
                                 : " was under way when the program was closed, and ";
  return "The restore of " + backupName + when + "it did not go through.\n\n" + restoreRefusalMessage(result);
}

// ---- the factory presets ------------------------------------------------------------------

FactoryPresetsLoader::~FactoryPresetsLoader() {
  // The weak pointer locks only while something else still holds the alert; detaching then keeps a
  // late answer from reaching this destroyed loader.
  if (auto a = alert_.lock()) a->setDelegate(nullptr);
}

void FactoryPresetsLoader::ask() {
  // Tag 0 is never checked: clickedButtonAtIndex answers this loader's one question only.
  alert_ = confirm("LOAD FACTORY PRESETS",
                   "Are you sure want to load the factory presets? This will overwrite all existing/custom data.", this,
                   0);
}

void FactoryPresetsLoader::clickedButtonAtIndex(AlertView& alert, int index) {
  // Cancel, or no host set, leaves the library untouched.
  if (index == alert.cancelButtonIndex() || !host_) return;
  // The host leaves a non-zero state before reloading, so the reload does not happen inside a
  // function mode.
  if (host_->currentStateIndex() != 0) host_->changeFunction(-1);
  host_->initializeAllPattern();
}

// ---- list screen ------------------------------------------------------------------------

RestoreDataScreenController::RestoreDataScreenController() : TableViewController(TableView::Style::Grouped) {}

RestoreDataScreenController::~RestoreDataScreenController() {
  // Undoes the addObserver done when the lister was made; without a lister nothing was registered.
  if (datasource_) datasource_->removeObserver(this);
}

const std::shared_ptr<FileInDocumentsManagedContext>& RestoreDataScreenController::datasource() {
  // The lister is made and observed once, on first call; later calls return the same pointer.
  if (!datasource_) {
    datasource_ = std::make_shared<FileInDocumentsManagedContext>(std::vector<std::string>{kLocalBackupExtension});
    datasource_->addObserver(this);
  }
  return datasource_;
}

bool RestoreDataScreenController::shouldBackup(const std::string& relativePath) const {
  return BackupArchive::shouldBackup(relativePath);
}

std::string RestoreDataScreenController::footerText() const {
  // Reads the member directly so that a const call never creates the lister; before first use it
  // shows "0 BACKUP(S).".
  const size_t n = datasource_ ? datasource_->count() : 0;
  return std::to_string(n) +
         " BACKUP(S).\nPlease use the File Sharing option in iTunes to move the backups to your computer. See help for "
         "details.";
}

Size RestoreDataScreenController::preferredContentSize() const {
  const size_t n = datasource_ ? datasource_->count() : 0;
  // The height grows by 43 per backup: 3 backups give 43*3 + 302 = 431.
  return {320, 43.0 * static_cast<double>(n) + 302.0};
}

void RestoreDataScreenController::viewWillAppear(bool animated) {
  if (NavigationController* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  // Makes sure the lister exists and is observed before the table first asks for rows.
  datasource();
  TableViewController::viewWillAppear(animated);
}

int64_t RestoreDataScreenController::numberOfRowsInSection(TableView&, int64_t section) {
  if (section == 1) return static_cast<int64_t>(datasource()->count());
  // Sections 0 and 2 each hold one fixed command row; any section past 2 is empty.
  return section == 0 || section == 2 ? 1 : 0;
}

TableViewCellPtr RestoreDataScreenController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  TableViewCellPtr cell = tv.dequeueReusableCellWithIdentifier(kCellIdentifier);
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, kCellIdentifier);
  Label& text = cell->textLabel();
  // A reused cell may come from a backup row with shrinking turned on, so it is reset before every
  // use.
  text.setAdjustsFontSizeToFitWidth(false);
  switch (ip.section) {
    case 0: text.setText("Create Backup"); break;
    case 1:
      // The row is a position in the lister's current order; the name is shown without its
      // extension.
      text.setText(stemOf(datasource()->fileNameAt(static_cast<size_t>(ip.row))));
      text.setAdjustsFontSizeToFitWidth(true);
      break;
    default: text.setText("Load Factory Presets"); break;
  }
  return cell;
}

std::optional<std::string> RestoreDataScreenController::titleForHeaderInSection(TableView&, int64_t section) {
  if (section == 0) return std::string("Pattern Data");
  if (section == 1) return std::string("Backups");
  return std::nullopt;
}

ViewPtr RestoreDataScreenController::viewForFooterInSection(TableView& tv, int64_t section) {
  if (section != 1) return nullptr;
  // The width is clamped at zero, so a table 20 wide gives a 0-wide label rather than a negative
  // one; its height of 100 matches heightForFooterInSection.
  auto label = std::make_shared<Label>(Rect(16, 0, std::max(0.0, tv.bounds().size.width - 32), 100));
  label->setNumberOfLines(0);
  label->setFont(Font::systemFont(13));
  label->setTextColor(Color::darkGray());
  label->setTextAlignment(TextAlignment::Center);
  label->setText(footerText());
  return label;
}

double RestoreDataScreenController::heightForFooterInSection(TableView&, int64_t section) {
  return section == 1 ? 100 : 0;
}

void RestoreDataScreenController::didSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  if (ip.section == 0) {
    backupData();
    tv.deselectRowAtIndexPath(ip, true);
  } else if (ip.section == 1) {
    // The detail screen shares this lister, so a rename or delete there reaches this list through
    // the observer calls.
    auto detail = std::make_shared<RestoredDataDetailViewController>(ip.row, datasource());
    // Passes the host on, so a restore can reload the main screen.
    detail->setParentController(parentController());
    if (NavigationController* nav = navigationController()) nav->pushViewController(detail, true);
  } else {
    initializeData();
    tv.deselectRowAtIndexPath(ip, true);
  }
}

std::optional<std::filesystem::path> RestoreDataScreenController::backupData() {
  const auto documents = Utilities::applicationiTunesDocumentsDirectory();
  const auto data = Utilities::applicationDocumentsDirectory();
  // Both directories are needed: the archive is written into the documents directory from the
  // library directory.
  if (!documents || !data) {
    showLibraryAlert(kBackupNotMadeTitle, "The backup could not be made: there is no folder for the library.\n\n"
                                          "Set HOME or IGROOVEBIX_HOME, then start the program again.");
    return std::nullopt;
  }
  // A second backup within the same second keeps the first.
  const std::filesystem::path target = BackupArchive::uniquePath(*documents, BackupFileNameCreator::createLocal());
  LibraryScreenHost* host = parentController();
  std::string error;
  WriteFailure refused;
  const bool ok = BackupArchive::write(
      *data, target, Utilities::createDataPassword(), [host] {
        if (host) host->storeData();
      },
      &error, &refused);
  // The list is refetched on success and on failure alike, so the table always matches what is in
  // the folder.
  datasource()->fetch();
  if (tableView()) tableView()->reloadData();
  if (!ok) {
    // No new row is the only other sign, and it says neither why nor what to do.
    backupLog("backup " + target.filename().string() + " failed: " + error);
    showLibraryAlert(kBackupNotMadeTitle, backupNotMadeMessage(refused, error));
    return std::nullopt;
  }
  return target;
}

// The loader's host is this screen's parent controller, set through setParentController.
void RestoreDataScreenController::initializeData() { factoryPresets_.ask(); }

void RestoreDataScreenController::fileInDocumentsFileWasUpdated(const Notification&) {
  // The table has no single-row reload; the row's text comes back with all.
  if (tableView()) tableView()->reloadData();
}

void RestoreDataScreenController::fileInDocumentsFileWasRemoved(const Notification&) {
  // A removal changes the row count, so the whole table is reloaded.
  if (tableView()) tableView()->reloadData();
}

// ---- detail screen ------------------------------------------------------------------------

RestoredDataDetailViewController::RestoredDataDetailViewController(
    int64_t dataIndex, std::shared_ptr<FileInDocumentsManagedContext> datasource)
    : TableViewController(TableView::Style::Grouped), datasource_(std::move(datasource)) {
  // The row is resolved to a path once. A negative row or missing lister leaves url_ empty, and
  // dataIndex then reports -1 for every action.
  if (datasource_ && dataIndex >= 0) url_ = datasource_->fileUrlAt(static_cast<size_t>(dataIndex));
}

RestoredDataDetailViewController::~RestoredDataDetailViewController() {
  // Detaches from a still-living alert and from the name field, so neither calls back into this
  // destroyed controller.
  if (auto a = alert_.lock()) a->setDelegate(nullptr);
  if (nameField_) nameField_->setDelegate(nullptr);
}

int64_t RestoredDataDetailViewController::dataIndex() const {
  // Looks the path up anew on each call, so the row stays correct after the list is re-sorted or
  // shrinks.
  return datasource_ && !url_.empty() ? datasource_->indexForFileURL(url_) : -1;
}

void RestoredDataDetailViewController::viewWillAppear(bool animated) {
  if (NavigationController* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  setTitle("Restored Pattern Data");
  TableViewController::viewWillAppear(animated);
}

std::optional<std::string> RestoredDataDetailViewController::titleForHeaderInSection(TableView&, int64_t section) {
  if (section == 0) return std::string("Name");
  if (section == 1) return std::string("Commands");
  return std::nullopt;
}

TableViewCellPtr RestoredDataDetailViewController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  // The name row edits the file's stem; every other section shows a command cell.
  if (ip.section == 0) return backup_cells::nameCell(tv, nameField_, this, url_.stem().string(), 21);
  return backup_cells::commandCell(tv, ip, kCellIdentifier);
}

std::optional<IndexPath> RestoredDataDetailViewController::willSelectRowAtIndexPath(TableView&, const IndexPath& ip) {
  // The name row cannot be selected, so a tap there only reaches its text field.
  if (ip.section == 0) return std::nullopt;
  return ip;
}

void RestoredDataDetailViewController::didSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  // Editing of the name ends before either question shows.
  if (nameField_ && nameField_->isFirstResponder()) nameField_->resignFirstResponder();
  if (ip.section == 1) alert_ = confirm("Restore", kRestoreQuestion, this, kRestoreTag);
  else if (ip.section == 2) alert_ = confirm("Delete", kDeleteQuestion, this, kDeleteTag);
  tv.deselectRowAtIndexPath(ip, true);
}

void RestoredDataDetailViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  // Cancel keeps the detail screen open; only an answered restore or delete returns to the list.
  if (index == alert.cancelButtonIndex()) return;
  if (alert.tag() == kDeleteTag) {
    // The row is looked up when the answer comes, and a file that has already gone is simply not
    // removed.
    const int64_t i = dataIndex();
    if (i >= 0) datasource_->removeFileAt(static_cast<size_t>(i));
  } else if (alert.tag() == kRestoreTag) {
    restoreData();
  } else {
    return;
  }
  // Runs after a restore whether it succeeded or not.
  if (NavigationController* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

bool RestoredDataDetailViewController::restoreData() {
  const auto data = Utilities::applicationDocumentsDirectory();
  // The words of the alert first, then what stood in the way.
  const std::string failed = "An error occurred while restoring the data. Please try again.";
  // The three checks come before anything is touched, each with its own alert, and each returns
  // false.
  if (!data) {
    showLibraryAlert("Error", failed + "\n\nThere is no folder for the library: set HOME or IGROOVEBIX_HOME, then "
                                       "start the program again.");
    return false;
  }
  if (dataIndex() < 0) {
    showLibraryAlert("Error", failed + "\n\n" + url_.filename().string() +
                                  " is no longer in the documents folder. Choose a backup from the list again.");
    return false;
  }
  if (BackupArchive::isBusy()) {
    showLibraryAlert("Error", failed + "\n\nAnother backup or restore of the library is running. Restore this "
                                       "backup once it has finished.");
    return false;
  }
  std::string error;
  BackupArchive::RestoreResult result;
  const bool restored = BackupArchive::restore(url_, *data, Utilities::createDataPassword(), &error, &result);
  // The library on disk is not the one in memory (this restore's, or an
  // earlier one it finished first): it is read back before anything can
  // save the old one over it.
  if (result.libraryReplaced && parent_) {
    // As in the factory reset, the host leaves a non-zero state before reloading the pattern.
    if (parent_->currentStateIndex() != 0) parent_->changeFunction(-1);
    parent_->reloadPattern();
  }
  // An unfinished restore is reported first, even when `restored` is true; a refusal comes only
  // after that check.
  if (const auto unfinished = unfinishedRestoreMessage(error))
    showLibraryAlert(kRestoreNotFinishedTitle, *unfinished);
  else if (!restored)
    showLibraryAlert("Error", restoreRefusalMessage(result));
  else
    showLibraryAlert("Restoration has been completed", "Data has been successfully restored.");
  return restored;
}

bool RestoredDataDetailViewController::textFieldShouldReturn(TextField& field) {
  field.resignFirstResponder();
  // Return only closes the keyboard; the rename is done in textFieldDidEndEditing.
  return false;
}

void RestoredDataDetailViewController::textFieldDidEndEditing(TextField& field) {
  // A file that has left the list is not renamed.
  const int64_t i = dataIndex();
  if (i < 0) return;
  // Any typed extension is dropped: "My Set.gbd" becomes "My Set", and "a.b" becomes "a".
  const std::string stem = std::filesystem::path(field.text()).stem().string();
  if (stem.empty()) {
    // No name left: the file keeps the one it has.
    field.setText(url_.stem().string());
    return;
  }
  // The extension is always put back, so the file stays in this lister's filter.
  const std::string name = stem + "." + kLocalBackupExtension;
  const std::string result = datasource_->renameFileAt(static_cast<size_t>(i), name);
  const std::filesystem::path renamed(result);
  // url_ follows the rename only when the lister's answer includes a folder; the field then shows
  // the stem of that answer.
  if (renamed.has_parent_path()) url_ = renamed;
  field.setText(renamed.filename().stem().string());
}
