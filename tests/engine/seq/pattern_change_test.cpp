// Pattern changes: the record is fetched by the thread that asks, and the
// render thread only hands the copy to the listener.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "engine/interfaces/pattern_library_observer.h"
#include "seq_rig.h"

namespace seqtest {
namespace {

// Marks a record so the one the listener gets can be told apart.
void mark(PatternRecord& r, int16_t tempo, char tag) {
  r.sequencerParams.tempo = tempo;
  r.tagParams.name[0] = tag;
}

// One load so far, of `index` with the record marked `tempo`, which is also
// the number asked for.
void expectOneLoad(const SeqRig& rig, int32_t index, int16_t tempo) {
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_EQ(rig.listener.loads[0].index, index);
  EXPECT_EQ(rig.listener.loadedRecords[0].sequencerParams.tempo, tempo);
  EXPECT_EQ(rig.seq->pendingPattern(), index);
}

TEST(SeqPatternChange, RecordIsFetchedOnTheAskingThreadAndCopiedOnLoad) {
  SeqRig rig;
  mark(rig.provider.records[42], 1420, 'A');
  std::thread::id asker;
  std::thread poster([&] {
    asker = std::this_thread::get_id();
    EXPECT_TRUE(rig.seq->changePattern(0, 42));
  });
  poster.join();
  // Changed in the store after the request: the request keeps what it read.
  mark(rig.provider.records[42], 1990, 'B');

  EXPECT_EQ(rig.seq->recordToLoad(), nullptr);
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->recordToLoad(), nullptr);

  ASSERT_EQ(rig.provider.fetchThreads.size(), 1u);
  EXPECT_EQ(rig.provider.fetchThreads[0], asker);
  ASSERT_EQ(rig.listener.loadedRecords.size(), 1u);
  EXPECT_EQ(rig.listener.loadedRecords[0].tagParams.name[0], 'A');
  EXPECT_EQ(rig.listener.loadedRecords[0].sequencerParams.tempo, 1420);
  EXPECT_EQ(rig.listener.loads[0].index, 42);
  EXPECT_FALSE(rig.listener.loads[0].whilePlaying);
  EXPECT_EQ(rig.seq->patternTempo(), 1420);
}

TEST(SeqPatternChange, EveryQueuedChangeKeepsItsOwnRecord) {
  SeqRig rig;
  for (int i = 0; i < 200; ++i) mark(rig.provider.records[static_cast<size_t>(i)], static_cast<int16_t>(1000 + i), 'x');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(rig.seq->changePattern(rig.stampFor(100 + i, 512), i));
  // Each timed change runs at its own frame; while stopped the pending
  // pattern loads at the start of the following slice.
  rig.renderer->run(1024);
  ASSERT_EQ(rig.listener.loads.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(rig.listener.loads[static_cast<size_t>(i)].index, i);
    EXPECT_EQ(rig.listener.loadedRecords[static_cast<size_t>(i)].sequencerParams.tempo, 1000 + i);
  }
  // Later changes reuse the returned slots and still carry their records.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(rig.seq->changePatternSilently(300 + i) == 300 + i);
    rig.renderer->run(512);
    EXPECT_EQ(rig.listener.loadedRecords.back().sequencerParams.tempo, rig.provider.records[349].sequencerParams.tempo);
  }
}

TEST(SeqPatternChange, WhilePlayingThePatternLoadsAtItsEnd) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  mark(rig.provider.records[5], 1500, 'p');
  rig.seq->play(0);
  rig.renderer->run(4096);
  ASSERT_TRUE(rig.seq->changePattern(0, 5));
  rig.renderer->run(352800 - 4096 - 512);
  EXPECT_TRUE(rig.listener.loads.empty());
  rig.renderer->run(1024);
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_TRUE(rig.listener.loads[0].whilePlaying);
  // The slice that reaches the end stops there; the next call starts at
  // 352,800 and loads before anything of it plays.
  EXPECT_EQ(rig.listener.loads[0].blockFrame, 352800);
  // The loaded pattern's tempo is what the next stop puts back.
  rig.seq->stopFromUi(0);
  rig.renderer->run(64);
  EXPECT_TRUE(rig.listener.saw("setTempo 1500"));
}

