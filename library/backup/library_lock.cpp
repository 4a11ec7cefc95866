#include "library/backup/library_lock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/backup/backup_archive.h"

namespace {
std::mutex gLibraryMutex;
std::atomic<bool> gBusy{false};
}  // namespace

// The lock file goes when the lock is given up; whoever locks a file that
// is no longer under the name tries again, so two holders never lock two
// different files.
LibraryLock::LibraryLock(const std::filesystem::path& dataDir) : lock_(gLibraryMutex, std::try_to_lock) {
  if (!lock_.owns_lock()) {
    state_ = State::Busy;
    return;
  }
  gBusy.store(true);
  path_ = dataDir / BackupArchive::lockFileName();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // flock needs no write access: a file another user left (a backup run
    // as root) still locks, read-only.
    if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      const int cannotMake = errno;
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      // No file to lock read-only: the true reason is why none could be made.
      if (fd_ < 0 && errno == ENOENT) errno = cannotMake;
    }
    if (fd_ < 0) {
      const int err = errno;
      std::error_code ec;
      state_ = err == ENOENT && !std::filesystem::is_directory(dataDir, ec) ? State::NoDirectory : State::Failed;
      why_ = std::strerror(err);
      err_ = err;
      return;
    }
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      state_ = errno == EWOULDBLOCK ? State::Busy : State::Failed;
      why_ = std::strerror(errno);
      closeFd();
      return;
    }
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      state_ = State::Held;
      return;
    }
    closeFd();  // its holder removed it meanwhile
  }
  state_ = State::Failed;
  why_ = "the lock file keeps changing";
}

LibraryLock::~LibraryLock() {
  if (state_ == State::Held) ::unlink(path_.c_str());
  closeFd();
  if (lock_.owns_lock()) gBusy.store(false);
}

std::string LibraryLock::refusal() const {
  if (state_ == State::Busy) return "busy: another backup or restore is running";
  return "cannot lock " + path_.string() + ": " + why_;
}

bool LibraryLock::heldInProcess() { return gBusy.load(); }

void LibraryLock::closeFd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
