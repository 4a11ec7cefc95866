/*
 * Turns the edit screen's panel, play-position and MIDI events for one mode into calls on the
 * Synth engine reached through EditModeHost. It then redraws part buttons, step buttons, knobs and
 * lamps from the engine's current PatternRecord rather than from the controls, so the lamps show
 * what the engine holds. While recording, each tick writes motion from the controls being touched
 * and from remembered MIDI parameter events. synthEvent_ and fxEvent_ hold one record per (part,
 * parameter); they are deactivated when the sequence returns to its start and emptied when
 * recording stops. Z31647UiStateNormal and Z31647UiStateShifted swap button images and captions.
 * The shifted layer lends the solo button to the function buttons on entry and takes it back in
 * modeWillBeLeft.
 */
#include "modes/z31647_state.h"

#include <algorithm>

#include "controls/image_manager.h"
#include "controls/lcd_manager.h"
#include "controls/radio_button_mediator.h"
#include "controls/ti_button.h"
#include "controls/ti_led_view.h"
#include "controls/ti_seq_view.h"
#include "controls/ui_slider_button.h"
#include "engine/interfaces/data_provider.h"
#include "engine/record/param_id.h"
#include "engine/record/param_tables.h"
#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "modes/mode_values.h"
#include "modes/state_util.h"
#include "modes/ti_state_mediator.h"

using mode_values::clampAccentValue;
using mode_values::clampEffectValue;
using mode_values::clampPartValue;
using mode_values::touched;

namespace {

// The lamp state passed to setLed for the lit position of the motion, mod-type and wave selectors
// and for the current-pattern lamp.
constexpr int64_t kLedRed = 2;
// The pending pattern blinks on the LCD.
constexpr int64_t kPendingChoice = 2;

// Event names reported when a part button selects a new part, indexed by part number;
// partButtonPushed checks 0..7 before indexing.
const char* const kPartEvents[8] = {"Synth 1",      "Synth 2",    "Synth 3", "Synth 4",
                                    "HiHat Closed", "HiHat Open", "Cymbal",  "Clap Snare"};

// True only for the three effect knobs; a null control is never one, even when a host accessor
// returns null.
bool isEffectKnob(EditModeHost* ctl, const TIControl* c) {
  return c && (c == ctl->synthFxTypeKnob() || c == ctl->synthFxEdit1Knob() || c == ctl->synthFxEdit2Knob());
}

bool playing(EditModeHost* ctl) { return ctl->synth()->isPlaying(); }

// Dereferences the engine's current pattern, so every redraw needs the synth to have one.
const PatternRecord& record(EditModeHost* ctl) { return *ctl->synth()->currentPattern(); }

// Sets the images for button states 0, 1 and 2 and the pressed image, then asks for a redraw; does
// nothing without a button or an image manager.
void setImages(ImageManager* images, TIButton* b, ImageId normal, ImageId active, ImageId selected, ImageId pressed) {
  if (!b || !images) return;
  b->setImage(images->uiimage(normal), 0);
  b->setImage(images->uiimage(active), 1);
  b->setImage(images->uiimage(selected), 2);
  b->setHighlightedImage(images->uiimage(pressed));
  b->setNeedsDisplay();
}

}  // namespace

// Reserving both lists to their capacities means rememberEvent, which stops appending at the
// capacity, never grows them during playback.
Z31647State::Z31647State() {
  synthEvent_.reserve(kSynthEventCapacity);
  fxEvent_.reserve(kFxEventCapacity);
}

// ---- tips: the hooks receive their texts and show nothing -------------------

void Z31647State::openSubTipsView(EditModeHost*, const platform::Rect&, const std::string&) {}
void Z31647State::openTipsView(EditModeHost*, const platform::Rect&, const std::string&) {}
void Z31647State::dismissTipsView(EditModeHost*) {}
void Z31647State::dismissSubTipsView(EditModeHost*) {}
// A step is toggled completely on push, so its release has nothing to do.
void Z31647State::seqButtonReleased(EditModeHost*, TIButton*) {}
// The base mode hooks do nothing; the layer overrides call them last.
void Z31647State::modeWillBeLeft(EditModeHost*) {}
void Z31647State::modeChanged(EditModeHost*) {}
void Z31647State::muteButtonPushedAtPatternSet(EditModeHost*, TIButton*) {}
void Z31647State::fxSendButtonPushedAtPatternSet(EditModeHost*, TIButton*) {}
void Z31647State::patternSetPatternChangedFromMidi(EditModeHost*, uint32_t, uint32_t) {}
void Z31647State::dissolveViewControllerDidDismiss(void*) {}

// ---- mode hooks ---------------------------------------------------------------

void Z31647State::stateChanged(EditModeHost* ctl) {
  // Redraws the part buttons and the visible step page from the pattern record.
  refreshPartView(ctl);
  refreshSeqView(ctl);
}

