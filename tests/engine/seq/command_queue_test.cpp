// The time-stamped command queue and the transport commands.

#include <gtest/gtest.h>

#include <algorithm>

#include "seq_rig.h"

namespace seqtest {
namespace {

// Searches every slice start the renderer recorded for this exact frame. A hit means a timed
// command split the render call there, rather than running at the call's first frame.
bool sliceStartsAt(const Renderer& r, int64_t frame) {
  return std::find(r.sliceStarts.begin(), r.sliceStarts.end(), frame) != r.sliceStarts.end();
}

// One case for a stamped play: the frame the start should land on, and the output latency set on
// the rig before the stamp is made.
struct StampCase {
  int64_t frame;
  uint64_t latency;
};

TEST(SeqCommands, StampedCommandRunsAtTheMatchingFrame) {
  // The frames cover the first call (0, 1, 511), the 512-frame call boundary and later calls, two
  // of them with latency. In each case the trigger is still expected on c.frame, so latency must
  // not move where the command lands.
  const StampCase cases[] = {{0, 0}, {1, 0}, {511, 0}, {512, 0}, {1000, 0}, {5000, 0}, {1000, 5'804'988}, {70001, 2'902'494}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " latency " << c.latency);
    SeqRig rig;
    rig.io.latency = c.latency;
    rig.seq->setTriggerStep(0, 0, true);
    rig.seq->play(rig.stampFor(c.frame));
    rig.renderer->run(c.frame + 600);
    ASSERT_EQ(rig.listener.startFrames.size(), 1u);
    // The start is reported with the first frame of the render call it ran in, so frame 1000 gives
    // 1000 / 512 * 512 = 512, and frame 511 gives 0.
    EXPECT_EQ(rig.listener.startFrames[0] , c.frame / 512 * 512);  // the call it ran in
    ASSERT_EQ(rig.listener.triggerFrames(0).size(), 1u);
    EXPECT_EQ(rig.listener.triggerFrames(0)[0], c.frame);
    EXPECT_TRUE(sliceStartsAt(*rig.renderer, c.frame));
  }
}

TEST(SeqCommands, TheSliceBeforeATimedCommandRendersWithTheOldState) {
  // At 600 BPM steps start at 0, 1103, 2205, ...
  struct Case {
    int64_t stopAt;
    std::vector<int32_t> triggers;
  };
  // A stop at 1500 lets steps 0 and 1103 fire. A stop at exactly 1103 runs before that step's
  // trigger, leaving only 0. A stop at 2206 comes one frame after the trigger at 2205.
  const Case cases[] = {{1500, {0, 1103}}, {1103, {0}}, {2206, {0, 1103, 2205}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stop at " << c.stopAt);
    SeqRig rig;
    rig.seq->setParam(kSeqParamBpm, 6000);
    rig.allSteps(0);
    rig.seq->play(0);
    // Every stop time lies past frame 1024, so each stop is posted before the call that must split
    // for it.
    rig.renderer->run(1024);
    rig.seq->stopFromUi(rig.stampFor(c.stopAt));
    rig.renderer->run(4096);
    EXPECT_TRUE(sliceStartsAt(*rig.renderer, c.stopAt));
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_EQ(rig.listener.triggerFrames(0), c.triggers);
  }
}

TEST(SeqCommands, APastTimeRunsAtTheStartOfTheNextSlice) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  rig.renderer->run(2048);
  // After 2048 rendered frames, the stamp for frame 10 is already past. The play runs at the first
  // frame of the next slice, so step 0 fires on 2048.
  rig.seq->play(rig.renderer->hostAt(10));
  rig.renderer->run(512);
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{2048}));
}

