#pragma once
// Inside the output unit: one sound device driver. The unit owns exactly one
// backend at a time and serialises every call to it; only the render
// function is called from elsewhere (the driver's real-time thread).
//
// Not part of the public interface of the module.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/device_clock.h"
#include "platform/audio/rest_signal.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace platform::audio_detail {

// What a buffer's render told its backend.
// Whether `samples` samples of a buffer are all zero: what a backend checks
// besides the render's word before it rests on an idle buffer.
inline bool allZero(const int16_t* data, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    if (data[i] != 0) return false;
  return true;
}

struct RenderOutcome {
  // The buffer is silence and the output stays silent until the unit's
  // RestSignal is woken: a backend may then rest (ask for its buffers in
  // groups, by the clock) until that wake.
  bool idle = false;
  // While idle: the frames after the end of the buffer until the render
  // changes by itself something it shows (the beat lamp); a resting backend
  // asks for the buffer holding that frame when it is due. -1: none.
  int64_t changeIn = -1;

  // Whole buffers of `frames` that may pass, after the one rendered, before
  // the one holding the change: at most `cap`.
  int64_t buffersBeforeChange(uint32_t frames, int64_t cap) const {
    if (changeIn < 0 || frames == 0) return cap;
    const int64_t before = changeIn / frames;
    return before < cap ? before : cap;
  }
};

// Called by a backend for every device buffer, on the device's thread.
// `data` holds `frames` interleaved frames and is zeroed by the backend.
using BackendRender = RenderOutcome (*)(void* context, const AudioTimeStamp& timeStamp, int16_t* data,
                                        uint32_t frames);

// Wakes the unit's service thread when a driver thread raised one of the
// backend's event flags. Any thread but the render callback's.
struct ServiceBell {
  std::mutex mutex;
  std::condition_variable cv;
  bool rung = false;
  bool quit = false;
  // Set as the service thread is told to quit: a device it is opening
  // stops waiting for its server.
  std::atomic<bool> closing{false};
  void ring() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      rung = true;
    }
    cv.notify_all();
  }
};

struct BackendConfig {
  double sampleRate = 44100.0;
  uint32_t channels = 2;
  uint32_t preferredFrames = 256;
  std::string clientName;
  // PulseAudio: the client's name and icon as a desktop mixer shows them.
  std::string applicationName;
  std::string iconName;
  // PulseAudio: the stream's own time (frames it was given) without an
  // underrun before its target steps down, and between further steps.
  double settleSeconds = 20.0;
  double settleStepSeconds = 10.0;
  std::string deviceName;              // ALSA: the PCM; empty = "default"
  std::vector<std::string> portNames;  // JACK: one per channel; empty = defaults
  std::string portPrettyName;          // JACK: metadata pretty name of every port
  bool autoConnect = true;             // JACK: connect to the physical playback ports
  BackendRender render = nullptr;
  void* renderContext = nullptr;
  // Shared with the unit (and with a device thread left behind in a device
  // call, which may outlive the backend).
  std::shared_ptr<RestSignal> rest;
  std::shared_ptr<ServiceBell> bell;
  // PulseAudio: how long open() waits for each answer of the server. Short where a
  // caller waits (the program's start, start() itself); longer where the
  // service thread takes a server that answered again after a loss, which
  // on a busy machine may take its time with what waited for it.
  std::chrono::milliseconds openPatience{800};
  // Whether open() gives up once the bell's `closing` is set (an open on
  // the service thread, which the unit's close must not wait out).
  bool openEndsWhenClosing = false;
  // Null device: the clock it paces by; null for CLOCK_MONOTONIC.
  std::shared_ptr<DeviceClock> clock;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual AudioDriver driver() const = 0;
  // Takes the device; the stream is set up but not running. On failure
  // `why` says what the driver answered and nothing is held.
  virtual bool open(const BackendConfig& config, std::string* why) = 0;
  virtual bool start() = 0;
  virtual bool stop() = 0;
  // Lets the device go; safe after the device was lost.
  virtual void close() = 0;