// A render slice that comes while a move renumbers (here: from inside the
// renumbering, after the number asked for and before the slots) must not
// load a number the move is about to change: the change waits for the next
// slice and then loads under its new number.
TEST(SeqPatternChange, ALoadNeverInterleavesWithARenumbering) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "pending at the pattern's end" : "queued while stopped");
    SeqRig rig;
    mark(rig.provider.records[4], 1400, 'm');
    if (playing) {
      rig.seq->play(0);
      rig.renderer->run(512);
    }
    ASSERT_TRUE(rig.seq->changePattern(0, 4));
    if (playing) rig.renderer->run(352800 - 512 - 64);  // taken, pending
    ASSERT_TRUE(rig.listener.loads.empty());
    bool renderedInside = false;
    rig.seq->renumberPatterns([&](int32_t p) {
      if (!renderedInside) {
        renderedInside = true;
        rig.renderer->run(128);  // over the change point when playing
      }
      return movedPatternNumber(p, 4, 9);
    });
    rig.renderer->run(playing ? 1024 : 64);
    expectOneLoad(rig, 9, 1400);
  }
}

// A change point that a move holds off (the render side finds the
// renumbering lock taken as the slice at the change point starts): the change
// loads at the next slice, and the step at the change point sounds once, from
// the new pattern, not from the old one first.
TEST(SeqPatternChange, AChangePointAMoveHoldsOffSoundsItsStepOnceFromTheNewPattern) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);  // the old pattern: part 0 on step 0
  PatternRecord& next = rig.provider.records[4];
  next.sequencerParams.tempo = 1200;
  next.sequencerParams.trigger[0][4] = 0;
  next.sequencerParams.trigger[1][0] = 1;  // the new one: part 1 on step 0
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->changePattern(0, 4));
  rig.renderer->runTo(352800);  // the next slice starts at the change point
  ASSERT_TRUE(rig.listener.loads.empty());
  {
    auto moving = rig.seq->holdRenumberingForTesting();
    rig.renderer->run(512);
  }
  rig.renderer->run(4096);

  std::vector<RecordingListener::Trigger> atTheChange;
  for (const auto& t : rig.listener.triggers)
    if (t.frame >= 352800) atTheChange.push_back(t);
  ASSERT_EQ(atTheChange.size(), 1u);
  EXPECT_EQ(atTheChange[0].part, 1);
  EXPECT_LE(atTheChange[0].frame, 352800 + 512);  // at most one slice late
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_EQ(rig.listener.loads[0].index, 4);
  // The pattern goes on from there: its step 0 comes round a pattern later.
  rig.renderer->run(352800);
  ASSERT_EQ(rig.listener.triggers.back().part, 1);
  EXPECT_EQ(rig.listener.triggers.back().frame, atTheChange[0].frame + 352800);
}

// What drives the steps in the held change and held start tables.
enum class Drive { kInternal, kMidiClock, kLink };

const char* nameOf(Drive d) {
  switch (d) {
    case Drive::kInternal: return "internal clock";
    case Drive::kMidiClock: return "MIDI clock";
    case Drive::kLink: return "Link";
  }
  return "?";
}

// Frames from tick 0 to tick i at 120 BPM (24 ticks a quarter note), and
// from step 0 to step j (six ticks a step).
int64_t tickFrames(int64_t i) { return std::llround(static_cast<double>(i) * 918.75); }
int64_t stepFrames(int64_t j) { return tickFrames(6 * j); }

// The pattern a held change or start brings: part 1 on every step of one
// bar at 120 BPM (the one before plays part 0).
void markNewPattern(PatternRecord& r) {
  r.sequencerParams.tempo = 1200;
  r.sequencerParams.swing = 50;
  r.sequencerParams.length = 1;
  r.sequencerParams.lastStep = 16;
  for (int s = 0; s < 64; ++s) {
    r.sequencerParams.trigger[0][s] = 0;
    r.sequencerParams.trigger[1][s] = 1;
  }
}

