#pragma once
// The step sequencer and transport.
//
// The engine owns one Seq and calls process() once per render slice. Seq plays
// the pattern's trigger rows and motion sequences, switches patterns, follows
// MIDI clock or a Link session, and reports everything through SeqListener.
//
// Threads
// - Render thread: process(), checkLinkState() and every SeqListener call.
//   Nothing on that path allocates, blocks, or touches a file.
// - Posting operations (play, changePattern, midiClock, ...) may run on any
//   thread except the render thread. They append a time-stamped command under
//   the command mutex and may wait for it; the render thread only try-locks
//   that mutex to move new commands into its own fixed-capacity queue, and
//   executes them there without a lock, in (time, code, posting) order. A
//   command that cannot be taken in this slice (mutex busy) is taken in the
//   next one.
// - Parameter, step and motion edits and the queries run on any thread: the
//   data they touch are atomics, and the motion tracks are a fixed table of
//   one track per ParamId, never reallocated or deleted.
//
// Pattern changes (commands 3, 4, 5). The posting operation fetches the
// record with DataProvider::patternAt on the posting thread and parks it in a
// slot that travels with the command. When the pending pattern loads (on the
// render thread), Seq calls SeqListener::loadPattern(index, whilePlaying); for
// the duration of that call recordToLoad() points at the fetched record, and
// the listener copies it instead of asking the DataProvider. The pointer is
// null outside the call. Consequently a program change is resolved when it is
// posted: the bank select in force then (setBankSelectMsb/Lsb) picks the
// pattern, so whoever posts program changes must apply bank selects on the
// same thread, in arrival order, before posting.
//
// The library may change a number's record while a change to it waits (for
// its change point, or for its time). A save or an init of that number
// fetches the record again and sends it after the change (refreshPattern);
// a move renumbers every waiting change at once, on the main thread
// (renumberPatterns), so that the number a load reports is the record's
// number at that moment; a replaced library drops every waiting change
// (cancelPatternChanges).
//
// The render side reads and publishes a pattern number only while it holds
// renumberLock_ (tried, never waited for). A change point that finds it
// taken holds the sequencer there, a slice of kHeldChangeSliceFrames at a
// time, and a start with a change waiting waits the same way; nothing plays
// meanwhile. On an external clock the ticks of the wait are counted, and
// taken once the change (or start) is settled: the steps they went through
// pass unheard, the step the clock is in sounds, and the pattern stays on
// the clock's grid (with swing: a hold that ends between the clock leaving
// an even step and the odd step's swung onset sounds nothing until that
// onset). A command that carries a pattern and meets a renumbering waits in
// the queue; what must not overtake it waits behind it, in order: every
// later command that carries a pattern, and the loop switches (a change
// switches the loop off, so a switch asked for after it must come after
// it). Everything else runs on time, the clock's ticks above all: what the
// waiting command brings loads only at a change point or a start, and both
// wait for it. A stop, or a start that comes again (the master's restart),
// calls off a start that waits.
//
// External clock ticks are never dropped. A tick taken after its frame (a
// late MIDI delivery, a busy MIDI thread, a Link tick posted a slice late)
// is placed at its own frame: the step it begins sounds when it is taken,
// as far into its length as the clock is, so the next step lands on its
// tick. Link ticks that find the render queue full are posted at a later
// slice, with their own times. A tick moves the play position where it
// comes in the walk of the slice's commands, so that what was asked for
// after a change point's tick (late with it, or on its frame) does not
// load there: a pattern change or a loop switch that sorts after that tick
// waits until the change point is settled.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/interfaces/audio_io.h"
#include "engine/interfaces/data_provider.h"
#include "engine/interfaces/seq_listener.h"
#include "engine/record/param_id.h"
#include "engine/record/pattern_record.h"
#include "engine/seq/clock_tempo_tracker.h"
#include "engine/seq/host_clock.h"
#include "engine/seq/link_kit.h"
#include "engine/seq/pattern_position.h"
#include "engine/seq/seq_command.h"
#include "engine/seq/seq_tracks.h"
#include "engine/seq/step_clock.h"
#include "platform/foundation/spin_try_lock.h"

