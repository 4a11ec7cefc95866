// Following an external clock through what delays its ticks: a renumbering
// that holds off a change (at its change point, or in the command queue with
// other commands behind it), a held start, ticks that arrive after their
// frame, swing, and holds long enough to fill the command queue. Each run is
// compared with the same run without the hold and without late ticks: every
// onset after the hold lands where that one's does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "seq_rig.h"

namespace seqtest {
namespace {

enum class Drive { kMidiClock, kLink };

struct Layout {
  int32_t bpm = 120;
  int32_t swing = 50;
  int32_t lastStep = 16;
  int32_t length = 1;
  int32_t grid = 0;  // "Pattern Change Grid"
};

// What a change brings: `part` on every step, in the layout's shape (the
// pattern before it plays part 0).
void markPattern(PatternRecord& r, int32_t part, const Layout& l) {
  r.sequencerParams.tempo = static_cast<int16_t>(l.bpm * 10);
  r.sequencerParams.swing = static_cast<int16_t>(l.swing);
  r.sequencerParams.length = static_cast<int16_t>(l.length);
  r.sequencerParams.lastStep = static_cast<int16_t>(l.lastStep);
  for (int p = 0; p < kNumParts; ++p) {
    for (int s = 0; s < 64; ++s) r.sequencerParams.trigger[p][s] = p == part ? 1 : 0;
  }
}

// What is asked for behind a change that a renumbering holds off.
enum class Behind { kNothing, kSecondChange, kRecordToggle, kLoopOff, kLoopOn, kProgramChange, kLoopSwitchFlood };

const char* nameOf(Behind b) {
  switch (b) {
    case Behind::kNothing: return "nothing behind it";
    case Behind::kSecondChange: return "a second change behind it";
    case Behind::kRecordToggle: return "a record toggle behind it";
    case Behind::kLoopOff: return "a loop switch (off) behind it";
    case Behind::kLoopOn: return "a loop switch (on) behind it";
    case Behind::kProgramChange: return "a program change behind it";
    case Behind::kLoopSwitchFlood: return "1,100 loop switches behind it";
  }
  return "?";
}

// ThreadSanitizer makes every slice some hundred times dearer (each track's
// flags are atomics), and these tests have one thread: there the long
// tables run a sample.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSampleOnly = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSampleOnly = true;
#else
constexpr bool kSampleOnly = false;
#endif
#else
constexpr bool kSampleOnly = false;
#endif

// Tick 0 (MIDI clock) or the requested beat 0 (Link).
constexpr int64_t kFirstTick = 1024;

double tickLength(int32_t bpm) { return 44100.0 * 60.0 / (24.0 * bpm); }

struct Plan {
  Drive drive = Drive::kMidiClock;
  Layout layout;
  int32_t block = 512;
  // A renumbering runs over [holdFrom, holdTo) (multiples of the block);
  // none when holdTo <= holdFrom.
  int64_t holdFrom = 0;
  int64_t holdTo = 0;
  // The change to pattern 4 is asked for as the call at this frame (a
  // multiple of the block) begins, and `behind` right after it; none when
  // negative. Asked for while stopped, it loads at once, unless a
  // renumbering holds it off: then the start waits for it. Asked for as a
  // renumbering begins, it waits in the queue.
  int64_t changeAt = kFirstTick + 4096;
  Behind behind = Behind::kNothing;
  // MIDI clock: frames by which a tick arrives after its own frame. A
  // tick never overtakes an earlier one.
  std::map<int, int64_t> late;
  // From this tick on the ticks come at `newBpm`; none when negative. MIDI
  // clock: the tracker follows with the tick after it. Link: the session
  // takes the tempo as the first render call after the tick begins.
  int tempoChangeTick = -1;
  int32_t newBpm = 0;
  // MIDI clock: a change to pattern 4 stamped `changeTicksAfter` ticks
  // after tick `changeWithTick` (negative: before it), delivered right
  // after that tick, in the same render call; none when negative.
  int changeWithTick = -1;
  double changeTicksAfter = 0.0;
  int64_t until = 0;