// Starts a one-bar pattern of part 0 on every step at 120 BPM, driven by
// `drive`; returns the frame of its step 0. MIDI clock ticks are posted for
// the next `bars` bars from there.
int64_t startDriven(SeqRig& rig, Drive drive, int bars) {
  rig.seq->setParam(kSeqParamPatternLength, 1);
  rig.allSteps(0);
  switch (drive) {
    case Drive::kInternal:
      rig.seq->play(0);
      return 0;
    case Drive::kMidiClock: {
      const int64_t start = 1024;
      rig.seq->midiStart(0);
      for (int i = 0; i <= 96 * bars; ++i) rig.seq->midiClock(rig.stampFor(start + tickFrames(i)));
      return start;
    }
    case Drive::kLink: {
      rig.link->isEnabled = true;
      rig.renderer->run(512);  // the check hands the clock to Link
      const int64_t now = rig.renderer->rendered;
      // No peers: beat 0 lands at the request's time, a tick every 918.75
      // frames from there.
      rig.clock.time = rig.renderer->hostAt(now);
      rig.seq->linkStart(0);
      return now;
    }
  }
  return 0;
}

// A change point that a renumbering holds off, on every clock, for holds
// from none to longer than a step. The change waits already, or it is asked
// for during the renumbering (held off in the command queue, with the
// clock's ticks posted behind it). On the internal clock the pattern waits
// at the change point and goes on from where the hold ends. On an external
// clock the ticks that come during the hold are counted: the steps they
// cover pass unheard, the step the clock is in when the hold ends sounds
// then, and every later step lands on its own tick, as if there had been no
// hold. Either way the output goes on without a gap: one onset at the end
// of the hold and then every step.
TEST(SeqPatternChange, AHeldChangePointKeepsTheClocksGrid) {
  const Drive drives[] = {Drive::kInternal, Drive::kMidiClock, Drive::kLink};
  const int64_t holds[] = {0, 500, 3000, 6000};  // a tick is 918.75 frames, a step 5512.5
  for (const Drive drive : drives) {
    for (const int64_t hold : holds) {
      for (const bool askedDuringTheHold : {false, true}) {
        SCOPED_TRACE(testing::Message() << nameOf(drive) << ", hold " << hold
                                        << (askedDuringTheHold ? ", change asked for during the hold" : ", change waiting"));
        SeqRig rig(drive == Drive::kLink);
        markNewPattern(rig.provider.records[4]);
        const int64_t start = startDriven(rig, drive, 4);
        rig.renderer->run(4096);
        ASSERT_TRUE(rig.seq->isPlaying());
        if (!askedDuringTheHold) {
          ASSERT_TRUE(rig.seq->changePattern(0, 4));
        }
        // Step 0 on its tick, Link's too (its first tick is due in the very
        // slice that arms the start).
        const int64_t first = rig.listener.triggerFrames(0).at(0);
        ASSERT_NEAR(first, start, 1);
        const int64_t change = start + 88200;  // step 16: the pattern's end
        // The hold takes the change point, which a slice reaches at `change`.
        rig.renderer->runTo(change - 64);
        ASSERT_TRUE(rig.listener.loads.empty());
        {
          std::unique_lock<platform::SpinTryLock> moving;
          if (hold > 0) moving = rig.seq->holdRenumberingForTesting();
          if (askedDuringTheHold) {
            ASSERT_TRUE(rig.seq->changePattern(0, 4));
          }
          rig.renderer->run(64 + hold, 64);
        }
        const int64_t released = change + hold;
        rig.renderer->run(2 * 88200 + 2000);  // to the middle of a step

        ASSERT_EQ(rig.listener.loads.size(), 1u);
        EXPECT_EQ(rig.listener.loads[0].index, 4);
        for (const int32_t f : rig.listener.triggerFrames(0)) EXPECT_LT(f, change - 1) << "the old pattern at " << f;
        const auto steps = rig.listener.triggerFrames(1);
        ASSERT_FALSE(steps.empty());
        // The step sounding when the hold ends sounds then, once.
        EXPECT_NEAR(steps[0], released, 1);
        // Every later step: a step length on from there on the internal
        // clock; on its tick on an external one (none skipped, none doubled).
        int64_t step = 16 + hold * 2 / 11025;  // the step the external clock is in
        for (size_t k = 1; k < steps.size(); ++k) {
          const int64_t due = drive == Drive::kInternal ? released + stepFrames(static_cast<int64_t>(k))
                                                        : start + stepFrames(step + static_cast<int64_t>(k));
          EXPECT_NEAR(steps[k], due, 1) << "onset " << k;
        }
        // Each onset is a step of its own: 2 bars' worth follow the first.
        EXPECT_GE(steps.size(), 31u);
        // The position agrees with what sounded: mid-way through the last step.
        const int64_t last = steps.back();
        const int64_t now = rig.renderer->rendered;
        ASSERT_LT(now - last, 5513);
        const int64_t onsetsAfterRelease = static_cast<int64_t>(steps.size()) - 1;
        const int64_t expectedStep = drive == Drive::kInternal ? onsetsAfterRelease : step + onsetsAfterRelease;
        EXPECT_EQ(rig.seq->position().patternStep(), expectedStep % 16);
      }
    }
  }
}

