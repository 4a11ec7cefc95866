// Silence left unrendered: a stopped engine whose tails have died away
// writes zeros without running its voices, effect and master stages, and
// the samples are those of an engine forced to render every slice. Each
// case plays the dense pattern through one effect, stops while everything
// rings, stays silent for seconds, and then wakes the engine with a MIDI
// note, knobs (on the panel and by MIDI), the drive, a switch to another
// effect type and Play, each once the engine has gone silent again; the
// whole output is compared sample for sample. Each of those wakes the
// output (a resting device asks for its next buffer at once), and the
// engine calls its output idle only in buffers of that silence.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "engine/record/param_id.h"
#include "platform/foundation/host_time.h"
#include "support/stepping_audio_io.h"
#include "synth_test_support.h"
#include "tools/render/dense_pattern.h"

namespace {

using synthtest::EngineTest;
using synthtest::Stereo;

constexpr int32_t kBlock = 128;
constexpr uint64_t kStartTime = 1'000'000'000;
// Silent blocks in a row that count as "gone silent".
constexpr int kSilentRun = 8;
// Longest wait for silence, in blocks (30 s).
constexpr int kMaxWait = 30 * 44100 / kBlock;
// Buffers of silence kept after the first stop (about 3 s).
constexpr int kLongSilence = 1000;

enum class Act { kPlay, kStop, kNote, kEffectKnob, kMidiKnob, kTubeGain };

struct Action {
  size_t block;  // applied before this block renders
  Act act;
  int32_t a = 0;
  int32_t b = 0;
};

struct SilenceCase {
  const char* name;
  int32_t effectType;
  int32_t edit1;
  int32_t edit2;
  int32_t crossRing;
  int32_t tubeGain;
  // Edit values the knobs move to while the engine is silent.
  int32_t knobEdit1;
  int32_t midiEdit2;
};

class SilentRender : public EngineTest, public ::testing::WithParamInterface<SilenceCase> {
 protected:
  struct Run {
    Stereo out;
    std::vector<bool> silent;  // per block: written as zeros without rendering
    std::vector<bool> idle;    // per block: the engine called its output idle
    std::vector<Action> actions;
    std::vector<int> wakes;    // per action: the output wakes it gave
  };

  static void countWake(void* context) { ++*static_cast<std::atomic<int>*>(context); }

  void freshEngine(bool skips) {
    Synth::destroyInstance();
    synth = Synth::getInstance(44100.0f);
    synth->setDataProvider(&provider);
    synth->setSkipsSilence(skips);
    synth->setOutputWake(&countWake, &wakes_);
    const SilenceCase& c = GetParam();
    PatternRecord r = makeDensePattern({1200, c.effectType, c.crossRing});
    r.effectParams[0].edit1 = c.edit1;
    r.effectParams[0].edit2 = c.edit2;
    synth->setPatternRecord(&r);
    synth->setMasterParameter(1, c.tubeGain);
    io_.time = kStartTime;
    io_.latency = 0;
    frames_ = 0;
  }

