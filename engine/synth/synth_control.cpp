// The engine's control operations: every edit writes the record and the
// sound objects or the sequencer together.
#include <algorithm>
#include <cstring>

#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/host_time.h"

namespace {

// Bounds checks shared by the operations below; each accepts 0 up to one less than its count, so a
// negative index is rejected as well as one past the end.
bool validPart(int32_t part) { return part >= 0 && part < kNumParts; }
bool validStep(int32_t step) { return step >= 0 && step < kNumSteps; }
bool validParam(ParamId id) { return id >= 0 && id < kNumParamIds; }
// The bar count is whole bars only: with 64 steps of 16 per bar, bars 0 to 3 pass and 4 fails.
bool validBar(int32_t bar) { return bar >= 0 && bar < kNumSteps / kStepsPerBar; }

// ParamId of the effect on/off switch of an effect set; only set 0 exists.
constexpr ParamId kEffectSwitchParam = 135;

}  // namespace

// --- parameters -------------------------------------------------------------

int32_t Synth::setPartParameter(int32_t part, int32_t index, int32_t value) {
  // Out-of-range input changes nothing and returns 0, so a caller cannot tell this from a stored
  // 0.
  if (!validPart(part) || index < 0 || index >= kNumPartParams) return 0;
  // Parts 0 to 3 are synth parts and the rest PCM parts at part minus 4; the record keeps what the
  // part stored, which may differ from the requested value.
  const int32_t stored = part < 4 ? synthParts_[static_cast<size_t>(part)]->setParameter(static_cast<uint32_t>(index), value)
                                  : pcmParts_[static_cast<size_t>(part - 4)]->setParameter(static_cast<uint32_t>(index), value);
  record().synthParams[part][index] = stored;
  wakeOutput();
  return stored;
}

int32_t Synth::partParameter(int32_t part, int32_t index) const {
  // Reads the sound object, not the record, so it shows the live value even while solo mode holds
  // mutes apart from the record.
  if (!validPart(part) || index < 0 || index >= kNumPartParams) return 0;
  return part < 4 ? synthParts_[static_cast<size_t>(part)]->parameter(index)
                  : pcmParts_[static_cast<size_t>(part - 4)]->parameter(index);
}

int32_t Synth::setEffectParameter(int32_t set, int32_t index, int32_t value) {
  // Only effect set 0 exists; any other set is ignored and reads as 0.
  if (set != 0) return 0;
  const int32_t stored = multiEffector().setEffectParameter(index, value);
  fxParams& fx = record().effectParams[0];
  // Only indexes 0 to 3 have a record field; a higher index still reaches the effector but is not
  // saved with the pattern.
  switch (index) {
    case 0: fx.type = stored; break;
    case 1: fx.edit1 = stored; break;
    case 2: fx.edit2 = stored; break;
    case 3: fx.trigger = stored; break;
    default: break;
  }
  wakeOutput();
  return stored;
}

int32_t Synth::setAccentParameter(int32_t index, int32_t value) {
  const int32_t stored = accentLevels_->set(index, value);
  // Indexes other than 0 and 1 reach the accent object but are not kept in the record.
  if (index == 0) record().sequencerParams.accentLevel = static_cast<int16_t>(stored);
  else if (index == 1) record().sequencerParams.accentMotionType = static_cast<int16_t>(stored);
  wakeOutput();
  return stored;
}

int32_t Synth::setCrossRingMod(int32_t mode) {
  const int32_t stored = crossRingSwitch_->set(0, mode);
  record().sequencerParams.crossRingMod = static_cast<int16_t>(stored);
  wakeOutput();
  return stored;
}

