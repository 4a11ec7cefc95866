#include "platform/audio/audio_output_unit.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_log.h"
#include "platform/audio/bounded_call.h"
#include "platform/audio/audio_session.h"
#include "platform/foundation/host_time.h"

namespace platform {

using audio_detail::Backend;
using audio_detail::BackendConfig;

const char* audioDriverName(AudioDriver driver) {
  switch (driver) {
    case AudioDriver::Jack:
      return "jack";
    case AudioDriver::Pulse:
      return "pulse";
    case AudioDriver::Alsa:
      return "alsa";
    case AudioDriver::Null:
      return "null";
  }
  return "null";
}

std::optional<AudioDriver> audioDriverFromName(std::string_view name) {
  for (AudioDriver d : {AudioDriver::Jack, AudioDriver::Pulse, AudioDriver::Alsa, AudioDriver::Null}) {
    if (name == audioDriverName(d)) return d;
  }
  if (name == "pulseaudio") return AudioDriver::Pulse;
  return std::nullopt;
}

std::vector<AudioDriver> configuredAudioDrivers() {
  const std::vector<AudioDriver> standard{AudioDriver::Jack, AudioDriver::Pulse, AudioDriver::Alsa};
  const char* env = std::getenv("IGROOVEBIX_AUDIO_DRIVERS");
  if (!env || !*env) return standard;
  std::vector<AudioDriver> out;
  std::stringstream in(env);
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    std::optional<AudioDriver> d = audioDriverFromName(item);
    if (!d) {
      audioLog("ignoring IGROOVEBIX_AUDIO_DRIVERS=\"" + std::string(env) + "\": unknown driver \"" +
               item + "\"");
      return standard;
    }
    if (std::find(out.begin(), out.end(), *d) == out.end()) out.push_back(*d);
  }
  return out.empty() ? standard : out;
}

AudioOutputUnit::AudioOutputUnit(AudioSession& session)
    : session_(session),
      drivers_(configuredAudioDrivers()),
      rest_(std::make_shared<audio_detail::RestSignal>()),
      bell_(std::make_shared<audio_detail::ServiceBell>()) {}

AudioOutputUnit::~AudioOutputUnit() { uninitialize(); }

void AudioOutputUnit::setDrivers(std::vector<AudioDriver> drivers) {
  std::lock_guard<std::mutex> lock(mutex_);
  drivers_ = std::move(drivers);
}

void AudioOutputUnit::setStreamFormat(double sampleRate, uint32_t channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  sampleRate_ = sampleRate > 0 ? sampleRate : 44100.0;
  channels_ = std::max<uint32_t>(1, channels);
  deviceRate_.store(sampleRate_);
}

uint32_t AudioOutputUnit::channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

void AudioOutputUnit::setRenderCallback(AudioRenderCallback callback, void* context) {
  // The context first: the render thread reads the callback, then the context.
  callbackContext_.store(context);
  callback_.store(callback);
}

void AudioOutputUnit::setClientName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  clientName_ = std::move(name);
}

void AudioOutputUnit::setDesktopName(std::string name, std::string iconName) {
  std::lock_guard<std::mutex> lock(mutex_);
  desktopName_ = std::move(name);
  iconName_ = std::move(iconName);
}

void AudioOutputUnit::setQueueSettling(double seconds, double stepSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  settleSeconds_ = seconds;
  settleStepSeconds_ = stepSeconds;
}

void AudioOutputUnit::setJackAutoConnect(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  autoConnect_ = on;
}

void AudioOutputUnit::setJackPortNames(std::vector<std::string> names, std::string prettyName) {
  std::lock_guard<std::mutex> lock(mutex_);
  portNames_ = std::move(names);
  portPrettyName_ = std::move(prettyName);
  if (backend_) backend_->applyPortNames(portNames_, portPrettyName_);
}

void AudioOutputUnit::setGraphChangedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  graphHandler_ = std::move(handler);
}

uint32_t AudioOutputUnit::preferredFrames() const {
  const double frames = std::round(session_.preferredIOBufferDuration() * sampleRate_);
  return static_cast<uint32_t>(std::clamp(frames, 16.0, 8192.0));
}