void Z31647State::stateWillBeLeft(EditModeHost* ctl) {
  // Clears every part lamp held on by setForcedActive (a press or a MIDI note), so none stays lit
  // in the next state.
  dismissTipsView(ctl);
  if (RadioButtonMediator* parts = ctl->partButtonMediator()) parts->clearForcedActiveAll();
}

// ---- panel events --------------------------------------------------------------

void Z31647State::seqButtonPushed(EditModeHost* ctl, TIButton* sender) {
  // The new step value is the inverse of the button's lamp; the lamp is then swapped by hand
  // instead of redrawn from the record.
  const bool on = !sender->isActive();
  const int32_t page = static_cast<int32_t>(ctl->seqView()->currentPage());
  // The step is the visible page times 16 plus the button's tag: tag 3 on page 1 is step 19.
  const int32_t step = page * 16 + static_cast<int32_t>(sender->tag());
  ctl->synth()->setStep(static_cast<int32_t>(ctl->currentPart()), step, on);
  sender->swapButtonState();
  sender->setNeedsDisplay();
}

void Z31647State::partButtonPushed(EditModeHost* ctl, int32_t part) {
  Synth* synth = ctl->synth();
  // On a new part, solo follows the selection when solo mode is on, and the part, synth and step
  // views are redrawn for it before the event is reported.
  if (part != static_cast<int32_t>(ctl->currentPart())) {
    ctl->setCurrentPart(static_cast<uint32_t>(part));
    if (synth->soloMode()) synth->setPartSolo(part, true, true);
    ctl->refreshPartView();
    ctl->refreshSynthView();
    ctl->refreshSeqView();
    if (part >= 0 && part < 8) ctl->reportEvent(kPartEvents[part]);
  }
  const GlobalSettings* settings = globalSettings();
  // With no global settings, preview counts as off.
  const bool preview = settings && settings->get(GlobalSettings::kPreviewSounds) != 0;
  // The current part sounds when preview is on or when recording, also for a press on the part
  // already selected.
  if (preview || ctl->recording() != 0) synth->triggerPartLive(static_cast<int32_t>(ctl->currentPart()));
  // Recording lands on the play position, also while stopped: there it is
  // the step the sequencer rests on, so a part can be put in step by step.
  if (ctl->recording() != 0) StateUtil::recordTrigger(ctl);
  // The pressed part stays lit until partButtonReleased clears its forced state.
  ctl->partButtonMediator()->setForcedActive(part, true);
}

void Z31647State::partButtonReleased(EditModeHost* ctl, int32_t part) {
  ctl->partButtonMediator()->setForcedActive(part, false);
}

// Writes the control's value into the current part at the parameter its tag names and shows name
// and value. The original-value sign and LED then light only when the value equals the stored one.
void Z31647State::synthParameterValueChanged(EditModeHost* ctl, TIControl* sender) {
  const int32_t value = static_cast<int32_t>(sender->value());
  const int32_t index = static_cast<int32_t>(sender->tag());
  const int32_t part = static_cast<int32_t>(ctl->currentPart());
  ctl->synth()->setPartParameter(part, index, value);
  sender->setNeedsDisplay();
  ctl->displayValue(ctl->changeNameExpression(sender), ctl->changeValueExpression(sender));
  const bool e = ctl->isEqualValue(value, index, part);
  ctl->lcdManager()->setOriginalValue(e);
  ctl->setIsOriginalValue(e);
  ctl->updateOriginalValueLed();
}

// Same steps as synthParameterValueChanged, for effect 0, compared through isEqualFxValue.
void Z31647State::effectParameterValueChanged(EditModeHost* ctl, TIControl* sender) {
  const int32_t value = static_cast<int32_t>(sender->value());
  const int32_t index = static_cast<int32_t>(sender->tag());
  ctl->synth()->setEffectParameter(0, index, value);
  sender->setNeedsDisplay();
  ctl->displayValue(ctl->changeNameExpression(sender), ctl->changeValueExpression(sender));
  const bool e = ctl->isEqualFxValue(value, index);
  ctl->lcdManager()->setOriginalValue(e);
  ctl->setIsOriginalValue(e);
  ctl->updateOriginalValueLed();
}