TEST(SeqCommands, SameTimeRunsInCodeOrderThenPostingOrder) {
  SeqRig rig;
  // All four commands share one stamp for frame 700, so only the ordering rule for equal times
  // decides their order.
  const uint64_t t = rig.stampFor(700);
  rig.seq->setRecording(t, true);   // code 6
  ASSERT_TRUE(rig.seq->programChange(t, 5));  // code 3
  ASSERT_TRUE(rig.seq->changePattern(t, 9));  // code 5
  ASSERT_TRUE(rig.seq->changePattern(t, 8));  // code 5, posted later
  rig.renderer->run(1024);
  std::vector<std::string> order;
  for (const auto& c : rig.listener.calls) {
    if (c.rfind("patternChanged", 0) == 0 || c.rfind("recordingStatusChanged", 0) == 0) order.push_back(c);
  }
  // The program change (code 3) reports first, then both pattern changes (code 5) in posting
  // order, then recording (code 6). This holds even though recording was posted first.
  EXPECT_EQ(order, (std::vector<std::string>{"patternChanged 5", "patternChanged 9", "patternChanged 8",
                                              "recordingStatusChanged 1"}));
  // Of two same-time pattern changes, the one posted later is the one left pending.
  EXPECT_EQ(rig.seq->pendingPattern(), 8);
}

TEST(SeqCommands, ChangeToThePendingPatternDoesNothing) {
  SeqRig rig;
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->changePattern(0, 7));
  rig.renderer->run(512);
  // The repeated change is still accepted and returns true, but it adds no second patternChanged
  // report because 7 is already pending.
  ASSERT_TRUE(rig.seq->changePattern(0, 7));
  rig.renderer->run(512);
  EXPECT_EQ(rig.listener.count("patternChanged 7"), 1);
  EXPECT_EQ(rig.seq->pendingPattern(), 7);
  // While playing, the change only becomes pending; the pattern loads once the current pattern
  // ends, which these 1536 frames do not reach.
  EXPECT_TRUE(rig.listener.loads.empty());  // waits for the end of the pattern
}

TEST(SeqCommands, ChangesOutsideTheLibraryAreNotPosted) {
  SeqRig rig;
  ASSERT_EQ(rig.seq->changePatternSilently(3), 3);
  rig.renderer->run(512);
  // An index outside the library, past the end or negative, leaves the silent change's result at
  // the previous pattern, 3.
  EXPECT_EQ(rig.seq->changePatternSilently(416), 3);
  EXPECT_EQ(rig.seq->changePatternSilently(-1), 3);
  EXPECT_FALSE(rig.seq->changePattern(0, 416));
  EXPECT_FALSE(rig.seq->changePattern(0, -5));
  rig.renderer->run(512);
  // The one load and one provider fetch come from the accepted change to 3. The rejected
  // changePattern calls post nothing.
  EXPECT_EQ(rig.listener.loads.size(), 1u);
  EXPECT_EQ(rig.provider.fetches.load(), 1);
}

TEST(SeqCommands, ProgramChangeUsesTheBankSelect) {
  SeqRig rig;
  rig.seq->setBankSelectMsb(1);
  // With a nonzero bank MSB the program change is refused and nothing loads.
  EXPECT_FALSE(rig.seq->programChange(0, 5));
  rig.renderer->run(512);
  EXPECT_TRUE(rig.listener.loads.empty());

  rig.seq->setBankSelectMsb(0);
  rig.seq->setBankSelectLsb(2);
  EXPECT_TRUE(rig.seq->programChange(0, 5));
  rig.renderer->run(512);
  ASSERT_EQ(rig.listener.loads.size(), 1u);
  // Bank LSB 2 with program 5 gives 2 * 128 + 5 = 261.
  EXPECT_EQ(rig.listener.loads[0].index, 261);
  EXPECT_TRUE(rig.listener.saw("patternChanged 261"));

  rig.seq->setBankSelectLsb(4);  // 5 + 512 is past the 416 patterns
  EXPECT_FALSE(rig.seq->programChange(0, 5));
}

TEST(SeqCommands, WithoutAudioDeviceOnlyUntimedCommandsRun) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  rig.seq->play(rig.renderer->hostAt(0));
  rig.seq->setLoop(0, true);
  // The null third argument builds a renderer with no audio device. During it the stamped play
  // waits, while the setLoop with stamp 0 takes effect.
  Renderer offline(*rig.seq, rig.listener, nullptr);
  offline.run(4096);
  EXPECT_TRUE(rig.seq->isLoop());
  EXPECT_FALSE(rig.seq->isPlaying());
  // The live renderer resumes from the offline frame count. The waiting play, now due, then runs
  // in the first live call.
  rig.renderer->rendered = offline.rendered;
  rig.renderer->run(512);
  EXPECT_TRUE(rig.seq->isPlaying());
}