uint32_t AudioOutputUnit::bufferFrames() const {
  const uint32_t open = bufferFrames_.load();
  if (isRunning() || !honoursPreferred_.load()) return open;
  // Stopped: the next start sets the stream up with the session's preference.
  const double frames = std::round(session_.preferredIOBufferDuration() * deviceRate_.load());
  return static_cast<uint32_t>(std::clamp(frames, 16.0, 8192.0));
}

void AudioOutputUnit::wake() { rest_->wake(); }

audio_detail::RenderOutcome AudioOutputUnit::renderThunk(void* context, const AudioTimeStamp& timeStamp,
                                                         int16_t* data, uint32_t frames) {
  auto* self = static_cast<AudioOutputUnit*>(context);
  const uint64_t t0 = hostTime();
  self->lastRender_.store(t0, std::memory_order_relaxed);
  self->framesRendered_.fetch_add(frames, std::memory_order_relaxed);
  AudioRenderCallback cb = self->callback_.load(std::memory_order_acquire);
  if (!cb) return {};
  const int32_t said = cb(self->callbackContext_.load(std::memory_order_acquire), &timeStamp, frames, data);
  audio_detail::RenderOutcome outcome;
  outcome.idle = said >= kAudioRenderOutputIsIdle;
  if (said > kAudioRenderOutputIsIdle) outcome.changeIn = int64_t{said} - 2;
  const uint64_t t1 = hostTime();
  const double budget = static_cast<double>(frames) * 1e9 / self->deviceRate_.load(std::memory_order_relaxed);
  if (budget <= 0) return outcome;
  const float load = static_cast<float>(static_cast<double>(hostTicksToNanos(t1 - t0)) / budget);
  const float smoothed = self->cpuLoad_.load(std::memory_order_relaxed) * 0.9f + load * 0.1f;
  self->cpuLoad_.store(smoothed, std::memory_order_relaxed);
  float seen = self->maxCpuLoad_.load(std::memory_order_relaxed);
  while (load > seen && !self->maxCpuLoad_.compare_exchange_weak(seen, load, std::memory_order_relaxed)) {
  }
  return outcome;
}

float AudioOutputUnit::maxCpuLoad() { return maxCpuLoad_.exchange(0.0f); }

uint32_t AudioOutputUnit::underrunCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backend_ ? backend_->underrunCount() : 0;
}

std::vector<uint64_t> AudioOutputUnit::underrunFrames(bool* whole) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint64_t> out;
  if (whole) *whole = true;
  if (!backend_) return out;
  const bool all = backend_->readUnderflows(underflowsBeforeStart_, &out);
  if (whole) *whole = all;
  for (uint64_t& at : out) at += framesBeforeBackend_;
  return out;
}

BackendConfig AudioOutputUnit::configLocked() const {
  BackendConfig config;
  config.sampleRate = sampleRate_;
  config.channels = channels_;
  config.preferredFrames = preferredFrames();
  config.clientName = clientName_;
  config.applicationName = desktopName_;
  config.iconName = iconName_;
  config.settleSeconds = settleSeconds_;
  config.settleStepSeconds = settleStepSeconds_;
  config.portNames = portNames_;
  config.portPrettyName = portPrettyName_;
  config.autoConnect = autoConnect_;
  config.render = &AudioOutputUnit::renderThunk;
  config.renderContext = const_cast<AudioOutputUnit*>(this);
  config.rest = rest_;
  config.bell = bell_;
  return config;
}

std::unique_ptr<Backend> AudioOutputUnit::openBackend(AudioDriver driver, const BackendConfig& base,
                                                      std::string* why) const {
  std::unique_ptr<Backend> backend;
  BackendConfig config = base;
  switch (driver) {
    case AudioDriver::Jack:
      backend = audio_detail::makeJackBackend();
      break;
    case AudioDriver::Pulse:
      backend = audio_detail::makePulseBackend();
      break;
    case AudioDriver::Alsa:
      backend = audio_detail::makeAlsaBackend();
      config.deviceName = audio_detail::alsaDeviceName();
      break;
    case AudioDriver::Null:
      backend = audio_detail::makeNullBackend();
      break;
  }
  if (!backend || !backend->open(config, why)) return nullptr;
  return backend;
}