// What the sequencer needs from the rest of the system.
struct SeqServices {
  // "Now" for the stamps Seq makes itself; null = the platform host time.
  HostClock* clock = nullptr;
  // Makes the MIDI clock tempo tracker; empty = no tracker (the followed
  // MIDI clock tempo then stays where it is).
  ClockTempoTrackerFactory makeClockTracker;
  // Makes the Link session handle; empty = Link is not available.
  LinkKitFactory makeLink;
  // The "Pattern Change Grid" setting, 0-7, read on the render thread (an
  // atomic read); empty = 0.
  std::function<int32_t()> patternChangeGrid;
};

class Seq {
 public:
  static constexpr uint32_t kPpqn = 480;
  // Commands the render thread holds at once; more wait with the poster.
  static constexpr size_t kQueueCapacity = 1024;
  // Of those, room kept for the render thread's own commands (Link ticks,
  // Link switched on or off): posted commands that wait never crowd them out.
  static constexpr size_t kRenderReserve = 64;
  // The slice that passes while a renumbering holds off a change point:
  // short, so that the change is late by little more than the renumbering.
  static constexpr int32_t kHeldChangeSliceFrames = 64;


  Seq(SeqListener* listener, float sampleRate, SeqServices services = {});
  ~Seq();
  Seq(const Seq&) = delete;
  Seq& operator=(const Seq&) = delete;

  // --- Posting (any thread but the render thread) -------------------------
  void selectPatternSet(uint64_t time, uint32_t high, uint32_t low);
  void setPatternSetMode(bool on);
  // Posted only while the bank select MSB is 0 and program + 128 × LSB is a
  // stored pattern; returns whether it was.
  bool programChange(uint64_t time, uint32_t program);
  // Returns the index when posted, else the last requested pattern.
  int32_t changePatternSilently(int32_t index);
  // Returns whether the change was posted (0 <= index < number of patterns).
  bool changePattern(uint64_t time, int32_t index);
  void setRecording(uint64_t time, bool on);
  void midiStart(uint64_t time);
  void midiStop(uint64_t time);
  void midiClock(uint64_t time);
  void externalClockLost();
  void startForBounce(uint64_t time);
  void play(uint64_t time);
  void stopPlayback(uint64_t time);
  void stopFromUi(uint64_t time);
  void setLoop(uint64_t time, bool on);
  void linkStart(uint64_t time);
  void linkStop(uint64_t time);

  // --- Pattern provider ---------------------------------------------------
  // Where pattern changes fetch their records and the pattern count comes
  // from. Set it before the first change; it must outlive the Seq.
  void setDataProvider(DataProvider* provider) { provider_.store(provider, std::memory_order_release); }
  // The record of the pattern being loaded, valid only inside
  // SeqListener::loadPattern; null elsewhere.
  const PatternRecord* recordToLoad() const { return recordToLoad_; }

  // --- Library changes (main thread) ----------------------------------------
  // Pattern `index` was saved or initialized: every change to it that waits
  // plays the library's record from now on (read here, taken by the render
  // side at its next slice).
  void refreshPattern(int32_t index);
  // Pattern `from` was moved to `to`: every waiting change, and the number
  // last asked for, take their record's new number now.
  void renumberPatterns(int32_t from, int32_t to);
  // The same for any renumbering: a waiting change numbered n takes
  // `numberOf(n)`.
  // alsoLocked runs first under the same lock (the owner's own copy of the
  // playing number), so the render side sees all of them renumbered or none.
  void renumberPatterns(const std::function<int32_t(int32_t)>& numberOf,
                        const std::function<void()>& alsoLocked = {});
  // The library's numbers hold other records now: every change asked for
  // so far is dropped at the render side's next slice; the number last
  // asked for becomes the owner's current number, renumbered with the
  // waiting changes by any renumbering that comes before that slice.
  // `current` reads that number; it runs under the renumbering lock, so no
  // renumbering (nor a load) comes between the read and the cancel.
  void cancelPatternChanges(const std::function<int32_t()>& current);
  void cancelPatternChanges(int32_t current) {
    cancelPatternChanges([current] { return current; });
  }

