/*
 * Builds the output session around one device unit and a block of 16-bit channel buffers, then
 * keeps it running across the program's life. The constructor applies format, drivers and the
 * stored buffer size, starts the latency refresh thread, registers as the session's observer and
 * activates the session. Render runs on the device thread: it cuts each request into chunks the
 * listener fills, interleaves them into the device buffer and advances the shared host time, and
 * once per second of frames it asks the refresh thread to re-read the latencies. Session and
 * inter-app notices go through post, which drops any that arrive after destruction. Inter-app
 * objects are swapped under audiobusMutex_ and released outside it.
 */
#include "audio/gbv_audio_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <pthread.h>

#include "audio/iphone_audio_io.h"
#include "engine/settings/global_settings.h"
#include "platform/foundation/host_time.h"

const char* const GBVAudioSession::kAudiobusApiKey =
    "eyJhcHAiOiJpR1JPT1ZFQklYIiwicGxhdGZvcm0iOiJsaW51eCIsInNlbmRlciI6ImlHUk9PVkVCSVggZm9yIGlQaG9uZSIsInRp"
    "dGxlIjoiaUdST09WRUJJWCBPdXRwdXQiLCJjb21wb25lbnQiOiJhdXJnL2diZGkvdGVzayIsInRyYW5zcG9ydCI6ImphY2siLCJu"
    "b3RlIjoic3RhbmRzIGluIGZvciB0aGUgaW50ZXItYXBwIGF1ZGlvIGtleTsgSkFDSyBuZWVkcyBub25lIiwicGFkIjoieHh4eHh4"
    "eHh4eHh4eCJ9:pxHLZmOPfG2Mr3CX/82YlJWdincBViBjSGf/vWtSB45Wbt9pDwSeURL/Tu7OX56nXfbv1FCdOCIchZ1iXhXVOg==";

namespace {

// A function-local static, built on first call and kept for the program's life; the constructor
// calls it only when no user defaults were supplied.
UserDefaultsAccess& standardDefaults() {
  static PlatformUserDefaultsAccess defaults(platform::UserDefaults::standardUserDefaults());
  return defaults;
}

// The stored object read as an integer the way the platform's objects read
// themselves: numbers convert, a text gives its leading decimal number (0
// when it has none).
int64_t integerValueOf(const platform::Value& value) {
  if (value.isNumber()) return value.integerValue();
  if (const std::string* s = value.string()) {
    size_t i = 0;
    while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
    bool negative = false;
    // Only a '-' makes the value negative; a '+' is consumed and ignored.
    if (i < s->size() && ((*s)[i] == '-' || (*s)[i] == '+')) negative = (*s)[i++] == '-';
    int64_t v = 0;
    // Digits stop being added once the value reaches 2^40, so a long digit string cannot overflow;
    // "  256ms" gives 256 and "abc" gives 0.
    while (i < s->size() && std::isdigit(static_cast<unsigned char>((*s)[i])) && v < (int64_t{1} << 40)) {
      v = v * 10 + ((*s)[i++] - '0');
    }
    return negative ? -v : v;
  }
  return 0;
}

}  // namespace

// Members initialize in declaration order, so session_ is bound before unit_ is built on it and
// before defaults_ is read.
GBVAudioSession::GBVAudioSession(float samplingRate, Environment environment)
    : session_(environment.session ? *environment.session : platform::AudioSession::sharedInstance()),
      defaults_(environment.userDefaults ? environment.userDefaults : &standardDefaults()),
      backgroundAudioSetting_(std::move(environment.backgroundAudioEnabled)),
      sampleRate_(samplingRate),
      unit_(session_) {
  // Supplied drivers replace the unit's own before the stream format is set.
  if (environment.drivers) unit_.setDrivers(*environment.drivers);
  unit_.setStreamFormat(sampleRate_, kNumberOfOutputBus);
  unit_.setClientName(kSenderPortName);
  // May write a default into the user defaults when none is stored yet, so defaults_ must already
  // be set.
  ioBufferSize_.store(defaultAudioBufferSize());
  // Input channels take the first half of the buffer, output channels the
  // second.
  dataBuffer_.assign(size_t{kBufferLength} * kNumberOfOutputBus * 2, 0);
  // With 1,024-frame buffers, channel 1's input starts at 1,024 and its output at (1 + 2) × 1,024
  // = 3,072, out of 4,096 samples.
  for (uint32_t c = 0; c < kNumberOfOutputBus; ++c) {
    inputBuffer_[c] = dataBuffer_.data() + size_t{c} * kBufferLength;
    outputBuffer_[c] = dataBuffer_.data() + size_t{c + kNumberOfOutputBus} * kBufferLength;
  }
  // The refresh thread only touches the session after Render has raised the request flag, which
  // needs the unit opened and started.
  refreshThread_ = std::thread([this] { refreshLoop(); });
  session_.addObserver(this);
  activate();
  setCategory();
  SetIOBufferSize();
}

