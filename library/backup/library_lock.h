#pragma once
// The exclusion of backups, restores and recoveries of one data directory:
// within the process a mutex, between copies of the program an flock on a
// lock file in the data directory (BackupArchive::lockFileName()), present
// only while one runs. A second one started meanwhile is told "busy"
// instead of reading a library that is being replaced, or finishing a swap
// that is still running.
//
// Only this code takes the lock, and never while holding another lock of
// the program, so it cannot take part in a deadlock; a start that finds it
// held waits a bounded time (BackupArchive::recoverInterruptedRestore).
//
// Internal to library/backup. Thread-safe.

#include <filesystem>
#include <mutex>
#include <string>

class LibraryLock {
 public:
  enum class State { Held, Busy, Failed, NoDirectory };

  // Tries once, without waiting.
  explicit LibraryLock(const std::filesystem::path& dataDir);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  State state() const { return state_; }
  bool owns() const { return state_ == State::Held; }
  // Why the lock is not held, for the caller's error.
  std::string refusal() const;
  // With Failed: the system's reason the lock file could not be made or
  // locked (a read-only disk), in its own words.
  const std::string& systemReason() const { return why_; }
  // Its error number when the lock file could not be made or opened (0
  // otherwise): then the disk of the data directory refused a write.
  int systemError() const { return err_; }

  // Whether a backup or restore holds the lock in this process.
  static bool heldInProcess();

 private:
  void closeFd();

  std::unique_lock<std::mutex> lock_;
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::Failed;
  std::string why_;
  int err_ = 0;
};
