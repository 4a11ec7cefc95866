#pragma once
// How a device thread that rests in a silence (asking for its buffers in
// groups, by the clock) learns at once that something was posted that may
// end it: a note, a pad, Play, a knob. The poster calls wake() on its own
// thread; it costs an atomic store while the device thread is awake and a
// futex wake while it rests, and never waits. The device thread takes the
// news before each buffer it asks for (take), and rests with rest(), which
// returns early for a wake that came after the last take.
//
// Not part of the public interface of the module.

#include <linux/futex.h>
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
  // Any thread; real-time safe when the device thread is not resting (the
  // render thread itself then only stores a flag).
  void wake() {
    pending_.store(true);
    if (resting_.load()) {
      word_.fetch_add(1);
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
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
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

}  // namespace platform::audio_detail
