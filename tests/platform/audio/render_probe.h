#pragma once
// A render callback for the output-unit tests: it counts frames, keeps the
// first time stamps and buffer sizes, can spend a set share of each buffer
// busy, and can write a known signal (a ramp on the left, a slower ramp on
// the right, both derived from the running frame count).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/audio/audio_output_unit.h"
#include "platform/foundation/host_time.h"

namespace audiotest {

struct RenderProbe {
  static constexpr int kMaxRecords = 8192;

  // The known signal at running frame k.
  static int16_t left(uint64_t k) { return static_cast<int16_t>(static_cast<int32_t>(k % 16384) * 2 - 16384); }
  static int16_t right(uint64_t k) { return static_cast<int16_t>(static_cast<int32_t>((k / 3) % 1000) * 16); }

  std::atomic<uint64_t> frames{0};
  std::atomic<int> calls{0};
  // The host time stamp of the latest buffer (0: none came with one), and
  // its length.
  std::atomic<uint64_t> lastStamp{0};
  std::atomic<uint32_t> lastFrames{0};
  std::atomic<bool> writeSignal{false};
  // Calls its silence idle (kAudioRenderOutputIsIdle), as a stopped engine
  // whose tails have died away does, while it writes nothing.
  std::atomic<bool> idleWhenSilent{false};
  // A sound that comes with a time, as a note does: from the frame of the
  // buffer whose stamps put this host time in it, the known signal
  // (0: none). The running frame it started at, and the running frame of
  // the first frame of that buffer.
  std::atomic<uint64_t> soundFrom{0};
  std::atomic<int64_t> onsetFrame{-1};
  std::atomic<int64_t> onsetBufferFrame{-1};
  std::atomic<double> busyFraction{0.0};
  // Once set, the next render sleeps this long (a render thread held up),
  // and clears it.
  std::atomic<int> stallMillis{0};
  // Once set, the render in which a silent stretch reaches this many
  // frames sleeps `stallAtSilentMillis` (as a render thread kept waiting
  // just as the output falls idle is).
  std::atomic<uint64_t> stallAtSilentFrame{0};
  std::atomic<int> stallAtSilentMillis{0};
  uint64_t silentRun = 0;  // the render's own
  double rate = 44100.0;
  // Faults a broken output path makes, each at the first frame of the
  // buffer that holds running frame `faultAtFrame` (kNoFrame: none), so
  // that they fall at the same time whatever buffers the unit asks for: `faultFrames` frames of
  // the signal dropped, or played twice, or one silent frame put in before
  // the rest; `faultFrames` samples from the buffer's middle zeroed; the
  // channels swapped for `faultFrames` frames; a buffer 1 dB quieter; a
  // buffer's samples byte-swapped; the first `faultFrames` frames of a
  // buffer zeroed (all of a buffer that long).
  enum class Fault {
    NoFault, InsertSilentFrame, DropFrames, RepeatFrames, ZeroSamples, SwapChannels, Quieter, SwapBytes, ZeroBuffer
  };
  static constexpr int kFaultPlaces = 3;
  static constexpr uint64_t kNoFrame = UINT64_MAX;
  std::atomic<Fault> fault{Fault::NoFault};
  std::atomic<uint32_t> faultFrames{0};
  std::atomic<uint64_t> faultAtFrame[kFaultPlaces] = {kNoFrame, kNoFrame, kNoFrame};
  // Set, the fault comes again every this many frames from the first place
  // on, for as long as the stream runs.
  std::atomic<uint64_t> faultEveryFrames{0};
  int64_t signalShift = 0;  // the render's own: how far the signal runs ahead of the frames rendered
  uint32_t swapsLeft = 0;   // the render's own: frames still to swap

  uint64_t stamp[kMaxRecords] = {};
  uint64_t entered[kMaxRecords] = {};
  bool valid[kMaxRecords] = {};
  uint32_t size[kMaxRecords] = {};
  bool zeroed[kMaxRecords] = {};