// Runs as an edit begins. It writes the control's current value to the engine and sets the
// original-value sign. For a parameter with motion, it tells the engine that the id is being
// edited.
void Z31647State::valueEditAboutToStart(EditModeHost* ctl, TIControl* sender) {
  Synth* synth = ctl->synth();
  const int32_t index = static_cast<int32_t>(sender->tag());
  const int32_t value = static_cast<int32_t>(sender->value());
  ctl->displayValue(ctl->changeNameExpression(sender), ctl->changeValueExpression(sender));

  // Sets the LCD sign, the host's flag and the LED together, so the three always agree.
  auto originalSign = [&](bool e) {
    ctl->lcdManager()->setOriginalValue(e);
    ctl->setIsOriginalValue(e);
    ctl->updateOriginalValueLed();
  };

  // The master volume has no original value, so its sign is off; it returns before any ParamId is
  // built, so its edit never reaches the motion calls.
  if (sender == ctl->masterVolumeKnob()) {
    originalSign(false);
    synth->setMasterParameter(index, value);
    return;
  }

  ParamId id;
  // Set false only for the Motion Seq selector, so the motion-recording sign is not lit for it.
  bool motionLamps = true;
  if (isEffectKnob(ctl, sender)) {
    originalSign(ctl->isEqualFxValue(value, index));
    const int32_t fx = static_cast<int32_t>(ctl->currentFx());
    id = makeParamId(kParamGroupEffect, fx, index);
    synth->setEffectParameter(fx, index, value);
  } else {
    const int32_t part = static_cast<int32_t>(ctl->currentPart());
    originalSign(ctl->isEqualValue(value, index, part));
    id = makeParamId(kParamGroupSynth, part, index);
    synth->setPartParameter(part, index, value);
    switch (index) {
      case kMotionSeq:
        // Motion Seq set to 0 redraws the synth and effect knobs from the stored pattern values.
        if (value == 0) {
          ctl->refreshSynthView();
          ctl->refreshEffectView();
        }
        // Lights the selector lamp at position `value`; each mediator may be absent.
        if (LedMediator* leds = ctl->ledMediatorMotionType()) leds->setLed(value, kLedRed);
        motionLamps = false;
        break;
      case kModType:
        if (LedMediator* leds = ctl->ledMediatorModType()) leds->setLed(value, kLedRed);
        break;
      case kWave:
        if (LedMediator* leds = ctl->ledMediatorWaveLeds()) leds->setLed(value, kLedRed);
        break;
      default: break;
    }
  }
  // The recording sign is lit only for a non-negative id and parameter indices 0..8, the same
  // range the motion ticks sample.
  if (motionLamps && id >= 0 && index >= 0 && index <= 8) ctl->lcdManager()->motionRecordingSignOn();
  // Only parameters with motion get the started notice; valueEditFinished sends the matching
  // finished notice.
  if (synth->hasMotion(id)) synth->valueEditStarted(id);
}

void Z31647State::valueEditFinished(EditModeHost* ctl, TIControl* sender) {
  Synth* synth = ctl->synth();
  // Lets the LCD return to its default content once the edit ends.
  ctl->setReadyToDisplayDefaultContent(true);
  if (sender == ctl->masterVolumeKnob()) {
    ctl->reportEvent("Master Volume");
    return;
  }
  const int32_t index = static_cast<int32_t>(sender->tag());
  // Rebuilt exactly as in valueEditAboutToStart, so the finished notice pairs with the started one
  // while the part or effect stays the same during the edit.
  const ParamId id = isEffectKnob(ctl, sender)
                         ? makeParamId(kParamGroupEffect, static_cast<int32_t>(ctl->currentFx()), index)
                         : makeParamId(kParamGroupSynth, static_cast<int32_t>(ctl->currentPart()), index);
  // The Motion Seq control never lit the motion-recording sign.
  if (id >= 0 && index >= 0 && index <= 8) ctl->lcdManager()->motionRecordingSignOff();
  if (synth->hasMotion(id)) synth->valueEditFinished(id);

  struct Row {
    const TIControl* control;
    const char* event;
  };
  // Event names for each control; a control the host lacks is null and is skipped, so it cannot
  // match.
  const Row rows[] = {
      {ctl->synthPitchKnob(), "Osc Pitch"},        {ctl->synthModDepthKnob(), "Osc Mod Depth"},
      {ctl->synthModSpeedKnob(), "Osc Mod Speed"},  {ctl->synthDecayKnob(), "Amp Decay"},
      {ctl->synthLevelKnob(), "Amp Level"},        {ctl->synthPanKnob(), "Amp Pan"},
      {ctl->synthLowBoostKnob(), "Amp Low Boost"},  {ctl->synthFxTypeKnob(), "Effect Type"},
      {ctl->synthFxEdit1Knob(), "Effect Edit 1"},   {ctl->synthFxEdit2Knob(), "Effect Edit 2"},
      {ctl->synthWaveButton(), "Wave Type"},       {ctl->synthModTypeButton(), "Mod Type"},
      {ctl->synthMotionSeqButton(), "Motion Seq"},
  };
  // Only the first matching row is reported.
  for (const Row& r : rows) {
    if (r.control && r.control == sender) {
      ctl->reportEvent(r.event);
      break;
    }
  }
}

