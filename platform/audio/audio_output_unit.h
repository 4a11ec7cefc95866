#pragma once
// The output unit: one stream of interleaved signed 16-bit frames to a sound
// device, filled by a render callback on the device's real-time thread.
//
// Devices are tried in order: JACK, PulseAudio, ALSA (or the order given by
// $IGROOVEBIX_AUDIO_DRIVERS, e.g. "pulse,alsa"; ALSA plays to the "default"
// PCM or $IGROOVEBIX_ALSA_DEVICE). When none opens, the unit plays to the
// null device, a thread that asks for buffers at the real-time pace and
// drops them, so the program always runs; it says so in the log and in a
// notice, and keeps looking: once a device answers, the unit moves to it.
// JACK and PulseAudio are opened without ever starting a server.
//
// Each buffer comes with the host time (platform/foundation/host_time.h) of
// its first frame: JACK's cycle start, else the moment the device asked.
//
// A render callback that calls its output idle (kAudioRenderOutputIsIdle)
// lets the null device and ALSA rest: the buffers are then asked for by the
// clock, several at a wakeup, each with the stamp it would have had (ALSA's
// device is dropped meanwhile, and closed after a long rest), until wake()
// or a buffer that is not idle.
//
// A device that goes away is an interruption, on every driver: a server
// that goes, a stream that fails, or a device that asks for nothing for
// longer than it could be playing what it has. The unit lets the device go
// (never waiting on a device call that does not return), the session posts
// "began", and the unit probes the driver it lost and the others in order;
// once one answers the session posts "ended", and start() takes it.
//
// Threads: configuration, initialize, start, stop and the JACK queries are
// thread-safe (one internal mutex, never held across a wait on a device);
// the getters of figures are lock-free. The render callback runs on the
// driver's thread and must be real-time safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class AudioSession;

namespace audio_detail {
class Backend;
struct BackendConfig;
struct RenderOutcome;
class RestSignal;
struct ServiceBell;
}

enum class AudioDriver { Jack, Pulse, Alsa, Null };

const char* audioDriverName(AudioDriver driver);
std::optional<AudioDriver> audioDriverFromName(std::string_view name);
// $IGROOVEBIX_AUDIO_DRIVERS when set and valid, else JACK, PulseAudio, ALSA.
std::vector<AudioDriver> configuredAudioDrivers();

struct AudioTimeStamp {
  uint64_t hostTime = 0;  // host ticks of the buffer's first frame
  bool hostTimeValid = false;
};

// Fills `frames` interleaved frames into `data`, which arrives zeroed.
// Real-time thread. Returns 0, kAudioRenderOutputIsIdle or
// audioRenderIdleUntil(frames).
using AudioRenderCallback = int32_t (*)(void* context, const AudioTimeStamp* timeStamp,
                                        uint32_t frames, int16_t* data);
// What a render callback returns for a buffer of silence after which the
// output stays silent until the unit is woken (AudioOutputUnit::wake): the
// device may rest meanwhile, taking its buffers in groups by the clock
// rather than one per period, or stopping a device that would play zeros.
// Every buffer is still asked for, with the stamp it would have had.
constexpr int32_t kAudioRenderOutputIsIdle = 1;
// What a render callback returns for an idle buffer (as above) when
// something the render shows moves by itself `frames` frames after the end
// of that buffer (a stopped sequencer's beat lamp): a resting device asks
// for the buffer that holds that frame when it is due, so what is shown is
// current within a buffer. A negative count: nothing moves
// (kAudioRenderOutputIsIdle).
constexpr int32_t audioRenderIdleUntil(int64_t frames) {
  if (frames < 0) return kAudioRenderOutputIsIdle;
  return static_cast<int32_t>((frames < INT32_MAX - 2 ? frames : INT32_MAX - 2) + 2);
}

class AudioOutputUnit {
 public:
  explicit AudioOutputUnit(AudioSession& session);
  ~AudioOutputUnit();
  AudioOutputUnit(const AudioOutputUnit&) = delete;
  AudioOutputUnit& operator=(const AudioOutputUnit&) = delete;