GBVAudioSession::~GBVAudioSession() {
  // No notice may reach a half-destroyed session: observers go first, and
  // the engine stops waking its output.
  setEngine(nullptr);
  session_.removeObserver(this);
  // Notices already queued hold their own copy of this flag, so they skip their work once the
  // session is gone.
  alive_->store(false);
  tearDownAudiobus();
  {
    // Set under the lock so the waiting thread's predicate sees it; the notify ends its one-second
    // wait early.
    std::lock_guard<std::mutex> lock(refreshMutex_);
    refreshQuit_ = true;
  }
  refreshWake_.notify_all();
  if (refreshThread_.joinable()) refreshThread_.join();
  // The unit is stopped and uninitialized only after every thread and callback that could call
  // back into the session has been removed.
  stop();
  close();
}

// --- output graph ---

int32_t GBVAudioSession::renderCallback(void* context, const platform::AudioTimeStamp* timeStamp,
                                        uint32_t frames, int16_t* data) {
  auto* self = static_cast<GBVAudioSession*>(context);
  // A null context renders nothing and reports success.
  return self ? self->Render(timeStamp, 0, frames, data) : 0;
}

void GBVAudioSession::wakeOutput(void* context) { static_cast<GBVAudioSession*>(context)->unit_.wake(); }

void GBVAudioSession::setEngine(AudioOutputEngine* engine) {
  AudioOutputEngine* old = engine_.exchange(engine);
  // The old engine's wake is cleared only when it differs, so setting the same engine again keeps
  // it waking this session.
  if (old && old != engine) old->setOutputWake(nullptr, nullptr);
  if (engine) engine->setOutputWake(&GBVAudioSession::wakeOutput, this);
}

bool GBVAudioSession::open() {
  // An initialized unit returns true without registering the callback again or rebuilding the
  // inter-app objects.
  if (isOpened()) return true;
  unit_.setStreamFormat(sampleRate_, kNumberOfOutputBus);
  unit_.setRenderCallback(&GBVAudioSession::renderCallback, this);
  if (!unit_.initialize()) return false;
  // Runs only after a successful initialize, replacing any controller built before.
  setupAudiobus();
  return true;
}

bool GBVAudioSession::close() {
  // Closing a unit that was never initialized returns false.
  if (!unit_.isInitialized()) return false;
  return unit_.uninitialize();
}

bool GBVAudioSession::isOpened() const { return unit_.isInitialized(); }

bool GBVAudioSession::start() { return unit_.start(); }

bool GBVAudioSession::stop() { return unit_.stop(); }

bool GBVAudioSession::isRunning() const { return unit_.isRunning(); }

// --- session settings ---

void GBVAudioSession::activate() { session_.setActive(true); }

void GBVAudioSession::deactivate() { session_.setActive(false); }

void GBVAudioSession::setCategory() {
  session_.setCategory(enableAudioIn() ? platform::AudioSessionCategory::PlayAndRecord
                                       : platform::AudioSessionCategory::Playback,
                       platform::kAudioSessionCategoryOptionMixWithOthers);
}

void GBVAudioSession::SetIOBufferSize() {
  // Converts frames to seconds at the session's own rate: 256 frames at 44,100 Hz ask for about
  // 5.8 ms.
  session_.setPreferredIOBufferDuration(static_cast<double>(ioBufferSize_.load()) / session_.sampleRate());
  updateLatency();
}

void GBVAudioSession::updateLatency() {
  // The latency is twice the buffer duration the session actually reports: 0.0029 s gives
  // 5,800,000 ns.
  latencyNanosec_.store(2 * static_cast<uint64_t>(session_.IOBufferDuration() * 1e9));
  outputLatencyNanosec_.store(static_cast<uint64_t>(session_.outputLatency() * 1e9));
}

