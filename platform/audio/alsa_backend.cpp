// The ALSA driver on alsa-lib: the default PCM (or $IGROOVEBIX_ALSA_DEVICE)
// opened non-blocking, which needs no control device, with the period the
// preferred buffer size asks for and three periods of buffer. A thread of
// its own renders a period whenever the device has room for one.
//
// Nothing here waits on the device without a deadline: a device that takes
// no frames for a while (a plugin whose server died, a card unplugged) is
// reported lost, and a stop that finds the thread stuck in a device call
// leaves it behind rather than wait. A sink that takes every write at once
// (the null PCM, a file) is held to the real-time pace by the clock.
//
// A device fed zeros still wakes the program every period. So once the
// render has called its output idle for a quarter second (a stopped engine
// whose tails have died away), the device is dropped and the thread rests
// as the null device does: it asks for the buffers by the clock, a group
// at a time (a shorter one when the render's next change of what it shows
// by itself, the beat lamp, falls sooner), each stamped with the time the
// device would have asked for it, and the unit's wake (something posted that may end the silence)
// ends the rest at once, after which they come one per period. The first
// buffer that is not idle restarts the device: prepared, filled with
// silence but for one period, that buffer last, and started, so that it
// plays a buffer's length after its stamp, as in the steady state; what
// the stamps placed in it lands on the same frames. After two seconds of
// rest the device is closed as well (a dropped plugin device may still be
// called by its server every period: the jack plugin's client stays
// active), and opened again, with the same period and buffer, for the
// first sound; that sound is then late by the time the opening takes,
// once. A device lost while resting is found at the restart.

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/bounded_call.h"
#include "platform/audio/realtime_priority.h"
#include "platform/foundation/host_time.h"

namespace platform::audio_detail {

namespace {

constexpr int64_t kNanos = 1000000000;
// A device that takes no frame for this long is gone.
constexpr int64_t kStallNanos = 400000000;
// Frames asked for at one wakeup while resting (93 ms at 44.1 kHz), as the
// null device does.
constexpr uint32_t kRestGroupFrames = 4096;
// Idle this long before the device is dropped.
constexpr int64_t kQuietBeforeRest = kNanos / 4;
// Resting this long before the device is closed.
constexpr int64_t kLetGoAfterRest = 2 * kNanos;
// How long a stop or a close waits for a thread in a device call.
constexpr auto kLetGoAfter = std::chrono::milliseconds(400);

void silentAlsa(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints to standard error for every device it cannot open; the
// unit's log says what matters.
struct AlsaQuiet {
  AlsaQuiet() { snd_lib_error_set_handler(&silentAlsa); }
  ~AlsaQuiet() { snd_lib_error_set_handler(nullptr); }
};

int64_t monotonicNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * kNanos + t.tv_nsec;
}

void sleepUntil(int64_t nanos) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(nanos / kNanos);
  t.tv_nsec = static_cast<long>(nanos % kNanos);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// What the device thread and the backend share. The thread holds its own
// reference, so a thread left behind in a device call never touches a
// backend that has gone.
struct Stream {
  snd_pcm_t* pcm = nullptr;  // null while a long rest has let the device go
  std::string device;
  BackendConfig config;
  uint32_t rate = 0;
  uint32_t period = 0;
  uint32_t buffer = 0;
  std::vector<int16_t> scratch;
  std::vector<int16_t> silence;  // what a restart plays before its first buffer
  std::atomic<bool> quit{false};
  std::atomic<bool> lost{false};
  std::atomic<uint32_t> underruns{0};
  std::mutex exitMutex;
  std::condition_variable exited;
  bool running = false;  // under exitMutex
  std::string scheduling;
  std::atomic<bool> schedulingKnown{false};