  // --- configuration (before initialize) ---
  // Drivers to try in order; the null device always comes last.
  void setDrivers(std::vector<AudioDriver> drivers);
  void setStreamFormat(double sampleRate, uint32_t channels);
  uint32_t channels() const;
  void setRenderCallback(AudioRenderCallback callback, void* context);
  // The JACK client's name.
  void setClientName(std::string name);
  // The name and icon name a desktop mixer shows for the PulseAudio client
  // and its stream ("iGROOVEBIX", "igroovebix" unless set).
  void setDesktopName(std::string name, std::string iconName);
  // PulseAudio, whose queue grows after an underrun: how much of the
  // stream's own time must play without one before the queue steps back
  // down, and between further steps (20 s and 10 s unless set).
  void setQueueSettling(double seconds, double stepSeconds);
  // Connect the JACK ports to the physical playback ports (default on).
  void setJackAutoConnect(bool on);
  // Short names of the JACK ports (one per channel) and the pretty name in
  // their metadata; applied at once and whenever the server is taken again.
  void setJackPortNames(std::vector<std::string> names, std::string prettyName);

  // --- life cycle ---
  // Takes a device; false only when not even the null device runs.
  bool initialize();
  bool uninitialize();
  bool isInitialized() const { return state_.load() != State::Closed; }
  bool start();
  bool stop();
  bool isRunning() const { return state_.load() == State::Running; }
  bool isInterrupted() const { return state_.load() == State::Interrupted; }

  // --- figures (lock-free) ---
  AudioDriver driver() const { return driver_.load(); }
  double deviceSampleRate() const { return deviceRate_.load(); }
  // The open stream's buffer; while stopped, what the next start will use.
  uint32_t bufferFrames() const;
  uint64_t outputLatencyNanos() const { return outputLatency_.load(); }
  // Share of the buffer's duration the render callback took: a smoothed
  // current figure, and the highest since the last call to maxCpuLoad (or
  // the last start).
  float cpuLoad() const { return cpuLoad_.load(); }
  float maxCpuLoad();

  // --- JACK graph (empty answers on other drivers) ---
  // Full names of our ports.
  std::vector<std::string> jackPortNames() const;
  struct JackConnection {
    std::string port;  // full name of the port that reads ours
    bool physical;     // a device port rather than another program
  };
  std::vector<JackConnection> jackConnections() const;
  // Whether the JACK transport rolls; empty without a JACK server.
  std::optional<bool> jackTransportRolling() const;
  // Called on the service thread after a connection to one of our ports was
  // made or broken (and after the server was taken again).
  void setGraphChangedHandler(std::function<void()> handler);

  // Something was posted to the render callback's side that may end an
  // idle silence (a note, Play, a knob): a resting device asks for its
  // next buffers at once and one per period after. Any thread; never
  // waits (while no device rests, an atomic store).
  void wake();

  // Underruns the device reported since it was taken.
  uint32_t underrunCount() const;
  // Where the device's server said the stream ran dry (PulseAudio): for
  // each underrun since the unit last started (or took its device), the
  // frames rendered (as framesRendered counts them) before its silence
  // began, oldest first. Empty on the drivers whose server does not say.
  // `whole`, when given, says whether every such underrun is there: more
  // than the device keeps records of leave the list short.
  std::vector<uint64_t> underrunFrames(bool* whole = nullptr) const;
  // Frames rendered since the unit was made, on every device.
  uint64_t framesRendered() const { return framesRendered_.load(std::memory_order_relaxed); }
  // The texts of the notices the session posts (sessionOutputNotice).
  static constexpr const char* kNullDeviceNotice = "No sound device answers: playing silently.";
  static constexpr const char* kDeviceLostNotice = "The sound device went away: playing silently until it returns.";
  static constexpr const char* kSoundBackNotice = "Sound is back.";

 private:
  enum class State { Closed, Ready, Running, Interrupted };