  // --- Test seams (never on the render thread) ------------------------------
  // Holds the renumbering lock as a move or sort does, until the guard goes:
  // the render side then meets a renumbering in progress.
  std::unique_lock<platform::SpinTryLock> holdRenumberingForTesting() {
    return std::unique_lock<platform::SpinTryLock>(renumberLock_);
  }
  // Called on a main-side thread that finds the renumbering (or a fetch)
  // under way and is about to wait for it: runPostedCommands, a
  // renumbering, a cancel. Set it before any of them runs.
  void setRenumberingWaitHookForTesting(std::function<void()> hook) { renumberingWaitHook_ = std::move(hook); }

  // --- Parameters (any thread) ----------------------------------------------
  int32_t param(int32_t index) const;
  // A new "BPM" is the program's own tempo: the Link session is offered it
  // (LinkKit::offerTempo), and takes it while no peer shares the session.
  // The first set after construction is offered even when it equals the
  // default: it is the first tempo of the program's, which Link waits for.
  // Main and render threads both set it; the last offer is the tempo it
  // holds, whichever thread's offer lands last.
  int32_t setParam(int32_t index, int32_t value);
  // Default parameters, accent on every step, no triggers, no motion tracks.
  void resetParams();
  // The tempo of the pattern last loaded, which a stop puts back;
  // kNoPatternTempo until a pattern has given one.
  static constexpr int32_t kNoPatternTempo = 0;
  void setPatternTempo(int32_t tempo) { patternTempo_.store(tempo, std::memory_order_relaxed); }
  int32_t patternTempo() const { return patternTempo_.load(std::memory_order_relaxed); }
  // Tenths of BPM: during a bounce, the tempo it plays at; "BPM" on the
  // internal clock; the Link session tempo of the last render-thread
  // capture while Link leads; else the followed clock.
  int32_t currentTempo() const;
  // The pattern last asked for by a pattern change.
  int32_t pendingPattern() const { return requestedPattern_.load(std::memory_order_relaxed); }
  void setBankSelectMsb(uint32_t value) { bankSelectMsb_.store(value, std::memory_order_relaxed); }
  void setBankSelectLsb(uint32_t value) { bankSelectLsb_.store(value, std::memory_order_relaxed); }
  // Off-line bounce: the render side switches over at the start of the next
  // process() (the live render may still be in its last buffer meanwhile).
  // The bounce plays on the internal clock at the tempo in force when it
  // begins (the Link session's while Link leads, the followed MIDI clock's,
  // else "BPM"): what was heard, in the length that tempo gives.
  void beginBounce();
  void endBounce();
  // The tempo the bounce plays at (tenths of BPM); the tempo in force
  // outside one.
  int32_t bounceTempo() const { return currentTempo(); }
  // Render side, on the bounce's thread once no live render can run: runs
  // every command posted so far that is due by now and, stopped, loads a
  // pending pattern, as the next live buffer would have. A stop or a pattern change
  // asked for just before a bounce is thereby settled before the bounce
  // starts the sequencer, instead of sorting among the bounce's own
  // commands (a stop would run after the bounce's start and silence it).
  // Timed commands due later stay queued for the live output. A renumbering
  // that runs meanwhile is waited for (this thread may block; the audio
  // thread is held off), so that the change is settled under its new
  // number. The renumbering lock is held through the listener's callbacks
  // for these commands: none of them may move or sort the library on this
  // thread.
  void runPostedCommands();