  uint64_t timeAt(uint64_t frame) const {
    return kStartTime + platform::nanosToHostTicks(frame * 1'000'000'000ull / 44100);
  }

  void apply(const Action& x) {
    const uint64_t now = io_.hostTime();
    switch (x.act) {
      case Act::kPlay: synth->startSequencer(now); break;
      case Act::kStop: synth->stopSequencer(now); break;
      case Act::kNote: synth->handleNoteOn(timeAt(frames_ + 50), 9, static_cast<uint32_t>(x.a), 100); break;
      case Act::kEffectKnob: synth->setEffectParameter(0, x.a, x.b); break;
      case Act::kMidiKnob: synth->handleControlChange(now, 9, static_cast<uint32_t>(x.a), static_cast<uint32_t>(x.b)); break;
      case Act::kTubeGain: synth->setMasterParameter(1, x.a); break;
    }
  }

  // One live buffer; true when the engine wrote it as zeros unrendered.
  bool block(Run& run) {
    const size_t at = run.out.frames();
    run.out.left.resize(at + kBlock, 0x5555);
    run.out.right.resize(at + kBlock, 0x5555);
    int16_t* ch[2] = {run.out.left.data() + at, run.out.right.data() + at};
    const uint64_t before = synth->silentBlocks();
    synth->render(&io_, ch, kBlock);
    frames_ += kBlock;
    io_.time = timeAt(frames_);
    const bool silent = synth->silentBlocks() != before;
    run.silent.push_back(silent);
    run.idle.push_back(synth->isIdle());
    return silent;
  }

  // The engine that skips silence decides the schedule: each wake comes a
  // few buffers after it has gone silent.
  Run runSkipping() {
    freshEngine(true);
    Run run;
    const SilenceCase& c = GetParam();
    auto act = [&](Act a, int32_t x = 0, int32_t y = 0) {
      run.actions.push_back({run.silent.size(), a, x, y});
      const int before = wakes_.load();
      apply(run.actions.back());
      run.wakes.push_back(wakes_.load() - before);
    };
    auto untilSilent = [&]() {
      int inRow = 0;
      for (int k = 0; k < kMaxWait && inRow < kSilentRun; ++k) inRow = block(run) ? inRow + 1 : 0;
      return inRow >= kSilentRun;
    };
    act(Act::kPlay);
    for (int k = 0; k < 300; ++k) block(run);
    act(Act::kStop);
    EXPECT_TRUE(untilSilent()) << "never silent after the stop";
    // A long silence: the sweeps and cycles that move in it move far.
    for (int k = 0; k < kLongSilence; ++k) EXPECT_TRUE(block(run)) << "woke by itself";
    act(Act::kNote, 40);  // "Synth 3" (1 and 2 may be in a cross or ring pair)
    EXPECT_TRUE(untilSilent()) << "never silent after the note";
    act(Act::kEffectKnob, 1, c.knobEdit1);
    EXPECT_TRUE(untilSilent()) << "never silent after the effect knob";
    act(Act::kMidiKnob, 14, c.midiEdit2);  // the effect's second edit
    EXPECT_TRUE(untilSilent()) << "never silent after the MIDI knob";
    act(Act::kTubeGain, c.tubeGain == 127 ? 40 : 127);
    EXPECT_TRUE(untilSilent()) << "never silent after the drive";
    act(Act::kEffectKnob, 0, (c.effectType + 3) % 8);  // another type, faded into in silence
    EXPECT_TRUE(untilSilent()) << "never silent after the type switch";
    act(Act::kEffectKnob, 1, c.knobEdit1);
    EXPECT_TRUE(untilSilent()) << "never silent after the new type's knob";
    act(Act::kNote, 39);  // "Clap Snare", through the knobs' new settings
    EXPECT_TRUE(untilSilent()) << "never silent after the second note";
    act(Act::kPlay);
    for (int k = 0; k < 200; ++k) block(run);
    return run;
  }

  // The same actions at the same buffers, every slice rendered.
  Run runRendering(const std::vector<Action>& actions, size_t blocks) {
    freshEngine(false);
    Run run;
    size_t next = 0;
    for (size_t k = 0; k < blocks; ++k) {
      while (next < actions.size() && actions[next].block == k) apply(actions[next++]);
      block(run);
    }
    return run;
  }

  igbtest::FakeAudioIO io_;
  uint64_t frames_ = 0;
  std::atomic<int> wakes_{0};
};

std::optional<size_t> firstDifference(const Stereo& a, const Stereo& b) {
  for (size_t i = 0; i < std::min(a.frames(), b.frames()); ++i)
    if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return i;
  if (a.frames() != b.frames()) return std::min(a.frames(), b.frames());
  return std::nullopt;
}

TEST_P(SilentRender, GivesTheSamplesOfRenderingAndWakesForEveryChange) {
  const Run skipping = runSkipping();
  ASSERT_FALSE(HasFailure());
  const uint64_t skippedFrames = synth->silentFrames();
  const Run rendering = runRendering(skipping.actions, skipping.silent.size());
  EXPECT_EQ(synth->silentFrames(), 0u) << "the forced engine left frames out";

  const std::optional<size_t> diff = firstDifference(skipping.out, rendering.out);
  EXPECT_FALSE(diff.has_value()) << "first different frame " << *diff << " (buffer " << *diff / kBlock << ")";

  // Not a comparison of two rendering engines: a good share of the stopped
  // time was left unrendered, and every wake rendered its buffer.
  size_t silentBlocks = 0;
  for (bool s : skipping.silent) silentBlocks += s ? 1 : 0;
  EXPECT_GE(silentBlocks, size_t{kLongSilence} + 8u * kSilentRun);
  EXPECT_GE(skippedFrames, silentBlocks * kBlock);
  // Idle only in buffers of zeros, and in the whole long silence after the
  // stop.
  size_t idleBlocks = 0;
  for (size_t k = 0; k < skipping.idle.size(); ++k) {
    if (!skipping.idle[k]) continue;
    ++idleBlocks;
    // The master stages may still move (a drive gliding to a new value),
    // but over zeros they give zeros.
    const int64_t sound = synthtest::firstNonZero(skipping.out, k * kBlock);
    EXPECT_TRUE(sound < 0 || sound >= static_cast<int64_t>((k + 1) * kBlock)) << "buffer " << k << " called idle but sounded";
  }
  EXPECT_GE(idleBlocks, size_t{kLongSilence});
  for (size_t i = 0; i < skipping.actions.size(); ++i) {
    const Action& x = skipping.actions[i];
    EXPECT_GE(skipping.wakes[i], 1) << "action " << static_cast<int>(x.act) << " did not wake the output";
    // The drive alone moves only the master stages, which over zeros give
    // zeros: its buffer may be idle. Everything else renders its buffer.
    if (x.act != Act::kTubeGain) {
      EXPECT_FALSE(skipping.idle[x.block]) << "buffer " << x.block << " of action " << static_cast<int>(x.act)
                                           << " called idle";
    }
    if (x.act == Act::kPlay) {
      size_t until = skipping.idle.size();
      for (size_t j = i + 1; j < skipping.actions.size(); ++j) {
        if (skipping.actions[j].act == Act::kStop) {
          until = skipping.actions[j].block;
          break;
        }
      }
      for (size_t k = x.block; k < until; ++k) ASSERT_FALSE(skipping.idle[k]) << "idle while playing, buffer " << k;
    }
  }
  for (const Action& x : skipping.actions) {
    EXPECT_FALSE(skipping.silent[x.block]) << "buffer " << x.block << " of action " << static_cast<int>(x.act);
    if (x.act == Act::kNote || x.act == Act::kPlay) {
      const size_t from = x.block * kBlock;
      EXPECT_GE(synthtest::firstNonZero(skipping.out, from), static_cast<int64_t>(from));
      EXPECT_LT(synthtest::firstNonZero(skipping.out, from), static_cast<int64_t>(from + kBlock))
          << "no sound in the buffer of action " << static_cast<int>(x.act);
    } else if (x.act != Act::kStop) {
      EXPECT_TRUE(skipping.silent[x.block - 1]) << "the knob did not come in silence";
    }
  }
}

// Every effect type with a tail that rings after the stop; the settings keep
// each tail within seconds. Cross and ring modulation, the drive at 0 and
// at full, and Noise and Sample&Hold modulation (the dense pattern's parts
// 4 and 3) run through them.
INSTANTIATE_TEST_SUITE_P(
    EffectTypes, SilentRender,
    ::testing::Values(SilenceCase{"ShortDelay", 0, 127, 110, 1, 127, 30, 60},
                      SilenceCase{"BpmDelay", 1, 40, 70, 2, 0, 10, 90},
                      SilenceCase{"GrainShifter", 2, 64, 100, 0, 127, 20, 40},
                      SilenceCase{"Reverb", 3, 127, 127, 1, 0, 60, 20},
                      SilenceCase{"ChorusFlanger", 4, 90, 120, 2, 127, 20, 127},
                      SilenceCase{"Filter", 5, 40, 127, 0, 127, 100, 60},
                      SilenceCase{"TalkingMod", 6, 64, 90, 1, 0, 10, 127},
                      SilenceCase{"Decimator", 7, 100, 60, 1, 127, 0, 120}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

}  // namespace