// A lit cross lamp means cross mode is on, so the press turns modulation off (0); otherwise cross
// mode (1) is set and reported.
void Z31647State::crossButtonPushed(EditModeHost* ctl, TIButton* sender) {
  if (sender->isActive()) {
    ctl->synth()->setCrossRingMod(0);
  } else {
    ctl->synth()->setCrossRingMod(1);
    ctl->reportEvent("Cross Mod");
  }
  // Cross and ring exclude each other: both lamps follow the engine's mode,
  // so switching one on never leaves the other lit.
  refreshCrossRingButtons(ctl);
}

// As for cross, with ring mode as 2.
void Z31647State::ringButtonPushed(EditModeHost* ctl, TIButton* sender) {
  if (sender->isActive()) {
    ctl->synth()->setCrossRingMod(0);
  } else {
    ctl->synth()->setCrossRingMod(2);
    ctl->reportEvent("Ring Mod");
  }
  refreshCrossRingButtons(ctl);
}

// Solo toggles on its lamp. Switching it off removes the tip, ends solo mode and redraws the parts
// with mute dimming.
void Z31647State::soloButtonPushed(EditModeHost* ctl, TIButton* sender) {
  Synth* synth = ctl->synth();
  if (sender->isActive()) {
    dismissTipsView(ctl);
    synth->setSoloMode(false);
    sender->setButtonState(0);
    refreshPartView(ctl);
    return;
  }
  openTipsView(ctl, platform::Rect{427, 495, 585, 182}, "Tap the part button you want to solo.");
  synth->setSoloMode(true);
  // Solos the current part with the same flags partButtonPushed uses, so the soloed part is the
  // selected one.
  synth->setPartSolo(static_cast<int32_t>(ctl->currentPart()), true, true);
  sender->setButtonState(1);
  ctl->reportEvent("Solo");
  const UiStateIndex index = ctl->stateMediator().currentStateIndex();
  // A Mute or Step Jump function in force is left when solo starts; the Step Jump lamp is turned
  // off by hand.
  if (index == ui_state::kMute) {
    ctl->changeFunction(-1);
    return;
  }
  if (index == ui_state::kStepJump) {
    ctl->changeFunction(-1);
    if (TIButton* jump = ctl->stepJumpButton()) jump->setButtonState(0);
    return;
  }
  refreshPartView(ctl);
}

void Z31647State::changePattern(EditModeHost* ctl, int32_t number) {
  Synth* synth = ctl->synth();
  // The pattern current before the request: a stopped engine may take the
  // load at once, and a choice is only "the current one" if it was so
  // already.
  const int32_t current = synth->currentPatternIndex();
  // The returned number is the one the engine will load, and everything below uses it instead of
  // the number asked for.
  const int32_t accepted = synth->changePatternSilently(number);
  // Asking for the pattern that was already current is no pending change: with current 5 and
  // accepted 5, the LCD returns to its default content.
  if (accepted == current) {
    ctl->displayDefaultContent();
    return;
  }
  DataProvider* provider = ctl->dataProvider();
  // Without a data provider, the pending pattern blinks with an empty label and name.
  const std::string label = provider ? provider->columnText(accepted, 0) : std::string();
  const std::string name = provider ? provider->columnText(accepted, 1) : std::string();
  ctl->displayValue(label, name, kPendingChoice);
}

// Runs after the engine has loaded a pattern. It resets the step page, leaves any function and
// copies the new pattern data. It then redraws every view from the new record, moves the main dial
// to the current index and turns off an active Step Jump lamp.
void Z31647State::patternChanged(EditModeHost* ctl) {
  if (LedMediator* current = ctl->ledMediatorCurrent()) current->setLed(0, kLedRed);
  ctl->seqView()->setCurrentPage(0);
  ctl->changeFunction(-1);
  ctl->copyPatternData();
  ctl->displayDefaultContent();
  ctl->refreshPartView();
  ctl->refreshSeqView();
  ctl->refreshSynthView();
  ctl->refreshEffectView();
  if (UISliderButton* dial = ctl->mainDial()) dial->setValue(ctl->synth()->currentPatternIndex());
  if (TIButton* jump = ctl->stepJumpButton(); jump && jump->isActive()) jump->setButtonState(0);
}

void Z31647State::pushSeqView(EditModeHost* ctl, int32_t page) { ctl->seqView()->setCurrentPage(page); }

// Moves `size` pages from the current one without clamping; the range is up to setCurrentPage.
void Z31647State::shiftSeqView(EditModeHost* ctl, int32_t size) {
  ctl->seqView()->setCurrentPage(static_cast<int32_t>(ctl->seqView()->currentPage()) + size);
}

// ---- redraw ----------------------------------------------------------------------