// A change asked for during a renumbering, away from any change point: it
// waits in the command queue, and the clock's ticks posted after it go on
// past it. Every step of the playing pattern sounds on its tick through the
// hold and after it, none late, none skipped; the change loads at the
// pattern's end.
TEST(SeqPatternChange, AChangeHeldOffInTheQueueHoldsBackNoClockTick) {
  for (const Drive drive : {Drive::kMidiClock, Drive::kLink}) {
    SCOPED_TRACE(nameOf(drive));
    SeqRig rig(drive == Drive::kLink);
    markNewPattern(rig.provider.records[4]);
    const int64_t start = startDriven(rig, drive, 4);
    rig.renderer->runTo(start + stepFrames(4) + 100);
    {
      auto moving = rig.seq->holdRenumberingForTesting();
      ASSERT_TRUE(rig.seq->changePattern(0, 4));
      rig.renderer->run(8000, 64);  // over step 5, into step 6
    }
    rig.renderer->runTo(start + stepFrames(12) + 100);
    EXPECT_TRUE(rig.listener.loads.empty());
    const auto steps = rig.listener.triggerFrames(0);
    ASSERT_EQ(steps.size(), 13u);
    for (size_t j = 0; j < steps.size(); ++j) EXPECT_NEAR(steps[j], start + stepFrames(static_cast<int64_t>(j)), 1) << "step " << j;
    rig.renderer->runTo(start + 88200 + 1024);
    ASSERT_EQ(rig.listener.loads.size(), 1u);
    EXPECT_EQ(rig.listener.loads[0].index, 4);
    ASSERT_FALSE(rig.listener.triggerFrames(1).empty());
    EXPECT_NEAR(rig.listener.triggerFrames(1)[0], start + 88200, 1);
  }
}

// A start with a change waiting, met by a renumbering that ends a slice
// later: Play pressed again while the internal clock plays, a MIDI start (its
// first tick) and Link's beat 0. The start loads the new pattern when the
// renumbering is over, and its step 0 sounds then, at most one slice late;
// the old pattern does not start again meanwhile. On an external clock the
// next step is on its tick.
TEST(SeqPatternChange, AStartThatMeetsARenumberingLoadsTheWaitingChange) {
  for (const Drive drive : {Drive::kInternal, Drive::kMidiClock, Drive::kLink}) {
    SCOPED_TRACE(nameOf(drive));
    SeqRig rig(drive == Drive::kLink);
    markNewPattern(rig.provider.records[4]);
    rig.seq->setParam(kSeqParamPatternLength, 1);
    rig.allSteps(0);
    int64_t due = 0;    // the frame of the start's own tick or command
    int64_t start = 0;  // step 0 of the external clock's grid
    std::unique_lock<platform::SpinTryLock> moving;
    // On the render side, right after the slice's commands: the change is
    // taken and cannot load while stopped.
    auto takeTheLock = [&] {
      if (!moving.owns_lock()) moving = rig.seq->holdRenumberingForTesting();
    };
    switch (drive) {
      case Drive::kInternal:
        rig.seq->play(0);
        rig.renderer->run(8192);  // playing, on grid 0
        ASSERT_TRUE(rig.seq->changePattern(0, 4));
        rig.renderer->run(512);  // taken: pending until the pattern's end
        moving = rig.seq->holdRenumberingForTesting();
        due = rig.renderer->rendered;
        rig.seq->play(0);
        break;
      case Drive::kMidiClock:
        // Stopped: the change is taken, and the renumbering starts before
        // it loads; then the clock starts.
        ASSERT_TRUE(rig.seq->changePattern(0, 4));
        rig.onGridRead = takeTheLock;
        start = due = 1024;
        rig.seq->midiStart(0);
        for (int i = 0; i <= 96; ++i) rig.seq->midiClock(rig.stampFor(start + tickFrames(i)));
        rig.renderer->runTo(due);
        break;
      case Drive::kLink: {
        rig.link->isEnabled = true;
        rig.link->peers = true;
        ASSERT_TRUE(rig.seq->changePattern(0, 4));
        rig.onGridRead = takeTheLock;
        rig.renderer->run(512);
        // The session is at beat 1.0 now: beat 0 of the start is the next
        // bar's, 3 beats on, and its tick is posted in time.
        const int64_t now = rig.renderer->rendered;
        rig.link->session.originBeat = 1.0;
        rig.link->session.originTime = rig.renderer->hostAt(now);
        rig.clock.time = rig.renderer->hostAt(now);
        rig.seq->linkStart(0);
        start = due = now + 66150;
        rig.renderer->runTo(due);
        break;
      }
    }
    ASSERT_TRUE(rig.listener.loads.empty());
    const size_t oldSteps = rig.listener.triggerFrames(0).size();
    ASSERT_TRUE(moving.owns_lock());
    rig.renderer->run(Seq::kHeldChangeSliceFrames, Seq::kHeldChangeSliceFrames);
    rig.onGridRead = nullptr;
    moving.unlock();
    rig.renderer->run(3 * 5512 + 512);

    EXPECT_EQ(rig.listener.loads.size(), 1u);
    if (!rig.listener.loads.empty()) {
      EXPECT_EQ(rig.listener.loads[0].index, 4);
    }
    EXPECT_EQ(rig.listener.triggerFrames(0).size(), oldSteps) << "the old pattern started again";
    const auto steps = rig.listener.triggerFrames(1);
    EXPECT_GE(steps.size(), 3u) << "the new pattern did not play";
    if (steps.size() < 3) continue;
    // One held slice: the renumbering was met, and the start came after it.
    // (Link's tick is on the frame its time falls in, which may be the one
    // before.)
    EXPECT_GE(steps[0], due - 1 + Seq::kHeldChangeSliceFrames);
    EXPECT_LE(steps[0], due + Seq::kHeldChangeSliceFrames);
    for (size_t k = 1; k < 3; ++k) {
      const int64_t onGrid = drive == Drive::kInternal ? steps[0] + stepFrames(static_cast<int64_t>(k))
                                                       : start + stepFrames(static_cast<int64_t>(k));
      EXPECT_NEAR(steps[k], onGrid, 1) << "step " << k;
    }
    EXPECT_TRUE(rig.seq->isPlaying());
  }
}