  static audio_detail::RenderOutcome renderThunk(void* context, const AudioTimeStamp& timeStamp, int16_t* data,
                          uint32_t frames);
  bool acquireLocked(AudioDriver driver, std::string* why);
  std::unique_ptr<audio_detail::Backend> openBackend(AudioDriver driver, const audio_detail::BackendConfig& config,
                                                     std::string* why) const;
  audio_detail::BackendConfig configLocked() const;
  void adoptLocked(std::unique_ptr<audio_detail::Backend> backend, AudioDriver driver, uint32_t preferred);
  void logOpenedLocked(const char* how);
  void releaseLocked();
  uint32_t preferredFrames() const;
  std::optional<AudioDriver> probeDrivers(AudioDriver first, std::vector<AudioDriver> order,
                                          const std::string& clientName) const;
  bool moveFromNullDevice(AudioDriver driver);
  std::unique_ptr<audio_detail::Backend> openReturned(AudioDriver driver, uint32_t* preferred, std::string* why);
  void serviceLoop();
  void startServiceThread();
  void stopServiceThread();

  AudioSession& session_;

  mutable std::mutex mutex_;
  std::vector<AudioDriver> drivers_;
  double sampleRate_ = 44100.0;
  uint32_t channels_ = 2;
  std::string clientName_ = "iGROOVEBIX";
  std::string desktopName_ = "iGROOVEBIX";
  std::string iconName_ = "igroovebix";
  double settleSeconds_ = 20.0;
  double settleStepSeconds_ = 10.0;
  // What the log last said of a queue that follows its underruns.
  uint32_t loggedUnderruns_ = 0;
  uint32_t loggedGrowths_ = 0;
  uint32_t loggedSteps_ = 0;
  bool autoConnect_ = true;
  std::vector<std::string> portNames_;
  std::string portPrettyName_;
  std::unique_ptr<audio_detail::Backend> backend_;
  uint32_t openedPreferredFrames_ = 0;
  bool loggedNullDevice_ = false;
  bool loggedScheduling_ = false;
  AudioDriver lostDriver_ = AudioDriver::Null;
  std::optional<AudioDriver> resumeDriver_;
  // The device that answered again, opened by the service thread (with the
  // preferred buffer size of then), for start() to take at once.
  std::unique_ptr<audio_detail::Backend> returned_;
  uint32_t returnedPreferredFrames_ = 0;
  std::function<void()> graphHandler_;

  std::atomic<AudioRenderCallback> callback_{nullptr};
  std::atomic<void*> callbackContext_{nullptr};

  std::atomic<State> state_{State::Closed};
  std::atomic<AudioDriver> driver_{AudioDriver::Null};
  std::atomic<double> deviceRate_{44100.0};
  std::atomic<uint32_t> bufferFrames_{0};
  std::atomic<uint64_t> outputLatency_{0};
  std::atomic<bool> honoursPreferred_{true};
  std::atomic<float> cpuLoad_{0.0f};
  std::atomic<float> maxCpuLoad_{0.0f};
  // Host time of the last render, and of the last start; what tells a device
  // that stopped asking.
  std::atomic<uint64_t> lastRender_{0};
  std::atomic<uint64_t> startedAt_{0};
  std::atomic<uint64_t> framesRendered_{0};
  // framesRendered_ when the device in use was taken.
  uint64_t framesBeforeBackend_ = 0;
  // The device's count of placed underruns when the unit last started.
  uint32_t underflowsBeforeStart_ = 0;

  const std::shared_ptr<audio_detail::RestSignal> rest_;
  // The service thread waits on it; backends ring it from driver threads.
  const std::shared_ptr<audio_detail::ServiceBell> bell_;
  std::mutex serviceThreadMutex_;
  std::thread serviceThread_;
  // A probe that answered after the service thread stopped waiting for it
  // (a loaded machine, a server busy with what came while it was away):
  // its yes is kept for the next look. Shared with the probe's thread,
  // which may outlive the unit.
  struct LateAnswers {
    std::atomic<bool> yes[3] = {};
  };
  std::shared_ptr<LateAnswers> lateAnswers_ = std::make_shared<LateAnswers>();
};

}  // namespace platform