void Z31647State::refreshCrossRingButtons(EditModeHost* ctl) {
  // crossRingMod 1 lights cross and 2 lights ring; any other value leaves both off. Both lamps are
  // set on every call, so at most one is lit.
  const int16_t mode = record(ctl).sequencerParams.crossRingMod;
  if (TIButton* cross = ctl->crossButton()) cross->setButtonState(mode == 1 ? 1 : 0);
  if (TIButton* ring = ctl->ringButton()) ring->setButtonState(mode == 2 ? 1 : 0);
}

// Dims each part whose stored mute is non-zero.
void Z31647State::dimPartsByMute(EditModeHost* ctl) {
  RadioButtonMediator* parts = ctl->partButtonMediator();
  const PatternRecord& r = record(ctl);
  for (int32_t i = 0; i < kNumParts; ++i) parts->setButtonDimmed(i, r.synthParams[i].mute != 0);
}

// In solo mode every part but the current one is dimmed; otherwise dimming follows mute. All
// active lamps are then cleared and the cross and ring lamps redrawn.
void Z31647State::refreshPartView(EditModeHost* ctl) {
  RadioButtonMediator* parts = ctl->partButtonMediator();
  const int32_t current = static_cast<int32_t>(ctl->currentPart());
  parts->setButtonSelected(current, false);
  if (ctl->synth()->soloMode()) {
    for (int32_t i = 0; i < kNumParts; ++i) parts->setButtonDimmed(i, i != current);
  } else {
    dimPartsByMute(ctl);
  }
  parts->setButtonDeactiveAll();
  refreshCrossRingButtons(ctl);
}

// Draws the 16 buttons of the current page: button b shows step page*16+b, so page 2 shows steps
// 32..47. Steps past kNumSteps, or a part out of range, leave their buttons untouched.
void Z31647State::refreshSeqView(EditModeHost* ctl) {
  const int32_t page = static_cast<int32_t>(ctl->currentSeqPage());
  const int32_t part = static_cast<int32_t>(ctl->currentPart());
  const PatternRecord& r = record(ctl);
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t step = page * 16 + b;
    if (step < 0 || step >= kNumSteps || part < 0 || part >= kNumParts) continue;
    ctl->setStep(step, r.sequencerParams.trigger[part][step] != 0);
  }
}

void Z31647State::refreshSynthView(EditModeHost* ctl) {
  const int32_t part = static_cast<int32_t>(ctl->currentPart());
  if (part < 0 || part >= kNumParts) return;
  const struct synthParams& row = record(ctl).synthParams[part];
  // Draws parameters 0 through kMotionSeq from the stored row, indexed by parameter number.
  for (int32_t index = 0; index <= kMotionSeq; ++index) ctl->updateSynthParameterDisplay(index, row[index]);
}

void Z31647State::refreshEffectView(EditModeHost* ctl) {
  // Draws effect 0 of the record in the order type, edit 1, edit 2, matching controller tags 0..2.
  const fxParams& fx = record(ctl).effectParams[0];
  ctl->updateEffectParameterDisplay(0, fx.type);
  ctl->updateEffectParameterDisplay(1, fx.edit1);
  ctl->updateEffectParameterDisplay(2, fx.edit2);
}

// ---- play position -----------------------------------------------------------------

void Z31647State::seqButtonTriggeredOnWhenStepChanged(EditModeHost* ctl, int32_t step) {
  ctl->seqView()->setCurrentStep(step);
}

void Z31647State::seqButtonTriggeredOffWhenStepChanged(EditModeHost* ctl) { ctl->seqView()->clearSelection(); }

// While stopped, each poll clears the play-position highlight.
void Z31647State::pollingInSeqStop(EditModeHost* ctl) { ctl->seqView()->clearSelection(); }

void Z31647State::partButtonTriggeredOnWhenStepChanged(EditModeHost* ctl, int32_t step) {
  StateUtil::triggerPart(ctl, step);
}

void Z31647State::partButtonTriggeredOffWhenStepChanged(EditModeHost* ctl) {
  // Clears all part lamps, then marks the current part selected again so it stays marked after the
  // clear.
  RadioButtonMediator* parts = ctl->partButtonMediator();
  parts->setButtonDeactiveAll();
  parts->setButtonSelected(static_cast<int32_t>(ctl->currentPart()), false);
}

// Shows motion playback on the knobs for parameters 0..8. Each untouched control shows the motion
// value at `step` when the engine reports one, otherwise the stored value.
void Z31647State::synthParameterChangedWhenStepChanged(EditModeHost* ctl, int32_t step) {
  Synth* synth = ctl->synth();
  const int32_t part = static_cast<int32_t>(ctl->currentPart());
  if (part < 0 || part >= kNumParts) return;
  const struct synthParams& row = record(ctl).synthParams[part];
  // A part whose motionType is 0 leaves the knobs as they are.
  if (row.motionType == 0) return;
  for (int32_t i = 0; i <= 8; ++i) {
    TIControl* c = ctl->getSynthParamController(i);
    // A touched control keeps the value under the hand instead of the playback value.
    if (!c || touched(c)) continue;
    const int32_t tag = static_cast<int32_t>(c->tag());
    bool trigger = false;
    int32_t value = 0;
    synth->motionStep(makeParamId(kParamGroupSynth, part, tag), step, &trigger, &value, nullptr);
    // `value` is used only when `trigger` was set; otherwise the stored row value at the control's
    // tag is shown.
    c->setValue(trigger ? value : row[tag]);
    c->setNeedsDisplay();
  }
}

