// Every factory pattern, played and then stopped, dies away into the exact
// silence in which a stopped engine stops rendering (and a resting device
// stops waking the machine): its voices, its effect's tail and the master
// stages must all settle, none of them ringing on at a level of one or two
// forever, within a handful of seconds of the stop.

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/host_time.h"
#include "support/stepping_audio_io.h"
#include "synth_test_support.h"
#include "tools/render/offline_render.h"

namespace {

using synthtest::EngineTest;

constexpr int32_t kBlock = 256;
constexpr uint64_t kStartTime = 1'000'000'000;

class FactorySilence : public EngineTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FactorySilence, AStoppedPatternGoesIdle) {
  std::string error;
  const std::optional<PatternRecord> pattern = factoryPattern(GetParam(), IGB_BUNDLE_DIR, &error);
  if (!pattern && error.find("is not 0-") != std::string::npos) GTEST_SKIP() << error;
  ASSERT_TRUE(pattern) << error;
  synth->setPatternRecord(&*pattern);
  igbtest::FakeAudioIO io(kStartTime);
  uint64_t frames = 0;
  std::vector<int16_t> left(kBlock), right(kBlock);
  auto block = [&] {
    int16_t* ch[2] = {left.data(), right.data()};
    synth->render(&io, ch, kBlock);
    frames += kBlock;
    io.time = kStartTime + platform::nanosToHostTicks(frames * 1'000'000'000ull / 44100);
  };
  synth->startSequencer(io.hostTime());
  for (int k = 0; k < 6 * 44100 / kBlock; ++k) block();
  synth->stopSequencer(io.hostTime());
  const uint64_t stoppedAt = frames;
  // Up to a minute for the longest tail the pattern's effect allows.
  int inRow = 0;
  for (int k = 0; k < 60 * 44100 / kBlock && inRow < 8; ++k) {
    block();
    inRow = synth->isIdle() ? inRow + 1 : 0;
  }
  ASSERT_EQ(inRow, 8) << "pattern " << GetParam() << " still not idle a minute after the stop";
  const double seconds = static_cast<double>(frames - stoppedAt) / 44100.0;
  EXPECT_LT(seconds, 20.0) << "pattern " << GetParam();
  RecordProperty("seconds_to_idle", std::to_string(seconds));
}

INSTANTIATE_TEST_SUITE_P(Library, FactorySilence, ::testing::Range(0, 4));

}  // namespace
