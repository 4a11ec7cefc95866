// The PulseAudio driver on libpulse's asynchronous API (which PipeWire's
// PulseAudio server serves as well): a threaded main loop whose thread
// renders each request of a playback stream, with the stream's buffer
// chosen from the preferred buffer size.
//
// The stream starts as short as the setting asks: the server holds four
// requests queued, each request the preferred buffer size, and its sink
// renders one request ahead (early requests keep the sink's own latency to
// a request, as an adjusted latency would, but with nearly the whole target
// queued beyond it): 14.5 ms in all at the default. A machine that cannot
// keep that up says so with an underrun: the stream then doubles its
// target, at most once a second and up to 8,192 frames (a server stopped
// for 135 ms did not run that dry), and once the stream has played a long
// stretch of its own time without one it steps back down, one halving at a
// time, towards where it started. A longer or a shorter target changes only
// how much the server asks for next: nothing queued is dropped and nothing
// is written twice. An underrun leaves the silence the sink played
// meanwhile, and whatever the server lets go as it ends one (PulseAudio
// flushes what its sink had already taken of the frames that came after,
// up to a request). Each change is counted here and said by the unit's
// service thread, never by this one, which renders.
//
// A server that goes (its socket closes) fails the context at once: the
// state callbacks raise the lost flag, nothing spins, and the main loop's
// thread sleeps in poll until the unit lets it go. No call here waits on the
// server without a deadline.
//
// A stream fed zeros still wakes the program for every request, and each
// wakeup of the client library costs. So once the render has called its
// output idle for a quarter second (a stopped engine whose tails have died
// away), the stream is corked, keeping what it holds queued, and the loop
// rests as the ALSA driver does: it asks for the requests by the clock, a
// group at a time (sooner when the render's next change of what it shows
// by itself, the beat lamp, falls sooner), each stamped with the time the
// server would have asked for it, and the unit's wake (something posted
// that may end the silence) ends the rest at once: the stream is uncorked
// and the server's requests come again, behind what was queued, so the
// first sound keeps the stream's usual latency (after a rest of more than a
// few seconds the server may have suspended its sink, as it does for any
// paused player, and the first sound then also waits for the sink to wake).
// The stream rests only once all it holds queued is silence. A rendered
// buffer that is not idle ends the rest too and is queued. While the stream rests the
// server is not asked for its timing (the renders by the clock tell the
// unit that the driver lives): a server that dies closes its socket and is
// noticed as ever; one that freezes, when the rest ends.

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/realtime_priority.h"
#include "platform/foundation/host_time.h"