// After a held start: pattern 4 loaded once and the old pattern never
// played. The new one sounded `count` steps: the first at `first`, the
// others from onset `onGridFrom` on at their steps of the clock's grid,
// which begins at `start`.
void expectTheNewPatternFrom(const SeqRig& rig, size_t count, int64_t first, int64_t start, size_t onGridFrom = 1) {
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_EQ(rig.listener.loads[0].index, 4);
  EXPECT_TRUE(rig.listener.triggerFrames(0).empty()) << "the old pattern played";
  const auto steps = rig.listener.triggerFrames(1);
  ASSERT_EQ(steps.size(), count);
  EXPECT_NEAR(steps[0], first, 1);
  for (size_t k = onGridFrom; k < steps.size(); ++k)
    EXPECT_NEAR(steps[k], start + stepFrames(static_cast<int64_t>(k)), 1) << "onset " << k;
}

// A MIDI start waits for its first tick; a change asked for meanwhile, while
// a renumbering runs, is held off in the queue, and that tick goes on past
// it. The start waits for the change rather than play the old pattern: step
// 0 of the new one sounds when the renumbering ends, a slice late, and the
// next step is on its tick.
TEST(SeqPatternChange, AStartTickPastAChangeHeldOffInTheQueueWaitsToLoadIt) {
  SeqRig rig;
  rig.seq->setParam(kSeqParamPatternLength, 1);
  rig.allSteps(0);
  markNewPattern(rig.provider.records[4]);
  rig.seq->midiStart(0);
  rig.renderer->run(512);
  const int64_t start = 1024;
  for (int i = 0; i <= 96; ++i) rig.seq->midiClock(rig.stampFor(start + tickFrames(i)));
  {
    auto moving = rig.seq->holdRenumberingForTesting();
    ASSERT_TRUE(rig.seq->changePattern(0, 4));
    rig.renderer->runTo(start + Seq::kHeldChangeSliceFrames, Seq::kHeldChangeSliceFrames);
    EXPECT_FALSE(rig.seq->isPlaying());
  }
  rig.renderer->runTo(start + stepFrames(3) + 100);
  expectTheNewPatternFrom(rig, 4, start + Seq::kHeldChangeSliceFrames, start);
}

