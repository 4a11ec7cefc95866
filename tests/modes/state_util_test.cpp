// The recording utilities: where a live recording lands, what it writes,
// the play-position flash of the part buttons, lending the function buttons.

#include <gtest/gtest.h>

#include "modes/panel_host.h"
#include "modes/state_util.h"
#include "support/virtual_main_loop.h"

namespace {

// Each test gets a fresh host and main loop, so synth settings made by one test do not carry over
// to the next.
class StateUtilTest : public ::testing::Test {
 protected:
  // The loop setting reaches the sequencer only after a render, so the assert checks that it has
  // taken effect before the case runs.
  void setLoop(bool on) {
    host.synth()->seq()->setLoop(0, on);
    host.render();
    ASSERT_EQ(host.synth()->seq()->isLoop(), on);
  }
  // The panel's animations run on it, and end with the test.
  igbtest::VirtualMainLoop mainLoop;
  PanelHost host;
};

}  // namespace

// Each case runs on the one host, and every setting a case needs is set again each time.
TEST_F(StateUtilTest, RecordingStepRoundsAndStaysInsideThePlayingSteps) {
  struct Case {
    int lastStep, length;
    bool loop;
    int step, odd, expected;
  };
  // Rounding up wraps inside the playing steps. With 4 bars of 16, step 63 plus a half is 64, one
  // past the end, so it becomes 0. With a last step of 12 over 2 bars, 11 plus a half reaches 12
  // and moves to the next bar's start, 16. With looping on, 31 plus a half gives 16. With no half
  // (odd 0), the step is returned as it is.
  const Case cases[] = {
      {16, 4, false, 63, 1, 0},  {12, 1, false, 11, 1, 0},  {12, 2, false, 11, 1, 16}, {16, 4, true, 31, 1, 16},
      {16, 4, false, 10, 0, 10}, {16, 4, false, 10, 1, 11}, {16, 1, false, 15, 1, 0},  {12, 4, true, 27, 1, 16},
      {16, 4, true, 20, 0, 20},  {16, 2, false, 31, 0, 31}, {16, 2, false, 31, 1, 0},  {1, 4, false, 0, 1, 16},
  };
  for (const Case& c : cases) {
    host.synth()->setLastStep(c.lastStep);
    host.synth()->setPatternLength(c.length);
    setLoop(c.loop);
    EXPECT_EQ(StateUtil::limitStepNumber(&host, c.step, c.odd), c.expected)
        << "last " << c.lastStep << " length " << c.length << " loop " << c.loop << " step " << c.step << "+" << c.odd;
    // The round-down variant returns the given step in every case here, whatever the half.
    EXPECT_EQ(StateUtil::limitStepNumberRoundDown(&host, c.step, c.odd), c.step);
  }
}

TEST_F(StateUtilTest, TriggerRecordingWritesTheCurrentPartAndLightsOnlyItsButton) {
  Synth& s = *host.synth();
  s.setCurrentPart(3);
  // stepTwice counts half steps, so 15 is the second half of step 7.
  host.stepTwice = 2 * 7 + 1;  // second half of step 7: lands on 8
  ASSERT_FALSE(s.step(3, 8));
  StateUtil::recordTrigger(&host);
  EXPECT_TRUE(s.step(3, 8));
  EXPECT_EQ(s.currentPattern()->sequencerParams.trigger[3][8], 1);
  // Only the current part's step lamps belong to the view, so the one lit step is 8 and it is
  // switched on.
  ASSERT_EQ(host.litSteps.size(), 1u);
  EXPECT_EQ(host.litSteps[0], (std::pair<int32_t, bool>{8, true}));

  host.litSteps.clear();
  // The MIDI recording writes part 6 at the same rounded step, 8.
  StateUtil::recordTriggerFromMidi(&host, 6);
  EXPECT_TRUE(s.step(6, 8));
  EXPECT_TRUE(host.litSteps.empty()) << "another part's step lights nothing";
}

