#pragma once
// A lock for data shared with the render thread.
//
// The render thread only ever calls try_lock() and unlock(): both are single
// atomic operations, never a system call, so they are real-time-safe (a
// pthread mutex is not, even when only tried: its unlock may enter the
// kernel to wake a waiter). Other threads call lock(), which spins with a
// yield; they hold it only for a short copy, so the spin is brief.
//
// It is not recursive: a holder that calls lock() again would spin for
// ever. Debug builds record the holder and abort with a message instead, so
// that the fault shows where it is made. Release builds carry no such check
// (kChecksHolder).
//
// Satisfies Lockable, so std::lock_guard and std::unique_lock work with it.

#include <atomic>
#include <thread>

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#endif

namespace platform {

class SpinTryLock {
 public:
#ifndef NDEBUG
  static constexpr bool kChecksHolder = true;
#else
  static constexpr bool kChecksHolder = false;
#endif

  // A holder's own try only fails (the render side then waits a slice, as
  // for any holder): it is lock() that would never return.
  bool try_lock() {
    if (flag_.test_and_set(std::memory_order_acquire)) return false;
    setHolder();
    return true;
  }
  void lock() {
    checkNotHeldByCaller();
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
    setHolder();
  }
  void unlock() {
    clearHolder();
    flag_.clear(std::memory_order_release);
  }

 private:
#ifndef NDEBUG
  // Only the holder's own thread can find its id here: another thread reads
  // either some other id or none, never its own.
  void checkNotHeldByCaller() const {
    if (holder_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    std::fprintf(stderr, "SpinTryLock::lock: the lock is already held by this thread, which would wait for itself "
                         "for ever (it is not recursive)\n");
    std::abort();
  }
  void setHolder() { holder_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void clearHolder() { holder_.store(std::thread::id(), std::memory_order_relaxed); }
  std::atomic<std::thread::id> holder_{};
#else
  void checkNotHeldByCaller() const {}
  void setHolder() {}
  void clearHolder() {}
#endif
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

}  // namespace platform
