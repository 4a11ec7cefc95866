/*
 * Finds the cloud container on a global queue, keeps a list of the backups in it, and moves,
 * renames and deletes them. The look-up stores the container's URL and reason under urlMutex_,
 * then hops to the main thread, where containerKnown starts a metadata query for the backup
 * extension. Each notification from that query runs refresh, which re-sorts results_ and posts one
 * coalesced manager notification. File operations go through the container and then schedule a
 * query update, so the list catches up on the next pass. Whatever runs lookUp must already own the
 * manager through a shared_ptr, because the look-up reaches it by weak_from_this.
 */
#include "library/backup/icloud_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "library/backup/backup_archive.h"
#include "library/backup/backup_creator.h"
#include "library/backup/backup_log.h"
#include "library/utilities.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"

namespace fs = std::filesystem;

namespace {

// Guards gManager; sharedInstance and cleanup both take it.
std::mutex gManagerMutex;
std::shared_ptr<ICloudManager> gManager;

// Refuses anything that could leave the folder or cut a path short: "a/b", "..", "" and a name
// holding NUL are all false.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::shared_ptr<ICloudManager> ICloudManager::sharedInstance() {
  std::lock_guard<std::mutex> lock(gManagerMutex);
  if (!gManager) {
    // create runs the look-up at once. The observer is keyed by the address of gManager, not the
    // manager, so cleanup can remove it without holding a manager.
    gManager = create(std::make_shared<platform::DirectoryCloudContainer>());
    // Observed while the manager lives: one made again after a cleanup
    // observes again, and none is left observing without a manager.
    platform::NotificationCenter::defaultCenter().addObserver(
        &gManager, kApplicationWillTerminateNotification, [](const platform::Notification&) { cleanup(); });
  }
  return gManager;
}

void ICloudManager::cleanup() {
  // Declared before the lock, so it is destroyed after the lock is released: the manager's
  // destructor, which talks to the notification center, runs outside gManagerMutex.
  std::shared_ptr<ICloudManager> dropped;
  std::lock_guard<std::mutex> lock(gManagerMutex);
  dropped.swap(gManager);
  platform::NotificationCenter::defaultCenter().removeObserver(&gManager);
}

std::shared_ptr<ICloudManager> ICloudManager::create(std::shared_ptr<platform::CloudContainer> container) {
  // Uses new because the constructor is private; lookUp must follow, once the shared_ptr owns the
  // object, or weak_from_this would be empty.
  std::shared_ptr<ICloudManager> manager(new ICloudManager(std::move(container)));
  manager->lookUp();
  return manager;
}

ICloudManager::ICloudManager(std::shared_ptr<platform::CloudContainer> container)
    : container_(std::move(container)) {}

ICloudManager::~ICloudManager() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Drops any still-queued posts of both names, so no observer receives this manager's pointer
  // after it is gone.
  platform::NotificationQueue::defaultQueue().dequeue(kICloudManagerDidFinishedNotification);
  platform::NotificationQueue::defaultQueue().dequeue(kICloudManagerDidUpdateNotification);
}

void ICloudManager::lookUp() {
  gettingURL_.store(true);
  std::weak_ptr<ICloudManager> weak = weak_from_this();
  // The container is held strongly and the manager only weakly: the background call can finish
  // after the manager is dropped without keeping it alive.
  std::shared_ptr<platform::CloudContainer> container = container_;
  platform::dispatchAsyncGlobal([weak, container] {
    auto url = container->URLForUbiquityContainer();
    std::string reason = url ? std::string() : container->unavailableReason();
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->urlMutex_);
      // Written under urlMutex_ from the background thread; status still reports 0 until
      // containerKnown clears gettingURL_ on the main thread.
      self->ubiquitousURL_ = url;
      self->unavailableReason_ = std::move(reason);
    }
    platform::dispatchAsyncMain([weak] {
      if (auto self = weak.lock()) self->containerKnown();
    });
  });
}

void ICloudManager::containerKnown() {
  gettingURL_.store(false);
  lookedUp_.store(true);
  // With no URL no query is made, so no notification is ever posted.
  if (!ubiquitousURL()) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  query_ = std::make_unique<platform::MetadataQuery>(container_, "." + BackupFileNameCreator::dataExtension());
  const platform::MetadataQuery* query = query_.get();
  // Filters out notifications from any other query by comparing the sender with this query's
  // pointer.
  auto mine = [query](const platform::Notification& n) {
    const auto* sender = n.objectAs<platform::MetadataQuery*>();
    return sender && *sender == query;
  };
  center.addObserver(this, platform::kMetadataQueryDidUpdateNotification,
                     [this, mine](const platform::Notification& n) {
                       if (mine(n)) queryDidReceiveNotification(n);
                     });
  center.addObserver(this, platform::kMetadataQueryDidStartGatheringNotification,
                     [this, mine](const platform::Notification& n) {
                       if (mine(n)) queryDidStartedNotification(n);
                     });
  center.addObserver(this, platform::kMetadataQueryDidFinishGatheringNotification,
                     [this, mine](const platform::Notification& n) {
                       if (mine(n)) queryDidFinishedNotification(n);
                     });
  query_->startQuery();
}