// Readies a one-bar pattern of part 0, and a change to pattern 4 that the
// render side takes and cannot load: from its next slice on a renumbering
// holds the lock, in `moving` until the test lets it go. With `link` the
// clock is handed to Link first.
void takeAChangeARenumberingHolds(SeqRig& rig, std::unique_lock<platform::SpinTryLock>& moving, bool link) {
  rig.seq->setParam(kSeqParamPatternLength, 1);
  rig.allSteps(0);
  markNewPattern(rig.provider.records[4]);
  if (link) {
    rig.link->isEnabled = true;
    rig.renderer->run(512);  // the check hands the clock to Link
  }
  ASSERT_TRUE(rig.seq->changePattern(0, 4));
  rig.onGridRead = [&rig, &moving] {
    if (!moving.owns_lock()) moving = rig.seq->holdRenumberingForTesting();
  };
  rig.renderer->run(512);  // the change is taken and waits
}

// A stop while a start waits for a renumbering: Play and Stop, a MIDI start
// and a MIDI stop, Link's beat 0 and a Link stop. The start is off: once the
// renumbering is over the change loads as a stopped one does, and nothing
// plays.
TEST(SeqPatternChange, AStopWhileAStartWaitsCallsItOff) {
  for (const Drive drive : {Drive::kInternal, Drive::kMidiClock, Drive::kLink}) {
    SCOPED_TRACE(nameOf(drive));
    SeqRig rig(drive == Drive::kLink);
    std::unique_lock<platform::SpinTryLock> moving;
    ASSERT_NO_FATAL_FAILURE(takeAChangeARenumberingHolds(rig, moving, drive == Drive::kLink));
    const int64_t start = rig.renderer->rendered;
    switch (drive) {
      case Drive::kInternal:
        rig.seq->play(0);
        break;
      case Drive::kMidiClock:
        rig.seq->midiStart(0);
        for (int i = 0; i <= 3; ++i) rig.seq->midiClock(rig.stampFor(start + tickFrames(i)));
        break;
      case Drive::kLink:
        rig.clock.time = rig.renderer->hostAt(start);
        rig.seq->linkStart(0);
        break;
    }
    rig.renderer->run(4096);  // over the start's tick and three more
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_TRUE(rig.listener.triggers.empty());
    rig.clock.time = rig.renderer->hostAt(rig.renderer->rendered);
    switch (drive) {
      case Drive::kInternal: rig.seq->stopFromUi(0); break;
      case Drive::kMidiClock: rig.seq->midiStop(0); break;
      case Drive::kLink: rig.seq->linkStop(0); break;
    }
    rig.renderer->run(512);
    rig.onGridRead = nullptr;
    moving.unlock();
    rig.renderer->run(4 * 5512);
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_TRUE(rig.listener.triggers.empty());
    ASSERT_EQ(rig.listener.loads.size(), 1u);
    EXPECT_EQ(rig.listener.loads[0].index, 4);
    EXPECT_FALSE(rig.listener.loads[0].whilePlaying);
    EXPECT_EQ(rig.listener.count("sequenceDidStart"), 0);
  }
}

// What starts again while a start waits for a renumbering, on an external
// clock.
enum class Again { kMidiStart, kPlayOnMidiClock, kLinkStart };

