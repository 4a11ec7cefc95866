/*
 * Carries engine callbacks from any thread to the main run loop as notifications, in the order
 * they came. Each callback packs its arguments into a Record, and push() claims a ring cell with a
 * compare-and-swap on enqueuePos_. Only the main thread consumes: takeFromRing() moves records
 * into taken_, and drain() posts taken_ front to back. A repeating timer and a loop pass observer
 * both call drain(), and pace() then chooses the timer's interval from how recently records came.
 */
#include "engine/observer/synth_observer.h"

#include <cstdio>

#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"

using platform::Dictionary;
using platform::Value;

namespace {
// getInstance()'s observer, once made.
SynthObserver* gTheOne = nullptr;
}  // namespace

SynthObserver* SynthObserver::getInstance() {
  static SynthObserver* instance = gTheOne =
      new SynthObserver(platform::RunLoop::main(), platform::NotificationCenter::defaultCenter());
  // The static is set on the first call only, but this runs on every call; it returns at once
  // while the timer is still valid, so only a timer the loop dropped is replaced.
  instance->resumeDraining();
  return instance;
}

bool SynthObserver::isDrainTimerOfTheOne(const platform::Timer& timer) {
  return gTheOne && gTheOne->timer_.get() == &timer;
}

bool SynthObserver::isPassObserverOfTheOne(int id) { return gTheOne && gTheOne->passObserver_ == id; }

SynthObserver::SynthObserver(platform::RunLoop& loop, platform::NotificationCenter& center)
    : loop_(loop), center_(center), cells_(std::make_unique<std::array<Cell, kCapacity>>()) {
  // Cell i starts at sequence i, which marks it free for the producer at position i; a producer
  // writes a cell only when its sequence equals the producer's position.
  for (size_t i = 0; i < kCapacity; ++i) (*cells_)[i].sequence.store(i, std::memory_order_relaxed);
  resumeDraining();
  // Whatever wakes the loop (a touch, a frame, another timer) also brings
  // the notifications waiting by then, before the pass draws.
  passObserver_ = loop_.addPassObserver(
      [this] {
        // draining_ stops a pass that runs while drain() is posting from starting a second drain
        // inside the first.
        if (!draining_) drain();
      },
      -100);
}

SynthObserver::~SynthObserver() {
  // Both hooks are removed so the loop never calls into a destroyed observer; alive_ dies with the
  // object, so a drain that push() queued sees its weak pointer expired and does nothing.
  if (timer_) timer_->invalidate();
  loop_.removePassObserver(passObserver_);
}

void SynthObserver::resumeDraining() {
  if (timer_ && timer_->isValid()) return;
  timer_ = loop_.scheduleTimer(timerInterval_, true, [this](platform::Timer&) { drain(); });
  setTolerance();
}

void SynthObserver::setTolerance() {
  // Every pass of the loop drains: while idle, the timer waits for the
  // next pass that something else brings (the interface's tick) rather
  // than waking the thread on its own.
  timer_->setTolerance(timerInterval_ == kDrainInterval ? kDrainInterval : 0.0);
}

void SynthObserver::pace(bool tookAny) {
  const double now = loop_.now();
  if (tookAny) lastRecordAt_ = now;
  // Example: after a record at t = 10.0 the timer stays at the busy rate at 10.3 and goes back to
  // kDrainInterval at 10.6; lastRecordAt_ starts at -1e300, so a new observer starts idle.
  const double want = now - lastRecordAt_ < kBusySpan ? kBusyDrainInterval : kDrainInterval;
  if (want == timerInterval_ && timer_ && timer_->isValid()) return;
  if (timer_) timer_->invalidate();
  timerInterval_ = want;
  timer_ = loop_.scheduleTimer(timerInterval_, true, [this](platform::Timer&) { drain(); });
  setTolerance();
}

void SynthObserver::push(Kind kind, int64_t a, int64_t b, double d) {
  // The loop's own thread makes room here without posting (its handlers
  // must not run inside a callback): what it takes came before this record,
  // and the drain it schedules posts it first, so the order holds.
  if (enqueuePos_.load(std::memory_order_relaxed) - dequeuePosition() >= kCapacity / 2 && loop_.isCurrentThread()) {
    takeFromRing();
    // drainScheduled_ keeps one drain queued at a time, however many main-thread callbacks find
    // the ring half full before it runs.
    if (!drainScheduled_) {
      drainScheduled_ = true;
      loop_.perform([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        drainScheduled_ = false;
        drain();
      });
    }
  }
  uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = (*cells_)[pos % kCapacity];
    const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
    // diff gives the cell's state for this position: 0 means it is free; negative means it still
    // holds a record from one lap earlier that has not been taken; positive means another producer
    // has already claimed it.
    const int64_t diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
    if (diff == 0) {
      // A failed compare-and-swap puts the current position in pos, and the loop tries that cell.
      if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.record = Record{kind, a, b, d};
        // The release store publishes the record: takeFromRing() reads it only after an acquire
        // load sees pos + 1.
        cell.sequence.store(pos + 1, std::memory_order_release);
        return;
      }
    } else if (diff < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);  // full: never wait
      return;
    } else {
      pos = enqueuePos_.load(std::memory_order_relaxed);
    }
  }
}