TEST(SeqCommands, StopReportsInOrderAndDoesNotRewind) {
  SeqRig rig;
  rig.seq->setPatternTempo(1330);
  rig.seq->setTriggerStep(0, 0, true);
  rig.seq->play(0);
  rig.renderer->run(30000);
  const int32_t step = rig.seq->position().step();
  EXPECT_GT(step, 0);
  rig.listener.clear();
  rig.seq->stopFromUi(0);
  rig.renderer->run(1);
  // The stop reports the pattern tempo set above (1330) between the play-state and recording
  // reports, and ends with stopCommandProcessed.
  const std::vector<std::string> expected = {"playStateChanged 0", "setTempo 1330", "recordingStatusChanged 0",
                                             "sequenceDidStop", "stopCommandProcessed"};
  EXPECT_EQ(rig.listener.calls, expected);
  EXPECT_EQ(rig.seq->position().step(), step);
  rig.seq->play(0);
  const int64_t start = rig.renderer->rendered;
  rig.renderer->run(100);
  // Although the stop kept the position, the next play fires step 0's trigger on the first frame
  // rendered after it.
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{static_cast<int32_t>(start)}));
}

TEST(SeqCommands, StartWhilePlayingRestartsFromStepZero) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  rig.seq->play(0);
  rig.renderer->run(20000);
  rig.seq->play(rig.stampFor(20100));
  rig.renderer->run(1000);
  // A play while already playing restarts at its stamped frame, 20100. It reports a second
  // playStateChanged 1 but no second sequenceDidStart.
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{0, 20100}));
  EXPECT_EQ(rig.listener.count("sequenceDidStart"), 1);
  EXPECT_EQ(rig.listener.count("playStateChanged 1"), 2);
}

TEST(SeqCommands, StartWhilePlayingInSetModeWaitsForTheGrid) {
  SeqRig rig;
  rig.grid = 3;  // every 4 steps
  rig.seq->setTriggerStep(0, 0, true);
  rig.seq->setPatternSetMode(true);
  rig.seq->play(0);
  rig.renderer->run(30000);  // inside step 5
  // In set mode the second play waits for the grid: frame 30000 lies in step 5, and the restart
  // lands on step 8. That gives 44100 / 8 = 5512.5 frames per step.
  rig.seq->play(0);
  rig.renderer->run(20000);
  // Restart at the change point of step 8 (frame 44100).
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{0, 44100}));
}

TEST(SeqCommands, MidiStartArmsAndTheFirstClockStarts) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  // midiStart only arms the start; playback begins at the first clock, here stamped for frame
  // 1500.
  rig.seq->midiStart(rig.stampFor(100));
  rig.renderer->run(512);
  EXPECT_FALSE(rig.seq->isPlaying());
  rig.seq->midiClock(rig.stampFor(1500));
  rig.renderer->run(2048);
  EXPECT_TRUE(rig.seq->isPlaying());
  EXPECT_FALSE(rig.seq->isInternalClock());
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{1500}));
  // The start through the MIDI clock resets the tracker once.
  EXPECT_EQ(rig.tracker->resets, 1);

  rig.seq->midiStop(0);
  rig.renderer->run(512);
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_TRUE(rig.listener.saw("stopCommandProcessed"));
}

TEST(SeqCommands, StartFromUiOnAnExternalClockWaitsForTheClock) {
  SeqRig rig;
  rig.seq->setTriggerStep(0, 0, true);
  // One clock while stopped switches the sequencer to the external clock and reports a tempo,
  // without starting playback.
  rig.seq->midiClock(rig.stampFor(10));  // switches to the external clock
  rig.renderer->run(512);
  ASSERT_FALSE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.listener.saw("tempoChanged"));
  EXPECT_FALSE(rig.seq->isPlaying());
  // A UI play on the external clock waits for the next clock tick rather than starting in this
  // call.
  rig.seq->play(0);
  rig.renderer->run(512);
  EXPECT_FALSE(rig.seq->isPlaying());
  rig.seq->midiClock(rig.stampFor(1200));
  rig.renderer->run(512);
  EXPECT_TRUE(rig.seq->isPlaying());
  EXPECT_EQ(rig.listener.triggerFrames(0), (std::vector<int32_t>{1200}));
}