void AudioOutputUnit::adoptLocked(std::unique_ptr<Backend> backend, AudioDriver driver, uint32_t preferred) {
  // A late yes from before this device was taken says nothing of the next
  // loss.
  for (std::atomic<bool>& late : lateAnswers_->yes) late.store(false);
  openedPreferredFrames_ = preferred;
  driver_.store(driver);
  deviceRate_.store(backend->sampleRate());
  bufferFrames_.store(backend->bufferFrames());
  outputLatency_.store(backend->outputLatencyNanos());
  honoursPreferred_.store(backend->honoursPreferredFrames());
  loggedScheduling_ = false;
  loggedUnderruns_ = backend->underrunCount();
  loggedGrowths_ = backend->queueGrowths.load();
  loggedSteps_ = backend->queueSteps.load();
  // Nothing rendered on it yet.
  framesBeforeBackend_ = framesRendered_.load(std::memory_order_relaxed);
  underflowsBeforeStart_ = 0;
  backend_ = std::move(backend);
}

bool AudioOutputUnit::acquireLocked(AudioDriver driver, std::string* why) {
  const BackendConfig config = configLocked();
  std::unique_ptr<Backend> backend = openBackend(driver, config, why);
  if (!backend) return false;
  adoptLocked(std::move(backend), driver, config.preferredFrames);
  return true;
}

void AudioOutputUnit::logOpenedLocked(const char* how) {
  std::ostringstream msg;
  msg << how << " " << audioDriverName(driver_.load());
  if (backend_) {
    const std::string device = backend_->deviceName();
    if (!device.empty()) msg << " (" << device << ")";
  }
  msg << " at " << deviceRate_.load() << " Hz, " << bufferFrames_.load() << " frames per buffer, latency "
      << std::fixed << std::setprecision(1) << static_cast<double>(outputLatency_.load()) / 1e6 << " ms";
  if (backend_ && backend_->queueTargetFrames()) {
    msg << " (" << backend_->queueTargetFrames() << " frames queued, more after an underrun)";
  }
  audioLog(msg.str());
}

namespace {

// "pulse: 2 underruns (5 in all); the queue grew once: 1024 frames (512 at
// the start), latency 26.1 ms"
std::string queueLogLine(const char* driver, const Backend& backend, uint32_t underruns, uint32_t growths,
                         uint32_t steps) {
  auto times = [](uint32_t n) { return n == 1 ? std::string("once") : std::to_string(n) + " times"; };
  std::ostringstream msg;
  msg << driver << ": ";
  if (underruns) {
    msg << underruns << (underruns == 1 ? " underrun" : " underruns") << " (" << backend.underrunCount()
        << " in all); ";
  }
  msg << "the queue ";
  if (growths) msg << "grew " << times(growths) << (steps ? " and " : "");
  if (steps) msg << "stepped down " << times(steps);
  if (!growths && !steps) msg << "stays";
  msg << ": " << backend.queueTargetFrames() << " frames (" << backend.startTargetFrames()
      << " at the start), latency " << std::fixed << std::setprecision(1)
      << static_cast<double>(backend.outputLatencyNanos()) / 1e6 << " ms";
  return msg.str();
}

}  // namespace

void AudioOutputUnit::releaseLocked() {
  if (returned_) {
    returned_->close();
    returned_.reset();
  }
  if (!backend_) return;
  // Neither waits on a device call that does not return.
  backend_->stop();
  backend_->close();
  backend_.reset();
}

bool AudioOutputUnit::initialize() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != State::Closed) return true;
    std::vector<AudioDriver> order = drivers_;
    order.erase(std::remove(order.begin(), order.end(), AudioDriver::Null), order.end());
    std::string reasons;
    bool opened = false;
    for (AudioDriver d : order) {
      std::string why;
      if (acquireLocked(d, &why)) {
        opened = true;
        break;
      }
      if (!reasons.empty()) reasons += "; ";
      reasons += std::string(audioDriverName(d)) + ": " + (why.empty() ? "did not open" : why);
    }
    if (!opened) {
      std::string why;
      if (!acquireLocked(AudioDriver::Null, &why)) {
        audioLog("no output at all: " + why);
        return false;
      }
      if (!loggedNullDevice_) {
        loggedNullDevice_ = true;
        std::ostringstream msg;
        msg << (order.empty() ? std::string("no sound device configured")
                              : "no sound device answered (" + reasons + ")")
            << "; playing to the null device at " << deviceRate_.load() << " Hz, "
            << bufferFrames_.load() << " frames per buffer";
        audioLog(msg.str());
      }
    } else {
      logOpenedLocked("output on");
    }
    state_.store(State::Ready);
  }
  session_.attachOutputUnit(this);
  startServiceThread();
  return true;
}