  bool holds() const { return holdTo > holdFrom; }
};

struct Outcome {
  std::vector<RecordingListener::Trigger> onsets;
  // Where the clock's ticks fall, tick 0 first (MIDI clock: where each
  // belongs; Link: where the session's timeline puts each beat's 24th).
  std::vector<double> tickFrames;
  // Render calls that took a tick after its frame, and how late the
  // latest such tick was.
  std::map<int64_t, int64_t> lateCalls;
  size_t loads = 0;
  bool loopOn = false;
};

// A stamp that the queue turns into `frame` in the render call starting at
// `callStart` (frames before the call's start give a late tick).
uint64_t stampAt(SeqRig& rig, int64_t frame, int64_t callStart) {
  const double d = static_cast<double>(frame - callStart) * 1e9 / 44100.0;
  const double nanos = frame >= callStart ? std::ceil(d) + 1.0 : std::floor(d) - 1.0;
  return rig.renderer->hostAt(callStart) + static_cast<uint64_t>(static_cast<int64_t>(nanos)) - rig.io.latency;
}

void askBehind(SeqRig& rig, Behind behind) {
  switch (behind) {
    case Behind::kNothing: break;
    case Behind::kSecondChange: ASSERT_TRUE(rig.seq->changePattern(0, 5)); break;
    case Behind::kRecordToggle: rig.seq->setRecording(0, true); break;
    case Behind::kLoopOff: rig.seq->setLoop(0, false); break;
    case Behind::kLoopOn: rig.seq->setLoop(0, true); break;
    case Behind::kProgramChange: ASSERT_TRUE(rig.seq->programChange(0, 5)); break;
    case Behind::kLoopSwitchFlood:
      for (int i = 0; i < 1100; ++i) rig.seq->setLoop(0, i % 2 == 0);
      break;
  }
}

Outcome play(const Plan& plan) {
  SeqRig rig(plan.drive == Drive::kLink);
  const Layout& l = plan.layout;
  rig.grid = l.grid;
  rig.seq->setParam(kSeqParamBpm, l.bpm * 10);
  rig.seq->setParam(kSeqParamSwing, l.swing);
  rig.seq->setParam(kSeqParamLastStep, l.lastStep);
  rig.seq->setParam(kSeqParamPatternLength, l.length);
  rig.allSteps(0);
  rig.tracker->bpm = l.bpm;
  markPattern(rig.provider.records[4], 1, l);
  markPattern(rig.provider.records[5], 2, l);

  // The MIDI clock's ticks: where each belongs, and when it arrives.
  std::vector<int64_t> frame;
  std::vector<int64_t> arrival;
  if (plan.drive == Drive::kMidiClock) {
    rig.seq->midiStart(0);
    const double tick = tickLength(l.bpm);
    auto frameOf = [&](int i) {
      if (plan.tempoChangeTick < 0 || i <= plan.tempoChangeTick) return kFirstTick + std::llround(i * tick);
      return kFirstTick + std::llround(plan.tempoChangeTick * tick + (i - plan.tempoChangeTick) * tickLength(plan.newBpm));
    };
    for (int i = 0; frameOf(i) < plan.until + 4096; ++i) {
      frame.push_back(frameOf(i));
      const auto late = plan.late.find(i);
      int64_t a = frame.back() + (late == plan.late.end() ? 0 : late->second);
      if (!arrival.empty()) a = std::max(a, arrival.back());
      arrival.push_back(a);
    }
  } else {
    rig.link->session.tempo = l.bpm;
    rig.link->isEnabled = true;
  }

  Outcome out;
  size_t next = 0;
  std::unique_lock<platform::SpinTryLock> moving;
  // Link: the session's timeline before its tempo change, and the change's
  // time (0: none yet).
  FakeSessionState beforeChange;
  uint64_t changedAt = 0;
  while (rig.renderer->rendered < plan.until) {
    const int64_t b = rig.renderer->rendered;
    const int32_t n = plan.block;
    if (plan.drive == Drive::kLink && plan.tempoChangeTick >= 0 && changedAt == 0 && b > kFirstTick &&
        rig.link->session.beatAt(rig.renderer->hostAt(b), 4.0) * 24.0 >= plan.tempoChangeTick) {
      // Every tick before this call's start was posted at the old tempo.
      beforeChange = rig.link->session;
      changedAt = rig.renderer->hostAt(b);
      rig.link->session.setSessionTempo(plan.newBpm, changedAt);
    }
    if (plan.holds() && b == plan.holdTo) moving = {};
    if (plan.holds() && b == plan.holdFrom) moving = rig.seq->holdRenumberingForTesting();
    if (b == plan.changeAt) {
      EXPECT_TRUE(rig.seq->changePattern(0, 4));
      askBehind(rig, plan.behind);
    }
    if (plan.drive == Drive::kLink && b == kFirstTick) {
      // No peers: beat 0 lands at the request's time.
      rig.clock.time = rig.renderer->hostAt(b);
      rig.seq->linkStart(0);
    }
    // On time, a tick is posted before the call that plays its frame; late,
    // before the first call after it arrived.
    while (next < frame.size()) {
      const bool onTime = arrival[next] == frame[next];
      if (!(onTime && frame[next] < b + n) && arrival[next] > b) break;
      if (plan.tempoChangeTick >= 0 && static_cast<int>(next) == plan.tempoChangeTick + 1) rig.tracker->bpm = plan.newBpm;
      rig.seq->midiClock(stampAt(rig, frame[next], b));
      if (frame[next] < b) out.lateCalls[b] = std::max(out.lateCalls[b], b - frame[next]);
      if (static_cast<int>(next) == plan.changeWithTick) {
        const int64_t at = frame[next] + std::llround(plan.changeTicksAfter * tickLength(l.bpm));
        EXPECT_TRUE(rig.seq->changePattern(stampAt(rig, at, b), 4));
      }
      ++next;
    }
    rig.renderer->renderCall(n);
  }
  out.onsets = rig.listener.triggers;
  if (plan.drive == Drive::kMidiClock) {
    out.tickFrames.assign(frame.begin(), frame.end());
  } else {
    const FakeSessionState& now = rig.link->session;
    for (int64_t k = 0;; ++k) {
      const double beat = static_cast<double>(k) / 24.0;
      const FakeSessionState& timeline = changedAt != 0 && beforeChange.timeOfBeat(beat, 4.0) < changedAt ? beforeChange : now;
      const uint64_t at = changedAt != 0 ? timeline.timeOfBeat(beat, 4.0) : now.timeOfBeat(beat, 4.0);
      const double f = (static_cast<double>(at) - static_cast<double>(rig.io.outputLatency) -
                        static_cast<double>(rig.renderer->startHost)) * 44100.0 / 1e9;
      if (f > static_cast<double>(plan.until)) break;
      out.tickFrames.push_back(f);
    }
  }
  out.loads = rig.listener.loads.size();
  out.loopOn = rig.seq->isLoop();
  return out;
}

std::vector<RecordingListener::Trigger> after(const Outcome& o, int64_t from) {
  std::vector<RecordingListener::Trigger> found;
  for (const auto& t : o.onsets) {
    if (t.frame > from) found.push_back(t);
  }
  return found;
}

std::string listOf(const std::vector<RecordingListener::Trigger>& onsets) {
  std::string s;
  for (size_t i = 0; i < onsets.size() && i < 40; ++i) {
    s += std::to_string(onsets[i].frame) + "/" + std::to_string(onsets[i].part) + " ";
  }
  return s;
}

// Every onset after `from` in `got` is `want`'s: the same part on the same
// frame (within the frame a step's float length rounds to), or, when it
// came in a call that took a late tick, that call's start, no later than
// the tick itself was.
void expectSameOnsets(const Outcome& want, const Outcome& got, int64_t from) {
  const auto w = after(want, from);
  auto g = after(got, from);
  // A step due before `from` whose tick came late sounds after it.
  while (!g.empty()) {
    const auto late = got.lateCalls.find(g[0].frame);
    if (late == got.lateCalls.end()) break;
    const bool dueBefore = std::any_of(want.onsets.begin(), want.onsets.end(), [&](const RecordingListener::Trigger& t) {
      return t.part == g[0].part && t.frame <= from && t.frame >= g[0].frame - late->second - 1;
    });
    if (!dueBefore) break;
    g.erase(g.begin());
  }
  ASSERT_EQ(g.size(), w.size()) << "expected " << listOf(w) << "\ngot      " << listOf(g);
  for (size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(g[i].part, w[i].part) << "onset " << i;
    const int64_t off = g[i].frame - w[i].frame;
    if (std::abs(off) <= 1) continue;
    const auto late = got.lateCalls.find(g[i].frame);
    const bool lateTick = late != got.lateCalls.end() && off > 0 && off <= late->second + 1;
    EXPECT_TRUE(lateTick) << "onset " << i << " of part " << g[i].part << " at " << g[i].frame << ", expected at "
                          << w[i].frame << "\nexpected " << listOf(w) << "\ngot      " << listOf(g);
    if (!lateTick) return;
  }
}

int64_t alignUp(int64_t frame, int32_t block) { return (frame + block - 1) / block * block; }
int64_t alignDown(int64_t frame, int32_t block) { return frame / block * block; }

// Frame of MIDI clock tick i (120 BPM unless said).
int64_t tickAt(int64_t i, int32_t bpm = 120) { return kFirstTick + std::llround(static_cast<double>(i) * tickLength(bpm)); }

// Where the clock passes a swung odd step's onset: 6 × swing ÷ 50 ticks
// after its even step's tick, between the two ticks around that point as
// they came.
template <class TickFrame>
double swungOnset(const TickFrame& tickFrame, int64_t evenTick, int32_t swing) {
  const int64_t whole = evenTick + 6 * swing / 50;
  const double fraction = static_cast<double>(6 * swing % 50) / 50.0;
  const double a = static_cast<double>(tickFrame(whole));
  return fraction == 0.0 ? a : a + fraction * (static_cast<double>(tickFrame(whole + 1)) - a);
}

// An odd step begins once the clock has passed its onset: never before it
// (give or take the frame its tick, or a step's length, rounds to), and at
// most a quarter of the tick it falls in after it.
void expectOnOnset(double frame, double onset, double tick, const std::string& what) {
  EXPECT_GE(frame, onset - 1.5) << what << ": " << (onset - frame) / tick << " ticks early";
  EXPECT_LE(frame, onset + 0.25 * tick + 1.0) << what << ": " << (frame - onset) / tick << " ticks late";
}

// ---------------------------------------------------------------- tables

// Late ticks in the slice of a change point, with nothing held: two ticks
// (the change point's own and the next) and five. The change loads, and
// the new pattern goes on from where the clock is: every onset after that
// slice lands where it does when the ticks come on time.
TEST(SeqClockFollow, LateTicksAtAChangePointAreAllTaken) {
  for (const int together : {2, 5}) {
    for (const int32_t block : {64, 256, 1024}) {
      SCOPED_TRACE(testing::Message() << together << " ticks in the change point's slice, render calls of " << block);
      Plan plan;
      plan.block = block;
      plan.until = tickAt(96 * 3);
      const Outcome want = play(plan);
      ASSERT_EQ(want.loads, 1u);
      // Tick 96 (the pattern's end) arrives with tick 96 + together - 1.
      plan.late[96] = tickAt(96 + together - 1) - tickAt(96);
      const Outcome got = play(plan);
      ASSERT_FALSE(got.lateCalls.empty());
      EXPECT_EQ(got.loads, 1u);
      expectSameOnsets(want, got, got.lateCalls.begin()->first);
      // The new pattern's steps from there are on their ticks.
      const auto steps = after(got, got.lateCalls.begin()->first);
      ASSERT_GE(steps.size(), 20u);
      for (size_t k = 0; k < 20; ++k) {
        EXPECT_NEAR(steps[k].frame, tickAt(6 * (17 + static_cast<int64_t>(k))), 1) << "onset " << k;
      }
    }
  }
}

// A pattern change and the tick of a change point (the pattern's end, or a
// grid point) reach the sequencer together, late, in one render call, or
// on time. They are taken in stamp order: asked for half a tick before the
// change point's tick, the change loads there; half a tick after it, at the
// next change point, with the old pattern played up to it.
TEST(SeqClockFollow, ALateChangeWithAChangePointsLateTickIsTakenInStampOrder) {
  for (const int32_t grid : {0, 3}) {  // the pattern's end; every 4 steps
    for (const int64_t lateBy : {0, 300, 900}) {
      for (const int32_t block : {64, 256, 1024}) {
        for (const double after : {-0.5, 0.5}) {
          SCOPED_TRACE(testing::Message() << "grid " << grid << ", both " << lateBy << " frames late, calls of "
                                          << block << ", the change asked for " << after << " ticks after the tick");
          Plan plan;
          plan.layout.grid = grid;
          plan.block = block;
          plan.changeAt = -1;
          // Step 16 ends the pattern; with the grid, step 8 is a change point.
          const int changeTick = grid == 0 ? 96 : 48;
          const int nextChangeTick = grid == 0 ? 192 : 72;
          plan.changeWithTick = changeTick;
          plan.changeTicksAfter = after;
          if (lateBy > 0) plan.late[changeTick] = lateBy;
          plan.until = tickAt(nextChangeTick + 24);
          const Outcome got = play(plan);
          ASSERT_EQ(got.loads, 1u);
          std::vector<RecordingListener::Trigger> newSteps;
          for (const auto& t : got.onsets) {
            if (t.part == 1) newSteps.push_back(t);
          }
          ASSERT_FALSE(newSteps.empty());
          const int loadedAt = after < 0 ? changeTick : nextChangeTick;
          // A late tick sounds its step when it is taken.
          EXPECT_GE(newSteps[0].frame, tickAt(loadedAt) - 1);
          EXPECT_LE(newSteps[0].frame, tickAt(loadedAt) + (loadedAt == changeTick ? lateBy + block : 0) + 1);
          for (const auto& t : got.onsets) {
            if (t.part == 0) {
              EXPECT_LT(t.frame, tickAt(loadedAt) + (loadedAt == changeTick ? lateBy + block : 0))
                  << "the old pattern at " << t.frame;
            }
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A late tick away from any change: the step it begins sounds when it comes,
// as far into its length as the clock is, so the step after it (the swung
// one too) lands where it belongs.
TEST(SeqClockFollow, ALateTickLeavesTheNextStepOnItsFrame) {
  for (const int32_t swing : {50, 66, 75}) {
    for (const int64_t lateBy : {300, 900, 2000}) {
      SCOPED_TRACE(testing::Message() << "swing " << swing << ", step 4's tick " << lateBy << " frames late");
      Plan plan;
      plan.changeAt = -1;
      plan.layout.swing = swing;
      plan.block = 256;
      plan.until = tickAt(96 * 2);
      const Outcome want = play(plan);
      plan.late[24] = lateBy;
      const Outcome got = play(plan);
      ASSERT_FALSE(got.lateCalls.empty());
      expectSameOnsets(want, got, got.lateCalls.begin()->first);
      // And what it is compared with is the clock's grid: step 5 on its
      // swung onset after step 4's tick.
      const auto steps = after(want, tickAt(24) + 1);
      ASSERT_FALSE(steps.empty());
      expectOnOnset(steps[0].frame, swungOnset([](int64_t i) { return tickAt(i); }, 24, swing), tickLength(120), "step 5");
    }
  }
}

// The clock speeds up from 120 to 150 BPM half way through a swung pair's
// even step, whose length was taken at the old tempo. The odd step sounds
// once the clock has passed its swung onset (6 × swing ÷ 50 ticks after the
// even step's tick), within a quarter tick of it, however long the even
// step's old length says; the next even step is on its tick.
TEST(SeqClockFollow, ATempoChangeInsideASwungPairPutsTheOddStepWhereTheClockIs) {
  for (const int32_t swing : {58, 66, 75}) {
    SCOPED_TRACE(testing::Message() << "swing " << swing);
    Plan plan;
    plan.changeAt = -1;
    plan.layout.swing = swing;
    plan.block = 64;
    plan.tempoChangeTick = 24 + 3;  // step 4 is even
    plan.newBpm = 150;
    plan.until = tickAt(24) + 44100;
    const Outcome got = play(plan);
    auto clockTick = [&](int64_t i) {
      return i <= plan.tempoChangeTick ? static_cast<double>(tickAt(i))
                                       : static_cast<double>(tickAt(plan.tempoChangeTick)) + static_cast<double>(i - plan.tempoChangeTick) * tickLength(150);
    };
    const auto steps = after(got, tickAt(24) + 1);
    ASSERT_GE(steps.size(), 3u);
    expectOnOnset(steps[0].frame, swungOnset(clockTick, 24, swing), tickLength(150), "the odd step");
    EXPECT_NEAR(steps[1].frame, clockTick(36), 1.0) << "the next even step";
    expectOnOnset(steps[2].frame, swungOnset(clockTick, 36, swing), tickLength(150), "the next odd step");
  }
}

// The clock slows inside a swung pair (step 4's), at every tick of the
// pair, on MIDI clock and Link: the even step's length, taken at the old
// tempo, ends before the clock reaches the odd step's onset, and the odd
// step still waits for the clock. Every step of the run: an even one on its
// tick, an odd one within a quarter tick of its swung onset.
TEST(SeqClockFollow, ASlowingClockInsideASwungPairStartsNoOddStepEarly) {
  struct Drop {
    int32_t from;
    int32_t to;
  };
  const Drop drops[] = {{150, 120}, {160, 100}, {120, 80}, {200, 90}};
  for (const Drive drive : {Drive::kMidiClock, Drive::kLink}) {
    for (const int32_t swing : {58, 66, 75}) {
      for (const Drop drop : drops) {
        for (int into = 0; into < 12; ++into) {
          // Under ThreadSanitizer (kSampleOnly) every fourth tick.
          if (kSampleOnly && into % 4 != 1) continue;
          SCOPED_TRACE(testing::Message() << (drive == Drive::kLink ? "Link" : "MIDI clock") << ", swing " << swing
                                          << ", " << drop.from << " -> " << drop.to << " BPM after tick " << into
                                          << " of the pair");
          Plan plan;
          plan.drive = drive;
          plan.changeAt = -1;
          plan.layout.bpm = drop.from;
          plan.layout.swing = swing;
          plan.block = 64;
          plan.tempoChangeTick = 24 + into;
          plan.newBpm = drop.to;
          plan.until = kFirstTick + std::llround(36 * tickLength(drop.from) + 36 * tickLength(drop.to));
          const Outcome got = play(plan);
          const auto& ticks = got.tickFrames;
          const auto steps = got.onsets;
          ASSERT_GE(steps.size(), 10u);
          ASSERT_GE(ticks.size(), 6 * steps.size() - 6);
          auto tickFrame = [&](int64_t i) { return ticks.at(static_cast<size_t>(i)); };
          for (size_t j = 0; j < steps.size(); ++j) {
            const int64_t grid = 6 * static_cast<int64_t>(j);
            const std::string what = "step " + std::to_string(j);
            if (j % 2 == 0) {
              EXPECT_NEAR(steps[j].frame, tickFrame(grid), 1.5) << what;
            } else if (static_cast<size_t>(grid + 6) < ticks.size()) {
              const int64_t even = grid - 6;
              const int64_t at = even + 6 * swing / 50;
              expectOnOnset(steps[j].frame, swungOnset(tickFrame, even, swing), tickFrame(at + 1) - tickFrame(at), what);
            }
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A change asked for while a renumbering runs waits in the queue, and the
// command asked for after it (a second change, a record toggle, a loop
// switch, a program change) waits or runs as it must; the clock's ticks go
// on either way. Over a step (the pattern plays on through the hold: every
// step on its tick) and over the pattern's end (the change point waits for
// the change, then the pattern is where the clock is), on MIDI clock and
// Link.
TEST(SeqClockFollow, CommandsBehindAHeldOffChangeHoldBackNoTick) {
  const Behind kinds[] = {Behind::kNothing, Behind::kSecondChange, Behind::kRecordToggle, Behind::kLoopOff,
                          Behind::kProgramChange};
  for (const Drive drive : {Drive::kMidiClock, Drive::kLink}) {
    for (const bool overTheEnd : {false, true}) {
      for (const Behind behind : kinds) {
        SCOPED_TRACE(testing::Message() << (drive == Drive::kLink ? "Link" : "MIDI clock") << ", held over "
                                        << (overTheEnd ? "the pattern's end" : "a step") << ", " << nameOf(behind));
        Plan plan;
        plan.drive = drive;
        plan.block = 256;
        plan.behind = behind;
        plan.holdFrom = alignDown(overTheEnd ? tickAt(6 * 14) : tickAt(6 * 4) + 100, plan.block);
        plan.holdTo = alignUp(overTheEnd ? tickAt(96) + 3000 : plan.holdFrom + 8000, plan.block);
        plan.changeAt = plan.holdFrom;
        plan.until = tickAt(96 * 3);
        Plan unheld = plan;
        unheld.holdTo = 0;  // the same commands at the same time, no renumbering met
        const Outcome want = play(unheld);
        const Outcome got = play(plan);
        EXPECT_EQ(got.loads, want.loads);
        EXPECT_EQ(got.loopOn, want.loopOn);
        // Over a step nothing waits that plays: every onset from the hold on
        // is the same. Over the end, from the end of the hold.
        expectSameOnsets(want, got, overTheEnd ? plan.holdTo : plan.holdFrom);
      }
    }
  }
}

// A program change and a change asked for while a renumbering runs, before
// the MIDI start: the start is not held back behind them; it comes with
// tick 0, waits for the pattern they bring, and then plays it where the
// clock is, on MIDI clock and on Link (whose start waits the same way).
TEST(SeqClockFollow, AStartBehindHeldOffChangesKeepsTheClocksGrid) {
  for (const Drive drive : {Drive::kMidiClock, Drive::kLink}) {
    for (const int64_t into : {500, 3000, 9000}) {
      SCOPED_TRACE(testing::Message() << (drive == Drive::kLink ? "Link" : "MIDI clock") << ", held until " << into
                                      << " frames after the start");
      Plan plan;
      plan.drive = drive;
      plan.block = 256;
      plan.behind = Behind::kProgramChange;
      plan.holdFrom = drive == Drive::kLink ? kFirstTick : 0;
      plan.changeAt = plan.holdFrom;
      plan.holdTo = alignUp(kFirstTick + into, plan.block);
      plan.until = tickAt(96 * 2);
      Plan unheld = plan;
      unheld.holdTo = 0;
      const Outcome want = play(unheld);
      const Outcome got = play(plan);
      EXPECT_EQ(got.loads, 1u);
      const auto steps = after(got, plan.holdTo - 1);
      ASSERT_FALSE(steps.empty());
      // Both stamped 0: the program change runs first, the change replaces it.
      EXPECT_EQ(steps[0].part, 1) << "the change's pattern";
      EXPECT_NEAR(steps[0].frame, plan.holdTo, 1) << "the step the clock is in, at the release";
      expectSameOnsets(want, got, plan.holdTo);
    }
  }
}

// A loop switch asked for after a change that a renumbering holds off runs
// after it: the change switches the loop off, the switch then on.
TEST(SeqClockFollow, ALoopSwitchBehindAHeldOffChangeStaysBehindIt) {
  Plan plan;
  plan.block = 256;
  plan.behind = Behind::kLoopOn;
  plan.holdFrom = alignDown(tickAt(6 * 4), plan.block);
  plan.changeAt = plan.holdFrom;
  plan.holdTo = plan.holdFrom + 4 * plan.block;
  plan.until = plan.holdTo + 2048;
  const Outcome got = play(plan);
  EXPECT_TRUE(got.loopOn);
}

// Link, with a change held off in the queue for 30 s (1,440 ticks, more
// than the queue holds): with a record toggle behind it, and with 1,100 loop
// switches waiting behind it, which fill the queue. Link's ticks are never
// dropped: after the hold the pattern is on Link's grid.
TEST(SeqClockFollow, ALinkHoldThatFillsTheQueueLosesNoTick) {
  for (const Behind behind : {Behind::kRecordToggle, Behind::kLoopSwitchFlood}) {
    SCOPED_TRACE(nameOf(behind));
    Plan plan;
    plan.drive = Drive::kLink;
    plan.block = 512;
    plan.behind = behind;
    plan.holdFrom = alignDown(tickAt(6 * 4), plan.block);
    plan.holdTo = alignUp(plan.holdFrom + 30 * 44100, plan.block);
    plan.changeAt = plan.holdFrom;
    plan.until = plan.holdTo + 3 * 88200;
    Plan unheld = plan;
    unheld.holdTo = 0;
    const Outcome want = play(unheld);
    const Outcome got = play(plan);
    EXPECT_EQ(got.loads, 1u);
    expectSameOnsets(want, got, plan.holdTo);
  }
}

// With swing, a hold that ends after the clock has left a pair's even step
// but before the odd step's swung onset: nothing sounds at the release, the
// odd step sounds on its swung frame. At a change point and at a held
// start, on swing 66 and 75.
TEST(SeqClockFollow, AHoldEndingInsideASwungPairSoundsTheOddStepOnItsFrame) {
  for (const int32_t swing : {66, 75}) {
    for (const bool atStart : {false, true}) {
      // The even step's tick, and how far into the pair the release comes.
      const int64_t even = atStart ? kFirstTick : tickAt(96);
      const int64_t into = swing == 66 ? 6400 : 7600;
      SCOPED_TRACE(testing::Message() << "swing " << swing << (atStart ? ", held start" : ", held change point"));
      Plan plan;
      plan.layout.swing = swing;
      plan.block = 64;
      plan.holdFrom = atStart ? 0 : alignDown(even - 64, plan.block);
      plan.holdTo = alignUp(even + into, plan.block);
      // Waiting for the change point, or asked for before the start, which
      // then waits for it.
      plan.changeAt = atStart ? 0 : kFirstTick + 4096;
      plan.until = tickAt(96 * 3);
      const float evenStep = static_cast<float>(swing) * 0.01f * 11025.0f;
      ASSERT_GT(plan.holdTo - even, 5513);
      ASSERT_LT(plan.holdTo - even, evenStep - 1);
      Plan unheld = plan;
      unheld.holdTo = 0;
      const Outcome want = play(unheld);
      const Outcome got = play(plan);
      ASSERT_EQ(got.loads, 1u);
      const auto steps = after(got, plan.holdTo - 2);
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps[0].part, 1);
      const int64_t evenTick = atStart ? 0 : 96;
      expectOnOnset(steps[0].frame, swungOnset([](int64_t i) { return tickAt(i); }, evenTick, swing), tickLength(120),
                    "the odd step");
      expectSameOnsets(want, got, plan.holdTo - 2);
    }
  }
}

// ------------------------------------------------------------ differential

constexpr int kRandomCases = kSampleOnly ? 25 : 200;

// Random cases, seeded: layout, "Pattern Change Grid", tempo, swing, a
// renumbering over a random stretch (maybe over a change point, maybe over
// the start), render calls of 64, 256 or 1,024 frames, and ticks that
// arrive up to 300 frames after their frame. Compared with the same case
// with neither hold nor late ticks, every onset after the hold lands on the
// same frame, but for an onset a late tick began, which may come with that
// tick.
TEST(SeqClockFollow, HoldsAndLateTicksLeaveEveryLaterOnsetWhereItWas) {
  std::mt19937 rng(4141);
  auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const int32_t blocks[] = {64, 256, 1024};
  for (int c = 0; c < kRandomCases; ++c) {
    Plan plan;
    Layout& l = plan.layout;
    l.bpm = pick(90, 240);
    l.swing = pick(50, 75);
    l.lastStep = pick(1, 16);
    l.length = pick(1, 4);
    l.grid = pick(0, 7);
    plan.block = blocks[pick(0, 2)];
    const double tick = tickLength(l.bpm);
    const int64_t patternTicks = 6 * static_cast<int64_t>(l.lastStep) * l.length;
    const int64_t hold = pick(0, 3) == 0 ? 0 : pick(1, 24000);
    const int64_t holdAt = kFirstTick + std::llround(static_cast<double>(pick(-6, static_cast<int32_t>(patternTicks) + 12)) * tick);
    plan.holdFrom = alignDown(std::max<int64_t>(holdAt, 0), plan.block);
    plan.holdTo = hold == 0 ? 0 : alignUp(plan.holdFrom + hold, plan.block);
    // Asked for before the start, during the pattern, or as the renumbering
    // begins.
    switch (pick(0, 2)) {
      case 0: plan.changeAt = 0; break;
      case 1: plan.changeAt = alignDown(kFirstTick + std::llround(static_cast<double>(pick(0, static_cast<int32_t>(patternTicks))) * tick), plan.block); break;
      default: plan.changeAt = plan.holdFrom; break;
    }
    const int64_t release = hold == 0 ? 0 : plan.holdTo;
    plan.until = std::max<int64_t>(release, kFirstTick + std::llround(static_cast<double>(patternTicks) * tick)) +
                 std::llround(static_cast<double>(std::min<int64_t>(patternTicks, 72)) * tick) + 4096;
    SCOPED_TRACE(testing::Message() << "case " << c << ": " << l.bpm << " BPM, swing " << l.swing << ", last step "
                                    << l.lastStep << ", length " << l.length << ", grid " << l.grid << ", calls of "
                                    << plan.block << ", hold [" << plan.holdFrom << ", " << plan.holdTo << ")"
                                    << ", change asked for at " << plan.changeAt);
    Plan unheld = plan;
    unheld.holdTo = 0;
    const Outcome want = play(unheld);
    if (pick(0, 3) != 0) {
      // None near the end, where a late onset would fall past the run.
      const int ticks = static_cast<int>(static_cast<double>(plan.until - kFirstTick - 4096) / tick);
      for (int i = 0; i < ticks; ++i) {
        if (pick(0, 9) == 0) plan.late[i] = pick(1, 300);
      }
    }
    const Outcome got = play(plan);
    EXPECT_EQ(got.loads, want.loads);
    expectSameOnsets(want, got, release + 1);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace seqtest