// --- buffer size ---

uint32_t GBVAudioSession::validateBufferSize(int64_t frames) {
  // Any other value, including 0 or 1,024, falls back to 128.
  return frames == 128 || frames == 256 || frames == 512 ? static_cast<uint32_t>(frames) : kDefaultIOBufferSize;
}

uint32_t GBVAudioSession::defaultAudioBufferSize() {
  if (std::optional<platform::Value> stored = defaults_->objectForKey(kAudioLatencyKey)) {
    // An invalid stored value is corrected in the result only.
    return validateBufferSize(integerValueOf(*stored));
  }
  // With nothing stored, the device default is validated, stored and synchronized so later reads
  // find it.
  const uint32_t size = validateBufferSize(defaultAudioBufferSizeByDevice());
  defaults_->setObject(platform::Value(static_cast<int64_t>(size)), kAudioLatencyKey);
  defaults_->synchronize();
  return size;
}

void GBVAudioSession::setBufferSize(uint32_t frames) {
  // Asking for the current size does nothing, so no restart happens.
  if (frames == ioBufferSize_.load()) return;
  if (!isRunning()) {
    ioBufferSize_.store(frames);
    SetIOBufferSize();
    return;
  }
  // A running unit is stopped and its session deactivated while the new preferred duration is
  // applied, then both are brought back.
  deactivate();
  stop();
  ioBufferSize_.store(frames);
  SetIOBufferSize();
  activate();
  start();
}

// Re-reads "audio_latency" and applies it only if it differs from the current size.
void GBVAudioSession::reloadAudioLatency() { setBufferSize(defaultAudioBufferSize()); }

// --- lifecycle ---

bool GBVAudioSession::backgroundAudioEnabled() const {
  // An injected setting replaces the global one; without global settings, background audio counts
  // as off.
  if (backgroundAudioSetting_) return backgroundAudioSetting_();
  GlobalSettings* settings = globalSettings();
  return settings && settings->get(GlobalSettings::kBackgroundAudioEnabled) != 0;
}

bool GBVAudioSession::isAbletonLinkSyncOn() const {
  AudioOutputEngine* engine = engine_.load();
  return engine && engine->isLinkEnabled();
}

void GBVAudioSession::suspendAudioIO() {
  AudioOutputEngine* engine = engine_.load();
  if (engine) engine->suspendLink();
  // Link is suspended even when the unit is already stopped; the rest applies only to a running
  // unit.
  if (!isRunning()) return;
  if (engine) engine->stopPlayback(0);
  stop();
  deactivate();
}

void GBVAudioSession::resumeAudioIO() {
  AudioOutputEngine* engine = engine_.load();
  if (engine) engine->resumeLink();
  // Opens the unit if needed; a unit already running keeps going untouched apart from Link.
  if (!isOpened()) open();
  if (isRunning()) return;
  activate();
  setCategory();
  // The engine is reset and stopped before the unit starts, so output resumes from a stopped
  // sequencer.
  if (engine) {
    engine->resetSound();
    engine->stopPlayback(0);
  }
  start();
}

void GBVAudioSession::appHasGoneInBackground() {
  inBackground_.store(true);
  const std::shared_ptr<platform::AudiobusController> controller = audiobusController();
  AudioOutputEngine* engine = engine_.load();
  // Keeps running for the background setting, a live inter-app connection, or Link playback in
  // progress; anything else suspends.
  const bool keepRunning = backgroundAudioEnabled() || (controller && controller->connected()) ||
                           (engine && engine->isLinkEnabled() && engine->isPlaying());
  if (!keepRunning) suspendAudioIO();
}

void GBVAudioSession::appHasGoneForeground() {
  inBackground_.store(false);
  resumeAudioIO();
  reloadAudioLatency();
}

void GBVAudioSession::sessionDidInterrupt(platform::AudioSessionInterruptionType type) {
  // An interruption's start only stops the unit; its end reactivates, sets the category and starts
  // again.
  if (type == platform::AudioSessionInterruptionType::Began) {
    stop();
  } else {
    activate();
    setCategory();
    start();
  }
}

void GBVAudioSession::sessionRouteDidChange() { SetIOBufferSize(); }