  // --- Tracks and steps (any thread) ----------------------------------------
  void setTriggerStep(int32_t part, int32_t step, bool on);
  bool triggerStep(int32_t part, int32_t step) const;
  void shiftTriggerSteps(int32_t part, int32_t offset);
  // The motion track of a parameter: its index is the ParamId itself. An
  // inactive track is re-activated, a missing one comes into being. -1 and
  // other identifiers outside 0-139 have no track: the answer is -1.
  int32_t motionTrackFor(ParamId id);
  void setMotionStep(int32_t track, int32_t step, bool trigger, int32_t value);
  uint8_t motionStep(int32_t track, int32_t step) const;
  void shiftMotionSteps(int32_t track, int32_t offset);
  void clearMotionTrack(int32_t track);
  void motionRecordStart(int32_t track);
  void motionRecordEnd(int32_t track);
  // The table size (140); motionTrackParamId is the index for a track that
  // exists and -1 for one that does not.
  int32_t motionTrackCount() const { return kNumParamIds; }
  ParamId motionTrackParamId(int32_t track) const;
  void setAccentStep(int32_t step, bool on);
  bool accentStep(int32_t step) const;
  void shiftAccentSteps(int32_t offset);
  void startStepJump(int32_t step, bool on) { position_.setJumpStep(step, on); }
  void endStepJump() { position_.clearJumpSteps(); }

  // --- Render thread --------------------------------------------------------
  // One slice starting at `offset` frames into the render call; returns how
  // many frames can be rendered before the next sequencer boundary.
  int32_t process(AudioIO* io, int32_t offset, int32_t frames);
  // Once per render call, before the slices.
  void checkLinkState(AudioIO* io);

  // --- Link (main thread unless said otherwise) -----------------------------
  bool isLinkAvailable() const { return link_ != nullptr; }
  bool isLinkEnabled() const;    // any thread
  bool isLinkConnected() const;  // any thread
  double linkTempo();
  void setTempoLink(uint64_t hostTime, double bpm);
  int64_t linkTick() const { return linkTick_.load(std::memory_order_relaxed); }
  float linkPhase() const { return linkPhase_.load(std::memory_order_relaxed); }
  void suspendLink();
  void resumeLink();
  LinkKit* linkHandle() const { return link_.get(); }

  // --- Queries (any thread) -------------------------------------------------
  // Play position of part 0's track in half steps, 0-127.
  int32_t currentHalfStep() const { return halfStep_.load(std::memory_order_relaxed); }
  bool isBeatLit() const;
  // Render side, after a slice: the frames from its end until a stopped
  // sequencer's position turns the beat lamp on or off by itself (steps
  // of the step clock's length, the jump steps held now); -1 while playing,
  // on an external clock, or when every played step is lit alike. What is
  // posted or set from outside meanwhile may move it.
  int64_t framesToBeatLampChange() const;
  // The unswung pattern length from the current parameters.
  int32_t patternLengthInFrames() const;
  bool isPlaying() const { return playing_.load(std::memory_order_relaxed); }
  // Render side: commands wait to run at a later slice (a start due later,
  // a start held for its pattern).
  bool commandsWaiting() const { return !queue_.empty() || startHeld_; }
  // Told, on the posting thread, after every command posted from outside
  // the render thread (see Synth::setOutputWake). Set before the sequencer
  // is used from other threads.
  void setPostHook(void (*hook)(void*), void* context) {
    postHookContext_.store(context, std::memory_order_relaxed);
    postHook_.store(hook, std::memory_order_release);
  }
  bool isInternalClock() const { return internalClock_.load(std::memory_order_relaxed); }
  bool isLoop() const { return loop_.load(std::memory_order_relaxed); }
  float sampleRate() const { return sampleRate_; }

  // --- Inspection for the render thread's own tests -------------------------
  const PatternPosition& position() const { return position_; }
  const TriggerTrack& triggerTrack(int32_t part) const { return triggers_[part]; }
  const MotionTrack& motionTrack(int32_t track) const { return motion_[track]; }
  const StepClock& stepClock() const { return stepClock_; }

 private:
  // A fetched record travelling from a posting thread to the render thread.
  struct PatternSlot {
    std::atomic<bool> inUse{false};
    // The record's number; a move renumbers it while the slot is in use.
    std::atomic<int32_t> index{-1};
    // A cancel's: the number alone travels, no record to refresh.
    std::atomic<bool> numberOnly{false};
    PatternRecord record;
  };
  struct QueuedCommand {
    SeqCommand command;
    uint64_t order;
    PatternSlot* pattern;
  };
  // Transitions the posting side asks of the render side; they run before
  // any other command of the same time.
  enum InternalCode : uint32_t {
    kBeginBounce = 0x100,
    kEndBounce = 0x101,
    kRefreshPattern = 0x102,      // carries the fresh record
    kCancelPatternChanges = 0x103, // carries the number in a slot
    kDropped = 0x1FF,             // a pattern change a cancel dropped
  };