int32_t Synth::setMasterParameter(int32_t which, int32_t value) {
  // Clamped, not masked: 128 must not wrap round to silence.
  const int32_t v = std::clamp(value, 0, 127);
  GlobalSettings* g = globalSettings();
  // Which 0 is master volume and 1 is tube gain; each goes to the global settings when they exist
  // and to the mixer object either way.
  if (which == 0) {
    if (g) g->set(GlobalSettings::kMasterVolume, v);
    // Set only on a change, so an equal value does not touch the fader.
    if (masterFader_->value() != v) masterFader_->setValue(v);
  } else if (which == 1) {
    if (g) g->set(GlobalSettings::kTubeGain, v);
    masterDrive_->setValue(v);
  } else {
    return 0;
  }
  wakeOutput();
  // The result comes back through masterParameter, which prefers the global settings; a value of
  // 200 is stored and returned as 127, and -5 as 0.
  return masterParameter(which);
}

int32_t Synth::masterParameter(int32_t which) const {
  const GlobalSettings* g = globalSettings();
  if (which == 0) return g ? g->get(GlobalSettings::kMasterVolume) : masterFader_->value();
  if (which == 1) return g ? g->get(GlobalSettings::kTubeGain) : masterDrive_->value();
  return 0;
}

int32_t Synth::setSwing(int32_t value) {
  // Without a sequencer the value is only clamped here and written to the record: 80 becomes 75,
  // and the record still differs from nothing that plays.
  const int32_t v = seq_ ? seq_->setParam(1, value) : std::clamp(value, 50, 75);
  record().sequencerParams.swing = static_cast<int16_t>(v);
  // A resting output learns the lamp's new pace.
  wakeOutput();
  return v;
}

int32_t Synth::setPatternLength(int32_t value) {
  // The length is in bars, 1 to 4, when no sequencer is there to clamp it.
  const int32_t v = seq_ ? seq_->setParam(3, value) : std::clamp(value, 1, 4);
  record().sequencerParams.length = static_cast<int16_t>(v);
  // A resting output learns the lamp's new pace.
  wakeOutput();
  return v;
}

int32_t Synth::setLastStep(int32_t value) {
  // The last step is within each bar, 1 to 16, and is applied to every bar of the pattern.
  const int32_t v = seq_ ? seq_->setParam(2, value) : std::clamp(value, 1, 16);
  record().sequencerParams.lastStep = static_cast<int16_t>(v);
  // A resting output learns the lamp's new pace.
  wakeOutput();
  return v;
}

void Synth::applyPartParameters(const synthParams* rows) {
  if (!rows) return;
  // Every index is sent once, but 9 goes after 10 to 12; a plain loop over indexes would change
  // the order the parts see.
  static constexpr int kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 9};
  for (int part = 0; part < kNumParts; ++part) {
    for (int index : kOrder) {
      // In solo mode the mute index is skipped so a load keeps the solo muting; the record's mutes
      // are applied later by setSoloMode(false).
      if (index == kMute && soloMode_) continue;
      const int32_t v = rows[part][index];
      if (part < 4) synthParts_[static_cast<size_t>(part)]->setParameter(static_cast<uint32_t>(index), v);
      else pcmParts_[static_cast<size_t>(part - 4)]->setParameter(static_cast<uint32_t>(index), v);
    }
  }
}

// --- mute and solo ------------------------------------------------------------

int32_t Synth::setPartMute(int32_t part, int32_t on) {
  // An out-of-range part is clamped, not rejected: part 9 mutes part 7 and -1 mutes part 0.
  const int32_t p = std::clamp(part, 0, 7);
  // While soloing, only the record takes the mute; the sound objects follow it when solo mode
  // ends.
  if (!soloMode_) {
    if (p < 4) synthParts_[static_cast<size_t>(p)]->setParameter(kMute, on);
    else pcmParts_[static_cast<size_t>(p - 4)]->setParameter(kMute, on);
  }
  record().synthParams[p].mute = on;
  return on;
}

void Synth::muteAllParts() {
  for (auto& s : synthParts_) s->setParameter(kMute, 1);
  for (auto& s : pcmParts_) s->setParameter(kMute, 1);
}