void Z31647State::effectParameterChangedWhenStepChanged(EditModeHost* ctl, int32_t step) {
  Synth* synth = ctl->synth();
  const int32_t fx = static_cast<int32_t>(ctl->currentFx());
  const fxParams& stored = record(ctl).effectParams[0];
  // The stored values indexed by tag; tags outside 0..2 are skipped before indexing.
  const int32_t fallback[3] = {stored.type, stored.edit1, stored.edit2};
  for (int32_t i = 0; i <= 2; ++i) {
    UISliderButton* c = ctl->getEffectParamController(i);
    if (!c || touched(c)) continue;
    const int32_t tag = static_cast<int32_t>(c->tag());
    if (tag < 0 || tag > 2) continue;
    bool trigger = false;
    int32_t value = 0;
    synth->motionStep(makeParamId(kParamGroupEffect, fx, tag), step, &trigger, &value, nullptr);
    c->setValue(trigger ? value : fallback[tag]);
    c->setNeedsDisplay();
  }
}

// Each tick while recording, every touched synth control writes its tag and value as motion. The
// remembered MIDI events are then written again, so a MIDI value keeps being recorded on each tick
// until its record is deactivated.
void Z31647State::synthMotionRecording(EditModeHost* ctl) {
  if (ctl->recording() == 0) return;
  for (int32_t i = 0; i <= 8; ++i) {
    TIControl* c = ctl->getSynthParamController(i);
    if (c && touched(c)) StateUtil::recordMotion(ctl, static_cast<int32_t>(c->tag()), static_cast<int32_t>(c->value()));
  }
  writeMidiSynthEvents(ctl);
}

void Z31647State::writeMidiSynthEvents(EditModeHost* ctl) {
  for (const MidiSynthParameterEvent& e : synthEvent_) {
    if (!e.active) continue;
    // Part -1 marks accent events (see synthParameterRecFromMidi); other parts outside
    // 0..kNumParts-1 are skipped.
    if (e.part == -1) {
      StateUtil::recordAccentMotionFromMidi(ctl, e.parameter, e.value);
    } else if (e.part >= 0 && e.part < kNumParts) {
      StateUtil::recordMotionFromMidi(ctl, e.part, e.parameter, e.value);
    }
  }
}

// Same as synthMotionRecording for the effect controls, with the remembered fxEvent_ records
// written inline.
void Z31647State::effectMotionRecording(EditModeHost* ctl) {
  if (ctl->recording() == 0) return;
  for (int32_t i = 0; i <= 3; ++i) {
    UISliderButton* c = ctl->getEffectParamController(i);
    if (c && touched(c)) StateUtil::recordFxMotion(ctl, static_cast<int32_t>(c->tag()), static_cast<int32_t>(c->value()));
  }
  if (ctl->recording() == 0) return;
  for (const MidiSynthParameterEvent& e : fxEvent_) {
    if (e.active) StateUtil::recordFxMotionFromMidi(ctl, e.part, e.parameter, e.value);
  }
}

// ---- MIDI-originated events ------------------------------------------------------------

void Z31647State::synthNoteOnFromMidi(EditModeHost* ctl, int32_t part) {
  // A MIDI note holds its part's lamp on until its note-off, as a press does.
  ctl->partButtonMediator()->setForcedActive(part, true);
}

void Z31647State::synthNoteOffFromMidi(EditModeHost* ctl, int32_t part) {
  ctl->partButtonMediator()->setForcedActive(part, false);
}

void Z31647State::synthNoteRecFromMidi(EditModeHost* ctl, int32_t part) {
  // Records only while recording and playing; unlike partButtonPushed, nothing is recorded while
  // stopped.
  if (ctl->recording() != 0 && playing(ctl)) StateUtil::recordTriggerFromMidi(ctl, part);
}

void Z31647State::synthParameterValueChangedFromMidi(EditModeHost* ctl, int32_t part, int32_t number,
                                                      int32_t value) {
  // Only the current part's display changes, with the value first clamped to the parameter's
  // range.
  if (part != static_cast<int32_t>(ctl->currentPart())) return;
  ctl->updateSynthParameterDisplay(number, clampPartValue(number, value));
}

