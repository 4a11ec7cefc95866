// The null device: asks for one buffer per buffer duration, on a deadline
// so that the pace does not drift, and drops what it gets. It stands in for
// a sound card when none answers, so the engine, the sequencer and the MIDI
// timing run as they would with one. Each buffer is stamped with the time
// it was due.
//
// Once what it gets has been digital silence for a while (a stopped engine
// writes zeros without rendering), it sleeps a whole kGroupFrames span and
// then asks for the buffers that came due meanwhile, one after the other,
// each still stamped with its own due time: a stopped program then wakes
// as seldom as at the largest buffer setting rather than hundreds of times
// a second for zeros. What it asks for is the same: what comes with a
// time (a MIDI note, a pad, Play) lands on the same frames, since the
// engine places it by the stamps. The first buffer that is not silence
// ends the grouping; the buffers due by then follow at once and one buffer
// per period after. The price: at the end of a silence the engine takes
// what came up to one span less one buffer later by the clock than it
// would have (8.7 ms at 128 frames), once, so the panel can show a note
// or the start that much later; a knob, which comes without a time, acts
// from the first buffer taken after it.

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/audio/audio_backend.h"
#include "platform/foundation/host_time.h"

namespace platform::audio_detail {

namespace {

constexpr int64_t kNanos = 1000000000;
// Frames asked for at one wakeup while the output is silent: the largest
// buffer setting's.
constexpr uint32_t kGroupFrames = 512;
// Silence this long before the buffers go in groups, so that the gaps of
// a sparse pattern do not switch the pace back and forth.
constexpr int64_t kQuietBeforeGrouping = kNanos / 4;

void addNanos(timespec& t, int64_t ns) {
  const int64_t total = t.tv_nsec + ns;
  t.tv_sec += static_cast<time_t>(total / kNanos);
  t.tv_nsec = static_cast<long>(total % kNanos);
}

int64_t toNanos(const timespec& t) { return int64_t(t.tv_sec) * kNanos + t.tv_nsec; }

bool allZero(const int16_t* data, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    if (data[i] != 0) return false;
  return true;
}

class NullBackend final : public Backend {
 public:
  ~NullBackend() override { close(); }

  AudioDriver driver() const override { return AudioDriver::Null; }

  bool open(const BackendConfig& config, std::string* /*why*/) override {
    config_ = config;
    frames_ = std::max<uint32_t>(16, config.preferredFrames);
    buffer_ = std::make_unique<int16_t[]>(size_t{frames_} * config.channels);
    return true;
  }

  bool start() override {
    if (thread_.joinable()) return true;
    quit_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  bool stop() override {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
    return true;
  }

  void close() override { stop(); }

  uint32_t bufferFrames() const override { return frames_; }
  double sampleRate() const override { return config_.sampleRate; }
  uint64_t outputLatencyNanos() const override { return 0; }

 private:
  void run() {
    const int64_t period = static_cast<int64_t>(static_cast<double>(frames_) * 1e9 / config_.sampleRate);
    const uint32_t group = std::max<uint32_t>(1, kGroupFrames / frames_);
    const int64_t quietBuffers = period > 0 ? (kQuietBeforeGrouping + period - 1) / period : 0;
    // The due time of the next buffer.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const size_t samples = size_t{frames_} * config_.channels;
    int64_t silentRun = 0;  // buffers of nothing but zeros in a row
    while (!quit_.load(std::memory_order_acquire)) {
      const bool grouped = silentRun > quietBuffers;
      const uint32_t count = grouped ? group : 1;
      for (uint32_t i = 0; i < count && !quit_.load(std::memory_order_acquire); ++i) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t late = std::max<int64_t>(0, toNanos(now) - toNanos(deadline));
        AudioTimeStamp ts;
        ts.hostTime = hostTime() - nanosToHostTicks(static_cast<uint64_t>(late));
        ts.hostTimeValid = true;
        std::memset(buffer_.get(), 0, sizeof(int16_t) * samples);
        config_.render(config_.renderContext, ts, buffer_.get(), frames_);
        addNanos(deadline, period);
        if (!allZero(buffer_.get(), samples)) {
          silentRun = 0;
          break;
        }
        ++silentRun;
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Far behind (a debugger, a stalled machine): start the pace afresh
      // rather than rush through the backlog.
      if (toNanos(now) - toNanos(deadline) > 8 * period) deadline = now;
      // Grouped: until the last buffer of the next group is due.
      timespec wake = deadline;
      if (silentRun > quietBuffers) addNanos(wake, int64_t{group - 1} * period);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
      }
    }
  }

  BackendConfig config_;
  uint32_t frames_ = 0;
  std::unique_ptr<int16_t[]> buffer_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Backend> makeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace platform::audio_detail