  SeqListener& listener() { return *listener_; }

  // Posting.
  void post(uint64_t time, uint32_t code, uint32_t arg1 = 0, uint32_t arg2 = 0, PatternSlot* pattern = nullptr);
  // False when the queue is full: the caller posts it again later.
  bool postFromRender(uint64_t time, uint32_t code, uint32_t arg1, uint32_t arg2 = 0);
  // Takes fetchMutex_, then renumberLock_, as every renumbering does (the
  // wait hook runs before a wait).
  void lockForRenumbering(std::unique_lock<std::mutex>& fetching,
                          std::unique_lock<platform::SpinTryLock>& renumbering);
  // Callers hold fetchMutex_ until they have posted the slot.
  PatternSlot* fetchPattern(int32_t index);
  // A free slot, in use from now on, numbered `index`.
  PatternSlot* claimSlot(int32_t index, bool numberOnly);
  static void releaseSlot(PatternSlot* slot);
  int32_t numberOfPatterns() const;

  // Render side.
  // Moves what was posted into the render side's queue; `wait` takes the
  // lock even when a poster holds it (never on the audio thread).
  void takePosted(bool wait);
  // Without io, timed commands wait, unless their time is at or before
  // `dueBy` (host ticks; 0: none is).
  int32_t processCommands(AudioIO* io, int32_t offset, int32_t frames, uint64_t dueBy = 0);
  // Render side: takes renumberLock_ for a pattern number's read and
  // publication, unless it is held for the whole call already (a bounce's
  // settle); false when a renumbering runs now.
  bool tryHoldRenumbering(std::unique_lock<platform::SpinTryLock>& renumbering);
  void execute(const QueuedCommand& c, AudioIO* io);
  // After a clock tick ran in the command walk: the position takes it,
  // and a change point it reaches is noted with the tick.
  void takeTicksInWalk(const QueuedCommand& tick);
  // A command that sorts after the tick of a change point not settled yet.
  bool waitsForChangePoint(const QueuedCommand& c) const;
  void changePatternCommand(int32_t index, PatternSlot* pattern, bool notify);
  void refreshNow(PatternSlot* fresh);
  // `current` carries the number asked for from now on.
  void cancelNow(uint64_t order, PatternSlot* current);
  int32_t pendingIndex() const { return pendingSlot_ ? pendingSlot_->index.load(std::memory_order_relaxed) : pendingPattern_; }
  void start();
  void stop();
  // A start that a renumbering held off, tried again at each slice; false
  // while it still waits.
  bool retryHeldStart();
  // A held start that another start or a stop replaces (a start that
  // waits for its tick: the master restarted, and its next tick is the
  // start's).
  void dropHeldStart();
  // Forgets a hold of either kind: the held start and the hold's count.
  void endHold();
  // A start at the next clock tick.
  void startAtNextTick();
  // After a hold, or after the pattern was placed afresh (`prepared`) on an
  // external clock: the position and the tracks take the `ticks` counted
  // since the tick of the step they are on, the steps they cover passing
  // silently; the step the clock is in sounds now, as far into its length
  // as the clock is. Neither held nor prepared, the tracks keep their own
  // count and the position takes its ticks at the next slice.
  void catchUpHeldTicks(int64_t ticks, bool prepared);
  // The hold's frames pass: nothing plays, the ticks keep counting.
  int32_t passHeldSlice(int32_t n);
  bool loadPendingPattern(bool whilePlaying, int32_t startStep);
  // The same with renumberLock_ already held.
  bool loadPendingPatternLocked(bool whilePlaying, int32_t startStep);
  void preparePattern(int32_t startStep);
  // False when a change is due here but a renumbering runs: nothing of the
  // slice may play then (see process).
  bool handlePatternEnd();
  void loopOn();
  void loopOff();
  void setInternalClock(bool on);
  void updateStepClock();
  int32_t changeGrid() const;
  void clockTick(uint64_t hostTime);
  void followClockTempo(uint64_t hostTime);
  // Render thread: the session's tempo in tenths as this slice's capture
  // has it (the last capture's when this slice made none).
  int32_t linkTempoInUse() const;
  void linkWork(AudioIO* io, int32_t offset, int32_t frames);
  void linkStartAtNextQuantum(uint64_t hostTime, AudioIO* io);
  // Posts the armed start's ticks (count-in ticks, then Link ticks) due by
  // the end of the slice [offset, offset + frames) of the render call at
  // `hostTime`; `latency` is the whole output latency in host ticks.
  // Whether any was posted.
  bool postLinkTicks(LinkSessionState* state, uint64_t hostTime, uint64_t latency, int32_t offset, int32_t frames);
  bool inLinkMode() const;
  // The tempo a bounce beginning now plays at (the bouncing thread).
  int32_t tempoForBounce();
  // Start/stop sync with the Link session (seq_link_sync.cpp).
  // Link leads, start/stop sync is on and no bounce runs.
  bool startStopSyncActive() const;
  // A Link start may be armed now.
  bool canArmLinkStart() const;
  // Arms a Link start: beat 0 (step 0) at the session's next quantum at or
  // after `startAt`, counting in from `countFrom` (host times as heard, that
  // is, output latency included). Does not publish the state.
  void armLinkStart(LinkSessionState* state, uint64_t startAt, uint64_t countFrom);
  // With start/stop sync, a start armed here asks the session to play from
  // step 0 on; `now` is the render call's host time.
  void announceLinkStart(LinkSessionState* state, uint64_t now);
  // Asks the session for the transport (see seq_link_sync.cpp), `state`
  // being this slice's capture.
  void requestSessionTransport(const LinkSessionState* state, bool playing, uint64_t at, uint64_t now);
  // Once per slice, on this slice's capture: a session that starts arms a
  // start, one that stops stops the sequencer. `latency` is the whole output
  // latency in host ticks.
  void followSessionTransport(LinkSessionState* state, uint64_t hostTime, uint64_t latency);
  // Command 22: stops, and unless the session's own stop brought it, tells
  // the session.
  void linkStopCommand(const SeqCommand& cmd, AudioIO* io);
  uint64_t framesToHostTicks(int64_t frames) const;
  void publishQueries();
  void beginBounceNow();
  void endBounceNow();
  static void linkSessionTempoCallback(double sessionTempo, void* context);