void Z31647State::synthParameterMuteChangedFromMidi(EditModeHost* ctl, int32_t part, int32_t value) {
  Synth* synth = ctl->synth();
  // In solo mode the dimming shows solo rather than mute, so a MIDI mute change is not drawn then,
  // nor for a soloed part; a value of 1 or more dims.
  if (synth->soloMode() || synth->isPartSolo(part)) return;
  ctl->partButtonMediator()->setButtonDimmed(part, value >= 1);
}

// Keeps the latest value for each (part, parameter). An existing record is reactivated and updated
// in place; otherwise a new active record is appended while below capacity. Two messages for part
// 2 parameter 4 leave one record holding the second value.
void Z31647State::rememberEvent(std::vector<MidiSynthParameterEvent>& list, size_t capacity, int32_t part,
                                int32_t parameter, int32_t value) {
  for (MidiSynthParameterEvent& e : list) {
    if (e.part == part && e.parameter == parameter) {
      e.active = 1;
      e.value = value;
      return;
    }
  }
  // Every (part, parameter) pair has at most one record, and the pairs MIDI
  // can name fit the reserve; past it nothing more is kept, so the tick's
  // work stays bounded and nothing is allocated after start-up.
  if (list.size() < capacity) list.push_back({1, part, parameter, value});
}

void Z31647State::synthParameterRecFromMidi(EditModeHost* ctl, int32_t part, int32_t number, int32_t value) {
  // MIDI parameters are recorded only while recording and playing.
  if (ctl->recording() == 0 || !playing(ctl)) return;
  // A parameter without a range has no motion slot of its own: recording it
  // would write into a neighbouring parameter's motion.
  int32_t v;
  // Part -1 is the accent, whose parameters are only 0 and 1.
  if (part == -1) {
    if (number < 0 || number > 1) return;
    // The accent's own ranges: the part table would let "Accent Motion"
    // take a fourth kind that does not exist.
    v = clampAccentValue(number, value);
    StateUtil::recordAccentMotionFromMidi(ctl, number, v);
  } else {
    if (number < 0 || number >= kNumPartParams) return;
    v = clampPartValue(number, value);
    // A part out of range is not recorded now but is still remembered below; writeMidiSynthEvents
    // skips it on later ticks.
    if (part >= 0 && part < kNumParts) StateUtil::recordMotionFromMidi(ctl, part, number, v);
  }
  // The clamped value is remembered, so each later tick writes the same clamped value.
  rememberEvent(synthEvent_, kSynthEventCapacity, part, number, v);
}

void Z31647State::effecrParameterValueChangedFromMidi(EditModeHost* ctl, int32_t effect, int32_t number,
                                                       int32_t value) {
  // Only a change to the effect currently shown updates the display, with the value clamped to its
  // range.
  if (effect != static_cast<int32_t>(ctl->currentFx())) return;
  ctl->updateEffectParameterDisplay(number, clampEffectValue(number, value));
}

void Z31647State::effecrParameterRecFromMidi(EditModeHost* ctl, int32_t effect, int32_t number, int32_t value) {
  if (ctl->recording() == 0 || !playing(ctl)) return;
  // Effect parameters 0..2 only; the clamped value is recorded now and remembered for later ticks.
  if (number < 0 || number > 2) return;
  const int32_t v = clampEffectValue(number, value);
  StateUtil::recordFxMotionFromMidi(ctl, effect, number, v);
  rememberEvent(fxEvent_, kFxEventCapacity, effect, number, v);
}

// Unlike partButtonPushed, this neither re-solos, reports nor sounds the part.
void Z31647State::partChangedFromMidi(EditModeHost* ctl, int32_t part) {
  if (part == static_cast<int32_t>(ctl->currentPart())) return;
  ctl->setCurrentPart(static_cast<uint32_t>(part));
  ctl->refreshPartView();
  ctl->refreshSynthView();
  ctl->refreshSeqView();
}

void Z31647State::crossModChangedFromMidi(EditModeHost* ctl, int32_t, bool) {
  // The engine has applied the change; the lamps show what it holds, so a
  // ring-modulation change lights the ring lamp, not the cross lamp.
  refreshCrossRingButtons(ctl);
}

// A part outside 0..kNumParts-1 is taken as solo off: the solo lamp goes off and dimming follows
// mute. Otherwise every other part is dimmed, and a Mute function in force is left.
void Z31647State::soloStateChangedFromMidi(EditModeHost* ctl, int32_t part) {
  RadioButtonMediator* parts = ctl->partButtonMediator();
  TIButton* solo = ctl->soloButton();
  if (part < 0 || part >= kNumParts) {
    if (solo) solo->setButtonState(0);
    dimPartsByMute(ctl);
    return;
  }
  if (solo) solo->setButtonState(1);
  for (int32_t i = 0; i < kNumParts; ++i) parts->setButtonDimmed(i, i != part);
  if (ctl->stateMediator().currentStateIndex() == ui_state::kMute) ctl->changeFunction(-1);
}