  ~Stream() {
    if (pcm) snd_pcm_close(pcm);
  }
};

// A write error: an underrun or a suspend is recovered; anything else is a
// device that is gone.
bool recover(Stream& s, int err) {
  if (err == -EPIPE) s.underruns.fetch_add(1, std::memory_order_relaxed);
  if (err == -EPIPE || err == -ESTRPIPE || err == -EINTR) return snd_pcm_recover(s.pcm, err, 1) == 0;
  return false;
}

bool configure(Stream& s, std::string* failed) {
  snd_pcm_t* pcm = s.pcm;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  auto check = [&](int err, const char* what) {
    if (err < 0 && failed->empty()) *failed = std::string(what) + ": " + snd_strerror(err);
    return err >= 0;
  };
  if (!check(snd_pcm_hw_params_any(pcm, hw), "no configuration")) return false;
  if (!check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "interleaved access")) return false;
  if (!check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "16-bit samples")) return false;
  if (!check(snd_pcm_hw_params_set_channels(pcm, hw, s.config.channels), "channel count")) return false;
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  unsigned int rate = static_cast<unsigned int>(s.config.sampleRate);
  if (!check(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr), "sample rate")) return false;
  if (rate != static_cast<unsigned int>(s.config.sampleRate)) {
    *failed = "it runs at " + std::to_string(rate) + " Hz";
    return false;
  }
  snd_pcm_uframes_t period = s.config.preferredFrames;
  int dir = 0;
  if (!check(snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir), "period")) return false;
  snd_pcm_uframes_t buffer = period * 3;
  if (!check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer), "buffer")) return false;
  if (!check(snd_pcm_hw_params(pcm, hw), "hardware parameters")) return false;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  if (period == 0 || buffer < period) {
    *failed = "no usable period";
    return false;
  }

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (!check(snd_pcm_sw_params_current(pcm, sw), "software parameters")) return false;
  // Started by hand once the buffer is full.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer * 2);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (!check(snd_pcm_sw_params(pcm, sw), "software parameters")) return false;
  if (!check(snd_pcm_prepare(pcm), "prepare")) return false;

  s.rate = rate;
  s.period = static_cast<uint32_t>(period);
  s.buffer = static_cast<uint32_t>(buffer);
  s.scratch.assign(size_t{s.period} * s.config.channels, 0);
  s.silence.assign(size_t{s.buffer} * s.config.channels, 0);
  return true;
}

// Opens the stream's device again after a long rest let it go, with the
// same format, period and buffer, and prepares it.
bool reopen(Stream& s) {
  AlsaQuiet quiet;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, s.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  Stream fresh;
  fresh.pcm = pcm;
  fresh.config = s.config;
  std::string failed;
  const bool same = configure(fresh, &failed) && fresh.rate == s.rate && fresh.period == s.period &&
                    fresh.buffer == s.buffer;
  fresh.pcm = nullptr;
  if (!same) {
    snd_pcm_close(pcm);
    return false;
  }
  s.pcm = pcm;
  return true;
}

// Writes `frames` frames, waiting for room a period at a time; false when
// the device took nothing for kStallNanos (or failed), or on quit.
bool writeAll(Stream& s, const int16_t* data, uint32_t frames, int waitMs, int64_t& lastProgress) {
  uint32_t done = 0;
  while (done < frames && !s.quit.load(std::memory_order_relaxed)) {
    const snd_pcm_sframes_t n = snd_pcm_writei(s.pcm, data + size_t{done} * s.config.channels, frames - done);
    if (n == -EAGAIN) {
      if (snd_pcm_wait(s.pcm, waitMs) == 0 && monotonicNanos() - lastProgress > kStallNanos) return false;
      continue;
    }
    if (n < 0) {
      if (!recover(s, static_cast<int>(n))) return false;
      continue;
    }
    done += static_cast<uint32_t>(n);
    lastProgress = monotonicNanos();
  }
  return done == frames;
}

// Sets a dropped device going again with the buffer that ends a rest:
// silence for all but one period of the buffer, then `data`, so that it
// plays as a buffer asked for at its stamp would, the buffer's length
// after it.
bool restart(Stream& s, const int16_t* data, int waitMs, int64_t& lastProgress) {
  int err = snd_pcm_prepare(s.pcm);
  if (err < 0 && !recover(s, err)) return false;
  lastProgress = monotonicNanos();
  if (!writeAll(s, s.silence.data(), s.buffer - s.period, waitMs, lastProgress)) return false;
  if (!writeAll(s, data, s.period, waitMs, lastProgress)) return false;
  err = snd_pcm_start(s.pcm);
  return err >= 0 || recover(s, err);
}

