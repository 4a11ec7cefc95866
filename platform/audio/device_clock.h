#pragma once
// The clock a device thread that paces itself (the null device) runs by:
// CLOCK_MONOTONIC in the program; a test's own, which moves only when the
// thread sleeps and so runs as fast as the thread goes, with every buffer
// asked for on the clock's time whatever the machine's load.
//
// Not part of the public interface of the module.

#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/audio/rest_signal.h"
#include "platform/foundation/host_time.h"

namespace platform::audio_detail {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  // Nanoseconds on the clock.
  virtual int64_t now() = 0;
  // The host time stamp of the moment `due`, read at `now`.
  virtual uint64_t stamp(int64_t due, int64_t now) = 0;
  virtual void sleepUntil(int64_t deadline) = 0;
  // Until `deadline` or a wake on `signal` since its last take(); true
  // when woken.
  virtual bool rest(RestSignal& signal, int64_t deadline) = 0;
};

class MonotonicDeviceClock final : public DeviceClock {
 public:
  int64_t now() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * kNanos + t.tv_nsec;
  }
  uint64_t stamp(int64_t due, int64_t now) override {
    return hostTime() - nanosToHostTicks(static_cast<uint64_t>(now > due ? now - due : 0));
  }
  void sleepUntil(int64_t deadline) override {
    const timespec t = at(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }
  bool rest(RestSignal& signal, int64_t deadline) override { return signal.rest(at(deadline)); }

 private:
  static constexpr int64_t kNanos = 1000000000;
  static timespec at(int64_t nanos) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(nanos / kNanos);
    t.tv_nsec = static_cast<long>(nanos % kNanos);
    return t;
  }
};

}  // namespace platform::audio_detail
