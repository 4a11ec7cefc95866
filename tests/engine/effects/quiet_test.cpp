// An effect's quiet state and its idle(): once an effect says it is quiet,
// idle() over any number of frames leaves it as process() over zeros would,
// so that whatever sound comes next comes out the same, sample for sample.
// Each case runs two like effects through a sound until they fall quiet,
// then one processes zeros while the other idles, a knob moves in the
// silence, and a sound comes again.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/effects/bpm_sync_delay.h"
#include "engine/effects/chorus_flanger.h"
#include "engine/effects/decimator.h"
#include "engine/effects/grain_shifter.h"
#include "engine/effects/multi_effector.h"
#include "engine/effects/reverb.h"
#include "engine/effects/sarnek_filter.h"
#include "engine/effects/short_delay.h"
#include "engine/effects/talking_modulator.h"
#include "tests/engine/effects/effect_test_support.h"

using namespace fxtest;

namespace {

constexpr int32_t kSlice = 128;
// Longest wait for quiet: 40 s of zeros.
constexpr size_t kMaxQuietWait = 40 * 44100;

struct QuietCase {
  const char* name;
  std::function<std::unique_ptr<Effector>()> make;
  int32_t edit1;
  int32_t edit2;
  // The knob turned in the silence: edit `knob` to `knobValue`.
  int32_t knob;
  int32_t knobValue;
};

template <typename E>
std::function<std::unique_ptr<Effector>()> maker() {
  return [] { return std::unique_ptr<Effector>(std::make_unique<E>()); };
}

// Slices of zeros through `e`; false when it wrote anything but zeros.
bool processZeros(Effector& e, int32_t frames) {
  std::vector<int16_t> l(static_cast<size_t>(frames), 0), r(static_cast<size_t>(frames), 0);
  int16_t* ch[2] = {l.data(), r.data()};
  e.process(ch, frames);
  return peakAbs(l) == 0 && peakAbs(r) == 0;
}

class EffectQuiet : public ::testing::TestWithParam<QuietCase> {
 protected:
  void SetUp() override {
    const QuietCase& c = GetParam();
    for (auto* e : {&processing_, &idling_}) {
      *e = c.make();
      (*e)->setTempo(1200);
      (*e)->setParameter(1, c.edit1);
      (*e)->setParameter(2, c.edit2);
    }
  }

  // Both effects process the same sound; their outputs must agree.
  void bothHear(const Stereo& sound) {
    const Stereo a = run(*processing_, sound, kSlice);
    const Stereo b = run(*idling_, sound, kSlice);
    ASSERT_EQ(a.left, b.left);
    ASSERT_EQ(a.right, b.right);
    EXPECT_GT(peakAbs(a.left) + peakAbs(a.right), 0) << "the sound was not heard";
  }

  // Both process zeros until quiet; the frames it took.
  size_t untilQuiet() {
    size_t waited = 0;
    while (!processing_->isQuiet() && waited < kMaxQuietWait) {
      processZeros(*processing_, kSlice);
      processZeros(*idling_, kSlice);
      waited += kSlice;
    }
    return waited;
  }

  // One processes zeros while the other idles, in slices of many lengths
  // (a pattern top halfway); the processing one writes only zeros and stays
  // quiet all along.
  void silence(size_t slices) {
    static constexpr int32_t kLengths[] = {128, 77, 64, 1, 1024, 300};
    for (size_t k = 0; k < slices; ++k) {
      if (k == slices / 2) {
        processing_->patternTop();
        idling_->patternTop();
      }
      const int32_t n = kLengths[k % std::size(kLengths)];
      ASSERT_TRUE(processing_->isQuiet() && idling_->isQuiet());
      ASSERT_TRUE(processZeros(*processing_, n)) << "a quiet effect wrote a sample";
      idling_->idle(n);
    }
  }