TEST_F(StateUtilTest, MotionRecordingSwitchesMotionOnAndWritesAtTheStep) {
  Synth& s = *host.synth();
  s.setCurrentPart(1);
  s.setPartParameter(1, kMotionSeq, 0);
  host.stepTwice = 2 * 4;
  // With Motion Seq off, recording switches it to 1 and reports that to the display before writing
  // the value at step 4.
  StateUtil::recordMotion(&host, kPitch, 90);
  EXPECT_EQ(s.currentPattern()->synthParams[1].motionType, 1);
  ASSERT_FALSE(host.synthDisplays.empty());
  EXPECT_EQ(host.synthDisplays.back(), (std::pair<int32_t, int32_t>{kMotionSeq, 1}));
  bool trigger = false;
  int32_t value = 0;
  bool enabled = false;
  // The part's motion is read back through the parameter id built from part 1 and kPitch.
  ASSERT_TRUE(s.motionStep(makeParamId(0, 1, kPitch), 4, &trigger, &value, &enabled));
  EXPECT_TRUE(trigger);
  EXPECT_EQ(value, 90);
  EXPECT_TRUE(enabled);

  // The accent's motion type becomes 2, not 1.
  s.setAccentParameter(1, 0);
  host.synthDisplays.clear();
  StateUtil::recordAccentMotion(&host, 0, 33);
  EXPECT_EQ(s.currentPattern()->sequencerParams.accentMotionType, 2);
  ASSERT_EQ(host.synthDisplays.size(), 1u);
  EXPECT_EQ(host.synthDisplays[0], (std::pair<int32_t, int32_t>{kMotionSeq, 2}));
  ASSERT_TRUE(s.motionStep(kParamAccentLevel, 4, &trigger, &value, &enabled));
  EXPECT_EQ(value, 33);

  // The effect has no motion switch; MIDI recordings do not round.
  host.stepTwice = 2 * 9 + 1;
  // The MIDI call writes at step 9, half step 19 without rounding, while the touch call just after
  // rounds the same position up to step 10.
  StateUtil::recordFxMotionFromMidi(&host, 0, 1, 70);
  ASSERT_TRUE(s.motionStep(kParamEffectEdit1, 9, &trigger, &value, &enabled));
  EXPECT_TRUE(trigger);
  EXPECT_EQ(value, 70);
  StateUtil::recordFxMotion(&host, 2, 71);
  ASSERT_TRUE(s.motionStep(kParamEffectEdit2, 10, &trigger, &value, &enabled));
  EXPECT_EQ(value, 71);
}

TEST_F(StateUtilTest, PlayPositionFlashLightsTheTriggeringPartsAndDeselectsTheCurrentOne) {
  Synth& s = *host.synth();
  s.setCurrentPart(2);
  host.partButtonMediator()->setButtonSelected(2, false);
  // Parts 0, 2 and 5 trigger on step 4 and part 7 does not.
  for (int p : {0, 2, 5}) s.setStep(p, 4, true);
  s.setStep(7, 4, false);
  StateUtil::triggerPart(&host, 4);
  RadioButtonMediator& parts = *host.partButtonMediator();
  EXPECT_TRUE(parts.isButtonActive(0));
  EXPECT_TRUE(parts.isButtonActive(5));
  // The current part stays dark and loses its selection even though it triggers on this step.
  EXPECT_FALSE(parts.isButtonActive(2));
  EXPECT_FALSE(parts.isButtonActive(7));
  EXPECT_EQ(parts.selected(), RadioButtonMediator::kNone);
}

