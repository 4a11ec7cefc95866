#pragma once
// The local backup screens: backups kept in the documents folder, which the
// user copies to and from a computer.
//
// RestoreDataScreenController lists them under "Backups", creates one
// ("Create Backup": the application's state is saved first, then the
// library is archived as "iGROOVEBIX_<date>_DATA.gbd") and reloads the
// factory presets ("Load Factory Presets", after a confirmation; backups
// are not touched). A row opens RestoredDataDetailViewController for that
// file: rename it, restore the library from it or delete it.
//
// How the main screen opens it (a popover suits its preferred size):
//   auto screen = std::make_shared<RestoreDataScreenController>();
//   screen->setParentController(host);   // the LibraryScreenHost
//   auto nav = std::make_shared<platform::NavigationController>(screen);
//   nav->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
//   ... present nav anchored on the button.
//
// A restore replaces the library only once the whole archive has been
// unpacked and checked (the three library items, nothing else); a failure
// leaves the library as it was, or, when the restore cannot be finished,
// says so and that changes are not saved until a start finishes it; a
// refused archive says why (password, an entry's kind, damage). After a
// restore or a factory reset the main screen leaves its function mode and
// reloads, also after a failed restore that first finished an earlier one
// (the library on disk changed all the same).
//
// Everything runs on the main thread; a long backup or restore blocks the
// interface until it ends.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/backup/backup_archive.h"
#include "library/backup/file_in_documents.h"
#include "library/screens/library_screen_host.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

inline constexpr const char* kLocalBackupExtension = "gbd";
// The title of the alert of a backup that was not made.
inline constexpr const char* kBackupNotMadeTitle = "Not Backed Up";
// The title of the alert of a backup that was made but not moved into the
// cloud folder: it is kept in the documents folder.
inline constexpr const char* kBackupNotMovedTitle = "Backup Not Moved";

// "Load Factory Presets", as the backup lists offer it: asks with the alert
// "LOAD FACTORY PRESETS" ("Cancel", "OK"); "OK" has the host leave a
// function mode and reload the factory library (backups are not touched).
class FactoryPresetsLoader : public platform::AlertViewDelegate {
 public:
  FactoryPresetsLoader() = default;
  ~FactoryPresetsLoader() override;
  FactoryPresetsLoader(const FactoryPresetsLoader&) = delete;
  FactoryPresetsLoader& operator=(const FactoryPresetsLoader&) = delete;

  LibraryScreenHost* host() const { return host_; }
  void setHost(LibraryScreenHost* host) { host_ = host; }
  // Shows the question; the answer reaches the host while this lives.
  void ask();

  void clickedButtonAtIndex(platform::AlertView& alert, int index) override;

 private:
  LibraryScreenHost* host_ = nullptr;
  std::weak_ptr<platform::AlertView> alert_;
};

class RestoreDataScreenController : public platform::TableViewController,
                                    public FileInDocumentsObserver {
 public:
  static constexpr const char* kCellIdentifier = "RestoreDataScreenControllerCell";

  RestoreDataScreenController();
  ~RestoreDataScreenController() override;

  // Made on first use with the extension "gbd"; the screen observes it.
  const std::shared_ptr<FileInDocumentsManagedContext>& datasource();
  LibraryScreenHost* parentController() const { return factoryPresets_.host(); }
  void setParentController(LibraryScreenHost* host) { factoryPresets_.setHost(host); }

  // Writes a new backup of the library; the path, or nothing when it failed
  // (said in a kBackupNotMadeTitle alert).
  std::optional<std::filesystem::path> backupData();
  // Asks, then reloads the factory presets.
  void initializeData();
  bool shouldBackup(const std::string& relativePath) const;
  std::string footerText() const;

  platform::Size preferredContentSize() const override;
  unsigned supportedInterfaceOrientations() const override { return 30; }
  void viewWillAppear(bool animated) override;

  int64_t numberOfSections(platform::TableView&) override { return 3; }
  int64_t numberOfRowsInSection(platform::TableView&, int64_t section) override;
  platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  std::optional<std::string> titleForHeaderInSection(platform::TableView&, int64_t section) override;
  bool canEditRowAtIndexPath(platform::TableView&, const platform::IndexPath&) override { return false; }
  platform::ViewPtr viewForFooterInSection(platform::TableView&, int64_t section) override;
  double heightForFooterInSection(platform::TableView&, int64_t section) override;
  void didSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;

  void fileInDocumentsFileWasUpdated(const platform::Notification& notification) override;
  void fileInDocumentsFileWasRemoved(const platform::Notification& notification) override;

 private:
  std::shared_ptr<FileInDocumentsManagedContext> datasource_;
  // Holds the main screen (parentController).
  FactoryPresetsLoader factoryPresets_;
};