  SeqListener* listener_;
  bool hasListener_;
  float sampleRate_;
  HostClock* clock_;
  std::function<int32_t()> patternChangeGrid_;
  std::unique_ptr<ClockTempoTracker> clockTracker_;
  std::unique_ptr<LinkKit> link_;
  std::atomic<DataProvider*> provider_{nullptr};

  // Shared with other threads.
  std::array<std::atomic<int32_t>, 4> params_{};
  std::atomic<int32_t> patternTempo_{kNoPatternTempo};
  std::atomic<int32_t> followedTempo_{1200};
  // Held from beginBounce to endBounce; 0 outside a bounce.
  std::atomic<int32_t> bounceTempo_{0};
  // The "BPM" last offered to the Link session; 0 before the first (the
  // default before a load is no tempo of the program's).
  std::atomic<int32_t> offeredTempo_{0};
  std::atomic<int32_t> requestedPattern_{0};
  std::atomic<uint32_t> bankSelectMsb_{0};
  std::atomic<uint32_t> bankSelectLsb_{0};
  std::atomic<bool> playing_{false};
  std::atomic<bool> internalClock_{true};
  std::atomic<bool> loop_{false};
  std::atomic<bool> bouncePosting_{false};
  std::atomic<uint64_t> accentRow_{~uint64_t{0}};
  std::atomic<int64_t> linkTick_{0};
  std::atomic<float> linkPhase_{0.0f};
  std::atomic<double> linkSessionTempo_{120.0};
  std::atomic<uint64_t> linkLatencyNanos_{0};
  std::atomic<int32_t> halfStep_{0};
  std::atomic<int32_t> positionStep_{0};

