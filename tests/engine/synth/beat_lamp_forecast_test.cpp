// The beat lamp of a stopped engine, forecast for a resting output: after
// every idle buffer the engine tells how many frames remain until its
// position turns the lamp on or off by itself, and the lamp does turn in
// the buffer that holds that frame, never before, at every tempo, swing,
// last step and buffer size (buffers longer than the engine's own blocks
// are rendered in pieces). A tempo, swing or layout set from outside wakes
// the output, since it moves the forecast.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/stepping_audio_io.h"
#include "synth_test_support.h"
#include "tools/render/dense_pattern.h"

namespace {

using synthtest::EngineTest;

struct LampCase {
  const char* name;
  int32_t tempo;     // tenths of BPM
  int32_t swing;
  int32_t lastStep;
  int32_t buffer;    // frames per render
};

class BeatLampForecast : public EngineTest, public ::testing::WithParamInterface<LampCase> {
 protected:
  static void countWake(void* context) { ++*static_cast<std::atomic<int>*>(context); }

  void prepare() {
    const LampCase& c = GetParam();
    synth->setOutputWake(&countWake, &wakes);
    PatternRecord r = makeDensePattern({1200, 0, 0});
    synth->setPatternRecord(&r);
    int before = wakes.load();
    synth->setTempoFromUi(c.tempo);
    EXPECT_GT(wakes.load(), before) << "tempo";
    before = wakes.load();
    synth->setSwing(c.swing);
    EXPECT_GT(wakes.load(), before) << "swing";
    before = wakes.load();
    synth->setLastStep(c.lastStep);
    EXPECT_GT(wakes.load(), before) << "last step";
    // Until the engine has settled into its silence (the pattern's load,
    // the effect's first glides).
    int inRow = 0;
    for (int k = 0; k < 2000 && inRow < 8; ++k) {
      render(c.buffer);
      inRow = synth->isIdle() ? inRow + 1 : 0;
    }
    ASSERT_EQ(inRow, 8) << "the stopped engine never went idle";
    lit.clear();
    ends.clear();
    forecast.clear();
  }

  // One live buffer: the lamp after it, and the forecast it left.
  void render(int32_t frames) {
    left.resize(static_cast<size_t>(frames));
    right.resize(static_cast<size_t>(frames));
    int16_t* ch[2] = {left.data(), right.data()};
    synth->render(&io, ch, frames);
    end += frames;
    io.time += platform::nanosToHostTicks(static_cast<uint64_t>(frames) * 1'000'000'000ull / 44100);
    lit.push_back(synth->isBeatLit());
    ends.push_back(end);
    forecast.push_back(synth->isIdle() ? synth->framesToVisibleChange() : -2);
  }

  std::atomic<int> wakes{0};
  igbtest::SteppingAudioIO io;
  std::vector<int16_t> left, right;
  int64_t end = 0;
  std::vector<bool> lit;
  std::vector<int64_t> ends;      // frames rendered after each buffer
  std::vector<int64_t> forecast;  // -2: not idle
};

TEST_P(BeatLampForecast, TheLampTurnsInTheBufferThatHoldsTheForecastFrame) {
  const LampCase& c = GetParam();
  prepare();
  if (HasFatalFailure()) return;
  const int64_t start = end;
  // Four seconds stopped: at 60 BPM still more than a bar's worth of changes.
  while (end < start + 4 * 44100) render(c.buffer);

  int changes = 0, checked = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    ASSERT_NE(forecast[i], -2) << "buffer " << i << " of a stopped, silent engine is not idle";
    if (i > 0 && lit[i] != lit[i - 1]) ++changes;
    if (forecast[i] < 0) continue;
    EXPECT_GE(forecast[i], 1) << "buffer " << i;
    const int64_t due = ends[i] + forecast[i];
    // The first buffer after this one that shows the lamp turned.
    size_t j = i + 1;
    while (j < lit.size() && lit[j] == lit[i]) ++j;
    if (j == lit.size()) {
      // Not reached by the end of the run: it was not to be.
      EXPECT_GT(due + 1, ends.back()) << "buffer " << i << ": forecast " << forecast[i] << " passed with no change";
      continue;
    }
    ++checked;
    // The change's frame is in buffer j, give or take the one frame the
    // float sums of steps cut into other pieces may move it.
    EXPECT_GE(due + 1, ends[j - 1]) << "buffer " << i << ": the lamp turned in buffer " << j << " before its frame " << due;
    EXPECT_LE(due - 1, ends[j]) << "buffer " << i << ": the lamp turned in buffer " << j << " after its frame " << due;
  }
  // Lit on every fourth step of the bar: at least two changes a bar.
  const double stepFrames = 44100.0 * 60.0 / (c.tempo / 10.0) / 4.0;
  EXPECT_GE(changes, 2 * static_cast<int>(4 * 44100 / stepFrames / c.lastStep) - 1);
  EXPECT_GT(checked, 0);
}

const LampCase kLampCases[] = {
    {"Bpm120Straight", 1200, 50, 16, 256},
    {"Bpm120Swung", 1200, 66, 16, 128},
    {"Bpm87_3Swing58", 873, 58, 16, 100},
    {"Bpm200Swing75", 2000, 75, 16, 64},
    {"Bpm60LongBuffers", 600, 62, 16, 1500},
    {"LastStep7", 1337, 54, 7, 256},
    {"LastStep3", 1500, 70, 3, 200},
    {"Bpm300Tiny", 3000, 50, 16, 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, BeatLampForecast, ::testing::ValuesIn(kLampCases),
                         [](const ::testing::TestParamInfo<LampCase>& info) { return std::string(info.param.name); });

// With one played step a bar every step is lit: nothing to forecast, and the
// output may rest as long as it likes.
TEST_F(EngineTest, ALampLitOnEveryStepForecastsNoChange) {
  PatternRecord r = makeDensePattern({1200, 0, 0});
  synth->setPatternRecord(&r);
  synth->setLastStep(1);
  igbtest::SteppingAudioIO io;
  std::vector<int16_t> left(256), right(256);
  int16_t* ch[2] = {left.data(), right.data()};
  for (int k = 0; k < 100 && !synth->isIdle(); ++k) synth->render(&io, ch, 256);
  for (int k = 0; k < 700; ++k) {
    synth->render(&io, ch, 256);
    ASSERT_TRUE(synth->isIdle()) << "buffer " << k;
    EXPECT_EQ(synth->framesToVisibleChange(), -1) << "buffer " << k;
    EXPECT_TRUE(synth->isBeatLit()) << "buffer " << k;
  }
}

}  // namespace
