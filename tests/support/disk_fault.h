#pragma once
// A disk that takes no writes under one folder, made up through
// atomic_file.h's fault hook: each write there fails with one errno (ENOSPC
// for a full disk, EROFS for a read-only one) half way through its bytes,
// from the `from`-th write there on (the ones before land).
//
// One at a time per process; tests heal it (and take the hook off) in their
// tear-down.
//
// ReadOnlyBind makes a folder really read-only: the folder bound over
// itself, read-only, where the machine lets the test mount (as root).
// FailingDisk is either, for the tests that run over the three disks.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/foundation/atomic_file.h"
#include "support/quoting.h"

namespace igbtest {

class DiskFault {
 public:
  static void fail(const std::filesystem::path& folder, int code, int from = 0) {
    {
      std::lock_guard lock(state().mutex);
      state().folder = folder.string() + "/";
    }
    state().seen = 0;
    state().from = from;
    state().code = code;
    platform::setAtomicWriteFaultForTesting(&fault);
  }
  static void heal() {
    state().code = 0;
    platform::setAtomicWriteFaultForTesting(nullptr);
  }
  // The writes there asked of the disk since fail(), refused or let land:
  // from another thread, a sign that work has reached the disk.
  static int asked() { return state().seen.load(); }

 private:
  struct State {
    std::mutex mutex;
    std::string folder;
    std::atomic<int> code{0}, from{0}, seen{0};
  };
  static State& state() {
    static State s;
    return s;
  }
  static int fault(const std::filesystem::path& path) {
    State& s = state();
    const int code = s.code.load();
    if (!code) return 0;
    {
      std::lock_guard lock(s.mutex);
      if (path.string().compare(0, s.folder.size(), s.folder) != 0) return 0;
    }
    return s.seen.fetch_add(1) >= s.from.load() ? code : 0;
  }
};

class ReadOnlyBind {
 public:
  ReadOnlyBind() = default;
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
  ~ReadOnlyBind() { release(); }

  // False when this machine does not let the test mount (the test skips).
  bool engage(const std::filesystem::path& folder) {
    const std::string f = quoted(folder);
    if (::geteuid() != 0 || run("mount --bind " + f + " " + f) != 0) return false;
    folder_ = folder;
    return run("mount -o remount,bind,ro " + f + " " + f) == 0;
  }
  // Whether the folder is bound over itself (the read-only remount may still
  // have failed).
  bool bound() const { return !folder_.empty(); }
  // Writable again; true when there was nothing to undo or the undoing worked.
  bool release() {
    if (folder_.empty()) return true;
    const bool ok = run("umount " + quoted(folder_)) == 0;
    folder_.clear();
    return ok;
  }

 private:
  static std::string quoted(const std::filesystem::path& p) { return shellQuoted(p); }
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  std::filesystem::path folder_;
};

// The disks a write that fails is tried on: full and read-only made up,
// and read-only for real.
enum class Disk { Full, ReadOnly, ReadOnlyMount };

inline int diskErrno(Disk disk) { return disk == Disk::Full ? ENOSPC : EROFS; }

inline std::string diskName(const ::testing::TestParamInfo<Disk>& info) {
  switch (info.param) {
    case Disk::Full: return "InjectedENOSPC";
    case Disk::ReadOnly: return "InjectedEROFS";
    case Disk::ReadOnlyMount: return "ReadOnlyMount";
  }
  return "Unknown";
}

class FailingDisk {
 public:
  // From now on `folder` takes no writes; false when the disk is a mount
  // this machine does not let the test make.
  bool fail(Disk disk, const std::filesystem::path& folder) {
    if (disk == Disk::ReadOnlyMount) return mount_.engage(folder);
    DiskFault::fail(folder, diskErrno(disk));
    return true;
  }
  // Takes writes again; false when a mount could not be undone.
  bool heal() {
    DiskFault::heal();
    return mount_.release();
  }

 private:
  ReadOnlyBind mount_;
};

}  // namespace igbtest
