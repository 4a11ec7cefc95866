#include "library/backup/backup_creator.h"

#include "library/backup/backup_archive.h"
#include "library/backup/backup_log.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/notify/notification_center.h"

namespace fs = std::filesystem;

namespace {

class StandardBackgroundTasks final : public BackgroundTaskHost {
 public:
  Identifier beginBackgroundTask(std::function<void()>) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Identifier id = next_++;
    open_.push_back(id);
    return id;
  }
  void endBackgroundTask(Identifier task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(open_, task);
  }
  size_t openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
  }

 private:
  mutable std::mutex mutex_;
  Identifier next_ = 1;
  std::vector<Identifier> open_;
};

StandardBackgroundTasks& standardTasks() {
  static StandardBackgroundTasks tasks;
  return tasks;
}

// The data directory computed without the (main-thread only) path caches,
// so a restore on a global queue can ask for it.
std::optional<fs::path> dataDirectory() {
  auto docs = Utilities::applicationiTunesDocumentsDirectory();
  if (!docs) return std::nullopt;
  return *docs / ".igroovebix.d";
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

BackgroundTaskHost& BackgroundTaskHost::standard() { return standardTasks(); }
size_t BackgroundTaskHost::openStandardTasks() { return standardTasks().openCount(); }

// ---------------------------------------------------------------------------

BackupCreator::BackupCreator() = default;
BackupCreator::~BackupCreator() = default;

std::string BackupCreator::lastError() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

void BackupCreator::setLastError(std::string error) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastError_ = std::move(error);
}

void BackupCreator::setDiskFailure(platform::WriteFailure failure) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  diskFailure_ = std::move(failure);
}

std::optional<fs::path> BackupCreator::createWithName(std::optional<std::string> name,
                                                      platform::WriteFailure* diskFailure) {
  if (creating_.exchange(true)) return std::nullopt;
  const std::string fileName = name ? *name : BackupFileNameCreator::create();
  const auto docs = Utilities::applicationiTunesDocumentsDirectory();
  if (!isPlainFileName(fileName) || !docs) {
    setLastError(!docs ? "no documents folder" : "\"" + fileName + "\" is not a plain file name");
    creating_.store(false);
    return std::nullopt;
  }
  std::error_code ec;
  if (!platform::createPrivateDirectories(*docs, &ec) && ec) {
    // The folder itself could not be made: its reason, not a later one.
    setLastError("cannot create " + docs->string() + ": " + ec.message());
    if (diskFailure) *diskFailure = platform::WriteFailure{*docs, ec.message(), "cannot create the folder", ec.value()};
    creating_.store(false);
    return std::nullopt;
  }
  const fs::path target = BackupArchive::uniquePath(*docs, fileName);
  setLastError({});
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    diskFailure_.reset();
  }
  preprocess();
  const bool ok = backupProcess(target);
  postprocess();
  if (!ok) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (diskFailure && diskFailure_) *diskFailure = *diskFailure_;
    return std::nullopt;
  }
  return target;
}

void BackupCreator::preprocess() {
  BackgroundTaskHost* host = host_ ? host_ : &BackgroundTaskHost::standard();
  // Out of time: the task ends now and postprocess finds none left to end.
  const BackgroundTaskHost::Identifier id = host->beginBackgroundTask([this, host] {
    const BackgroundTaskHost::Identifier task = bgTask_.exchange(BackgroundTaskHost::kInvalid);
    if (task != BackgroundTaskHost::kInvalid) host->endBackgroundTask(task);
  });
  bgTask_.store(id);
  creating_.store(true);
}

void BackupCreator::postprocess() {
  creating_.store(false);
  platform::NotificationCenter::defaultCenter().post(kBackupCreatorDidFinishedBackup, this);
  BackgroundTaskHost& host = host_ ? *host_ : BackgroundTaskHost::standard();
  const BackgroundTaskHost::Identifier id = bgTask_.exchange(BackgroundTaskHost::kInvalid);
  if (id != BackgroundTaskHost::kInvalid) host.endBackgroundTask(id);
}

// ---------------------------------------------------------------------------

BackupRestorer::BackupRestorer() = default;
BackupRestorer::~BackupRestorer() = default;

bool BackupRestorer::restoreData(const fs::path& url, std::string* error, BackupArchive::RestoreResult* result) {
  using Refusal = BackupArchive::RestoreResult::Refusal;
  if (working_.exchange(true)) {
    if (error) *error = "busy: a restore is running";
    if (result) *result = BackupArchive::RestoreResult{false, Refusal::Other, {}};
    return false;
  }
  running_.fetch_add(1);
  preprocess();
  result_ = BackupArchive::RestoreResult{false, Refusal::Other, {}};
  std::string why;
  const bool ok = restoreProcess(url, &why);
  BackupArchive::RestoreResult told = result_;
  if (ok) told = BackupArchive::RestoreResult{true, Refusal::None, {}};
  // A restore that replaced the library on disk (its own, or an earlier
  // one it finished first, even when it then failed) leaves the memory
  // stale until the interface reads it back; one that did not leaves the
  // library as it was, or half swapped with writes refused.
  if (told.libraryReplaced) awaitingReload_.store(true);
  running_.fetch_sub(1);
  postprocess();
  // A restore that went through may still say what it left behind.
  if (error) *error = why;
  if (result) *result = told;
  return ok;
}