  // Command queue: posters append to posted_ under commandMutex_; the render
  // thread moves them into queue_ (its own, capacity reserved up front). The
  // render side only tries the lock, and it is not a pthread mutex, whose
  // unlock is not real-time-safe.
  platform::SpinTryLock commandMutex_;
  // Held by the main thread across a renumbering; the render side only
  // tries it around reading a pattern's number and publishing it, and
  // leaves the change waiting when it is busy.
  platform::SpinTryLock renumberLock_;
  // Held by posting threads (never the render thread) from a record's
  // fetch to its post, and across refreshes and renumberings: a move cannot
  // renumber a slot between its stamp and its read, and a refresh cannot
  // overtake the change it refreshes.
  std::mutex fetchMutex_;
  std::function<void()> renumberingWaitHook_;
  std::vector<QueuedCommand> posted_;
  std::vector<QueuedCommand> queue_;
  bool unsorted_ = false;
  std::atomic<uint64_t> commandOrder_{1};
  // Record slots: grown by posters under slotMutex_, never shrunk; the render
  // thread hands a slot back by clearing its inUse flag.
  std::mutex slotMutex_;
  std::vector<std::unique_ptr<PatternSlot>> slots_;

  // Render thread.
  // Set while runPostedCommands holds renumberLock_ for its whole run.
  bool renumberingHeld_ = false;
  // This slice's commands stopped at one a renumbering held off: no pattern
  // loads before it has run, in a later slice.
  bool commandsHeldOff_ = false;
  // The slice being processed, within its render call.
  int32_t sliceOffset_ = 0;
  int32_t sliceFrames_ = 0;
  // The walk posted commands of the render thread's own that may be due
  // in this slice: it walks the queue again.
  bool rewalk_ = false;
  // This slice's walk brought the position to a change point.
  bool changePointInWalk_ = false;
  // The tick that brought the position to the change point it waits at.
  std::optional<QueuedCommand> changePointTick_;
  int32_t pendingPattern_ = -1;
  PatternSlot* pendingSlot_ = nullptr;
  const PatternRecord* recordToLoad_ = nullptr;
  int32_t loopBar_ = 0;
  bool restartRequest_ = false;
  bool patternSetMode_ = false;
  bool startPending_ = false;
  // A start that waits for a renumbering, with a pattern to load.
  bool startHeld_ = false;
  std::atomic<void (*)(void*)> postHook_{nullptr};
  std::atomic<void*> postHookContext_{nullptr};
  // Frames that passed since a held change point or start (64-bit: a hold
  // may last as long as a renumbering does).
  int64_t heldFrames_ = 0;
  // Frames rendered since construction: the start of the current slice.
  int64_t framesDone_ = 0;
  // The frame at which the command being executed was due.
  int64_t commandFrame_ = 0;
  // When the external clock's latest ticks were due.
  ClockTickLog tickLog_;
  bool bounce_ = false;
  bool quiet_ = false;
  bool savedInternalClock_ = true;
  bool returnedToTop_ = false;
  bool linkEnabled_ = false;
  bool linkStartArmed_ = false;
  // The session's transport as this side last saw or published it: only a
  // change that came from elsewhere acts.
  bool sessionPlaying_ = false;
  // Our transport request, until a capture shows it landed: the transport
  // captures showed before it, and when it was asked for.
  struct TransportAsked {
    bool playing;
    uint64_t time;
    uint64_t at;
  };
  std::optional<TransportAsked> transportAsked_;
  int64_t nextLinkTick_ = 0;
  bool lastLinkEnabled_ = false;
  bool lastLinkConnected_ = false;
  double quantum_ = 4.0;
  uint64_t lastClockTime_ = 0;
  LinkSessionState* audioState_ = nullptr;  // this slice's capture

  StepClock stepClock_;
  PatternPosition position_;
  std::array<TriggerTrack, kNumParts> triggers_;
  std::array<MotionTrack, kNumParamIds> motion_;
};