bool AudioOutputUnit::uninitialize() {
  if (state_.load() == State::Closed) return false;
  // The service thread may be inside an observer that calls back into the
  // unit: let it finish before taking the lock.
  stopServiceThread();
  session_.detachOutputUnit(this);
  std::lock_guard<std::mutex> lock(mutex_);
  releaseLocked();
  state_.store(State::Closed);
  return true;
}

bool AudioOutputUnit::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (state_.load()) {
    case State::Closed:
      return false;
    case State::Running:
      return true;
    case State::Interrupted: {
      // Only once a probe found a device: trying one that does not answer
      // could keep the caller waiting. The driver that answered first, then
      // the one that was lost, then the others in order.
      if (!resumeDriver_) return false;
      bool taken = false;
      if (returned_ && !returned_->isLost()) {
        adoptLocked(std::move(returned_), *resumeDriver_, returnedPreferredFrames_);
        taken = true;
      }
      returned_.reset();
      std::vector<AudioDriver> order{*resumeDriver_, lostDriver_};
      for (AudioDriver d : drivers_) order.push_back(d);
      for (AudioDriver d : order) {
        if (taken) break;
        if (d == AudioDriver::Null) continue;
        std::string why;
        taken = acquireLocked(d, &why);
      }
      resumeDriver_.reset();
      if (!taken) return false;
      logOpenedLocked("output back on");
      if (graphHandler_) backend_->graphChanged.store(true);
      state_.store(State::Ready);
      break;
    }
    case State::Ready:
      break;
  }
  // A new preferred buffer size takes effect here, as the stream is set up again.
  if (backend_->honoursPreferredFrames() && preferredFrames() != openedPreferredFrames_) {
    const AudioDriver d = driver_.load();
    releaseLocked();
    std::string why;
    if (!acquireLocked(d, &why)) {
      audioLog(std::string("could not set ") + audioDriverName(d) + " up again: " + why);
      lostDriver_ = d;
      state_.store(State::Interrupted);
      return false;
    }
    if (d != AudioDriver::Null) logOpenedLocked("output on");
  }
  maxCpuLoad_.store(0.0f);
  startedAt_.store(hostTime());
  underflowsBeforeStart_ = backend_->underflowsPlaced.load();
  if (!backend_->start()) return false;
  state_.store(State::Running);
  return true;
}

bool AudioOutputUnit::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (state_.load()) {
    case State::Closed:
      return false;
    case State::Interrupted:
    case State::Ready:
      return true;
    case State::Running:
      break;
  }
  const bool ok = backend_->stop();
  state_.store(State::Ready);
  return ok;
}

std::vector<std::string> AudioOutputUnit::jackPortNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  if (!backend_ || !backend_->jackClient()) return out;
  for (uint32_t c = 0; c < channels_; ++c) {
    if (jack_port_t* p = backend_->jackPort(c)) out.emplace_back(jack_port_name(p));
  }
  return out;
}

std::vector<AudioOutputUnit::JackConnection> AudioOutputUnit::jackConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JackConnection> out;
  if (!backend_ || backend_->deviceLost.load()) return out;
  jack_client_t* client = backend_->jackClient();
  if (!client) return out;
  for (uint32_t c = 0; c < channels_; ++c) {
    jack_port_t* p = backend_->jackPort(c);
    if (!p) continue;
    const char** names = jack_port_get_all_connections(client, p);
    if (!names) continue;
    for (const char** n = names; *n; ++n) {
      jack_port_t* other = jack_port_by_name(client, *n);
      const bool physical = other && (jack_port_flags(other) & JackPortIsPhysical);
      out.push_back({*n, physical});
    }
    jack_free(names);
  }
  return out;
}

std::optional<bool> AudioOutputUnit::jackTransportRolling() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!backend_ || backend_->deviceLost.load()) return std::nullopt;
  jack_client_t* client = backend_->jackClient();
  if (!client) return std::nullopt;
  return jack_transport_query(client, nullptr) == JackTransportRolling;
}