  std::unique_ptr<Effector> processing_;
  std::unique_ptr<Effector> idling_;
};

TEST_P(EffectQuiet, IdleStandsForProcessingZerosExactly) {
  const QuietCase& c = GetParam();
  bothHear(Stereo(noise(6000, 14000, 7), noise(6000, 14000, 8)));
  ASSERT_FALSE(processing_->isQuiet()) << "quiet while its lines ring";
  ASSERT_LT(untilQuiet(), kMaxQuietWait) << "never quiet";
  silence(600);
  ASSERT_FALSE(HasFailure());

  // A knob in the silence: not quiet while its target waits and its glide
  // moves; both process until it rests, then silence again.
  processing_->setParameter(c.knob, c.knobValue);
  idling_->setParameter(c.knob, c.knobValue);
  EXPECT_FALSE(processing_->isQuiet()) << "quiet with a new target waiting";
  ASSERT_LT(untilQuiet(), kMaxQuietWait) << "never quiet after the knob";
  silence(600);
  ASSERT_FALSE(HasFailure());

  // The next sound meets the same state in both.
  Stereo again(sine(20000, 331.0, 9000.0), noise(20000, 9000, 9));
  again.left.resize(60000, 0);
  again.right.resize(60000, 0);
  bothHear(again);
}

// Settings with long tails, sweeps that move in silence (chorus, grain
// cycle, decimator hold phase) and lines that ring unheard (the reverb at
// level 0, heard again once the knob raises it).
INSTANTIATE_TEST_SUITE_P(
    Types, EffectQuiet,
    ::testing::Values(QuietCase{"ShortDelay", maker<ShortDelay>(), 127, 120, 1, 20},
                      QuietCase{"BpmDelay", maker<BpmSyncDelay>(), 30, 100, 1, 90},
                      QuietCase{"GrainShifter", maker<GrainShifter>(), 50, 110, 1, 90},
                      QuietCase{"Reverb", maker<Reverb>(), 127, 127, 1, 10},
                      QuietCase{"ReverbUnheard", maker<Reverb>(), 127, 0, 2, 127},
                      QuietCase{"ChorusFlanger", maker<ChorusFlanger>(), 100, 127, 1, 7},
                      QuietCase{"ChorusSweepFrozen", maker<ChorusFlanger>(), 0, 90, 1, 127},
                      QuietCase{"Filter", maker<SarnekFilter>(), 30, 127, 1, 110},
                      QuietCase{"TalkingMod", maker<TalkingModulator>(), 80, 100, 2, 10},
                      QuietCase{"Decimator", maker<Decimator>(), 110, 40, 1, 5}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// The unit is quiet only with nothing switching: a type request, the
// crossfade it starts and the wet gain's ramp all keep it rendering, and
// so does a new target for the current effect.
TEST(MultiEffectorQuiet, NotQuietWhileAnythingSwitches) {
  Z5518MultiEffector unit;
  EXPECT_FALSE(unit.isQuiet()) << "the first type is still to be taken";
  auto zeros = [&](int32_t n) {
    std::vector<int16_t> l(static_cast<size_t>(n), 0), r(static_cast<size_t>(n), 0);
    int16_t* ch[2] = {l.data(), r.data()};
    unit.process(ch, n);
  };
  for (int k = 0; k < 100 && !unit.isQuiet(); ++k) zeros(kSlice);
  ASSERT_TRUE(unit.isQuiet());

  unit.setEffectParameter(Z5518MultiEffector::kType, 3);
  EXPECT_FALSE(unit.isQuiet()) << "a type request waits";
  zeros(16);
  EXPECT_TRUE(unit.crossfadeActive());
  EXPECT_FALSE(unit.isQuiet()) << "the crossfade is under way";
  for (int k = 0; k < 100 && !unit.isQuiet(); ++k) zeros(kSlice);
  EXPECT_TRUE(unit.isQuiet());

  unit.applyParameter(Z5518MultiEffector::kOnOff, 0);
  EXPECT_FALSE(unit.isQuiet()) << "an off request waits";
  zeros(1);
  EXPECT_NE(unit.wetGain(), 0);
  EXPECT_FALSE(unit.isQuiet()) << "the wet gain ramps";
  for (int k = 0; k < 100 && !unit.isQuiet(); ++k) zeros(kSlice);
  EXPECT_TRUE(unit.isQuiet());
  EXPECT_EQ(unit.wetGain(), 0);

  unit.setEffectParameter(Z5518MultiEffector::kEdit1, 99);
  EXPECT_FALSE(unit.isQuiet()) << "the reverb's new target waits";
}

}  // namespace
