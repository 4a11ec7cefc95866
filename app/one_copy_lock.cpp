#include "app/one_copy_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"

namespace fs = std::filesystem;

namespace {

// Opens a lock file for flock, which needs no write access: read-write
// when it can (so that the holder's id can go in), else read-only, so that
// a file another user left (a run as root on this library) still guards
// it. Missing, it is made 0644.
int openLockFile(const fs::path& file, bool* writable) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  *writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

pid_t readHolder(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  const long v = std::strtol(buf, nullptr, 10);
  // A file locked read-only keeps the id of whoever last wrote it, who may
  // be long gone.
  if (v <= 0 || (::kill(static_cast<pid_t>(v), 0) != 0 && errno != EPERM)) return 0;
  return static_cast<pid_t>(v);
}

}  // namespace

OneCopyLock::~OneCopyLock() { release(); }

void OneCopyLock::release() {
  // Closing the last descriptor drops the lock; the file stays for the next
  // start (removing it would race a copy that has just opened it).
  for (const int fd : fds_) ::close(fd);
  fds_.clear();
}

OneCopyLock::Result OneCopyLock::acquire(const fs::path& documents, std::string* error) {
  release();
  holder_ = 0;
  std::error_code ec;
  // The library's own folder holds the lock that counts: every way of
  // reaching it (a link to it from another documents folder, a bind
  // mount) meets the same file. The documents folder's file is locked too,
  // for copies of earlier builds, which know only that one.
  const fs::path data = documents / kDataFolderName;
  if (!platform::createPrivateDirectories(data, &ec)) {
    if (error) *error = "cannot create " + data.string() + ": " + ec.message();
    return Result::Failed;
  }
  for (const fs::path& file : {documents / kFileName, data / kFileName}) {
    const Result r = lockOne(file, error);
    if (r != Result::Acquired) {
      release();
      return r;
    }
  }
  return Result::Acquired;
}

OneCopyLock::Result OneCopyLock::lockOne(const fs::path& file, std::string* error) {
  // Close-on-exec: a browser the program starts must not keep the library
  // locked after the program has gone.
  bool writable = false;
  const int fd = openLockFile(file, &writable);
  if (fd < 0) {
    if (error) *error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      holder_ = readHolder(fd);
      ::close(fd);
      return Result::HeldByAnotherCopy;
    }
    ::close(fd);
    if (error) *error = "cannot lock " + file.string() + ": " + std::strerror(err);
    return Result::Failed;
  }
  char pid[32];
  const int len = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
  if (!writable || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, static_cast<size_t>(len), 0) != len) {
    // The lock holds without the id; only the message is poorer for it.
  }
  fds_.push_back(fd);
  return Result::Acquired;
}

std::string OneCopyLock::alreadyRunningMessage(const fs::path& documents, pid_t holder) {
  std::string text = "Another copy";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  text += " is using the library in " + platform::shownPath(documents) +
          ". Two copies would save over each other's patterns, so this one does not start. "
          "Switch to the running copy, or close it and start again.";
  return text;
}