void GBVAudioSession::audiobusConnectionChanged() {
  // Acts only in the background with background audio off; otherwise the connection does not
  // decide whether the unit runs.
  if (!inBackground_.load() || backgroundAudioEnabled()) return;
  const std::shared_ptr<platform::AudiobusController> controller = audiobusController();
  if (controller && controller->connected()) {
    resumeAudioIO();
  } else {
    suspendAudioIO();
  }
}

void GBVAudioSession::sessionInterruption(platform::AudioSessionInterruptionType type) {
  post([this, type] { sessionDidInterrupt(type); });
}

void GBVAudioSession::sessionRouteChange() {
  post([this] { sessionRouteDidChange(); });
}

void GBVAudioSession::sessionOutputNotice(const std::string& text) {
  // The handler is copied under the lock and called outside it, so it may replace itself without
  // deadlocking.
  post([this, text] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(noticeMutex_);
      handler = outputNoticeHandler_;
    }
    if (handler) handler(text);
  });
}

void GBVAudioSession::setOutputNoticeHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(noticeMutex_);
  outputNoticeHandler_ = std::move(handler);
}

void GBVAudioSession::setNoticeQueue(NoticeQueue queue) {
  std::lock_guard<std::mutex> lock(noticeMutex_);
  noticeQueue_ = std::move(queue);
}

void GBVAudioSession::post(std::function<void()> notice) {
  NoticeQueue queue;
  {
    std::lock_guard<std::mutex> lock(noticeMutex_);
    queue = noticeQueue_;
  }
  // Without a queue the notice runs at once on the delivering thread.
  if (!queue) {
    notice();
    return;
  }
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  queue([alive, notice = std::move(notice)] {
    if (alive->load()) notice();
  });
}

// --- inter-app audio ---

void GBVAudioSession::tearDownAudiobus() {
  std::shared_ptr<platform::AudiobusController> controller;
  std::shared_ptr<platform::ABAudioSenderPort> port;
  int token = 0;
  {
    std::lock_guard<std::mutex> lock(audiobusMutex_);
    // Members are moved out under the lock and detached from the controller outside it.
    controller = std::move(audiobusController_);
    port = std::move(auWrapper_);
    trigger_.reset();
    token = connectionsObserver_;
    connectionsObserver_ = 0;
  }
  if (controller) {
    controller->removeConnectionsChangedObserver(token);
    if (port) controller->removeAudioSenderPort(port);
  }
}

void GBVAudioSession::setupAudiobus() {
  // Tearing down first keeps at most one controller and port registered.
  tearDownAudiobus();
  auto controller = std::make_shared<platform::AudiobusController>(kAudiobusApiKey);
  platform::AudioComponentDescription description;
  description.componentType = platform::fourCharCode("aurg");
  description.componentSubType = platform::fourCharCode("gbdi");
  description.componentManufacturer = platform::fourCharCode("tesk");
  auto port = std::make_shared<platform::ABAudioSenderPort>(kSenderPortName, kSenderPortTitle, description, &unit_);
  controller->addAudioSenderPort(port);
  auto trigger = platform::ABTrigger::triggerWithSystemType(
      platform::ABTrigger::kSystemTypePlayToggle, [this](platform::ABTrigger& t) { audiobusPlayStopTrigger(t); });
  controller->addTrigger(trigger);
  // Connection changes reach audiobusConnectionChanged only through the notice queue.
  const int token = controller->addConnectionsChangedObserver([this] { post([this] { audiobusConnectionChanged(); }); });
  // The new objects are published together, only once fully built.
  std::lock_guard<std::mutex> lock(audiobusMutex_);
  audiobusController_ = std::move(controller);
  auWrapper_ = std::move(port);
  trigger_ = std::move(trigger);
  connectionsObserver_ = token;
}

void GBVAudioSession::audiobusPlayStopTrigger(platform::ABTrigger& trigger) {
  AudioOutputEngine* engine = engine_.load();
  if (!engine) return;
  // One host time serves both the Link and the sequencer paths.
  const uint64_t now = platform::hostTime();
  if (engine->isPlaying()) {
    if (isAbletonLinkSyncOn()) {
      engine->linkStop(now);
    } else {
      engine->stopSequencer(now);
    }
    trigger.setState(platform::ABTrigger::ABTriggerStateNormal);
  } else {
    if (isAbletonLinkSyncOn()) {
      engine->linkStart(now);
    } else {
      engine->startSequencer(now);
    }
    // The trigger shows Selected while playing and Normal while stopped.
    trigger.setState(platform::ABTrigger::ABTriggerStateSelected);
  }
}

