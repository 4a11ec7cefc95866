#pragma once
// One copy of the program per library. The first copy to start on a
// documents folder holds an exclusive lock on a hidden file in it for as
// long as it runs; a second copy finds the lock taken and leaves the
// library alone. The lock is the kernel's (flock), so it goes with the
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

class OneCopyLock {
 public:
  enum class Result { Acquired, HeldByAnotherCopy, Failed };

  // The lock file's name inside the documents folder.
  static constexpr const char* kFileName = ".igroovebix.lock";

  OneCopyLock() = default;
  ~OneCopyLock();
  OneCopyLock(const OneCopyLock&) = delete;
  OneCopyLock& operator=(const OneCopyLock&) = delete;

  // Creates the documents folder when missing and takes the lock without
  // waiting. On HeldByAnotherCopy, holderPid() is the other copy's process
  // id (0 when it could not be read); on Failed, `error` says why.
  Result acquire(const std::filesystem::path& documents, std::string* error = nullptr);
  bool held() const { return fd_ >= 0; }
  pid_t holderPid() const { return holder_; }
  void release();

  // What a second start tells the user under the title "iGROOVEBIX is
  // already running" (on standard error and in the dialog).
  static std::string alreadyRunningMessage(const std::filesystem::path& documents, pid_t holder);

 private:
  int fd_ = -1;
  pid_t holder_ = 0;
};