void Synth::setSoloMode(bool on) {
  // Turning solo on silences every part until setPartSolo unmutes one; turning it off restores
  // each part's mute from the record.
  soloMode_ = on ? 1 : 0;
  if (on) {
    muteAllParts();
  } else {
    for (int p = 0; p < kNumParts; ++p) {
      const int32_t m = record().synthParams[p].mute;
      if (p < 4) synthParts_[static_cast<size_t>(p)]->setParameter(kMute, m);
      else pcmParts_[static_cast<size_t>(p - 4)]->setParameter(kMute, m);
    }
  }
}

void Synth::setPartSolo(int32_t part, bool on, bool muteAllFirst) {
  // Outside solo mode this does nothing.
  if (!soloMode_) return;
  if (muteAllFirst) muteAllParts();
  // All flags are cleared first, so at most one part reads as solo; with muteAllFirst false, other
  // parts keep whatever mute they had.
  for (auto& f : soloFlags_) f.store(0, std::memory_order_relaxed);
  const int32_t p = std::clamp(part, 0, 7);
  if (p < 4) synthParts_[static_cast<size_t>(p)]->setParameter(kMute, on ? 0 : 1);
  else pcmParts_[static_cast<size_t>(p - 4)]->setParameter(kMute, on ? 0 : 1);
  soloFlags_[static_cast<size_t>(p)].store(on ? 1 : 0, std::memory_order_relaxed);
}

bool Synth::isPartSolo(int32_t part) const {
  return soloMode_ && validPart(part) && soloFlags_[static_cast<size_t>(part)].load(std::memory_order_relaxed);
}

// --- patterns -------------------------------------------------------------------

void Synth::finishLoad(PatternRecord& r, bool publishFromRender, int32_t index) {
  // The sequencer is cleared before the record is applied, so nothing of the previous pattern
  // keeps playing.
  seq_->resetParams();
  applyPartParameters(r.synthParams);
  applyPattern(r);
  // The voices belong to the render side: a load there resets them at
  // once, a load on the main thread asks the next render block to.
  if (publishFromRender) resetVoices();
  else askVoiceWork(kResetVoices);
  // Publishing the staged record happens only on the render side; a main-thread load leaves it
  // out.
  if (publishFromRender) publishStagedRecord();
  // A negative index leaves the current pattern number as it was.
  if (index >= 0) currentPatternIndex_.store(static_cast<uint16_t>(index), std::memory_order_release);
  if (listener_) listener_->patternChanged();
}

void Synth::applyPattern(PatternRecord& r) {
  seqParams& s = r.sequencerParams;
  // Length (3) is set before the last step (2), and the effect parameters go as 0, 3, 1, 2;
  // neither follows index order.
  seq_->setParam(0, s.tempo);
  seq_->setParam(1, s.swing);
  seq_->setParam(3, s.length);
  seq_->setParam(2, s.lastStep);
  Z5518MultiEffector& fx = multiEffector();
  fx.setEffectParameter(0, r.effectParams[0].type);
  fx.setEffectParameter(3, r.effectParams[0].trigger);
  fx.setEffectParameter(1, r.effectParams[0].edit1);
  fx.setEffectParameter(2, r.effectParams[0].edit2);
  // The tempo is handed to applyTempo after the sequencer has taken it as its parameter 0.
  applyTempo(r, s.tempo);
  accentLevels_->set(0, s.accentLevel);
  accentLevels_->set(1, s.accentMotionType);
  crossRingSwitch_->set(0, s.crossRingMod);
  for (int p = 0; p < kNumParts; ++p)
    for (int st = 0; st < kNumSteps; ++st) seq_->setTriggerStep(p, st, s.trigger[p][st] != 0);
  for (int st = 0; st < kNumSteps; ++st) seq_->setAccentStep(st, s.accent[st] != 0);
  for (ParamId id = 0; id < kNumParamIds; ++id) {
    motionParams& slot = r.motionParams[id];
    if (!slot.enabled) {
      // A file may carry any track number in a slot that plays nothing;
      // left there, a clear or a motion recording of this parameter would
      // act on another parameter's track.
      slot.motionId = kNoParam;
      continue;
    }
    // Only enabled slots are given a track; a slot whose parameter has no track keeps that
    // negative number and plays nothing.
    const int32_t track = seq_->motionTrackFor(id);
    slot.motionId = track;
    if (track < 0) continue;
    for (int st = 0; st < kNumSteps; ++st) seq_->setMotionStep(track, st, slot.trigger[st] != 0, slot.value[st]);
  }
}