TEST(SeqCommands, ClockLostReturnsToTheInternalClock) {
  SeqRig rig;
  rig.seq->midiClock(rig.stampFor(10));
  rig.renderer->run(512);
  ASSERT_FALSE(rig.seq->isInternalClock());
  rig.listener.clear();
  rig.seq->externalClockLost();
  rig.renderer->run(512);
  EXPECT_TRUE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.listener.saw("stopCommandProcessed"));
  EXPECT_TRUE(rig.listener.saw("tempoChanged"));
  // Lost again on the internal clock: nothing.
  rig.listener.clear();
  // A second loss, with the internal clock already active, produces no listener calls.
  rig.seq->externalClockLost();
  rig.renderer->run(512);
  EXPECT_TRUE(rig.listener.calls.empty());
}

TEST(SeqCommands, BounceKeepsTheClockModeAndTimedCommandsWait) {
  SeqRig rig;
  rig.seq->midiClock(rig.stampFor(10));
  rig.renderer->run(512);
  ASSERT_FALSE(rig.seq->isInternalClock());

  rig.seq->beginBounce();
  // Play is ignored while bouncing. The timed setLoop stays queued, so the loop is still off
  // during the bounce.
  rig.seq->play(0);  // ignored in bounce mode
  rig.seq->setLoop(rig.renderer->hostAt(600), true);
  rig.seq->startForBounce(rig.renderer->hostAt(600));
  Renderer offline(*rig.seq, rig.listener, nullptr);
  offline.run(4096, 1024);
  // The bounce runs on the internal clock even though the live session was on the external one.
  EXPECT_TRUE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.seq->isPlaying());
  EXPECT_FALSE(rig.seq->isLoop());
  // In bounce mode this stop ignores its stamp and is posted for now, so the next offline call
  // stops playback.
  rig.seq->stopPlayback(rig.renderer->hostAt(600));  // posted for now in bounce mode
  offline.run(1024, 1024);
  EXPECT_FALSE(rig.seq->isPlaying());
  rig.seq->endBounce();

  rig.renderer->run(512);
  // endBounce restores the external clock. The queued setLoop then runs once in the live call, and
  // no second sequenceDidStart appears.
  EXPECT_FALSE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.seq->isLoop());  // the timed command ran once live again
  EXPECT_EQ(rig.listener.count("sequenceDidStart"), 1);
}

TEST(SeqCommands, RunningPostedCommandsSettlesWhatIsDueAndLeavesTheRest) {
  // What the bounce does when it takes the engine: a stop and a pattern
  // change asked for before it run now, in that order of effect (stopped,
  // then the change loads), while a command timed for later waits for the
  // live output.
  SeqRig rig;
  rig.allSteps(0);
  rig.seq->play(0);
  rig.renderer->run(1024);
  ASSERT_TRUE(rig.seq->isPlaying());
  rig.listener.calls.clear();
  // The pattern change is stamped 1000 before the rig's current time and the stop is stamped 0, so
  // both are due. The loop is stamped far ahead and is not due.
  const uint64_t now = rig.clock.time.load();
  ASSERT_TRUE(rig.seq->changePattern(now - 1000, 7));
  rig.seq->stopPlayback(0);
  rig.seq->setLoop(now + 1'000'000'000, true);
  rig.seq->runPostedCommands();
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_EQ(rig.listener.count("patternChanged 7"), 1);
  // The load reports "stopped", so the stop took effect before the pattern loaded, even though the
  // change was posted first.
  EXPECT_EQ(rig.listener.count("loadPattern 7 stopped"), 1);
  EXPECT_FALSE(rig.seq->isLoop());
  // Nothing is left to run twice; the later one runs live in its time.
  rig.listener.calls.clear();
  rig.renderer->run(512);
  // runPostedCommands removed what it ran, so the next live call neither reloads nor reports the
  // change again.
  EXPECT_EQ(rig.listener.count("loadPattern 7 stopped"), 0);
  EXPECT_EQ(rig.listener.count("patternChanged 7"), 0);
}

TEST(SeqCommands, SelectPatternSetEntersSetMode) {
  SeqRig rig;
  rig.seq->selectPatternSet(0, 0x10002, 0x30004);
  rig.renderer->run(64);
  // The test checks only the set-selection report produced by the next render call.
  EXPECT_TRUE(rig.listener.saw("patternSetSelected 2 4"));
}

}  // namespace
}  // namespace seqtest