void SynthObserver::drain() {
  takeFromRing();
  // This includes records a half-full push already moved into taken_, so those keep the timer busy
  // too.
  const bool tookAny = !taken_.empty();
  draining_ = true;
  // A handler's own callbacks may add to taken_ meanwhile; they come after.
  while (!taken_.empty()) {
    const Record r = taken_.front();
    taken_.pop_front();
    post(r);
  }
  draining_ = false;
  reportDrops();
  pace(tookAny);
}

void SynthObserver::discardPending() {
  takeFromRing();
  taken_.clear();
}

void SynthObserver::takeFromRing() {
  for (;;) {
    const uint64_t at = dequeuePos_.load(std::memory_order_relaxed);
    Cell& cell = (*cells_)[at % kCapacity];
    const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
    // A cell is ready only at sequence at + 1. A lower value means its producer has not finished,
    // so taking stops there even if later cells are written, and order holds.
    if (static_cast<int64_t>(seq) - static_cast<int64_t>(at + 1) < 0) break;  // empty
    const Record r = cell.record;
    // at + kCapacity frees the cell for the producer one lap on: at 5 it becomes 16389, which maps
    // to the same cell.
    cell.sequence.store(at + kCapacity, std::memory_order_release);
    dequeuePos_.store(at + 1, std::memory_order_relaxed);
    taken_.push_back(r);
  }
}

void SynthObserver::reportDrops() {
  if (dropsReported_) return;
  const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == 0) return;
  dropsReported_ = true;
  const std::string text = "engine observer: the ring of " + std::to_string(kCapacity) +
                           " notifications was full; " + std::to_string(dropped) +
                           " dropped so far (later drops are counted, not reported)";
  if (log_) log_(text);
  else std::fprintf(stderr, "igroovebix: %s\n", text.c_str());
}

void SynthObserver::post(const Record& r) {
  auto number = [](int64_t v) { return Value(v); };
  switch (r.kind) {
    case kTriggeredOn: center_.post("synthTriggeredOn", {}, Dictionary{{"partId", number(r.a)}}); break;
    case kTriggeredOff: center_.post("synthTriggeredOff", {}, Dictionary{{"partId", number(r.a)}}); break;
    case kParameterFromMidi:
      center_.post("synthParameterChangedFromMidi", {},
                   Dictionary{{"parameterId", number(r.a)}, {"value", number(r.b)}});
      break;
    case kPatternChanged: center_.post("patternChanged"); break;
    case kTagInfo: center_.post("patternTagInfoDidUpdate"); break;
    case kRecording: center_.post("recordingStatusChanged"); break;
    case kReturned: center_.post("seqReturnedToTheBeginning"); break;
    case kPatternSetFromMidi:
      center_.post("notifyPatternSetChangedFromMidi", {},
                   Dictionary{{"number", number((r.a << 16) | r.b)}});
      break;
    case kPatternFromMidi:
      center_.post("notifyPatternChangedFromMidi", {}, Dictionary{{"patternNumber", number(r.a)}});
      break;
    case kPartFromMidi: center_.post("currentPartChangedFromMidi", {}, Dictionary{{"partNumber", number(r.a)}}); break;
    case kPageShifted: center_.post("seqPageShiftedFromMidi", {}, Dictionary{{"offset", number(r.a)}}); break;
    case kStarted: center_.post("sequenceDidStart"); break;
    case kStopped: center_.post("sequenceDidStop"); break;
    case kPrecount:
      center_.post("precountAbletonLinkSync", {}, Dictionary{{"beat", number(r.a)}, {"count", number(r.b)}});
      break;
    case kLinkTempo: center_.post("abletonLinkSyncTempoChanged", {}, Dictionary{{"sessionTempo", Value(r.d)}}); break;
    case kLinkEnabled: center_.post("abletonLinkSyncEnabledDidChange"); break;
    case kLinkConnected: center_.post("abletonLinkSyncConnectedDidChange"); break;
    default: break;
  }
}

void SynthObserver::synthTriggered(int partId, bool on) { push(on ? kTriggeredOn : kTriggeredOff, partId); }
void SynthObserver::synthParameterChangedFromMidi(int parameterId, int value) {
  push(kParameterFromMidi, parameterId, value);
}
void SynthObserver::patternChanged() { push(kPatternChanged); }
void SynthObserver::patternTagInfoDidUpdate() { push(kTagInfo); }
void SynthObserver::recordingStatusChanged() { push(kRecording); }
void SynthObserver::seqReturnedToTheBeginning() { push(kReturned); }
void SynthObserver::notifyPatternSetChangedFromMidi(uint16_t high, uint16_t low) { push(kPatternSetFromMidi, high, low); }
void SynthObserver::notifyPatternChangedFromMidi(int patternNumber) { push(kPatternFromMidi, patternNumber); }
void SynthObserver::currentPartChangedFromMidi(int partNumber) { push(kPartFromMidi, partNumber); }
void SynthObserver::seqPageShiftedFromMidi(int offset) { push(kPageShifted, offset); }
void SynthObserver::sequenceDidStart() { push(kStarted); }
void SynthObserver::sequenceDidStop() { push(kStopped); }
void SynthObserver::precountAbletonLinkSync(int beat, int count) { push(kPrecount, beat, count); }
void SynthObserver::abletonLinkSyncTempoChanged(double sessionTempo) { push(kLinkTempo, 0, 0, sessionTempo); }
void SynthObserver::abletonLinkSyncEnabledDidChange() { push(kLinkEnabled); }
void SynthObserver::abletonLinkSyncConnectedDidChange() { push(kLinkConnected); }