void Synth::reloadPattern() {
  if (!dataProvider_) return;
  const int32_t index = currentPatternIndex();
  // Voices are told to stop reading parameters before the record is overwritten below, not after.
  freezeForLoad();
  // The old tempo is read before the record is replaced, so a locked tempo survives the load.
  const int32_t oldTempo = record().sequencerParams.tempo;
  record() = dataProvider_->patternAt(index);
  if (tempoLocked()) applyTempo(record(), oldTempo);
  finishLoad(record());
}

void Synth::initializePattern() {
  if (!dataProvider_) return;
  freezeForLoad();
  const int32_t oldTempo = record().sequencerParams.tempo;
  dataProvider_->initPattern(&record());
  if (tempoLocked()) applyTempo(record(), oldTempo);
  finishLoad(record());
}

void Synth::setPatternRecord(const PatternRecord* source) {
  if (!source) return;
  // Unlike a load, this neither freezes nor resets voices and does not tell the listener.
  record() = *source;
  // The sequencer starts from nothing, as at a load: otherwise a motion
  // track of the previous record that this one does not have would go on
  // playing, and the record would no longer be what plays.
  seq_->resetParams();
  applyPartParameters(record().synthParams);
  applyPattern(record());
}

void Synth::patternTagStored() {
  if (!dataProvider_) return;
  // Only the tag fields are taken from the library; every other edit in the playing record stays.
  const PatternRecord stored = dataProvider_->patternAt(currentPatternIndex());
  record().tagParams = stored.tagParams;
  if (listener_) listener_->patternTagInfoDidUpdate();
}

bool Synth::restoreEditBuffer() {
  if (!dataProvider_ || !dataProvider_->editBufferExists()) return false;
  int32_t index = 0;
  // The provider fills the record and the slot number it came from.
  dataProvider_->loadEditBuffer(&record(), &index);
  // A record of no pattern of the library is played under no number, as
  // before the first load: it labels no slot it is not.
  currentPatternIndex_.store(index < 0 ? kNoPattern : static_cast<uint16_t>(std::min(index, 0xFFFF)),
                             std::memory_order_relaxed);
  finishLoad(record());
  // The file stays until a newer save replaces it: a start that ends
  // before its first save (a crash, a kill) must find it again.
  return true;
}

bool Synth::storeEditBuffer(platform::WriteFailure* failure) {
  // With no pattern number the buffer is stored under the provider's no-slot value.
  const uint16_t index = currentPatternIndex();
  if (dataProvider_)
    return dataProvider_->storeEditBuffer(record(), index == kNoPattern ? DataProvider::kNoSlot : index, failure);
  // Without a library the failure is still reported, so a caller showing it has a message.
  if (failure) *failure = {{}, "no pattern library", "no pattern library"};
  return false;
}

int32_t Synth::changePatternSilently(int32_t index) { return seq_ ? seq_->changePatternSilently(index) : 0; }

int32_t Synth::pendingPattern() const { return seq_ ? seq_->pendingPattern() : 0; }

bool Synth::changePattern(int32_t index) { return seq_ && seq_->changePattern(platform::hostTime(), index); }

void Synth::resetVoices() {
  for (auto& p : synthParts_) p->reset();
  for (auto& p : pcmParts_) p->reset();
  accentLevels_->reset();
  multiEffector().resetMotionValues();
}

