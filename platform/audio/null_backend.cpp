// The null device: asks for one buffer per buffer duration, on a deadline
// so that the pace does not drift, and drops what it gets. It stands in for
// a sound card when none answers, so the engine, the sequencer and the MIDI
// timing run as they would with one. Each buffer is stamped with the time
// it was due.
//
// Once the render has called its output idle for a while (a stopped engine
// whose tails have died away, writing zeros without rendering), it rests:
// it sleeps a whole kGroupFrames span (or until the buffer that holds the
// next change the render shows by itself, the beat lamp, when that is
// sooner) and then asks for the buffers that came due meanwhile, one after
// the other, each still stamped with its own due time, so that a stopped
// program wakes about thirteen times a second at 120 BPM rather than
// hundreds of times for zeros. What it asks for is the same:
// what comes with a time (a MIDI note, a pad, Play) lands on the same
// frames, since the engine places it by the stamps. And the unit's wake,
// which the program gives whenever something is posted that may end the
// silence, ends the rest at once: the buffers due by then are asked for,
// and from the first that is not idle one per period, so the first sound
// after a silence is taken at the time it would have been. Only a knob,
// which comes without a time, may act from a buffer that was due before it
// was turned (at most a span earlier), as it acts from the first buffer
// taken after it.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/audio/audio_backend.h"

namespace platform::audio_detail {

namespace {

constexpr int64_t kNanos = 1000000000;
// Frames asked for at one wakeup while the output rests (93 ms at 44.1
// kHz): a wakeup costs far more than the buffers of silence it asks for,
// so that a stopped program wakes about eleven times a second here. The
// render tells when what it shows changes by itself next (the beat lamp of
// a stopped sequencer, whose position keeps moving): a rest ends with the
// buffer that holds that change, so the lamp is current within a buffer.
constexpr uint32_t kGroupFrames = 4096;
// Idle this long before the rest, so that a wake for a knob or a short
// sound does not switch the pace back and forth.
constexpr int64_t kQuietBeforeGrouping = kNanos / 4;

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
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "igb-null-device");
      run();
    });
    return true;
  }

  bool stop() override {
    quit_.store(true);
    // A resting thread hears it at once.
    if (config_.rest) config_.rest->wake();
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
    const int64_t group = std::max<int64_t>(1, kGroupFrames / frames_);
    const int64_t quietBuffers = period > 0 ? (kQuietBeforeGrouping + period - 1) / period : 0;
    RestSignal* rest = config_.rest.get();
    MonotonicDeviceClock monotonic;
    DeviceClock& clock = config_.clock ? *config_.clock : monotonic;
    // The due time of the next buffer.
    int64_t deadline = clock.now();
    const size_t samples = size_t{frames_} * config_.channels;
    int64_t idleRun = 0;  // idle buffers in a row
    bool woken = false;   // the last rest ended with a wake
    // Buffers after the last one asked for that may pass before the one
    // that holds the render's next change of what it shows.
    int64_t restBuffers = group - 1;
    while (!quit_.load(std::memory_order_acquire)) {
      // Every buffer due by now (none when a wake came before the next
      // one was due).
      while (!quit_.load(std::memory_order_acquire)) {
        const int64_t now = clock.now();
        if (now < deadline) break;
        AudioTimeStamp ts;
        ts.hostTime = clock.stamp(deadline, now);
        ts.hostTimeValid = true;
        std::memset(buffer_.get(), 0, sizeof(int16_t) * samples);
        if (rest) rest->take();
        const RenderOutcome outcome = config_.render(config_.renderContext, ts, buffer_.get(), frames_);
        deadline += period;
        idleRun = outcome.idle && allZero(buffer_.get(), samples) ? idleRun + 1 : 0;
        restBuffers = outcome.buffersBeforeChange(frames_, group - 1);
        // Not idle: the buffers still due follow at once, then one per
        // period.
        if (idleRun <= quietBuffers) break;
      }
      // Far behind (a debugger, a stalled machine): start the pace afresh
      // rather than rush through the backlog.
      const int64_t now = clock.now();
      if (now - deadline > 8 * period) deadline = now;
      if (idleRun > quietBuffers && rest && !woken) {
        // Resting: until the last buffer of the next group is due, or the
        // one that changes what the render shows if that comes sooner, or
        // a wake.
        woken = clock.rest(*rest, deadline + restBuffers * period);
      } else {
        // After a wake, the next buffer comes when due: it takes what woke.
        woken = false;
        clock.sleepUntil(deadline);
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