void runDevice(std::shared_ptr<Stream> sp) {
  Stream& s = *sp;
  pthread_setname_np(pthread_self(), "igb-alsa");
  {
    std::string why;
    const std::string how = makeThisThreadRealtime(&why);
    s.scheduling = how.empty() ? "normal scheduling (" + why + ")" : "real-time scheduling through " + how;
    s.schedulingKnown.store(true, std::memory_order_release);
  }
  const uint32_t channels = s.config.channels;
  const size_t samples = size_t{s.period} * channels;
  const int64_t periodNanos = int64_t(s.period) * kNanos / s.rate;
  const int waitMs = static_cast<int>(std::clamp<int64_t>(2 * periodNanos / 1000000 + 5, 10, 100));
  const uint32_t group = std::max<uint32_t>(1, kRestGroupFrames / s.period);
  const int64_t quietBuffers = (kQuietBeforeRest + periodNanos - 1) / periodNanos;
  RestSignal* rest = s.config.rest.get();
  // The pace of the clock, for sinks that do not pace: the frames written
  // since the device last made us wait may not run ahead of the time since.
  int64_t anchor = monotonicNanos();
  uint64_t sinceAnchor = 0;
  int64_t lastProgress = anchor;
  int64_t idleRun = 0;  // idle buffers in a row
  // Resting: the device is dropped, and the buffers are asked for by the
  // clock; `due` is when the next one would have been asked for.
  bool resting = false;
  bool woken = false;
  int64_t due = 0;
  // Buffers after the last one asked for that may pass before the one that
  // holds the render's next change of what it shows.
  int64_t restBuffers = group - 1;
  int64_t restingSince = 0;
  const uint64_t periodTicks = nanosToHostTicks(static_cast<uint64_t>(periodNanos));
  uint64_t nextStamp = 0;  // the end of the last buffer, by its stamp
  int16_t* data = s.scratch.data();
  auto lose = [&] {
    s.lost.store(true, std::memory_order_release);
    if (s.config.bell) s.config.bell->ring();
  };
  while (!s.quit.load(std::memory_order_acquire)) {
    if (resting) {
      // Every buffer due by now, each stamped with its due time.
      bool ended = false;
      for (int64_t now = monotonicNanos(); now >= due && !s.quit.load(std::memory_order_acquire);
           now = monotonicNanos()) {
        std::memset(data, 0, sizeof(int16_t) * samples);
        AudioTimeStamp ts;
        ts.hostTime = hostTime() - nanosToHostTicks(static_cast<uint64_t>(now - due));
        ts.hostTimeValid = true;
        nextStamp = ts.hostTime + periodTicks;
        if (rest) rest->take();
        const RenderOutcome outcome = s.config.render(s.config.renderContext, ts, data, s.period);
        due += periodNanos;
        restBuffers = outcome.buffersBeforeChange(s.period, group - 1);
        if (!outcome.idle || !allZero(data, samples)) {
          ended = true;
          break;
        }
      }
      if (s.quit.load(std::memory_order_acquire)) break;
      if (ended) {
        if ((!s.pcm && !reopen(s)) || !restart(s, data, waitMs, lastProgress)) {
          if (!s.quit.load(std::memory_order_relaxed)) lose();
          break;
        }
        resting = false;
        idleRun = 0;
        anchor = monotonicNanos();
        sinceAnchor = s.buffer;
        continue;
      }
      const int64_t now = monotonicNanos();
      if (now - due > 8 * periodNanos) due = now;
      if (s.pcm && now - restingSince > kLetGoAfterRest) {
        // A dropped device still costs: a plugin's server goes on calling
        // it every period (the jack plugin's client stays active). After a
        // long rest it is let go, as a sound server suspends an idle sink,
        // and opened again for the first sound.
        snd_pcm_close(s.pcm);
        s.pcm = nullptr;
      }
      if (!woken) {
        // Until the last buffer of the next group is due, or the one that
        // changes what the render shows if that comes sooner, or a wake.
        const int64_t until = due + restBuffers * periodNanos;
        timespec t{};
        t.tv_sec = static_cast<time_t>(until / kNanos);
        t.tv_nsec = static_cast<long>(until % kNanos);
        woken = rest->rest(t);
      } else {
        // After a wake, the next buffer comes when due: it takes what woke.
        woken = false;
        sleepUntil(due);
      }
      continue;
    }
    snd_pcm_sframes_t avail = snd_pcm_avail_update(s.pcm);
    if (avail < 0) {
      if (!recover(s, static_cast<int>(avail))) {
        lose();
        break;
      }
      continue;
    }
    if (static_cast<uint32_t>(avail) < s.period) {
      if (snd_pcm_state(s.pcm) == SND_PCM_STATE_PREPARED) {
        // The buffer is full: the device starts from here.
        const int err = snd_pcm_start(s.pcm);
        if (err < 0 && !recover(s, err)) {
          lose();
          break;
        }
      }
      const int ready = snd_pcm_wait(s.pcm, waitMs);
      const int64_t now = monotonicNanos();
      if (ready < 0) {
        if (!recover(s, ready)) {
          lose();
          break;
        }
        continue;
      }
      if (now - lastProgress > kStallNanos) {
        lose();
        break;
      }
      // The device made us wait: it paces.
      anchor = now;
      sinceAnchor = 0;
      continue;
    }
    const int64_t now = monotonicNanos();
    lastProgress = now;
    const int64_t allowedAhead = int64_t(s.buffer + s.period) * kNanos / s.rate;
    const int64_t writtenNanos = static_cast<int64_t>(sinceAnchor * uint64_t(kNanos) / s.rate);
    if (writtenNanos - (now - anchor) > allowedAhead) {
      sleepUntil(anchor + writtenNanos - allowedAhead + periodNanos);
      lastProgress = monotonicNanos();
      continue;
    }
    std::memset(data, 0, sizeof(int16_t) * samples);
    AudioTimeStamp ts;
    // The moment the device asked, but never before the end of the buffer
    // before: a sink that does not pace asks ahead of the clock, and a
    // buffer after a rest follows one stamped with its due time.
    ts.hostTime = std::max(hostTime(), nextStamp);
    ts.hostTimeValid = true;
    nextStamp = ts.hostTime + periodTicks;
    if (s.quit.load(std::memory_order_acquire)) break;
    if (rest) rest->take();
    const RenderOutcome outcome = s.config.render(s.config.renderContext, ts, data, s.period);
    idleRun = outcome.idle && allZero(data, samples) ? idleRun + 1 : 0;
    restBuffers = outcome.buffersBeforeChange(s.period, group - 1);
    if (!writeAll(s, data, s.period, waitMs, lastProgress)) {
      if (!s.quit.load(std::memory_order_relaxed)) lose();
      break;
    }
    sinceAnchor += s.period;
    if (rest && idleRun > quietBuffers) {
      // Idle for a while: the device would only play zeros. It is dropped
      // (what it still holds is zeros too), and the buffers go on by the
      // clock, from when the device would have asked for the next.
      snd_pcm_drop(s.pcm);
      resting = true;
      woken = false;
      due = now + periodNanos;
      restingSince = now;
    }
  }
  std::lock_guard<std::mutex> lock(s.exitMutex);
  s.running = false;
  s.exited.notify_all();
}