int64_t ICloudManager::lookAgain() {
  // During the first look-up this returns 0 and writes nothing, so the background result cannot be
  // overwritten.
  if (gettingURL_.load()) return 0;
  auto url = container_->URLForUbiquityContainer();
  std::string reason = url ? std::string() : container_->unavailableReason();
  {
    std::lock_guard<std::mutex> lock(urlMutex_);
    ubiquitousURL_ = url;
    unavailableReason_ = std::move(reason);
  }
  // Only the first usable look starts the query; later looks just update the URL and the reason.
  if (url && !query_) containerKnown();
  return status();
}

int64_t ICloudManager::status() const {
  if (gettingURL_.load()) return 0;
  // 1 with a URL, 2 without one; for example, a read-only folder whose container gives no URL
  // reports 2.
  return ubiquitousURL() ? 1 : 2;
}

bool ICloudManager::isSearching() const { return query_ && query_->isGathering(); }

std::optional<platform::MetadataItem> ICloudManager::itemAt(size_t index) const {
  if (index >= results_.size()) return std::nullopt;
  // Returns a copy, so the item stays valid after results_ is re-sorted.
  return results_[index];
}

int64_t ICloudManager::indexOfURL(const fs::path& url) const {
  // Linear search by exact path equality.
  for (size_t i = 0; i < results_.size(); ++i)
    if (results_[i].url == url) return static_cast<int64_t>(i);
  return -1;
}

bool ICloudManager::isFileAvailable(const platform::MetadataItem& item) const {
  // Downloading and downloaded items both count as available.
  return item.downloadingStatus != platform::UbiquitousItemDownloadingStatus::NotDownloaded;
}

std::string ICloudManager::unavailableReason() const {
  // The look-up's thread may have its answer before the main thread hears
  // of it; until then, as status() says, nothing is known.
  if (gettingURL_.load()) return {};
  std::lock_guard<std::mutex> lock(urlMutex_);
  return unavailableReason_;
}

std::optional<fs::path> ICloudManager::ubiquitousURL() const {
  // Locked because the look-up thread writes this field.
  std::lock_guard<std::mutex> lock(urlMutex_);
  return ubiquitousURL_;
}

void ICloudManager::queryDidStartedNotification(const platform::Notification&) {}

void ICloudManager::queryDidFinishedNotification(const platform::Notification&) {
  refresh(kICloudManagerDidFinishedNotification);
}

void ICloudManager::queryDidReceiveNotification(const platform::Notification&) {
  refresh(kICloudManagerDidUpdateNotification);
}

void ICloudManager::refresh(const char* notificationName) {
  if (!query_) return;
  // The scan looked at the folder too: one that stopped being usable (a
  // read-only disk, a share gone) lists no backups, which says nothing of
  // the backups in it; the status then says its state, with the reason,
  // and says so again once it is usable again.
  if (const bool usable = container_->unavailableReason().empty(); usable != (status() == 1)) lookAgain();
  std::vector<platform::MetadataItem> items = query_->results();
  // Newest first; the query itself delivers them oldest first.
  std::stable_sort(items.begin(), items.end(), [](const platform::MetadataItem& a, const platform::MetadataItem& b) {
    // A stable sort keeps the query's order among backups that share a date.
    return b.contentChangeDate.secondsSince1970 < a.contentChangeDate.secondsSince1970;
  });
  results_ = std::move(items);
  for (const platform::MetadataItem& item : results_) {
    // Skips items that are already downloading, so a refresh does not ask for the same download
    // twice.
    if (item.downloadingStatus == platform::UbiquitousItemDownloadingStatus::NotDownloaded && !item.isDownloading)
      container_->startDownloadingUbiquitousItem(item.url);
  }
  auto& queue = platform::NotificationQueue::defaultQueue();
  // Removing the pending post before enqueuing makes several refreshes in one pass of the run loop
  // reach observers as one post.
  queue.dequeue(notificationName);
  queue.enqueue(platform::Notification{notificationName, this, {}}, platform::PostingStyle::ASAP);
}

