#pragma once
// What the play position and every track share: the step layout copied from
// the step clock, the internal step with its position inside the step, the
// bar loop, the clock mode and the count of external clock ticks.
//
// Step numbering: the pattern has `length` bars of `stepsPerBar` played steps
// ("Last Step", at most 16). The internal step s counts only played steps,
// 0 .. totalSteps - 1; it is the pattern step (slot) bar × 16 + position with
// bar = s / stepsPerBar and position = s % stepsPerBar.
//
// Render thread only.

#include <cstddef>
#include <cstdint>

class StepClock;

// When the latest external clock ticks were due, as frames counted from the
// sequencer's first slice, and the frame the current slice starts at. A
// tick that reaches the sequencer after its frame is logged at its own
// frame, so the step it begins is placed where the clock says it is rather
// than where the tick happened to be taken.
class ClockTickLog {
 public:
  static constexpr int32_t kSize = 16;

  void record(int64_t frame) {
    frames_[static_cast<size_t>(count_ % kSize)] = frame;
    ++count_;
  }
  void setNow(int64_t frame) { now_ = frame; }
  int64_t now() const { return now_; }
  // Frames from the tick `back` ticks before the newest (0: the newest) to
  // the start of the current slice; `unknown` for a tick no longer (or
  // never) logged.
  float ago(int64_t back, float unknown) const {
    if (back < 0 || back >= kSize || static_cast<uint64_t>(back) >= count_) return unknown;
    const int64_t frame = frames_[static_cast<size_t>((count_ - 1 - static_cast<uint64_t>(back)) % kSize)];
    return static_cast<float>(now_ - frame);
  }

 private:
  int64_t frames_[kSize] = {};
  uint64_t count_ = 0;
  int64_t now_ = 0;
};

class StepCursor {
 public:
  // Ticks of a 24-per-quarter-note clock that make one step.
  static constexpr int32_t kTicksPerStep = 6;

  int32_t step() const { return step_; }
  float posInStep() const { return posInStep_; }
  int32_t length() const { return length_; }
  int32_t stepsPerBar() const { return stepsPerBar_; }
  int32_t totalSteps() const { return totalSteps_; }
  bool loop() const { return loop_; }
  int32_t loopBar() const { return loopBar_; }
  bool internalClock() const { return internalClock_; }
  int64_t clockTicks() const { return clockTicks_; }

  // The pattern step (slot 0-63) of the current internal step.
  int32_t patternStep() const { return patternStepOf(step_); }
  int32_t patternStepOf(int32_t internalStep) const;
  // The internal step of a pattern step; a position at or past the bar's
  // played steps carries into the next bar, and the result wraps.
  int32_t internalStepOf(int32_t patternStep) const;

  int32_t positionInBar(int32_t internalStep) const;
  bool isEvenPosition(int32_t internalStep) const { return positionInBar(internalStep) % 2 == 0; }
  bool isLastOfBar(int32_t internalStep) const { return positionInBar(internalStep) == stepsPerBar_ - 1; }

  void countClockTick() { ++clockTicks_; }
  void clearClockTicks() { clockTicks_ = 0; }
  void setClockTicks(int64_t ticks) { clockTicks_ = ticks; }
  // Where the ticks the cursor counts were due; null: steps begin when
  // their ticks are taken.
  void setTickLog(const ClockTickLog* log) { tickLog_ = log; }

 protected:
  explicit StepCursor(const StepClock* clock = nullptr) : clock_(clock) {}
  void attachClock(const StepClock* clock) { clock_ = clock; }

  // Copies the layout from the clock. With remap, a changed bar width keeps
  // the current step's bar and position.
  void readLayout(bool remap);
  // loopBar stays inside the pattern.
  void clampLoopBar();
  // The step the prepare operations start from.
  int32_t startStepFor(int32_t start) const;
  // Frames since the tick `back` ticks before the newest counted one was
  // due (0 without a log); `unknown` for a tick too old to be logged.
  float tickAgo(int64_t back, float unknown) const { return tickLog_ ? tickLog_->ago(back, unknown) : 0.0f; }

  // Stands for the frames since a tick too old for the log: far more than
  // any step lasts.
  static constexpr float kLongAgo = 1.0e9f;

  const StepClock* clock_;
  int32_t length_ = 1;
  int32_t stepsPerBar_ = 16;
  int32_t totalSteps_ = 16;
  int32_t step_ = 0;
  float posInStep_ = 0.0f;
  bool loop_ = false;
  int32_t loopBar_ = 0;
  bool internalClock_ = true;
  // 64-bit: a clock that runs for days while the sequencer is stopped
  // keeps counting here.
  int64_t clockTicks_ = 0;
  const ClockTickLog* tickLog_ = nullptr;
};
