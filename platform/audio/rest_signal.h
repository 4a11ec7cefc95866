#pragma once
// How a device thread that rests in a silence (asking for its buffers in
// groups, by the clock) learns at once that something was posted that may
// end it: a note, a pad, Play, a knob. The poster calls wake() on its own
// thread; it costs an atomic store while the device thread is awake and a
// futex wake while it rests, and never waits. The device thread takes the
// news before each buffer it asks for (take), and rests with rest(), which
// returns early for a wake that came after the last take.
//
// A device thread that waits in a loop of its own (a sound server's main
// loop) rests by watching instead: while watched, a wake also counts one on
// the signal's event counter, whose file descriptor the loop waits on.
//
// Not part of the public interface of the module.

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform::audio_detail {

class RestSignal {
 public:
  RestSignal() : counter_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~RestSignal() {
    if (counter_ >= 0) ::close(counter_);
  }
  RestSignal(const RestSignal&) = delete;
  RestSignal& operator=(const RestSignal&) = delete;

  // Any thread; real-time safe when the device thread is not resting (the
  // render thread itself then only stores a flag).
  void wake() {
    pending_.store(true);
    if (resting_.load()) {
      word_.fetch_add(1);
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    if (watched_.load() && counter_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(counter_, &one, sizeof one);
    }
  }

  // The event counter a watching loop waits on (readable after a wake that
  // came while watched); -1 when the system gave none.
  int counterFd() const { return counter_; }
  // Device thread: watch from now on (a wake that came since the last
  // take() is pending(): look after the call), or no longer.
  void watch(bool on) {
    watched_.store(on);
    if (!on) drain();
  }
  // Empties the event counter.
  void drain() {
    uint64_t count;
    if (counter_ >= 0) {
      [[maybe_unused]] const ssize_t n = ::read(counter_, &count, sizeof count);
    }
  }

  // Device thread, right before it asks for a buffer: what was posted by
  // now is in that buffer, so its wake is spent.
  void take() { pending_.store(false); }

  // Device thread: sleeps until `deadline` on CLOCK_MONOTONIC, or until a
  // wake that came since the last take(). True when woken.
  bool rest(const timespec& deadline) {
    uint32_t seen = word_.load();
    resting_.store(true);
    while (!pending_.load()) {
      // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline; it
      // returns at once when the word moved since `seen` (a wake between
      // the look at pending_ and the wait).
      const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, seen,
                             &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
      if (r == -1 && errno == ETIMEDOUT) break;
      seen = word_.load();
    }
    resting_.store(false);
    return pending_.load();
  }

  // Whether a wake came since the last take().
  bool pending() const { return pending_.load(); }

 private:
  std::atomic<uint32_t> word_{0};
  std::atomic<bool> resting_{false};
  std::atomic<bool> pending_{false};
  std::atomic<bool> watched_{false};
  const int counter_;
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

}  // namespace platform::audio_detail