void Synth::seedNoise() {
  // Each part gets its own seed: synth parts 0 to 3 by index, PCM parts numbered after them, so no
  // two parts share a noise sequence.
  for (size_t i = 0; i < synthParts_.size(); ++i) synthParts_[i]->seedNoise(static_cast<uint32_t>(i));
  for (size_t i = 0; i < pcmParts_.size(); ++i) pcmParts_[i]->seedNoise(static_cast<uint32_t>(i + synthParts_.size()));
}

// Only asks; the silencing happens in the next render block through doVoiceWork.
void Synth::resetSound() { askVoiceWork(kSilenceVoices); }

void Synth::freezeForLoad() {
  // The next block freezes every voice; one rendering now stops following
  // at its next pick-up, before it can read the values written below.
  for (auto& p : synthParts_) p->beginLoad();
  for (auto& p : pcmParts_) p->beginLoad();
  askVoiceWork(kFreezeVoices);
}

// Requests add bits, so several asked before one block are all done by that block; release pairs
// with the acquire exchange in doVoiceWork.
void Synth::askVoiceWork(uint32_t work) { voiceWork_.fetch_or(work, std::memory_order_release); }

void Synth::doVoiceWork() {
  // A cheap relaxed read skips the exchange on blocks with nothing to do.
  if (voiceWork_.load(std::memory_order_relaxed) == 0) return;
  // Taking and clearing the bits in one step keeps a request made during this block for the next
  // one.
  const uint32_t work = voiceWork_.exchange(0, std::memory_order_acquire);
  // Freeze runs before reset and silence, so a load's freeze and reset, asked together, happen in
  // that order.
  if (work & kFreezeVoices) {
    for (auto& p : synthParts_) p->freezeParameters();
    for (auto& p : pcmParts_) p->freezeParameters();
  }
  if (work & kResetVoices) resetVoices();
  if (work & kSilenceVoices) {
    for (auto& p : synthParts_) p->resetVoice();
    for (auto& p : pcmParts_) p->resetVoice();
    multiEffector().resetEffects();
  }
}

// --- steps and accent -------------------------------------------------------------

void Synth::setStep(int32_t part, int32_t step, bool on) {
  if (!validPart(part) || !validStep(step)) return;
  // The sequencer and the record are written together, so step() can read the record alone.
  seq_->setTriggerStep(part, step, on);
  record().sequencerParams.trigger[part][step] = on ? 1 : 0;
}

bool Synth::step(int32_t part, int32_t step) const {
  return validPart(part) && validStep(step) && record().sequencerParams.trigger[part][step] != 0;
}

void Synth::clearPartSteps(int32_t part) {
  if (!validPart(part)) return;
  // Goes through setStep so the sequencer is cleared along with the record.
  for (int s = 0; s < kNumSteps; ++s) setStep(part, s, false);
}

bool Synth::isPartEmpty(int32_t part) const {
  if (!validPart(part)) return true;
  for (int s = 0; s < kNumSteps; ++s)
    if (record().sequencerParams.trigger[part][s]) return false;
  return true;
}

void Synth::copyBar(int32_t sourceBar, int32_t destinationBar) {
  if (!validBar(sourceBar) || !validBar(destinationBar)) return;
  for (int i = 0; i < kStepsPerBar; ++i) {
    // Bars never overlap, so every source step is read before any destination step of the same bar
    // is written; copying a bar onto itself changes nothing.
    const int from = sourceBar * kStepsPerBar + i;
    const int to = destinationBar * kStepsPerBar + i;
    for (int p = 0; p < kNumParts; ++p) setStep(p, to, record().sequencerParams.trigger[p][from] != 0);
    setAccentStep(to, record().sequencerParams.accent[from] != 0);
  }
}

void Synth::setAccentStep(int32_t step, bool on) {
  if (!validStep(step)) return;
  seq_->setAccentStep(step, on);
  record().sequencerParams.accent[step] = on ? 1 : 0;
}