  static int32_t render(void* context, const platform::AudioTimeStamp* ts, uint32_t n, int16_t* data) {
    auto* self = static_cast<RenderProbe*>(context);
    const uint64_t now = platform::hostTime();
    const int call = self->calls.load(std::memory_order_relaxed);
    if (call < kMaxRecords) {
      self->stamp[call] = ts ? ts->hostTime : 0;
      self->valid[call] = ts && ts->hostTimeValid;
      self->entered[call] = now;
      self->size[call] = n;
      bool clean = true;
      for (uint32_t i = 0; i < n * 2; ++i) clean &= data[i] == 0;
      self->zeroed[call] = clean;
    }
    const uint64_t base = self->frames.load(std::memory_order_relaxed);
    bool writing = self->writeSignal.load(std::memory_order_relaxed);
    uint32_t from = 0;
    const uint64_t soundAt = self->soundFrom.load(std::memory_order_relaxed);
    if (!writing && soundAt != 0 && ts && ts->hostTimeValid) {
      const double ahead =
          soundAt > ts->hostTime ? static_cast<double>(platform::hostTicksToNanos(soundAt - ts->hostTime)) : 0.0;
      const auto at = static_cast<uint64_t>(std::ceil(ahead * self->rate / 1e9));
      if (at < n) {
        writing = true;
        from = static_cast<uint32_t>(at);
        if (self->onsetFrame.load(std::memory_order_relaxed) < 0) {
          self->onsetBufferFrame.store(static_cast<int64_t>(base), std::memory_order_relaxed);
          self->onsetFrame.store(static_cast<int64_t>(base + from), std::memory_order_relaxed);
        }
      }
    }
    const Fault fault = self->fault.load(std::memory_order_relaxed);
    bool faultHere = false;
    for (const std::atomic<uint64_t>& place : self->faultAtFrame) {
      const uint64_t at = place.load(std::memory_order_relaxed);
      faultHere |= at != kNoFrame && base <= at && at < base + n;
    }
    const uint64_t first = self->faultAtFrame[0].load(std::memory_order_relaxed);
    if (const uint64_t every = self->faultEveryFrames.load(std::memory_order_relaxed);
        every != 0 && first != kNoFrame && base + n > first) {
      const uint64_t next = base <= first ? first : first + (base - first + every - 1) / every * every;
      faultHere |= next < base + n;
    }
    faultHere &= fault != Fault::NoFault && writing;
    const uint32_t faultFrames = self->faultFrames.load(std::memory_order_relaxed);
    uint32_t silentFirst = 0;
    if (faultHere) {
      switch (fault) {
        case Fault::InsertSilentFrame: silentFirst = 1; break;
        case Fault::DropFrames: self->signalShift += faultFrames; break;
        case Fault::RepeatFrames: self->signalShift -= faultFrames; break;
        case Fault::SwapChannels: self->swapsLeft = faultFrames; break;
        default: break;
      }
    }
    if (writing) {
      for (uint32_t i = from + silentFirst; i < n; ++i) {
        const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(base + i) + self->signalShift - silentFirst);
        data[i * 2] = left(k);
        data[i * 2 + 1] = right(k);
      }
      self->signalShift -= silentFirst;
    }
    if (faultHere && fault == Fault::ZeroSamples) {
      for (uint32_t i = n; i < n + faultFrames && i < n * 2; ++i) data[i] = 0;
    }
    if (faultHere && fault == Fault::ZeroBuffer) {
      for (uint32_t i = 0; i < 2 * std::min(n, faultFrames); ++i) data[i] = 0;
    }
    if (faultHere && fault == Fault::Quieter) {
      for (uint32_t i = 0; i < n * 2; ++i) data[i] = static_cast<int16_t>(std::lround(data[i] * 0.8912509));
    }
    for (uint32_t i = 0; i < n && self->swapsLeft > 0; ++i, --self->swapsLeft) std::swap(data[i * 2], data[i * 2 + 1]);
    if (faultHere && fault == Fault::SwapBytes) {
      for (uint32_t i = 0; i < n * 2; ++i) {
        const auto u = static_cast<uint16_t>(data[i]);
        data[i] = static_cast<int16_t>(static_cast<uint16_t>((u << 8) | (u >> 8)));
      }
    }
    if (const int stall = self->stallMillis.exchange(0, std::memory_order_relaxed); stall > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    }
    const uint64_t silentBefore = self->silentRun;
    self->silentRun = writing ? 0 : silentBefore + n;
    if (const uint64_t at = self->stallAtSilentFrame.load(std::memory_order_relaxed);
        at != 0 && silentBefore < at && at <= self->silentRun) {
      std::this_thread::sleep_for(std::chrono::milliseconds(self->stallAtSilentMillis.load(std::memory_order_relaxed)));
    }
    if (const double busy = self->busyFraction.load(std::memory_order_relaxed); busy > 0) {
      const uint64_t until = now + static_cast<uint64_t>(busy * n * 1e9 / self->rate);
      while (platform::hostTime() < until) {
      }
    }
    self->lastStamp.store(ts && ts->hostTimeValid ? ts->hostTime : 0, std::memory_order_relaxed);
    self->lastFrames.store(n, std::memory_order_relaxed);
    self->frames.store(base + n, std::memory_order_relaxed);
    self->calls.store(call + 1, std::memory_order_release);
    return !writing && self->idleWhenSilent.load(std::memory_order_relaxed) ? platform::kAudioRenderOutputIsIdle : 0;
  }
};

}  // namespace audiotest