namespace platform::audio_detail {

namespace {

// How often the server is asked for the stream's timing (microseconds).
constexpr pa_usec_t kAskEvery = 150000;
// The starting target in requests, and the longest target underruns may
// grow it to (frames).
constexpr uint32_t kStartRequests = 4;
constexpr uint32_t kLongestTarget = 8192;
// An underrun grows the target at most this often (microseconds): a stall
// is seen as several underrun notices, which are one lack of margin.
constexpr pa_usec_t kGrowEvery = 1000000;
// Idle this long (microseconds) before the stream rests.
constexpr pa_usec_t kQuietBeforeRest = 250000;
// Frames asked for at one wakeup while resting (93 ms at 44.1 kHz), as the
// other drivers do.
constexpr uint32_t kRestGroupFrames = 4096;

// Waits, with the main loop's lock held, until `done` says so, the
// time is up or `cancel` is set; the lock is let go between looks so
// that the loop runs.
template <typename F>
bool waitLocked(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout, const ServiceBell* cancel, F done) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end || (cancel && cancel->closing.load())) return false;
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

bool contextSettled(pa_context* c) {
  const pa_context_state_t s = pa_context_get_state(c);
  return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

bool streamSettled(pa_stream* s) {
  const pa_stream_state_t st = pa_stream_get_state(s);
  return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
}

class PulseBackend final : public Backend {
 public:
  ~PulseBackend() override { close(); }

  AudioDriver driver() const override { return AudioDriver::Pulse; }

  bool open(const BackendConfig& config, std::string* why) override {
    config_ = config;
    // Each step of the greeting (the connection, the stream, its first
    // timing) is given the patience.
    const std::chrono::milliseconds patience = config.openPatience;
    const ServiceBell* cancel = config.openEndsWhenClosing ? config.bell.get() : nullptr;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail(why, "no main loop");
    // What a desktop mixer lists: the program's own name and icon.
    pa_proplist* props = pa_proplist_new();
    const std::string& appName = config.applicationName.empty() ? config.clientName : config.applicationName;
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.c_str());
    if (!config.iconName.empty()) {
      pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, config.iconName.c_str());
      pa_proplist_sets(props, PA_PROP_APPLICATION_ID, config.iconName.c_str());
    }
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), appName.c_str(), props);
    pa_proplist_free(props);
    if (!context_) return fail(why, "no context");
    pa_context_set_state_callback(context_, &PulseBackend::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(why, std::string("no PulseAudio server answers (") + pa_strerror(pa_context_errno(context_)) + ")");
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return fail(why, "the main loop did not start");
    started_ = true;
    pa_threaded_mainloop_lock(loop_);
    // The loop's thread renders: it asks for real-time scheduling once,
    // before the first request. Asked with the lock held: the event that
    // carries it is set up in two steps, and a loop free to run between
    // them may have run and freed it before the second (libpulse aborts).
    pa_threaded_mainloop_once_unlocked(loop_, &PulseBackend::raiseThread, this);
    const bool connected = waitLocked(loop_, patience, cancel, [this] { return contextSettled(context_); });
    if (!connected || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      const std::string reason = connected ? pa_strerror(pa_context_errno(context_)) : "timed out";
      pa_threaded_mainloop_unlock(loop_);
      return fail(why, "no PulseAudio server answers (" + reason + ")");
    }
    server_ = pa_context_get_server(context_) ? pa_context_get_server(context_) : "";

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = static_cast<uint32_t>(config.sampleRate);
    spec.channels = static_cast<uint8_t>(config.channels);
    stream_ = pa_stream_new(context_, "Output", &spec, nullptr);
    if (!stream_) {
      pa_threaded_mainloop_unlock(loop_);
      return fail(why, "the stream could not be made");
    }
    frameBytes_ = pa_frame_size(&spec);
    rate_ = spec.rate;
    pa_stream_set_state_callback(stream_, &PulseBackend::streamState, this);
    pa_stream_set_write_callback(stream_, &PulseBackend::write, this);
    pa_stream_set_underflow_callback(stream_, &PulseBackend::underflow, this);
    pa_stream_set_latency_update_callback(stream_, &PulseBackend::latencyUpdate, this);
    pa_stream_set_buffer_attr_callback(stream_, &PulseBackend::attrChanged, this);

    askedRequest_ = requestFrames(config.preferredFrames);
    startTarget_ = askedTarget_ = holdBound_ = targetFrames(config.preferredFrames);
    longestTarget_ = longestTargetFrames(config.preferredFrames);
    settleFrames_ = static_cast<uint64_t>(std::max(0.0, config.settleSeconds) * spec.rate);
    settleStepFrames_ = static_cast<uint64_t>(std::max(0.0, config.settleStepSeconds) * spec.rate);
    nextSettle_ = settleFrames_;
    const pa_buffer_attr attr = bufferAttr(askedTarget_);
    // Early requests: the sink renders ahead by one request, never more, so
    // nearly the whole target stays queued in the server, the margin for a
    // thread (the server's or ours) that runs late. Left to adjust the
    // latency itself, the server splits the target instead: its sink takes
    // half of it at a time, a late thread has a third of it to spare, and
    // beside four busy loops that gave underruns in two of three minutes.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    const char* device = config.deviceName.empty() ? nullptr : config.deviceName.c_str();
    if (pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr) < 0) {
      const std::string reason = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return fail(why, "the stream could not be connected (" + reason + ")");
    }
    const bool ready = waitLocked(loop_, patience, cancel, [this] { return streamSettled(stream_); });
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      const std::string reason = ready ? pa_strerror(pa_context_errno(context_)) : "timed out";
      pa_threaded_mainloop_unlock(loop_);
      return fail(why, "the stream did not start (" + reason + ")");
    }
    // The server's first account of the stream's timing holds the latency
    // it gave the sink (not waited for past the patience).
    if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
      waitLocked(loop_, patience, cancel, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
      pa_operation_unref(op);
    }
    readAttr();
    // The server may grant a longer request than asked for.
    restScratch_.assign(size_t{std::max(askedRequest_, request_.load())} * config.channels, 0);
    if (const char* sink = pa_stream_get_device_name(stream_)) sink_ = sink;
    // A sink may take its time (a busy server renders late), so the server
    // is judged by whether it answers, not by its requests.
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + kAskEvery, &PulseBackend::askServer, this);
    if (config_.rest && config_.rest->counterFd() >= 0) {
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
      restTimer_ = pa_context_rttime_new(context_, PA_USEC_INVALID, &PulseBackend::restTick, this);
      wakeEvent_ = api->io_new(api, config_.rest->counterFd(), PA_IO_EVENT_INPUT, &PulseBackend::woken, this);
    }
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  bool start() override {
    if (!stream_ || deviceLost.load()) return false;
    running_.store(true, std::memory_order_release);
    pa_threaded_mainloop_lock(loop_);
    leaveRest();
    // Not waited for: the server answers in its own time, and a server that
    // does not is a lost one.
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  bool stop() override {
    running_.store(false, std::memory_order_release);
    if (!stream_) return true;
    // The lock is never held long: the loop's thread holds it only while it
    // renders one request.
    pa_threaded_mainloop_lock(loop_);
    leaveRest();
    if (!deviceLost.load()) {
      if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
      if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }
    // The flush emptied the queue; the target it learnt stays.
    holdBound_ = std::max(target_.load(), askedTarget_);
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  void close() override {
    running_.store(false);
    if (loop_ && started_) {
      pa_threaded_mainloop_lock(loop_);
      if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_set_buffer_attr_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      }
      leaveRest();
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
      if (timer_) api->time_free(timer_);
      timer_ = nullptr;
      if (restTimer_) api->time_free(restTimer_);
      restTimer_ = nullptr;
      if (wakeEvent_) api->io_free(wakeEvent_);
      wakeEvent_ = nullptr;
      if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
      }
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
      started_ = false;
    }
    if (stream_) pa_stream_unref(stream_);
    stream_ = nullptr;
    if (context_) pa_context_unref(context_);
    context_ = nullptr;
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  uint32_t bufferFrames() const override { return request_.load(); }
  double sampleRate() const override { return static_cast<double>(rate_); }
  uint64_t outputLatencyNanos() const override { return latencyNanos_.load(); }
  uint32_t queueTargetFrames() const override { return target_.load(); }
  uint32_t startTargetFrames() const override { return startTarget_; }
  std::string deviceName() const override { return sink_.empty() ? server_ : sink_ + " on " + server_; }
  std::string schedulingNote() const override {
    return schedulingKnown_.load(std::memory_order_acquire) ? scheduling_ : std::string();
  }

  // The request is the preferred buffer size, and the stream starts at four
  // of them queued: the server's own minimum is three (its sink's one and
  // two in flight), and a fourth is the margin for a late thread that a
  // quiet desktop needs. A SCHED_FIFO thread on a loaded desktop was
  // measured late by 8 ms in a typical minute, by more than 50 ms only when
  // the whole machine stalled: what that costs is an underrun and a longer
  // stream, not a fifth of a second for everyone from the first note. The
  // whole latency is the target and the sink's request: 640 frames (14.5
  // ms) at the default, 1,280 and 2,560 at the longer settings.
  static uint32_t requestFrames(uint32_t preferred) { return std::clamp<uint32_t>(preferred, 64, 4096); }
  static uint32_t targetFrames(uint32_t preferred) { return kStartRequests * requestFrames(preferred); }
  static uint32_t longestTargetFrames(uint32_t preferred) {
    return std::max(kLongestTarget, targetFrames(preferred));
  }

 private:
  bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    close();
    return false;
  }

  pa_buffer_attr bufferAttr(uint32_t target) const {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(target * frameBytes_);
    // After an underrun the server waits for a request's worth before it
    // plays again rather than keep time as a sound card would: keeping
    // time (no prebuffer), it dropped hundreds of the frames written after
    // the underrun, and the sink must receive every frame rendered. Every
    // write brings a request, so the wait ends with the first one.
    attr.prebuf = static_cast<uint32_t>(askedRequest_ * frameBytes_);
    attr.minreq = static_cast<uint32_t>(askedRequest_ * frameBytes_);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
  }

  // Main loop thread, lock held.
  void readAttr() {
    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_)) {
      request_.store(static_cast<uint32_t>(a->minreq / frameBytes_));
      const uint32_t target = static_cast<uint32_t>(a->tlength / frameBytes_);
      if (target != target_.load()) framesSinceChange_ = 0;
      target_.store(target);
      holdBound_ = std::max(holdBound_, target);
    }
    updateLatency();
  }

  // The whole latency as the server gave it: what it holds queued for the
  // stream (the target) and the latency of the sink it plays to, which
  // early requests make one request. A frame written now plays that long
  // after (a request less when the server has just asked).
  void updateLatency() {
    if (!rate_) return;
    pa_usec_t sink = pa_usec_t{request_.load()} * 1000000u / rate_;
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream_)) {
      if (t->configured_sink_usec > 0) sink = t->configured_sink_usec;
    }
    latencyNanos_.store((pa_usec_t{target_.load()} * 1000000u / rate_ + sink) * 1000u);
  }

  // Asks the server for a new target (main loop thread, lock held).
  void askTarget(uint32_t target) {
    askedTarget_ = target;
    holdBound_ = std::max(holdBound_, target);
    framesSinceChange_ = 0;
    const pa_buffer_attr attr = bufferAttr(target);
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, &PulseBackend::attrSet, this)) {
      pa_operation_unref(op);
    }
  }

  static void raiseThread(pa_threaded_mainloop* /*loop*/, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    std::string why;
    const std::string how = makeThisThreadRealtime(&why);
    self->scheduling_ = how.empty() ? "normal scheduling (" + why + ")" : "real-time scheduling through " + how;
    self->schedulingKnown_.store(true, std::memory_order_release);
  }

  static void askServer(pa_mainloop_api* /*api*/, pa_time_event* e, const struct timeval* /*tv*/, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    // A resting stream's renders by the clock are the unit's sign of life,
    // a group at most (93 ms) apart: the asking starts again when the rest
    // ends. Requests longer than a group keep it going.
    if (self->resting_ && self->restFrames() <= kRestGroupFrames) return;
    if (self->stream_ && pa_stream_get_state(self->stream_) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_update_timing_info(self->stream_, &PulseBackend::answered, self)) {
        pa_operation_unref(op);
      }
    }
    pa_context_rttime_restart(self->context_, e, pa_rtclock_now() + kAskEvery);
  }

  static void answered(pa_stream* /*s*/, int success, void* arg) {
    if (success) static_cast<PulseBackend*>(arg)->lastAnswer.store(hostTime(), std::memory_order_relaxed);
  }

  static void contextState(pa_context* c, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
      self->running_.store(false);
      self->deviceLost.store(true);
    }
  }

  static void streamState(pa_stream* s, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      self->running_.store(false);
      self->deviceLost.store(true);
    }
  }

  // An underrun says the server (or this program) ran later than the stream
  // allows: the target doubles, as a sound server widens its own margin
  // after one, but once a second at most, since one stall comes as several
  // notices, and no further than the longest target: a server that stalls
  // for longer than that stalls for longer than any queue a player would
  // accept. Either way the clean stretch starts again.
  static void underflow(pa_stream* s, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    self->underruns.fetch_add(1, std::memory_order_relaxed);
    if (!self->running_.load(std::memory_order_relaxed) || self->resting_) return;
    self->placeUnderflow(s);
    self->cleanFrames_ = 0;
    self->nextSettle_ = self->settleFrames_;
    const pa_usec_t now = pa_rtclock_now();
    if (self->askedTarget_ >= self->longestTarget_ || (self->grewAt_ && now < self->grewAt_ + kGrowEvery)) return;
    self->grewAt_ = now;
    self->askTarget(std::min(self->askedTarget_ * 2, self->longestTarget_));
    self->queueGrowths.fetch_add(1, std::memory_order_relaxed);
  }

  // Where the server ran dry, in the render's frames: the server names the
  // stream's byte where its silence began, and everything written since
  // that byte (this thread writes, and holds the lock) was rendered while
  // the stream ran. Not placed when the server does not say, or when the
  // stream's own count of what it wrote is out of step (after a flush).
  void placeUnderflow(pa_stream* s) {
    const int64_t at = pa_stream_get_underflow_index(s);
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    if (at < 0 || !t || t->write_index_corrupt || !frameBytes_) return;
    const int64_t behind = (t->write_index - at) / static_cast<int64_t>(frameBytes_);
    if (behind < 0 || static_cast<uint64_t>(behind) > renderedFrames_) return;
    Backend::placeUnderflow(renderedFrames_ - static_cast<uint64_t>(behind));
  }

  // After the write of `frames` rendered frames: a long enough stretch of
  // the stream's own time without an underrun steps the target down by
  // one halving towards the start; what the server then holds beyond the
  // new target plays out before it asks again.
  void settle(uint32_t frames) {
    cleanFrames_ += frames;
    framesSinceChange_ += frames;
    // Everything queued now was written after the last shorter target
    // came in: the queue is within it.
    if (holdBound_ > target_.load() && framesSinceChange_ >= uint64_t{holdBound_} + request_.load()) {
      holdBound_ = std::max(target_.load(), askedTarget_);
    }
    if (askedTarget_ <= startTarget_ || cleanFrames_ < nextSettle_) return;
    nextSettle_ = cleanFrames_ + settleStepFrames_;
    askTarget(std::max(askedTarget_ / 2, startTarget_));
    queueSteps.fetch_add(1, std::memory_order_relaxed);
  }

  static void attrSet(pa_stream* /*s*/, int success, void* arg) {
    if (success) attrChanged(static_cast<PulseBackend*>(arg)->stream_, arg);
  }

  static void latencyUpdate(pa_stream* /*s*/, void* arg) { static_cast<PulseBackend*>(arg)->updateLatency(); }

  static void attrChanged(pa_stream* /*s*/, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    const uint32_t before = self->request_.load();
    self->readAttr();
    if (self->request_.load() != before) self->bufferSizeChanged.store(true);
  }

  // The stream asks for `bytes`: render them into the server's own memory.
  static void write(pa_stream* s, size_t bytes, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    if (self->resting_) return;
    const size_t frameBytes = self->frameBytes_;
    RestSignal* rest = self->config_.rest.get();
    while (bytes >= frameBytes) {
      void* data = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(s, &data, &size) < 0 || !data || size < frameBytes) return;
      const uint32_t frames = static_cast<uint32_t>(size / frameBytes);
      std::memset(data, 0, size);
      if (self->running_.load(std::memory_order_acquire)) {
        AudioTimeStamp ts;
        ts.hostTime = hostTime();
        ts.hostTimeValid = true;
        if (rest) rest->take();
        const RenderOutcome outcome =
            self->config_.render(self->config_.renderContext, ts, static_cast<int16_t*>(data), frames);
        self->renderedFrames_ += frames;
        const bool idle = outcome.idle && allZero(static_cast<const int16_t*>(data), size / sizeof(int16_t));
        self->idleFrames_ = idle ? self->idleFrames_ + frames : 0;
        self->restBuffers_ = outcome.buffersBeforeChange(self->restFrames(), self->restGroup() - 1);
      }
      if (pa_stream_write(s, data, size_t{frames} * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= std::min(bytes, size_t{frames} * frameBytes);
      if (self->running_.load(std::memory_order_relaxed)) self->settle(frames);
    }
    // Corked, the stream keeps what it holds for later: it rests only when
    // all of that is silence, the quarter second and the whole queue, which
    // after a shorter target may still hold what the longer one queued.
    const uint64_t quiet = std::max<uint64_t>(kQuietBeforeRest * self->rate_ / 1000000u,
                                              uint64_t{self->holdBound_} + self->request_.load());
    if (self->restTimer_ && self->running_.load(std::memory_order_acquire) && self->idleFrames_ >= quiet) {
      self->enterRest();
    }
  }

  // --- Rest (main loop thread, lock held) ---

  // The frames of one request rendered while resting.
  uint32_t restFrames() const {
    const uint32_t channels = std::max<uint32_t>(1, config_.channels);
    return std::min<uint32_t>(request_.load(), static_cast<uint32_t>(restScratch_.size() / channels));
  }
  uint32_t restGroup() const { return std::max<uint32_t>(1, kRestGroupFrames / std::max<uint32_t>(1, restFrames())); }
  pa_usec_t requestUsec() const { return pa_usec_t{restFrames()} * 1000000u / std::max<uint32_t>(1, rate_); }

  void enterRest() {
    RestSignal* rest = config_.rest.get();
    rest->watch(true);
    // Posted since the last render: that render did not see it.
    if (rest->pending()) {
      rest->watch(false);
      idleFrames_ = 0;
      return;
    }
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    resting_ = true;
    // The server would have asked for the next request about a request's
    // time from now.
    restDue_ = pa_rtclock_now() + requestUsec();
    scheduleRestTick();
  }

  // Ends a rest, if one runs, and lets the server ask again.
  void endRest() {
    if (!resting_) return;
    leaveRest();
    if (stream_ && !deviceLost.load()) {
      if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
      // The server asks for each request once: those that came after the
      // cork was sent (a render kept waiting as the output fell idle leaves
      // the whole queue asked for) are owed. Unanswered, they would shrink
      // the queue for good, and a queue that ran dry would wait for them
      // to play again while the server asked for nothing more.
      const size_t owed = pa_stream_writable_size(stream_);
      if (owed != static_cast<size_t>(-1) && owed >= frameBytes_) write(stream_, owed, this);
    }
  }

  // Forgets a rest without touching the stream (start and stop cork or
  // uncork it themselves).
  void leaveRest() {
    if (!resting_) return;
    resting_ = false;
    idleFrames_ = 0;
    if (config_.rest) config_.rest->watch(false);
    if (restTimer_) pa_context_rttime_restart(context_, restTimer_, PA_USEC_INVALID);
    if (timer_) pa_context_rttime_restart(context_, timer_, pa_rtclock_now() + kAskEvery);
  }

  void scheduleRestTick() {
    const pa_usec_t until = restDue_ + pa_usec_t(std::max<int64_t>(restBuffers_, 0)) * requestUsec();
    pa_context_rttime_restart(context_, restTimer_, until);
  }

  // Renders every request due by now, each stamped with its due time; one
  // that sounds ends the rest and is queued. True while the rest goes on.
  bool renderDue() {
    const uint32_t frames = restFrames();
    const size_t samples = size_t{frames} * std::max<uint32_t>(1, config_.channels);
    if (frames == 0) return false;
    RestSignal* rest = config_.rest.get();
    for (pa_usec_t now = pa_rtclock_now(); now >= restDue_; now = pa_rtclock_now()) {
      if (!running_.load(std::memory_order_acquire)) return false;
      std::memset(restScratch_.data(), 0, samples * sizeof(int16_t));
      AudioTimeStamp ts;
      ts.hostTime = hostTime() - nanosToHostTicks((now - restDue_) * 1000u);
      ts.hostTimeValid = true;
      rest->take();
      const RenderOutcome outcome = config_.render(config_.renderContext, ts, restScratch_.data(), frames);
      renderedFrames_ += frames;
      restDue_ += requestUsec();
      restBuffers_ = outcome.buffersBeforeChange(frames, restGroup() - 1);
      if (!outcome.idle || !allZero(restScratch_.data(), samples)) {
        // Ahead of what the wake renders for the requests owed.
        pa_stream_write(stream_, restScratch_.data(), samples * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
        endRest();
        return false;
      }
    }
    return true;
  }

  static void restTick(pa_mainloop_api* /*api*/, pa_time_event* /*e*/, const struct timeval* /*tv*/, void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    if (!self->resting_) return;
    if (!self->running_.load(std::memory_order_acquire) || self->deviceLost.load()) {
      self->leaveRest();
      return;
    }
    if (self->renderDue()) self->scheduleRestTick();
  }

  // The unit's wake while the stream rests: the requests due by now are
  // rendered, and the server asks again for what comes after.
  static void woken(pa_mainloop_api* /*api*/, pa_io_event* /*e*/, int /*fd*/, pa_io_event_flags_t /*events*/,
                    void* arg) {
    auto* self = static_cast<PulseBackend*>(arg);
    if (self->config_.rest) self->config_.rest->drain();
    if (!self->resting_) return;
    if (self->renderDue()) self->endRest();
  }

  BackendConfig config_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  // Resting (see the top of the file); the loop's thread, lock held.
  pa_time_event* restTimer_ = nullptr;
  pa_io_event* wakeEvent_ = nullptr;
  bool resting_ = false;
  uint64_t idleFrames_ = 0;  // idle frames in a row
  pa_usec_t restDue_ = 0;    // when the server would have asked for the next request
  int64_t restBuffers_ = 0;  // requests that may pass before the one that changes what the render shows
  std::vector<int16_t> restScratch_;
  bool started_ = false;
  // Frames given to the render (the loop's thread).
  uint64_t renderedFrames_ = 0;
  size_t frameBytes_ = 4;
  uint32_t rate_ = 0;
  // The target and request the server granted.
  std::atomic<uint32_t> target_{0};
  std::atomic<uint32_t> request_{0};
  // The queue's length (main loop thread, and open before it renders): the
  // request and targets asked for, the longest the queue may hold now, the
  // stream's frames since the last underrun and since the last change of
  // target, and when the target last grew.
  uint32_t askedRequest_ = 0;
  uint32_t startTarget_ = 0;
  uint32_t longestTarget_ = 0;
  uint32_t askedTarget_ = 0;
  uint32_t holdBound_ = 0;
  uint64_t settleFrames_ = 0;
  uint64_t settleStepFrames_ = 0;
  uint64_t nextSettle_ = 0;
  uint64_t cleanFrames_ = 0;
  uint64_t framesSinceChange_ = 0;
  pa_usec_t grewAt_ = 0;
  std::atomic<uint64_t> latencyNanos_{0};
  std::atomic<bool> running_{false};
  std::string server_;
  std::string sink_;
  std::string scheduling_;
  std::atomic<bool> schedulingKnown_{false};
};

}  // namespace

std::unique_ptr<Backend> makePulseBackend() { return std::make_unique<PulseBackend>(); }

uint32_t pulseTargetFrames(uint32_t preferredFrames) { return PulseBackend::targetFrames(preferredFrames); }
uint32_t pulseLongestTargetFrames(uint32_t preferredFrames) {
  return PulseBackend::longestTargetFrames(preferredFrames);
}

bool pulseServerAvailable(const std::string& clientName) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* c = pa_context_new(pa_mainloop_get_api(loop), (clientName.substr(0, 40) + " probe").c_str());
  bool ready = false;
  if (c && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // A server that has just come back may be slow to greet while it
    // takes up what waited for it; the unit does not wait for the probe
    // this long (a late yes is kept for its next look).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      if (pa_mainloop_prepare(loop, 20000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
      const pa_context_state_t s = pa_context_get_state(c);
      if (s == PA_CONTEXT_READY) ready = true;
      if (ready || !PA_CONTEXT_IS_GOOD(s)) break;
    }
    pa_context_disconnect(c);
  }
  if (c) pa_context_unref(c);
  pa_mainloop_free(loop);
  return ready;
}

}  // namespace platform::audio_detail