void AudioOutputUnit::startServiceThread() {
  std::lock_guard<std::mutex> lock(serviceThreadMutex_);
  if (serviceThread_.joinable()) return;
  bell_->closing.store(false);
  {
    std::lock_guard<std::mutex> bell(bell_->mutex);
    bell_->quit = false;
  }
  serviceThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "igb-audio-svc");
    serviceLoop();
  });
}

void AudioOutputUnit::stopServiceThread() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(serviceThreadMutex_);
    t = std::move(serviceThread_);
  }
  bell_->closing.store(true);
  {
    std::lock_guard<std::mutex> bell(bell_->mutex);
    bell_->quit = true;
  }
  bell_->cv.notify_all();
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  if (t.joinable()) t.detach();
}

std::optional<AudioDriver> AudioOutputUnit::probeDrivers(AudioDriver first, std::vector<AudioDriver> order,
                                                         const std::string& clientName) const {
  // A server that froze may never answer a probe: each probe runs on a
  // thread of its own and is waited for a while, and a driver whose last
  // probe has not come back is not probed again meanwhile. A probe that
  // comes back later with a yes is taken at the next look: on a loaded
  // machine a server that has just come back may answer every probe later
  // than the wait.
  static std::atomic<bool> inFlight[3];
  order.insert(order.begin(), first);
  std::vector<AudioDriver> tried;
  for (AudioDriver d : order) {
    if (d == AudioDriver::Null || std::find(tried.begin(), tried.end(), d) != tried.end()) continue;
    tried.push_back(d);
    if (lateAnswers_->yes[static_cast<int>(d)].exchange(false)) return d;
    std::atomic<bool>& busy = inFlight[static_cast<int>(d)];
    if (busy.exchange(true)) continue;
    auto answers = std::make_shared<std::atomic<bool>>(false);
    auto waiting = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<LateAnswers> late = lateAnswers_;
    const bool finished = audio_detail::runBounded(
        [d, clientName, answers, waiting, late, &busy] {
          bool yes = false;
          switch (d) {
            case AudioDriver::Jack:
              yes = audio_detail::jackServerAvailable(clientName);
              break;
            case AudioDriver::Pulse:
              yes = audio_detail::pulseServerAvailable(clientName);
              break;
            case AudioDriver::Alsa:
              yes = audio_detail::alsaDeviceAvailable(audio_detail::alsaDeviceName());
              break;
            case AudioDriver::Null:
              break;
          }
          answers->store(yes);
          if (yes && !waiting->exchange(false)) late->yes[static_cast<int>(d)].store(true);
          busy.store(false);
        },
        std::chrono::milliseconds(700));
    // Either the probe has stored its answer, or it learns here that it
    // answers late.
    if (!finished && waiting->exchange(false)) continue;
    if (answers->load()) return d;
  }
  return std::nullopt;
}

bool AudioOutputUnit::moveFromNullDevice(AudioDriver driver) {
  // Opened without the lock: a device that answered the probe may still
  // take its time, and start and stop must not wait for it.
  BackendConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config = configLocked();
  }
  std::string why;
  std::unique_ptr<Backend> backend = openBackend(driver, config, &why);
  if (!backend) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const State s = state_.load();
  if (driver_.load() != AudioDriver::Null || (s != State::Ready && s != State::Running)) {
    backend->close();
    return false;
  }
  const bool running = s == State::Running;
  releaseLocked();
  adoptLocked(std::move(backend), driver, config.preferredFrames);
  logOpenedLocked("a sound device answered: output on");
  // Connections (and, on JACK, a transport) to follow from here.
  if (graphHandler_) backend_->graphChanged.store(true);
  if (running) {
    startedAt_.store(hostTime());
    if (!backend_->start()) backend_->deviceLost.store(true);
  }
  return true;
}

std::unique_ptr<Backend> AudioOutputUnit::openReturned(AudioDriver driver, uint32_t* preferred, std::string* why) {
  BackendConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config = configLocked();
  }
  // A server that has just answered a probe after a loss is there, but on
  // a busy machine it may take seconds over what waited for it (its
  // clients' backlog, a stream to link): it is given them here, on this
  // thread and without the lock, rather than in start(), whose caller
  // waits. The unit's close ends the wait.
  config.openPatience = std::chrono::milliseconds(5000);
  config.openEndsWhenClosing = true;
  *preferred = config.preferredFrames;
  return openBackend(driver, config, why);
}