// A start while a start waits for a renumbering: the later one is what
// counts. The pattern's step 0 is the later start's tick (the master's
// restart, the tick after Play, Link's new beat 0): when the renumbering
// ends, the step the clock is in from there sounds, and every later step is
// on its tick.
void startAgainWhileAStartWaits(Again again) {
  const bool link = again == Again::kLinkStart;
  SeqRig rig(link);
  std::unique_lock<platform::SpinTryLock> moving;
  ASSERT_NO_FATAL_FAILURE(takeAChangeARenumberingHolds(rig, moving, link));
  // The first start, held with four ticks counted.
  const int64_t first = rig.renderer->rendered;
  if (link) {
    rig.clock.time = rig.renderer->hostAt(first);
    rig.seq->linkStart(0);
  } else {
    rig.seq->midiStart(0);
    const int ticks = again == Again::kMidiStart ? 4 : 96 * 3;
    for (int i = 0; i <= ticks; ++i) rig.seq->midiClock(rig.stampFor(first + tickFrames(i)));
  }
  rig.renderer->runTo(first + tickFrames(4) + 512);
  ASSERT_FALSE(rig.seq->isPlaying());
  // The later start, and the frame of its tick.
  int64_t start = 0;
  switch (again) {
    case Again::kMidiStart:
      start = rig.renderer->rendered + 2048;
      rig.seq->midiStart(0);
      for (int i = 0; i <= 96 * 2; ++i) rig.seq->midiClock(rig.stampFor(start + tickFrames(i)));
      break;
    case Again::kPlayOnMidiClock:
      start = first + tickFrames(5);  // the first tick after Play
      rig.seq->play(0);
      break;
    case Again::kLinkStart:
      start = rig.renderer->rendered;
      rig.clock.time = rig.renderer->hostAt(start);
      rig.seq->linkStart(0);
      break;
  }
  rig.renderer->runTo(start + 3000, 64);
  ASSERT_FALSE(rig.seq->isPlaying());
  const int64_t released = rig.renderer->rendered;
  rig.onGridRead = nullptr;
  moving.unlock();
  rig.renderer->runTo(start + stepFrames(6) + 100);
  expectTheNewPatternFrom(rig, 7, released, start);
  EXPECT_EQ(rig.listener.count("sequenceDidStart"), 1);
}

TEST(SeqPatternChange, AStartWhileAStartWaitsCountsFromTheLaterStart) {
  const std::pair<Again, const char*> rows[] = {
      {Again::kMidiStart, "MIDI start (the master restarts its clock)"},
      {Again::kPlayOnMidiClock, "Play on the MIDI clock"},
      {Again::kLinkStart, "Link start"},
  };
  for (const auto& [again, name] : rows) {
    SCOPED_TRACE(name);
    startAgainWhileAStartWaits(again);
  }
}

// The settle before a bounce (runPostedCommands, on the bounce's thread)
// that comes while a move holds the renumbering lock waits for the move: the
// change it settles loads before the bounce starts, not in its first block,
// under the number the move gave it. Untimed and timed (already due) changes
// alike.
TEST(SeqPatternChange, ABounceSettleThatMeetsAMoveLoadsUnderTheNewNumber) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed change" : "untimed change");
    SeqRig rig;
    mark(rig.provider.records[4], 1400, 'b');
    ASSERT_TRUE(rig.seq->changePattern(timed ? rig.clock.now() - 1000 : 0, 4));
    std::atomic<bool> waiting{false}, settled{false};
    rig.seq->setRenumberingWaitHookForTesting([&] { waiting = true; });
    std::thread bounce;
    bool first = true;
    rig.seq->renumberPatterns([&](int32_t p) {
      if (first) {
        // Inside the move, under its lock: the bounce begins now.
        first = false;
        bounce = std::thread([&] {
          rig.seq->runPostedCommands();
          settled = true;
        });
        while (!waiting && !settled) std::this_thread::yield();
      }
      return movedPatternNumber(p, 4, 9);
    });
    bounce.join();
    EXPECT_TRUE(waiting);
    expectOneLoad(rig, 9, 1400);
  }
}

// A cancel waits in the queue until a slice runs (here: none while it is
// asked for, as with the output stopped); a move before that slice
// renumbers the number it sets, as it does the waiting changes.
TEST(SeqPatternChange, ACancelWaitingForItsSliceFollowsAMove) {
  SeqRig rig;
  ASSERT_TRUE(rig.seq->changePattern(0, 5));
  rig.seq->cancelPatternChanges(3);
  rig.seq->renumberPatterns(3, 7);  // 3 goes to 7, 4-7 down one
  EXPECT_EQ(rig.seq->pendingPattern(), 7);
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->pendingPattern(), 7);
  EXPECT_TRUE(rig.listener.loads.empty());
  // A move while the render side holds it off: taken at the next slice.
  ASSERT_TRUE(rig.seq->changePattern(0, 6));
  rig.seq->cancelPatternChanges(2);
  {
    auto moving = rig.seq->holdRenumberingForTesting();
    rig.renderer->run(512);
  }
  rig.seq->renumberPatterns(2, 0);
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->pendingPattern(), 0);
  EXPECT_TRUE(rig.listener.loads.empty());
}

