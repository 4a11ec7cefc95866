#pragma once
// A disk that takes no writes under one folder, made up through
// atomic_file.h's fault hook: each write there fails with one errno (ENOSPC
// for a full disk, EROFS for a read-only one) half way through its bytes,
// from the `from`-th write there on (the ones before land).
//
// One at a time per process; tests heal it (and take the hook off) in their
// tear-down.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/foundation/atomic_file.h"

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

}  // namespace igbtest
