#pragma once
// One copy of the program per library. The first copy to start on a
// library holds an exclusive lock on a hidden file in the library's own
// folder (and on one in the documents folder, which earlier builds lock)
// for as long as it runs; a second copy finds the lock taken and leaves the
// library alone, however it reached the library (a link to it from
// another documents folder, a bind mount). The lock needs no write access:
// a file another user left (after a run as root) is locked read-only. The lock is the kernel's (flock), so it goes with the
// process however that ends: a copy that crashed blocks nobody, and the
// file it leaves behind is simply locked again by the next start.
//
// The file also names the holder's process id, for the message that tells
// the user which copy has the library.
//
// This is not the lock a restore takes (that one guards the swap of the
// restored files between copies that do not share this one, e.g. tools); the
// two live in different files and never wait for each other.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class OneCopyLock {
 public:
  enum class Result { Acquired, HeldByAnotherCopy, Failed };

  // The lock file's name inside the documents folder and the library's.
  static constexpr const char* kFileName = ".igroovebix.lock";
  // The library's folder inside the documents folder.
  static constexpr const char* kDataFolderName = ".igroovebix.d";

  OneCopyLock() = default;
  ~OneCopyLock();
  OneCopyLock(const OneCopyLock&) = delete;
  OneCopyLock& operator=(const OneCopyLock&) = delete;

  // Creates the documents and library folders when missing and takes the lock without
  // waiting. On HeldByAnotherCopy, holderPid() is the other copy's process
  // id (0 when it could not be read); on Failed, `error` says why.
  Result acquire(const std::filesystem::path& documents, std::string* error = nullptr);
  bool held() const { return !fds_.empty(); }
  pid_t holderPid() const { return holder_; }
  void release();

  // What a second start tells the user under the title "iGROOVEBIX is
  // already running" (on standard error and in the dialog).
  static std::string alreadyRunningMessage(const std::filesystem::path& documents, pid_t holder);

 private:
  Result lockOne(const std::filesystem::path& file, std::string* error);

  std::vector<int> fds_;
  pid_t holder_ = 0;
};