// A cancel that a renumbering holds off in the command queue, at a change
// point, with the renumbering over before the change point is handled: the
// change it drops (from the library before the replacement) must not load
// in between.
TEST(SeqPatternChange, AChangeACancelDropsNeverLoadsWhileTheCancelIsHeldOff) {
  SeqRig rig;
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->changePattern(0, 4));
  rig.renderer->runTo(352800);  // pending; the next slice is at the change point
  ASSERT_TRUE(rig.listener.loads.empty());
  rig.seq->cancelPatternChanges(0);
  {
    auto moving = rig.seq->holdRenumberingForTesting();
    rig.onGridRead = [&] {
      if (moving.owns_lock()) moving.unlock();
    };
    rig.renderer->run(512);
    rig.onGridRead = nullptr;
  }
  rig.renderer->run(352800);
  EXPECT_TRUE(rig.listener.loads.empty());
  EXPECT_EQ(rig.seq->pendingPattern(), 0);
}

// A cancel's number is not a change: a save of that number while the cancel
// waits reads no record for it.
TEST(SeqPatternChange, ASaveWhileACancelWaitsFetchesNothing) {
  SeqRig rig;
  rig.seq->cancelPatternChanges(3);
  const int before = rig.provider.fetches.load();
  for (int i = 0; i < 5; ++i) rig.seq->refreshPattern(3);
  EXPECT_EQ(rig.provider.fetches.load(), before);
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->pendingPattern(), 3);
}

// A change the render side takes after the cancel was asked for, but
// queued before it, is dropped: the number asked for is the cancel's.
TEST(SeqPatternChange, ACancelKeepsItsNumberOverAChangeTakenMeanwhile) {
  SeqRig rig;
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->changePattern(0, 5));
  rig.seq->cancelPatternChanges(1);
  rig.renderer->run(512);  // the change, then the cancel
  EXPECT_EQ(rig.seq->pendingPattern(), 1);
  rig.renderer->run(352800);
  EXPECT_TRUE(rig.listener.loads.empty());
}

TEST(SeqPatternChange, ReplacedPendingPatternNeverLoads) {
  SeqRig rig;
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->changePattern(0, 10));
  ASSERT_TRUE(rig.seq->changePattern(0, 11));
  ASSERT_TRUE(rig.seq->changePattern(0, 12));
  rig.renderer->run(352800);
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_EQ(rig.listener.loads[0].index, 12);
  EXPECT_EQ(rig.listener.loadedRecords[0].sequencerParams.tempo, rig.provider.records[12].sequencerParams.tempo);
}

TEST(SeqPatternChange, AChangeSwitchesTheLoopOff) {
  SeqRig rig;
  rig.seq->play(0);
  rig.seq->setLoop(0, true);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->isLoop());
  ASSERT_TRUE(rig.seq->changePattern(0, 3));
  rig.renderer->run(512);
  EXPECT_FALSE(rig.seq->isLoop());
}

// A listener that breaks the settle's rule: it renumbers the library from
// inside a load, on the thread that holds the renumbering lock.
class RenumberingListener : public RecordingListener {
 public:
  int32_t loadPattern(int32_t index, bool whilePlaying) override {
    seq->renumberPatterns(0, 1);
    return RecordingListener::loadPattern(index, whilePlaying);
  }
};

// The renumbering lock is not recursive: its holder taking it again would
// wait for itself for ever. A debug build says so and aborts instead.
TEST(SeqPatternChangeDeathTest, ARenumberingUnderTheSettlesLockAbortsWithAMessage) {
  if (!platform::SpinTryLock::kChecksHolder) GTEST_SKIP() << "the holder check is only in debug builds (NDEBUG is set)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // Stands in for the check: without it the child spins until this.
        ::alarm(20);
        RenumberingListener listener;
        MemoryProvider provider;
        Seq seq(&listener, kRate);
        listener.seq = &seq;
        seq.setDataProvider(&provider);
        seq.changePattern(0, 4);
        seq.runPostedCommands();
      },
      "already held by this thread");
}

TEST(SeqPatternChange, NoProviderNoChange) {
  RecordingListener listener;
  Seq seq(&listener, kRate);
  EXPECT_FALSE(seq.changePattern(0, 0));
  EXPECT_EQ(seq.changePatternSilently(0), 0);
  EXPECT_FALSE(seq.programChange(0, 0));
  seq.process(nullptr, 0, 512);
  EXPECT_TRUE(listener.loads.empty());
}

}  // namespace
}  // namespace seqtest