bool Synth::accentStep(int32_t step) const { return validStep(step) && record().sequencerParams.accent[step] != 0; }

void Synth::fillAccent() {
  // Held across the whole fill; the calls inside take no lock of their own.
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  for (int s = 0; s < kNumSteps; ++s) setAccentStep(s, true);
  // Full accent also turns on every part's accent parameter, which isAccentFull checks as well as
  // the steps.
  for (int p = 0; p < kNumParts; ++p) setPartParameter(p, kAccent, 1);
}

bool Synth::isAccentFull() const {
  for (int p = 0; p < kNumParts; ++p)
    if (!record().synthParams[p].accentStatus) return false;
  for (int s = 0; s < kNumSteps; ++s)
    if (!record().sequencerParams.accent[s]) return false;
  return true;
}

template <typename T>
void Synth::rotateActiveSteps(T* row, int32_t offset) const {
  // Only steps that play are rotated: within the pattern length in bars and, in each bar, below
  // the last step.
  const int32_t length = std::clamp<int32_t>(seq_->param(3), 1, 4);
  const int32_t last = std::clamp<int32_t>(seq_->param(2), 1, 16);
  int32_t active[kNumSteps];
  int32_t count = 0;
  for (int32_t s = 0; s < length * kStepsPerBar; ++s)
    if (s % kStepsPerBar < last) active[count++] = s;
  if (count == 0) return;
  int32_t k = offset % count;
  // The offset wraps into 0 to count minus 1: with 24 steps, -1 becomes 23, so each active step
  // takes the value of the one before it and the first takes the last.
  if (k < 0) k += count;
  T copy[kNumSteps];
  for (int32_t i = 0; i < count; ++i) copy[i] = row[active[i]];
  for (int32_t i = 0; i < count; ++i) row[active[i]] = copy[(i + k) % count];
}

void Synth::shiftMotionSlot(ParamId id, int32_t offset) {
  motionParams& slot = record().motionParams[id];
  // A slot whose parameter has no track of its own is left alone in both the sequencer and the
  // record.
  if (seq_->motionTrackParamId(id) != id) return;
  seq_->shiftMotionSteps(id, offset);
  rotateActiveSteps(slot.trigger, offset);
  rotateActiveSteps(slot.value, offset);
}

void Synth::shiftPartSteps(int32_t part, int32_t offset) {
  if (!validPart(part)) return;
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  seq_->shiftTriggerSteps(part, offset);
  rotateActiveSteps(record().sequencerParams.trigger[part], offset);
  // A part's motion slots are the 16 ids from part times 16: part 2 moves ids 32 to 47 with its
  // triggers.
  for (ParamId id = part * 16; id < part * 16 + 16; ++id) shiftMotionSlot(id, offset);
}

void Synth::shiftAccentSteps(int32_t offset) {
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  seq_->shiftAccentSteps(offset);
  rotateActiveSteps(record().sequencerParams.accent, offset);
  // The accent-level motion moves with the accent steps.
  shiftMotionSlot(kParamAccentLevel, offset);
}

void Synth::shiftEffectMotion(int32_t set, int32_t offset) {
  if (set != 0) return;
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  shiftMotionSlot(kEffectSwitchParam, offset);
}

void Synth::startStepJump(int32_t step, bool on) {
  if (seq_) seq_->startStepJump(step, on);
}

void Synth::endStepJump() {
  if (seq_) seq_->endStepJump();
}

// --- motion ---------------------------------------------------------------------

