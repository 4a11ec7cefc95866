#include "app/one_copy_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

pid_t readHolder(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  const long v = std::strtol(buf, nullptr, 10);
  return v > 0 ? static_cast<pid_t>(v) : 0;
}

}  // namespace

OneCopyLock::~OneCopyLock() { release(); }

void OneCopyLock::release() {
  if (fd_ < 0) return;
  // Closing the last descriptor drops the lock; the file stays for the next
  // start (removing it would race a copy that has just opened it).
  ::close(fd_);
  fd_ = -1;
}

OneCopyLock::Result OneCopyLock::acquire(const fs::path& documents, std::string* error) {
  release();
  holder_ = 0;
  std::error_code ec;
  fs::create_directories(documents, ec);
  if (ec) {
    if (error) *error = "cannot create " + documents.string() + ": " + ec.message();
    return Result::Failed;
  }
  const fs::path file = documents / kFileName;
  // Close-on-exec: a browser the program starts must not keep the library
  // locked after the program has gone.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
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
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, static_cast<size_t>(len), 0) != len) {
    // The lock holds without the id; only the message is poorer for it.
  }
  fd_ = fd;
  return Result::Acquired;
}

std::string OneCopyLock::alreadyRunningMessage(const fs::path& documents, pid_t holder) {
  std::string text = "Another copy";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  text += " is using the library in " + documents.string() +
          ". Two copies would save over each other's patterns, so this one does not start. "
          "Switch to the running copy, or close it and start again.";
  return text;
}
