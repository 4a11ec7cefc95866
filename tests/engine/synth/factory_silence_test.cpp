// Every factory pattern, played and then stopped, dies away into the exact
// silence in which a stopped engine stops rendering (and a resting device
// stops waking the machine): its voices, its effect's tail and the master
// stages must all settle, none of them ringing on at a level of one or two
// forever (a long delay may take half a minute).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/host_time.h"
#include "support/stepping_audio_io.h"
#include "synth_test_support.h"
#include "tools/render/offline_render.h"

namespace {

using synthtest::EngineTest;

constexpr int32_t kBlock = 256;
constexpr uint64_t kStartTime = 1'000'000'000;

class FactorySilence : public EngineTest {
 protected:
  void playStopAndWait(const PatternRecord& pattern, int32_t number);
};

void FactorySilence::playStopAndWait(const PatternRecord& pattern, int32_t number) {
  synth->setPatternRecord(&pattern);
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
  int32_t loudest = 0;
  for (int k = 0; k < 6 * 44100 / kBlock; ++k) {
    block();
    loudest = std::max({loudest, synthtest::peak(left), synthtest::peak(right)});
  }
  ASSERT_TRUE(synth->isPlaying());
  // An empty slot of the library has nothing to die away.
  if (loudest == 0) return;
  synth->stopSequencer(io.hostTime());
  // Up to a minute for the longest tail the pattern's effect allows.
  int inRow = 0;
  for (int k = 0; k < 60 * 44100 / kBlock && inRow < 8; ++k) {
    block();
    inRow = synth->isIdle() ? inRow + 1 : 0;
  }
  ASSERT_EQ(inRow, 8) << "pattern " << number << " still not idle a minute after the stop";
}

TEST_F(FactorySilence, EveryStoppedPatternGoesIdle) {
  // Every eighth: the library's patterns share their few effect settings,
  // and each takes up to half a minute of tail to render.
  int32_t number = 0;
  for (;; number += 8) {
    std::string error;
    const std::optional<PatternRecord> pattern = factoryPattern(number, IGB_BUNDLE_DIR, &error);
    if (!pattern) {
      ASSERT_NE(error.find("is not 0-"), std::string::npos) << error;
      break;
    }
    Synth::destroyInstance();
    synth = Synth::getInstance(44100.0f);
    synth->setDataProvider(&provider);
    playStopAndWait(*pattern, number);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(number, 0) << "no factory pattern";
}

}  // namespace