void Synth::setMotionStep(ParamId id, int32_t step, int32_t value, int32_t trigger) {
  if (!validParam(id) || !validStep(step)) return;
  // A parameter the sequencer gives no track is ignored, and the record stays as it was.
  const int32_t track = seq_->motionTrackFor(id);
  if (track < 0) return;
  seq_->setMotionStep(track, step, trigger != 0, value);
  motionParams& slot = record().motionParams[id];
  // Writing any step enables the slot, and the value is stored as 16 bits.
  slot.enabled = 1;
  slot.motionId = track;
  slot.trigger[step] = trigger != 0 ? 1 : 0;
  slot.value[step] = static_cast<int16_t>(value);
}

bool Synth::motionStep(ParamId id, int32_t step, bool* trigger, int32_t* value, bool* enabled) const {
  if (!validParam(id) || !validStep(step)) return false;
  const motionParams& slot = record().motionParams[id];
  // Each output may be null and is then skipped; the values come from the record.
  if (trigger) *trigger = slot.trigger[step] != 0;
  if (value) *value = slot.value[step];
  if (enabled) *enabled = slot.enabled != 0;
  return true;
}

void Synth::valueEditStarted(ParamId id) {
  // Uses the track number kept in the record, which applyPattern resets for disabled slots, so a
  // disabled slot starts no recording.
  if (validParam(id) && record().motionParams[id].motionId >= 0) seq_->motionRecordStart(record().motionParams[id].motionId);
}

void Synth::valueEditFinished(ParamId id) {
  if (validParam(id) && record().motionParams[id].motionId >= 0) seq_->motionRecordEnd(record().motionParams[id].motionId);
}

void Synth::clearMotion(ParamId id) {
  if (!validParam(id)) return;
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  motionParams& slot = record().motionParams[id];
  // A slot without a track is left as it is, even if it still holds values.
  if (slot.motionId < 0) return;
  const int32_t track = slot.motionId;
  slot.enabled = 0;
  slot.motionId = kNoParam;
  std::memset(slot.value, 0, sizeof slot.value);
  std::memset(slot.trigger, 0, sizeof slot.trigger);
  seq_->clearMotionTrack(track);
}

void Synth::copyMotionBar(int32_t sourceBar, int32_t destinationBar) {
  if (!validBar(sourceBar) || !validBar(destinationBar)) return;
  for (ParamId id = 0; id < kNumParamIds; ++id) {
    // The lock is taken per parameter, so other edits can run between slots.
    std::lock_guard<std::mutex> lock(patternEditMutex_);
    motionParams& slot = record().motionParams[id];
    for (int i = 0; i < kStepsPerBar; ++i) {
      const int from = sourceBar * kStepsPerBar + i;
      const int to = destinationBar * kStepsPerBar + i;
      // The record is copied for every slot, enabled or not; the sequencer below only for enabled
      // slots with a track.
      slot.trigger[to] = slot.trigger[from];
      slot.value[to] = slot.value[from];
    }
    if (!slot.enabled) continue;
    const int32_t track = seq_->motionTrackFor(id);
    if (track < 0) continue;
    for (int i = 0; i < kStepsPerBar; ++i) {
      const int to = destinationBar * kStepsPerBar + i;
      seq_->setMotionStep(track, to, slot.trigger[to] != 0, slot.value[to]);
    }
    slot.enabled = 1;
    slot.motionId = track;
  }
}

bool Synth::hasMotion(ParamId id) const { return validParam(id) && record().motionParams[id].enabled != 0; }

bool Synth::partMotionType(int32_t part) const { return validPart(part) && record().synthParams[part].motionType != 0; }

void Synth::fillEffectSwitchMotion(int32_t set) {
  if (set != 0) return;
  std::lock_guard<std::mutex> lock(patternEditMutex_);
  // No track for the switch means no change to the record or to the parts' effect sends.
  const int32_t track = seq_->motionTrackFor(kEffectSwitchParam);
  if (track < 0) return;
  motionParams& slot = record().motionParams[kEffectSwitchParam];
  for (int s = 0; s < kNumSteps; ++s) {
    seq_->setMotionStep(track, s, true, 1);
    slot.trigger[s] = 1;
    slot.value[s] = 1;
  }
  slot.enabled = 1;
  slot.motionId = track;
  // Every part's effect send is turned on too; isEffectSwitchMotionFull requires both.
  for (int p = 0; p < kNumParts; ++p) setPartParameter(p, kFxSend, 1);
}