void ICloudManager::scheduleQueryUpdate() {
  std::weak_ptr<ICloudManager> weak = weak_from_this();
  platform::dispatchAsyncMain([weak] {
    // Does nothing if the manager was dropped or never got a query.
    if (auto self = weak.lock(); self && self->query_) self->query_->update();
  });
}

bool ICloudManager::removeFile(const fs::path& url) {
  std::string error;
  if (!container_->removeItem(url, &error)) {
    backupLog("cannot remove the cloud backup: " + error);
    return false;
  }
  scheduleQueryUpdate();
  return true;
}

bool ICloudManager::renameFile(const fs::path& url, const std::string& newName, platform::WriteFailure* failure) {
  const fs::path to = url.parent_path() / newName;
  if (!isPlainFileName(newName)) {
    if (failure) *failure = platform::WriteFailure{to, "not a plain file name", "\"" + newName + "\" is not a plain file name", 0};
    return false;
  }
  std::string error;
  // Reset so that an errno left over from an earlier call is not read as this move's.
  errno = 0;
  if (!container_->moveItem(url, to, &error)) {
    const int err = errno;
    // When moveItem sets no errno, the container's own text serves as the reason and the error
    // number stays 0.
    if (failure) *failure = platform::WriteFailure{to, err ? std::strerror(err) : error, error, err};
    backupLog("cannot rename the cloud backup: " + error);
    return false;
  }
  scheduleQueryUpdate();
  return true;
}

bool ICloudManager::removeFileAt(size_t index) {
  // The index is checked against the list as it is now; outside it the call returns false and logs
  // nothing.
  if (index >= results_.size()) return false;
  return removeFile(results_[index].url);
}

bool ICloudManager::renameFileAt(size_t index, const std::string& newName) {
  if (index >= results_.size()) return false;
  return renameFile(results_[index].url, newName);
}

bool ICloudManager::moveToContainer(const fs::path& localFile, platform::WriteFailure* failure) {
  const auto root = ubiquitousURL();
  if (!root) {
    // The container's own words name its folder and what keeps it unused.
    if (failure) {
      // The failure has no path, because without a root there is no folder to name.
      const std::string why = unavailableReason();
      *failure = platform::WriteFailure{{}, why, why.empty() ? "the cloud folder is not available" : why, 0};
    }
    return false;
  }
  std::string error;
  // Names come from the clock: a backup made in the same second as one
  // already moved (or one another machine put there) goes in beside it.
  const fs::path target = BackupArchive::uniquePath(*root / "Documents", localFile.filename().string());
  // Reset for the same reason as in renameFile.
  errno = 0;
  if (!container_->setUbiquitous(localFile, target, &error)) {
    const int err = errno;
    backupLog("cannot move " + localFile.filename().string() + " to the cloud: " + error);
    // A container says the system's reason last ("...: <strerror>"); only
    // then was it the disk's doing, and not a refusal of its own.
    const std::string reason = err != 0 ? std::strerror(err) : std::string();
    if (failure) {
      // For example, error "copy failed: No space left on device" with err ENOSPC ends with the
      // strerror text, so the disk's reason is kept.
      if (!reason.empty() && error.ends_with(": " + reason)) {
        *failure = platform::WriteFailure{target.parent_path(), reason, error, err};
      } else {
        // A container that became unusable says why in its own words.
        const std::string why = container_->unavailableReason();
        *failure = platform::WriteFailure{target.parent_path(), why.empty() ? error : why, error, 0};
      }
    }
    return false;
  }
  scheduleQueryUpdate();
  return true;
}

size_t ICloudManager::uploadLocalBackupFile() {
  if (!ubiquitousURL()) return 0;
  const auto docs = Utilities::applicationiTunesDocumentsDirectory();
  if (!docs) return 0;
  const std::string extension = "." + BackupFileNameCreator::dataExtension();
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(*docs, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status keeps links out; only real regular files are moved.
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    // The comparison is exact, so an extension that differs only in case is skipped.
    if (it->path().extension().string() != extension) continue;
    files.push_back(it->path());
  }
  // An error while listing moves nothing, even files that were already found.
  if (ec) return 0;
  // Sorted so the files are moved in name order.
  std::sort(files.begin(), files.end());
  size_t moved = 0;
  for (const fs::path& file : files)
    if (moveToContainer(file)) ++moved;
  return moved;
}

void ICloudManager::scheduleUploadLocalBackupFile(double delay) {
  std::weak_ptr<ICloudManager> weak = weak_from_this();
  platform::dispatchAfterMain(delay, [weak] {
    // A manager dropped before the delay ends does nothing.
    if (auto self = weak.lock()) self->uploadLocalBackupFile();
  });
}