TEST_F(StateUtilTest, LendingTheFunctionButtonsAndGivingThemBack) {
  RadioButtonMediator& parts = *host.partButtonMediator();
  TIButton* fx = host.effectSendButton();
  TIButton* accent = host.accentButton();
  host.functionActions = {fx, accent};
  // Joining moves the two function buttons into part slots 10 and 11 and takes their function
  // actions away.
  StateUtil::joinFunctionButtonsIntoPartButtons(&host);
  EXPECT_EQ(parts.button(10).get(), fx);
  EXPECT_EQ(parts.button(11).get(), accent);
  EXPECT_EQ(fx->tag(), 10);
  EXPECT_EQ(accent->tag(), 11);
  EXPECT_TRUE(host.functionActions.empty());
  // Resigning hands back the tags 4 and 0 and the two function actions.
  StateUtil::resignFunctionButtonsIntoPartButtons(&host);
  EXPECT_EQ(parts.button(10), nullptr);
  EXPECT_EQ(parts.button(11), nullptr);
  EXPECT_EQ(fx->tag(), 4);
  EXPECT_EQ(accent->tag(), 0);
  EXPECT_EQ(host.functionActions.size(), 2u);
  // With false, both function buttons end up disabled.
  StateUtil::makeMasterButtons(&host, false);
  EXPECT_FALSE(fx->isEnabled());
  EXPECT_FALSE(accent->isEnabled());
}

TEST_F(StateUtilTest, MidiMotionLandsUnroundedAndShowsOnlyForWhatIsOnScreen) {
  Synth& s = *host.synth();
  s.setCurrentPart(0);
  s.setPartParameter(4, kMotionSeq, 0);
  host.stepTwice = 2 * 15 + 1;
  // Part 4 is not the current part, so the value lands on step 15 unrounded and nothing is shown
  // on the display.
  StateUtil::recordMotionFromMidi(&host, 4, kDecay, 55);
  bool trigger = false;
  int32_t value = 0;
  ASSERT_TRUE(s.motionStep(makeParamId(0, 4, kDecay), 15, &trigger, &value, nullptr));
  EXPECT_TRUE(trigger);
  EXPECT_EQ(value, 55);
  EXPECT_EQ(s.currentPattern()->synthParams[4].motionType, 1) << "the part's motion is switched on";
  EXPECT_TRUE(host.synthDisplays.empty()) << "another part's Motion Seq is not on the panel";

  // The accent's motion type shows on the Motion Seq control only in Accent mode.
  s.setAccentParameter(1, 0);
  StateUtil::recordAccentMotionFromMidi(&host, 0, 90);
  EXPECT_EQ(s.currentPattern()->sequencerParams.accentMotionType, 2);
  EXPECT_TRUE(host.synthDisplays.empty());
  ASSERT_TRUE(s.motionStep(kParamAccentLevel, 15, &trigger, &value, nullptr));
  EXPECT_EQ(value, 90);
  // Set back to 0 before the second recording, as it was before the first.
  s.setAccentParameter(1, 0);
  // After this state change the accent recording does report Motion Seq 2 to the display.
  host.stateMediator().changeState(&host, 2);
  host.synthDisplays.clear();
  StateUtil::recordAccentMotionFromMidi(&host, 0, 91);
  EXPECT_EQ(host.synthDisplays, (std::vector<std::pair<int32_t, int32_t>>{{kMotionSeq, 2}}));
}

TEST_F(StateUtilTest, TouchRecordingsOfEffectAndAccentRoundAndWrapInsideThePattern) {
  Synth& s = *host.synth();
  s.setPatternLength(1);
  s.setLastStep(12);
  // Half step 23 rounds up to 12, one past the last step of a 12-step single bar, so the effect,
  // accent and trigger recordings all wrap to step 0 rather than step 12.
  host.stepTwice = 2 * 11 + 1;  // the second half of the last step that plays
  StateUtil::recordFxMotion(&host, 0, 5);
  StateUtil::recordAccentMotion(&host, 0, 64);
  StateUtil::recordTrigger(&host);
  bool trigger = false;
  int32_t value = 0;
  ASSERT_TRUE(s.motionStep(kParamEffectType, 0, &trigger, &value, nullptr));
  EXPECT_TRUE(trigger);
  EXPECT_EQ(value, 5);
  ASSERT_TRUE(s.motionStep(kParamAccentLevel, 0, &trigger, &value, nullptr));
  EXPECT_EQ(value, 64);
  EXPECT_TRUE(s.step(0, 0));
  EXPECT_FALSE(s.step(0, 12));
}