bool Synth::isEffectSwitchMotionFull(int32_t set) {
  if (set != 0) return false;
  for (int p = 0; p < kNumParts; ++p)
    if (!record().synthParams[p].fxSend) return false;
  // A query makes no track: a missing one holds no "on" steps anyway.
  const int32_t track = kEffectSwitchParam;
  if (seq_->motionTrackParamId(track) != kEffectSwitchParam) return false;
  for (int s = 0; s < kNumSteps; ++s) {
    // Full means every step switches the effect on: a step byte without a
    // value (no trigger) or with the value 0 (off) does not count.
    const uint8_t b = seq_->motionStep(track, s);
    if ((b & MotionTrack::kNoValue) != 0 || b == 0) return false;
  }
  return true;
}

// --- randomizer hand-off ----------------------------------------------------------

void Synth::randomizePartSteps(int32_t part, seqParams* params) {
  if (!validPart(part) || !params) return;
  // The randomizer writes into params, and only this part's triggers are pushed to the sequencer;
  // the record changes only if params is the record.
  randomizer_->randomizeSteps(part, params);
  for (int s = 0; s < kNumSteps; ++s) seq_->setTriggerStep(part, s, params->trigger[part][s] != 0);
}

void Synth::randomizePartSound(int32_t part, PatternRecord* record) {
  if (!record || !validPart(part)) return;
  synthParams& row = record->synthParams[part];
  // Parameters 0 to kLowBoost are applied through setPartParameter, which writes the stored values
  // into the playing record, while row keeps the raw random ones.
  randomizer_->randomizeSynthParameters(&row[0]);
  for (int i = 0; i <= kLowBoost; ++i) setPartParameter(part, i, row[i]);
}

// The randomizer receives the address of the local copy of the value.
void Synth::setRandomizeAmount(int32_t id, int32_t value) { randomizer_->setParameter(id, &value); }

// --- live play and transport ----------------------------------------------------------

void Synth::triggerPartLive(int32_t part) {
  if (!validPart(part)) return;
  // Queued with the current host time rather than played here.
  pushMidiEvent(platform::hostTime(), EngineEventQueueEntry::kLiveTrigger, static_cast<uint32_t>(part), 1);
}

void Synth::startSequencer(uint64_t hostTime) {
  if (seq_) seq_->play(hostTime);
}

void Synth::stopSequencer(uint64_t hostTime) {
  if (seq_) seq_->stopFromUi(hostTime);
}

void Synth::setLoop(bool on) {
  if (seq_) seq_->setLoop(platform::hostTime(), on);
}

void Synth::setPatternSetMode(bool on) {
  if (seq_) seq_->setPatternSetMode(on);
}

int32_t Synth::currentStep(bool fine) const {
  if (!seq_) return 0;
  // The sequencer counts half-steps: half-step 7 is step 3, or 7 when fine is true.
  const int32_t half = seq_->currentHalfStep();
  return fine ? half : half / 2;
}

// --- Link ------------------------------------------------------------------------------

void Synth::suspendLink() {
  if (seq_) seq_->suspendLink();
}

void Synth::resumeLink() {
  if (seq_) seq_->resumeLink();
}

void Synth::linkStart(uint64_t hostTime) {
  if (seq_) seq_->linkStart(hostTime);
}

void Synth::linkStop(uint64_t hostTime) {
  if (seq_) seq_->linkStop(hostTime);
}

void Synth::setLinkTempo(double bpm) {
  if (seq_) seq_->setTempoLink(platform::hostTime(), bpm);
}

// With no sequencer the tempo reads as 120 BPM.
double Synth::linkTempo() { return seq_ ? seq_->linkTempo() : 120.0; }