class AlsaBackend final : public Backend {
 public:
  ~AlsaBackend() override { close(); }

  AudioDriver driver() const override { return AudioDriver::Alsa; }

  bool open(const BackendConfig& config, std::string* why) override {
    AlsaQuiet quiet;
    auto s = std::make_shared<Stream>();
    s->config = config;
    device_ = config.deviceName.empty() ? "default" : config.deviceName;
    s->device = device_;
    int err = snd_pcm_open(&s->pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
      s->pcm = nullptr;
      if (why) *why = "\"" + device_ + "\" did not open (" + snd_strerror(err) + ")";
      return false;
    }
    std::string failed;
    if (!configure(*s, &failed)) {
      if (why) *why = "\"" + device_ + "\": " + failed;
      closeBounded(std::move(s));
      return false;
    }
    stream_ = std::move(s);
    return true;
  }

  bool start() override {
    if (!stream_ || stream_->lost.load()) return false;
    {
      std::lock_guard<std::mutex> lock(stream_->exitMutex);
      if (stream_->running) return true;
      stream_->running = true;
    }
    stream_->quit.store(false);
    if (!stream_->pcm && !reopen(*stream_)) {
      // Let go in a rest and gone since.
      std::lock_guard<std::mutex> lock(stream_->exitMutex);
      stream_->running = false;
      stream_->lost.store(true);
      if (stream_->config.bell) stream_->config.bell->ring();
      return false;
    }
    snd_pcm_state_t st = snd_pcm_state(stream_->pcm);
    if (st != SND_PCM_STATE_PREPARED) snd_pcm_prepare(stream_->pcm);
    std::thread(&runDevice, stream_).detach();
    return true;
  }