void BackupRestorer::preprocess() {
  BackgroundTaskHost* host = host_ ? host_ : &BackgroundTaskHost::standard();
  // Out of time: the task ends now and postprocess finds none left to end.
  const BackgroundTaskHost::Identifier id = host->beginBackgroundTask([this, host] {
    const BackgroundTaskHost::Identifier task = bgTask_.exchange(BackgroundTaskHost::kInvalid);
    if (task != BackgroundTaskHost::kInvalid) host->endBackgroundTask(task);
  });
  bgTask_.store(id);
  working_.store(true);
}

void BackupRestorer::postprocess() {
  working_.store(false);
  platform::NotificationCenter::defaultCenter().post(kRestoreDidFinishedNotification, this);
  BackgroundTaskHost& host = host_ ? *host_ : BackgroundTaskHost::standard();
  const BackgroundTaskHost::Identifier id = bgTask_.exchange(BackgroundTaskHost::kInvalid);
  if (id != BackgroundTaskHost::kInvalid) host.endBackgroundTask(id);
}

// ---------------------------------------------------------------------------
// The product's singletons

namespace {

std::mutex gSingletonMutex;
std::shared_ptr<iGROOVEBIXBackupCreator> gCreator;
std::shared_ptr<iGROOVEBIXBackupRestorer> gRestorer;

// Registers `cleanup` for the application's end while the singleton at
// `owner` lives (a cleanup ends the observation; one made again observes
// again), so that no observation outlives its singleton.
void observeTermination(const void* owner, void (*cleanup)()) {
  platform::NotificationCenter::defaultCenter().addObserver(
      owner, kApplicationWillTerminateNotification, [cleanup](const platform::Notification&) { cleanup(); });
}

}  // namespace

std::shared_ptr<iGROOVEBIXBackupCreator> iGROOVEBIXBackupCreator::sharedInstance() {
  std::lock_guard<std::mutex> lock(gSingletonMutex);
  if (!gCreator) {
    gCreator = std::make_shared<iGROOVEBIXBackupCreator>();
    observeTermination(&gCreator, &iGROOVEBIXBackupCreator::cleanup);
  }
  return gCreator;
}

void iGROOVEBIXBackupCreator::cleanup() {
  std::shared_ptr<iGROOVEBIXBackupCreator> dropped;
  std::lock_guard<std::mutex> lock(gSingletonMutex);
  dropped.swap(gCreator);
  platform::NotificationCenter::defaultCenter().removeObserver(&gCreator);
}

bool iGROOVEBIXBackupCreator::shouldBackup(const std::string& relativePath) const {
  return BackupArchive::shouldBackup(relativePath);
}

bool iGROOVEBIXBackupCreator::backupProcess(const fs::path& target) {
  const auto data = dataDirectory();
  if (!data) {
    setLastError("no data directory");
    return false;
  }
  std::string error;
  platform::WriteFailure refused;
  std::optional<platform::WriteFailure> notStored;
  const auto store = [&] {
    platform::WriteFailure failure;
    if (storeData_ && !storeData_(&failure) && failure.error != 0) notStored = std::move(failure);
  };
  if (!BackupArchive::write(*data, target, Utilities::createDataPassword(), store, &error, &refused)) {
    backupLog("backup " + target.filename().string() + " failed: " + error);
    setLastError(error);
    if (refused.error == 0 && notStored && error.rfind(BackupArchive::kLibraryLacksPrefix, 0) == 0) {
      // The save before the listing was refused by its disk, and the
      // archive missed a file it would have written: the missing file
      // followed from that. Any other failure has its own reason.
      backupLog("the library could not be saved before it: " + notStored->detail);
      refused = std::move(*notStored);
      if (!refused.path.empty()) refused.path = refused.path.parent_path();
    }
    if (refused.error != 0) setDiskFailure(std::move(refused));
    return false;
  }
  return true;
}

std::shared_ptr<iGROOVEBIXBackupRestorer> iGROOVEBIXBackupRestorer::sharedInstance() {
  std::lock_guard<std::mutex> lock(gSingletonMutex);
  if (!gRestorer) {
    gRestorer = std::make_shared<iGROOVEBIXBackupRestorer>();
    observeTermination(&gRestorer, &iGROOVEBIXBackupRestorer::cleanup);
  }
  return gRestorer;
}

void iGROOVEBIXBackupRestorer::cleanup() {
  std::shared_ptr<iGROOVEBIXBackupRestorer> dropped;
  std::lock_guard<std::mutex> lock(gSingletonMutex);
  dropped.swap(gRestorer);
  platform::NotificationCenter::defaultCenter().removeObserver(&gRestorer);
}

const std::vector<std::string>& iGROOVEBIXBackupRestorer::requiredFilesToRestore() const {
  return BackupArchive::requiredFilesToRestore();
}

bool iGROOVEBIXBackupRestorer::containsFilesToNeed(const fs::path& folder, std::string* error) const {
  return BackupArchive::containsFilesToNeed(folder, error);
}

bool iGROOVEBIXBackupRestorer::restoreProcess(const fs::path& url, std::string* error) {
  const auto data = dataDirectory();
  if (!data) {
    if (error) *error = "no data directory";
    return false;
  }
  // The restore itself refuses or allows library writes (see LibraryWrites).
  BackupArchive::RestoreResult result;
  const bool ok = BackupArchive::restore(url, *data, Utilities::createDataPassword(), error, &result);
  setRestoreResult(result);
  return ok;
}