void AudioOutputUnit::serviceLoop() {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // A device that has asked for nothing for this long while running is
  // gone, whatever its driver says: several of its buffers, and well within
  // the second in which a loss must be seen.
  constexpr uint64_t kSilentDeviceNanos = 600000000;
  // A device just started (a server just back from a stop, or restarted)
  // may first take up what waited for it: until its first sign after the
  // start it is given longer. A loss while playing is still seen within
  // the second.
  constexpr uint64_t kFirstSignNanos = 3000000000;
  // This thread judges a silence only over time it was there to watch: what
  // a busy machine kept it from running (a wait that ends late) is not
  // counted, since the same machine kept the device's process waiting too.
  // A wait a few milliseconds late is a timer's ordinary slack.
  constexpr auto kWaitSlack = 20ms;
  // A device taken again after it went silent that then goes silent again
  // is a slow one (a starved server that answers in bursts), not a lost
  // one: letting it go and taking it again only gives it more to do. Each
  // such loss in a row doubles the silence it is allowed (up to eight
  // times); a stretch of playing in which it never fell silent for as long
  // as a loss first takes forgets them. (Forgotten after a stretch of
  // playing alone, a server still answering in bursts was let go again
  // each time.)
  constexpr int kMostSilenceDoublings = 3;
  constexpr uint64_t kForgetSilencesNanos = 10000000000;
  int silenceDoublings = 0;
  // When the device last fell silent for longer than kSilentDeviceNanos
  // while it played (0: not since the last loss).
  uint64_t slowAt = 0;
  // Driver threads only raise flags; this thread turns them into notices,
  // outside the unit's lock so that observers may call back in.
  //
  // It waits on the bell, which the ALSA driver rings when it loses its
  // device and the JACK driver on a graph change, and otherwise only as
  // long as what it watches allows: a device that stops asking is seen
  // when its silence reaches the limit, PulseAudio's flags are looked at
  // twice a second (JACK's more often, below), and a probe waits for its
  // time. So a stopped program off JACK wakes it a few times a second at
  // most.
  constexpr auto kFlagLook = 500ms;
  // JACK's flags are looked at every 40 ms, as they always were: the JACK
  // client's own thread wakes every period anyway, so a longer wait would
  // save nothing, and a server that died is let go of at once.
  constexpr auto kJackFlagLook = 40ms;
  bool endedPosted = false;
  bool saidNotOpen = false;
  bool silenceNoticed = false;
  auto nextProbe = Clock::now();
  auto nextNullProbe = Clock::now() + 1s;
  auto nextLook = Clock::now();
  auto nextQueueLog = Clock::now();
  // The device's last sign the silence is counted from, and how much of the
  // time since it this thread was kept from watching.
  uint64_t silenceFrom = 0;
  uint64_t unwatchedNanos = 0;
  for (;;) {
    // Only the wait's own lateness: time this thread spent on its own work
    // (a probe, a return taken) was not the machine's doing.
    const auto wakeDue = std::max(nextLook, Clock::now());
    {
      std::unique_lock<std::mutex> lock(bell_->mutex);
      bell_->cv.wait_until(lock, nextLook, [this] { return bell_->quit || bell_->rung; });
      if (bell_->quit) return;
      bell_->rung = false;
    }
    const auto late = Clock::now() - wakeDue;
    if (late > kWaitSlack) unwatchedNanos += static_cast<uint64_t>(std::chrono::nanoseconds(late - kWaitSlack).count());
    nextLook = Clock::now() + kFlagLook;
    bool began = false;
    bool routeChanged = false;
    bool graphChanged = false;
    bool probe = false;
    bool nullProbe = false;
    bool soundBack = false;
    bool nullNotice = false;
    std::unique_ptr<Backend> gone;
    AudioDriver lost = AudioDriver::Null;
    std::vector<AudioDriver> order;
    std::string client;
    std::function<void()> graphHandler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const State s = state_.load();
      const AudioDriver d = driver_.load();
      const uint64_t now = hostTime();
      const uint64_t started = startedAt_.load();
      uint64_t lastSign = std::max(lastRender_.load(), started);
      if (backend_) lastSign = std::max(lastSign, backend_->lastAnswer.load());
      if (lastSign != silenceFrom) {
        silenceFrom = lastSign;
        unwatchedNanos = 0;
      }
      const bool signedSinceStart = lastSign > started;
      // Still slow: silent for as long as a loss first takes.
      if (s == State::Running && silenceDoublings > 0 && signedSinceStart && now > lastSign &&
          hostTicksToNanos(now - lastSign) > kSilentDeviceNanos + unwatchedNanos) {
        slowAt = now;
      }
      const uint64_t cleanFrom = std::max(started, slowAt);
      if (s == State::Running && signedSinceStart && now > cleanFrom &&
          hostTicksToNanos(now - cleanFrom) > kForgetSilencesNanos) {
        silenceDoublings = 0;
      }
      const uint64_t playingLimit = kSilentDeviceNanos << silenceDoublings;
      const uint64_t silentLimit = signedSinceStart ? playingLimit : std::max(kFirstSignNanos, playingLimit);
      const bool quiet = s == State::Running && d != AudioDriver::Null && now > lastSign &&
                         hostTicksToNanos(now - lastSign) > silentLimit + unwatchedNanos;
      if (backend_ && (s == State::Ready || s == State::Running) && (backend_->isLost() || quiet)) {
        // A silence says how long it was, against the silence allowed.
        const std::string silence =
            quiet && !backend_->isLost()
                ? " stopped asking for sound (silent for " + std::to_string(hostTicksToNanos(now - lastSign) / 1000000) +
                      " ms, " + std::to_string(silentLimit / 1000000) + " ms allowed)"
                : " went away";
        audioLog(std::string(audioDriverName(d)) + (backend_->deviceName().empty() ? "" : " (" + backend_->deviceName() + ")") +
                 silence);
        if (quiet && !backend_->isLost()) silenceDoublings = std::min(silenceDoublings + 1, kMostSilenceDoublings);
        slowAt = 0;
        lostDriver_ = d;
        resumeDriver_.reset();
        // A gone device is let go outside the lock and without waiting for
        // long: saying goodbye to a server that froze can take forever.
        backend_->deviceLost.store(true);
        gone = std::move(backend_);
        state_.store(State::Interrupted);
        began = true;
        endedPosted = false;
        saidNotOpen = false;
        nextProbe = Clock::now() + 200ms;
      } else if (backend_) {
        if (d == AudioDriver::Jack) nextLook = std::min(nextLook, Clock::now() + kJackFlagLook);
        routeChanged = backend_->bufferSizeChanged.exchange(false);
        if (routeChanged) bufferFrames_.store(backend_->bufferFrames());
        outputLatency_.store(backend_->outputLatencyNanos());
        graphChanged = backend_->graphChanged.exchange(false);
        // Observers read the graph: a change it does not show yet is told
        // at a later look (JACK's are 40 ms apart), once it does. The flag
        // goes down first, so a change told meanwhile raises it again.
        if (graphChanged && !backend_->graphSettled()) {
          backend_->graphChanged.store(true);
          graphChanged = false;
        }
        // A queue that follows its underruns: its underruns and changes
        // said here, once a second at most.
        const uint32_t target = backend_->queueTargetFrames();
        const uint32_t underruns = backend_->underrunCount();
        const uint32_t growths = backend_->queueGrowths.load();
        const uint32_t steps = backend_->queueSteps.load();
        if (target && (underruns != loggedUnderruns_ || growths != loggedGrowths_ || steps != loggedSteps_)) {
          if (Clock::now() >= nextQueueLog) {
            audioLog(queueLogLine(audioDriverName(d), *backend_, underruns - loggedUnderruns_,
                                  growths - loggedGrowths_, steps - loggedSteps_));
            loggedUnderruns_ = underruns;
            loggedGrowths_ = growths;
            loggedSteps_ = steps;
            nextQueueLog = Clock::now() + 1s;
          } else {
            nextLook = std::min(nextLook, nextQueueLog);
          }
        }
        if (!loggedScheduling_ && !backend_->schedulingNote().empty()) {
          loggedScheduling_ = true;
          audioLog(std::string(audioDriverName(d)) + " renders with " + backend_->schedulingNote());
        }
      }
      // "Ended" went out but the device was gone again by the time start()
      // came for it: look again.
      if (state_.load() == State::Interrupted && endedPosted && !resumeDriver_) endedPosted = false;
      if (state_.load() == State::Interrupted && !endedPosted) {
        if (Clock::now() >= nextProbe) {
          probe = true;
          lost = lostDriver_;
        } else {
          nextLook = std::min(nextLook, nextProbe);
        }
      }
      if (state_.load() == State::Running && d != AudioDriver::Null && backend_) {
        // Look again when the device's silence would reach the limit, and
        // (a slow device's) the silence a loss first takes.
        const uint64_t quietAt = lastSign + nanosToHostTicks(silentLimit + unwatchedNanos);
        const uint64_t left = quietAt > now ? hostTicksToNanos(quietAt - now) : 0;
        nextLook = std::min(nextLook, Clock::now() + std::chrono::nanoseconds(left) + 20ms);
        const uint64_t slowDue = lastSign + nanosToHostTicks(kSilentDeviceNanos + unwatchedNanos);
        if (silenceDoublings > 0 && slowDue > now) {
          nextLook = std::min(nextLook, Clock::now() + std::chrono::nanoseconds(hostTicksToNanos(slowDue - now)) + 20ms);
        }
      }
      const bool onNull = backend_ && driver_.load() == AudioDriver::Null &&
                          (state_.load() == State::Ready || state_.load() == State::Running);
      order = drivers_;
      order.erase(std::remove(order.begin(), order.end(), AudioDriver::Null), order.end());
      if (onNull && !order.empty()) {
        if (!silenceNoticed) nullNotice = true;
        if (Clock::now() >= nextNullProbe) nullProbe = true;
        else nextLook = std::min(nextLook, nextNullProbe);
      }
      if (silenceNoticed && state_.load() == State::Running && driver_.load() != AudioDriver::Null) soundBack = true;
      client = clientName_;
      graphHandler = graphHandler_;
    }
    if (began) {
      session_.postInterruption(AudioSessionInterruptionType::Began);
      session_.postOutputNotice(kDeviceLostNotice);
      silenceNoticed = true;
      if (graphHandler) graphHandler();
    }
    if (gone) {
      std::shared_ptr<Backend> backend(std::move(gone));
      audio_detail::runBounded(
          [backend] {
            backend->stop();
            backend->close();
          },
          std::chrono::milliseconds(400));
    }
    if (nullNotice) {
      session_.postOutputNotice(kNullDeviceNotice);
      silenceNoticed = true;
    }
    if (soundBack) {
      session_.postOutputNotice(kSoundBackNotice);
      silenceNoticed = false;
    }
    if (routeChanged) session_.postRouteChange();
    if (graphChanged && graphHandler) graphHandler();
    if (probe) {
      const std::optional<AudioDriver> found = probeDrivers(lost, order, client);
      // A probe opens the device as a program would (a plugin chain, a
      // server connection, a thread of its own), some milliseconds of CPU
      // each: once a second keeps a lost device's process well under 5 %
      // of a core, also on a loaded machine, and a return is still taken
      // within about a second.
      nextProbe = Clock::now() + 1s;
      nextLook = std::min(nextLook, nextProbe);
      uint32_t preferred = 0;
      std::unique_ptr<Backend> opened;
      std::string why;
      if (found && isInterrupted()) {
        opened = openReturned(*found, &preferred, &why);
        // Said once a loss: a server that answers but cannot play yet is
        // tried again at each probe.
        if (!opened && !saidNotOpen) {
          saidNotOpen = true;
          audioLog(std::string(audioDriverName(*found)) + " answers again but did not open: " + why);
        }
      }
      if (opened) {
        bool stillLost = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stillLost = state_.load() == State::Interrupted;
          if (stillLost) {
            if (returned_) returned_->close();
            returned_ = std::move(opened);
            returnedPreferredFrames_ = preferred;
            resumeDriver_ = found;
          }
        }
        if (opened) opened->close();
        if (stillLost) {
          audioLog(std::string(audioDriverName(*found)) + " answers again");
          endedPosted = true;
          session_.postInterruption(AudioSessionInterruptionType::Ended);
        }
      }
    }
    if (nullProbe) {
      const std::optional<AudioDriver> found = probeDrivers(order.front(), order, client);
      if (found && moveFromNullDevice(*found)) session_.postRouteChange();
      nextNullProbe = Clock::now() + 1s;
      nextLook = std::min(nextLook, nextNullProbe);
    }
  }
}

}  // namespace platform