class RestoredDataDetailViewController : public platform::TableViewController,
                                         public platform::TextFieldDelegate,
                                         public platform::AlertViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "RestoredDataDetailViewControllerCell";

  RestoredDataDetailViewController(int64_t dataIndex, std::shared_ptr<FileInDocumentsManagedContext> datasource);
  ~RestoredDataDetailViewController() override;

  // The row of the file in the lister now (it is followed by its path, so
  // a re-sorted list does not make the screen act on another file); -1
  // when it has gone.
  int64_t dataIndex() const;
  const std::filesystem::path& fileURL() const { return url_; }
  LibraryScreenHost* parentController() const { return parent_; }
  void setParentController(LibraryScreenHost* host) { parent_ = host; }
  platform::TextField* nameField() const { return nameField_.get(); }

  // The archive replaces the library; false (with its alert) when it did not.
  bool restoreData();

  platform::Size preferredContentSize() const override { return {320, 302}; }
  unsigned supportedInterfaceOrientations() const override { return 30; }
  void viewWillAppear(bool animated) override;

  int64_t numberOfSections(platform::TableView&) override { return 3; }
  int64_t numberOfRowsInSection(platform::TableView&, int64_t) override { return 1; }
  platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  std::optional<std::string> titleForHeaderInSection(platform::TableView&, int64_t section) override;
  bool canEditRowAtIndexPath(platform::TableView&, const platform::IndexPath&) override { return false; }
  std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;
  void didSelectRowAtIndexPath(platform::TableView&, const platform::IndexPath& ip) override;

  void clickedButtonAtIndex(platform::AlertView& alert, int index) override;

  bool textFieldShouldReturn(platform::TextField& field) override;
  void textFieldDidEndEditing(platform::TextField& field) override;

 private:
  std::shared_ptr<FileInDocumentsManagedContext> datasource_;
  std::filesystem::path url_;
  LibraryScreenHost* parent_ = nullptr;
  std::shared_ptr<platform::TextField> nameField_;
  std::weak_ptr<platform::AlertView> alert_;
};

// A one-button "OK" alert with no delegate.
void showLibraryAlert(const std::string& title, const std::string& message);

// The message of the kBackupNotMadeTitle alert of a backup that was not made: when a
// disk did not take its files (`failure.error` set), which folder and the
// system's reason; else `error`, what else stopped it.
std::string backupNotMadeMessage(const platform::WriteFailure& failure, const std::string& error);

// After a restore from either backup screen, which ended with `why` (its
// error): while library writes are refused (the restore, or one pending
// before it, is left unfinished), the message of the alert titled
// kRestoreNotFinishedTitle that says why and what it means; else nothing.
std::optional<std::string> unfinishedRestoreMessage(const std::string& why);

// The message of the "Error" alert of a restore from either backup screen
// that was refused as `result` says, in the user's language: a password
// other than the program's, an entry the program cannot read (AES), a disk
// that did not take the unpacked library (where, and the system's reason:
// never the archive's fault), or else a damaged file.
std::string restoreRefusalMessage(const BackupArchive::RestoreResult& result);
// What the next start says of a restore of `backupName` that ended as
// `ok`, `result` and `why` (its error) while the program closed, with no
// window left to say it, or (`shown`) whose alert showed but was not
// answered before the close; nothing for one that went through (the
// patterns show it), or when that start says it anyway (a restore left
// unfinished, which its recovery settles and reports).
std::optional<std::string> untoldRestoreNotice(const std::string& backupName, bool ok,
                                               const BackupArchive::RestoreResult& result, const std::string& why,
                                               bool shown = false);
// The disk of the library folder `dataDir` did not take a restore's files,
// for `reason` (the system's words).
std::string restoreNotWrittenMessage(const std::filesystem::path& dataDir, const std::string& reason);