std::shared_ptr<platform::ABAudioSenderPort> GBVAudioSession::auWrapper() const {
  std::lock_guard<std::mutex> lock(audiobusMutex_);
  return auWrapper_;
}

std::shared_ptr<platform::AudiobusController> GBVAudioSession::audiobusController() const {
  std::lock_guard<std::mutex> lock(audiobusMutex_);
  return audiobusController_;
}

std::shared_ptr<platform::ABTrigger> GBVAudioSession::playStopTrigger() const {
  std::lock_guard<std::mutex> lock(audiobusMutex_);
  return trigger_;
}

float GBVAudioSession::retrieveCPULoad() const { return isOpened() ? unit_.cpuLoad() : 0.0f; }

float GBVAudioSession::retrieveMaxCPULoad() { return isOpened() ? unit_.maxCpuLoad() : 0.0f; }

// --- render (real-time thread) ---

int32_t GBVAudioSession::Render(const platform::AudioTimeStamp* timeStamp, uint32_t /*busNumber*/,
                                uint32_t frames, int16_t* ioData) {
  // Counted in frames: at 44,100 Hz with 256-frame buffers the request is raised on the 173rd call
  // (44,288 > 44,100).
  counterForUpdatingLatency_ += frames;
  if (static_cast<float>(counterForUpdatingLatency_) > sampleRate_) {
    counterForUpdatingLatency_ = 0;
    // The refresh reads the session: it runs on the refresh thread.
    latencyRefreshWanted_.store(true, std::memory_order_release);
  }
  uint64_t t;
  // Without a valid device time, the host time is estimated as now plus the stored latency.
  if (timeStamp && timeStamp->hostTimeValid) {
    t = timeStamp->hostTime;
  } else {
    t = platform::hostTime() + platform::nanosToHostTicks(latencyNanosec_.load(std::memory_order_relaxed));
  }
  hostTime_.store(t, std::memory_order_relaxed);
  AudioIOListener* listener = listener_.load(std::memory_order_acquire);
  // With no listener, or no frames or buffer, ioData is left as it is and 0 returned.
  if (!listener) return 0;
  if (frames == 0 || !ioData) return 0;
  AudioIO* io = io_.load(std::memory_order_acquire);
  int16_t* out = ioData;
  uint32_t remaining = frames;
  bool idle = false;
  while (remaining > 0) {
    // A request of 1,500 frames is rendered as 1,024 then 476.
    const uint32_t chunk = std::min(remaining, kBufferLength);
    listener->render(io, outputBuffer_, static_cast<int32_t>(chunk));
    idle = listener->isIdle();
    for (uint32_t f = 0; f < chunk; ++f) {
      // Turns the listener's per-channel buffers into interleaved left, right pairs.
      for (uint32_t c = 0; c < kNumberOfOutputBus; ++c) out[f * kNumberOfOutputBus + c] = outputBuffer_[c][f];
    }
    out += size_t{kNumberOfOutputBus} * chunk;
    remaining -= chunk;
    // 1,024 frames at 44,100 Hz advance the time by about 23,219,955 ns per chunk.
    const float advance = static_cast<float>(chunk) * 1e9f / sampleRate_;
    t += platform::nanosToHostTicks(static_cast<uint64_t>(advance));
    hostTime_.store(t, std::memory_order_relaxed);
  }
  // Only the last chunk's idle state decides whether the unit may rest.
  return idle ? platform::audioRenderIdleUntil(listener->framesToVisibleChange()) : 0;
}

void GBVAudioSession::refreshLoop() {
  using namespace std::chrono_literals;
  pthread_setname_np(pthread_self(), "igb-latency");
  std::unique_lock<std::mutex> lock(refreshMutex_);
  while (!refreshQuit_) {
    // The render asks once per second of frames: looking once a second
    // keeps the refresh about that often without waking in between.
    refreshWake_.wait_for(lock, 1s, [this] { return refreshQuit_; });
    if (refreshQuit_) return;
    if (latencyRefreshWanted_.exchange(false, std::memory_order_acquire)) {
      // The lock is released during the session read so the destructor can set the quit flag
      // without waiting on it.
      lock.unlock();
      updateLatency();
      lock.lock();
    }
  }
}