  bool stop() override {
    if (!stream_) return true;
    stream_->quit.store(true, std::memory_order_release);
    // A resting thread hears it at once.
    if (stream_->config.rest) stream_->config.rest->wake();
    std::unique_lock<std::mutex> lock(stream_->exitMutex);
    if (!stream_->exited.wait_for(lock, kLetGoAfter, [this] { return !stream_->running; })) {
      // Stuck in a device call: that device is as good as gone. The thread
      // keeps the stream and closes it if it ever comes back.
      lock.unlock();
      stream_->lost.store(true);
      abandoned_ = true;
      return true;
    }
    lock.unlock();
    if (!stream_->lost.load() && stream_->pcm) snd_pcm_drop(stream_->pcm);
    return true;
  }

  void close() override {
    if (!stream_) return;
    stop();
    std::shared_ptr<Stream> s = std::move(stream_);
    if (!abandoned_) closeBounded(std::move(s));
  }

  bool isLost() const override { return stream_ && stream_->lost.load(std::memory_order_acquire); }
  uint32_t underrunCount() const override { return stream_ ? stream_->underruns.load() : 0; }
  uint32_t bufferFrames() const override { return stream_ ? stream_->period : 0; }
  double sampleRate() const override { return stream_ ? stream_->rate : 0.0; }
  uint64_t outputLatencyNanos() const override {
    return stream_ && stream_->rate ? uint64_t(stream_->buffer) * kNanos / stream_->rate : 0;
  }
  std::string deviceName() const override { return "\"" + device_ + "\""; }
  std::string schedulingNote() const override {
    return stream_ && stream_->schedulingKnown.load(std::memory_order_acquire) ? stream_->scheduling : std::string();
  }

 private:
  static void closeBounded(std::shared_ptr<Stream> s) {
    // Closing a plugin whose server died can wait on that server.
    runBounded([s = std::move(s)]() mutable { s.reset(); }, kLetGoAfter);
  }

  std::shared_ptr<Stream> stream_;
  std::string device_;
  bool abandoned_ = false;
};

}  // namespace

std::unique_ptr<Backend> makeAlsaBackend() { return std::make_unique<AlsaBackend>(); }

std::string alsaDeviceName() {
  const char* env = std::getenv("IGROOVEBIX_ALSA_DEVICE");
  return env && *env ? env : "";
}

bool alsaDeviceAvailable(const std::string& name) {
  AlsaQuiet quiet;
  snd_pcm_t* pcm = nullptr;
  const std::string device = name.empty() ? "default" : name;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  runBounded([pcm] { snd_pcm_close(pcm); }, kLetGoAfter);
  return true;
}

}  // namespace platform::audio_detail