  virtual uint32_t bufferFrames() const = 0;
  virtual double sampleRate() const = 0;
  virtual uint64_t outputLatencyNanos() const = 0;
  // Whether the buffer size follows the unit's preference (JACK's is the
  // server's).
  virtual bool honoursPreferredFrames() const { return true; }
  // What the log names: the device or server in use.
  virtual std::string deviceName() const { return {}; }
  // How the thread that renders is scheduled, once it has run; empty before.
  virtual std::string schedulingNote() const { return {}; }
  // Underruns the driver reported since the device was taken.
  virtual uint32_t underrunCount() const { return underruns.load(); }
  // A driver whose queue follows its underruns (PulseAudio): the frames it
  // queues now, and what it started at; 0 on the others.
  virtual uint32_t queueTargetFrames() const { return 0; }
  virtual uint32_t startTargetFrames() const { return 0; }
  // Such a queue's changes: how often it grew and stepped down since the
  // device was taken.
  std::atomic<uint32_t> queueGrowths{0};
  std::atomic<uint32_t> queueSteps{0};
  // Whether the device went away (a server that went, a stream that failed,
  // a device that took nothing for a while).
  virtual bool isLost() const { return deviceLost.load(); }
  // Whether this client's view of the graph already shows every change of
  // our ports' connections the driver has told of (graphChanged). A driver
  // that tells of a change before its view shows it (JACK) says no until
  // it does, so that whoever is told looks at the graph after the change.
  // Service thread, under the unit's lock.
  virtual bool graphSettled() { return true; }

  // Events a backend raises from driver threads; the unit's service thread
  // collects them.
  std::atomic<bool> deviceLost{false};
  std::atomic<bool> bufferSizeChanged{false};
  std::atomic<bool> graphChanged{false};
  std::atomic<uint32_t> underruns{0};
  // Where the server said the stream ran dry, for the drivers whose server
  // says (PulseAudio): the frames this backend had rendered before that
  // point. A ring of the last kUnderflowRecords, and a running count of
  // every one placed since the device was taken: underrun n lies in
  // underflowAt[n % kUnderflowRecords] until n + kUnderflowRecords is
  // placed. Written on the driver's thread, never allocating or locking;
  // read by the unit (readUnderflows).
  static constexpr size_t kUnderflowRecords = 256;
  std::array<std::atomic<uint64_t>, kUnderflowRecords> underflowAt{};
  std::atomic<uint32_t> underflowsPlaced{0};
  void placeUnderflow(uint64_t renderedBefore) {
    const uint32_t n = underflowsPlaced.load(std::memory_order_relaxed);
    underflowAt[n % kUnderflowRecords].store(renderedBefore, std::memory_order_relaxed);
    underflowsPlaced.store(n + 1, std::memory_order_seq_cst);
  }
  // Appends the records of underruns `from` (a running count) onwards,
  // oldest first; false when any of them was overwritten before it was
  // read (more underruns since `from` than the ring holds).
  bool readUnderflows(uint32_t from, std::vector<uint64_t>* out) const {
    const uint32_t before = underflowsPlaced.load(std::memory_order_seq_cst);
    if (before <= from) return true;
    const uint32_t first = before - from > kUnderflowRecords ? before - static_cast<uint32_t>(kUnderflowRecords) : from;
    std::vector<uint64_t> read;
    for (uint32_t n = first; n < before; ++n) read.push_back(underflowAt[n % kUnderflowRecords].load(std::memory_order_seq_cst));
    // Underrun m is written over record m - kUnderflowRecords before it is
    // counted: with `after` counted, the writer may have reached every
    // record up to after - kUnderflowRecords.
    const uint32_t after = underflowsPlaced.load(std::memory_order_seq_cst);
    bool whole = first == from;
    for (uint32_t n = first; n < before; ++n) {
      if (after >= kUnderflowRecords && n <= after - kUnderflowRecords) {
        whole = false;
      } else {
        out->push_back(read[n - first]);
      }
    }
    return whole;
  }

  // Host time of the device's last sign of life besides asking for sound
  // (a server that answers); 0 when only its requests tell.
  std::atomic<uint64_t> lastAnswer{0};

  // JACK only.
  virtual jack_client_t* jackClient() const { return nullptr; }
  virtual jack_port_t* jackPort(uint32_t /*channel*/) const { return nullptr; }
  virtual void applyPortNames(const std::vector<std::string>& /*names*/,
                              const std::string& /*prettyName*/) {}
};

std::unique_ptr<Backend> makeJackBackend();
std::unique_ptr<Backend> makePulseBackend();
std::unique_ptr<Backend> makeAlsaBackend();
std::unique_ptr<Backend> makeNullBackend();

// Whether a JACK server answers (opens and closes a client without ever
// starting a server).
bool jackServerAvailable(const std::string& clientName);
// Whether a PulseAudio server answers (never starting one); waits at most
// half a second.
bool pulseServerAvailable(const std::string& clientName);
// $IGROOVEBIX_ALSA_DEVICE, or empty for "default".
std::string alsaDeviceName();
// Whether the PCM opens for playback.
bool alsaDeviceAvailable(const std::string& name);
// The PulseAudio stream's starting target length for a preferred buffer
// size, and the longest its underruns may grow it to.
uint32_t pulseTargetFrames(uint32_t preferredFrames);
uint32_t pulseLongestTargetFrames(uint32_t preferredFrames);

}  // namespace platform::audio_detail