// Ending recording empties both remembered lists, so no MIDI value from this take is written
// during the next one.
void Z31647State::recordingStatusChanged(EditModeHost* ctl, bool on) {
  ctl->setRecording(on ? 1 : 0);
  if (TIToggleButton* rec = ctl->recordButton()) rec->setOn(on);
  ctl->refreshPlayButton(playing(ctl));
  if (!on) {
    synthEvent_.clear();
    fxEvent_.clear();
  }
}

// Deactivating instead of clearing keeps the records, so rememberEvent reactivates them in place
// and the lists do not grow. Each remembered value is therefore written on every tick from its
// arrival until the sequence returns to its start.
void Z31647State::seqReturnedToTheBeginning(EditModeHost*) {
  for (MidiSynthParameterEvent& e : synthEvent_) e.active = 0;
  for (MidiSynthParameterEvent& e : fxEvent_) e.active = 0;
}

// ---- the two layers ---------------------------------------------------------------------

void Z31647UiStateNormal::modeChanged(EditModeHost* ctl) {
  // Puts the normal layer's images and caption on the function buttons and clears the function
  // selection. It then redraws the cross, ring and solo lamps from the engine, since the shifted
  // layer turned the solo lamp off.
  ImageManager* images = ctl->imageManager();
  RadioButtonMediator* functions = ctl->utilButtonMediator();
  setImages(images, ctl->muteButton(), 33, 34, 35, 39);
  setImages(images, ctl->soloButton(), 36, 37, 38, 40);
  setImages(images, ctl->tapTempoButton(), 336, 337, 337, 338);
  setImages(images, ctl->effectSendButton(), 345, 346, 346, 348);
  setImages(images, ctl->patternSetButton(), 339, 340, 340, 341);
  ctl->setFunctionCaption("NormalSilk.png");
  if (functions) functions->deselectButton();
  refreshCrossRingButtons(ctl);
  if (TIButton* solo = ctl->soloButton()) solo->setButtonState(ctl->synth()->soloMode() ? 1 : 0);
  Z31647State::modeChanged(ctl);
}

// Entering shift clears the host's recording flag, the record lamp and the play button's blink. It
// then lends the solo button to the function buttons, keyed by its tag, before setting the shift
// images and caption; modeWillBeLeft takes the button back.
void Z31647UiStateShifted::modeChanged(EditModeHost* ctl) {
  ImageManager* images = ctl->imageManager();
  RadioButtonMediator* functions = ctl->utilButtonMediator();
  ctl->setRecording(0);
  if (TIToggleButton* rec = ctl->recordButton()) rec->setOn(false);
  if (TIButton* play = ctl->playButton()) play->enableBlink(false);
  ctl->setFunctionCaption("ShiftSilk.png");
  if (TIButton* solo = ctl->soloButton()) {
    solo->setButtonState(0);
    ctl->installFunctionAction(solo);
    // The mediator is given a shared pointer taken from the solo button itself.
    if (functions) functions->appendButton(std::static_pointer_cast<TIButton>(solo->shared_from_this()), solo->tag());
  }
  setImages(images, ctl->muteButton(), 327, 328, 328, 329);
  setImages(images, ctl->soloButton(), 324, 325, 325, 326);
  setImages(images, ctl->effectSendButton(), 333, 334, 334, 335);
  setImages(images, ctl->patternSetButton(), 330, 331, 331, 332);
  if (functions) functions->deselectButton();
  Z31647State::modeChanged(ctl);
}

// Clears the function selection, then removes the solo button under the tag it was appended with.
void Z31647UiStateShifted::modeWillBeLeft(EditModeHost* ctl) {
  RadioButtonMediator* functions = ctl->utilButtonMediator();
  if (functions) functions->deselectButton();
  if (TIButton* solo = ctl->soloButton()) {
    if (functions) functions->removeButtonForKey(solo->tag());
    // The solo button is the Clear motion function only in the shift layer;
    // left with that action, a solo press in the normal layer would also
    // leave the function mode in force.
    ctl->removeFunctionAction(solo);
  }
  Z31647State::modeWillBeLeft(ctl);
}

// After the base redraw, the effect send button is enabled and an active Step Jump lamp is turned
// off.
void Z31647UiStateShifted::stateChanged(EditModeHost* ctl) {
  Z31647State::stateChanged(ctl);
  if (TIButton* fx = ctl->effectSendButton()) fx->setEnabled(true);
  if (TIButton* jump = ctl->stepJumpButton(); jump && jump->isActive()) jump->setButtonState(0);
}

// The effect send button is enabled again when a state in the shift layer is left.
void Z31647UiStateShifted::stateWillBeLeft(EditModeHost* ctl) {
  Z31647State::stateWillBeLeft(ctl);
  if (TIButton* fx = ctl->effectSendButton()) fx->setEnabled(true);
}
