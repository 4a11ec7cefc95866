// The sample-for-sample judge on captures made here: every difference is
// our stream's unless an underrun the server placed, or the control
// stream's loss over the same frames, shows it at that very place.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/jack_judge.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/stream_faults.h"
#include "platform/audio/stream_judge.h"

namespace {

using audiotest::RenderProbe;
using servertest::judgeStream;

// Interleaved stereo of the signal from frame `k`, `frames` long.
std::vector<int16_t> signal(uint64_t k, size_t frames) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < frames; ++i) {
    out.push_back(RenderProbe::left(k + i));
    out.push_back(RenderProbe::right(k + i));
  }
  return out;
}

std::vector<int16_t> silence(size_t frames) { return std::vector<int16_t>(2 * frames, 0); }

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr size_t kFrames = 44100;

bool passes(const servertest::Verdict& v) { return v.judged && v.blame.empty(); }

// Two seconds through the probe with the case's fault, as a stream that
// loses nothing would play them.
std::vector<int16_t> probeCapture(const faulttest::FaultCase& c) {
  RenderProbe probe;
  probe.writeSignal = true;
  faulttest::arm(probe, c, 0);
  std::vector<int16_t> out = silence(300);
  for (int call = 0; call < 690; ++call) {
    std::vector<int16_t> buffer(256, 0);
    RenderProbe::render(&probe, nullptr, 128, buffer.data());
    out = out + buffer;
  }
  return out + silence(300);
}

class StreamJudgeFaultTest : public ::testing::TestWithParam<faulttest::FaultCase> {};

TEST_P(StreamJudgeFaultTest, EachFaultOfTheStreamIsBlamedAndTheUnharmedStreamIsNot) {
  const std::vector<int16_t> ours = probeCapture(GetParam());
  // A control that lost nothing, and underruns elsewhere, take nothing off.
  const std::vector<int16_t> control = signal(5000, ours.size() / 2);
  faulttest::expectVerdict(GetParam(), judgeStream(ours, &control, 128, {3000, 70000}, 128, kFrames), "");
  faulttest::expectVerdict(GetParam(), judgeStream(ours, nullptr, 0, {}, 128, kFrames), "");
}

// A capture never judged fails every case, each fault's too: a judge that
// never judges passes none of them.
TEST(StreamFaults, ACaseNeverJudgedFailsWhateverItsFault) {
  static const faulttest::FaultCase* current = nullptr;
  for (const faulttest::FaultCase& c : faulttest::kFaultCases) {
    current = &c;
    EXPECT_FATAL_FAILURE(faulttest::expectVerdict(*current, servertest::Verdict{}, ""), "no capture could be judged");
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamJudgeFaultTest, ::testing::ValuesIn(faulttest::kFaultCases),
                         faulttest::caseName);

// An underrun's silence, and what the server let go as it ended, are taken
// off only where the server placed the underrun, one break for each.
TEST(StreamJudge, AnUnderrunExcusesOnlyTheBreakAtItsPlace) {
  const auto late = signal(0, 20000) + silence(300) + signal(20000, 40000);
  EXPECT_TRUE(passes(judgeStream(late, nullptr, 0, {20000}, 128, kFrames)));
  EXPECT_NE(judgeStream(late, nullptr, 0, {20001}, 128, kFrames).blame, "");
  EXPECT_NE(judgeStream(late, nullptr, 0, {19872}, 128, kFrames).blame, "");
  EXPECT_NE(judgeStream(late, nullptr, 0, {}, 128, kFrames).blame, "");

  // Let go as it ended: up to the allowance, with its silence or without.
  const auto flushed = signal(0, 20000) + silence(300) + signal(20100, 40000);
  EXPECT_TRUE(passes(judgeStream(flushed, nullptr, 0, {20000}, 128, kFrames)));
  EXPECT_NE(judgeStream(flushed, nullptr, 0, {20000}, 64, kFrames).blame, "");
  const auto unseen = signal(0, 20000) + signal(20100, 40000);
  EXPECT_TRUE(passes(judgeStream(unseen, nullptr, 0, {20000}, 128, kFrames)));
  EXPECT_NE(judgeStream(unseen, nullptr, 0, {30000}, 128, kFrames).blame, "");

  // Never a frame played twice, nor damage.
  const auto twice = signal(0, 20000) + signal(19968, 40000);
  EXPECT_NE(judgeStream(twice, nullptr, 0, {20000}, 128, kFrames).blame, "");
  auto damaged = late;
  damaged[2 * 20100] = 77;
  EXPECT_NE(judgeStream(damaged, nullptr, 0, {20000}, 128, kFrames).blame, "");

  // The signal's own frames out of place where an underrun was placed (a
  // server's rewind as the underrun ended can leave them in its monitor):
  // not judged, so the capture is taken again; far from one, ours.
  std::vector<int16_t> leftOnly;
  for (uint64_t k = 20000; k < 20100; ++k) leftOnly.insert(leftOnly.end(), {RenderProbe::left(k), 0});
  const auto rewound = signal(0, 20000) + leftOnly + silence(200) + signal(20000, 40000);
  EXPECT_FALSE(judgeStream(rewound, nullptr, 0, {20000}, 128, kFrames).judged);
  EXPECT_NE(judgeStream(rewound, nullptr, 0, {30000}, 128, kFrames).blame, "");
  EXPECT_NE(judgeStream(rewound, nullptr, 0, {}, 128, kFrames).blame, "");
  // A fault of ours before it settles the capture: judged, and blamed.
  const auto faultFirst = signal(0, 10000) + signal(10064, 9936) + leftOnly + silence(200) + signal(20000, 40000);
  EXPECT_NE(judgeStream(faultFirst, nullptr, 0, {20000}, 128, kFrames).blame, "");

  // Two breaks, one underrun.
  const auto two = signal(0, 20000) + silence(300) + signal(20000, 20000) + silence(300) + signal(40000, 20000);
  const servertest::Verdict once = judgeStream(two, nullptr, 0, {20000}, 128, kFrames);
  EXPECT_NE(once.blame, "");
  EXPECT_TRUE(passes(judgeStream(two, nullptr, 0, {20000, 40000}, 128, kFrames)));
}

// A cycle the graph lost shows in the control stream too: only whole
// cycles on the graph's grid beside the cycles the control lost are the
// graph's, and the catching up on a late one right after. Whole cycles ours
// lost alone, or a break beside the control's that is not whole cycles,
// leave the capture unjudged.
TEST(StreamJudge, AGraphLossIsTakenOffOnlyBesideTheCyclesTheControlLost) {
  const auto ctlLost = signal(9000, 20000) + signal(29128, 40000);
  const auto ctlWhole = signal(9000, 60000);
  const auto oursLost = signal(0, 20000) + signal(20128, 40000);
  servertest::Verdict v = judgeStream(oursLost, &ctlLost, 128, {}, 0, kFrames);
  EXPECT_TRUE(v.judged);
  EXPECT_EQ(v.blame, "");
  // A jump where the control jumped otherwise is not.
  EXPECT_FALSE(judgeStream(signal(0, 20000) + signal(20256, 40000), &ctlLost, 128, {}, 0, kFrames).judged);
  EXPECT_NE(judgeStream(oursLost, &ctlWhole, 128, {}, 0, kFrames).blame, "");

  // The graph played the cycle as silence, in place, in both.
  const auto ctlSilent = signal(9000, 20000) + silence(128) + signal(29128, 40000);
  const auto oursSilent = signal(0, 20000) + silence(128) + signal(20128, 40000);
  EXPECT_TRUE(passes(judgeStream(oursSilent, &ctlSilent, 128, {}, 0, kFrames)));
  EXPECT_NE(judgeStream(oursSilent, &ctlWhole, 128, {}, 0, kFrames).blame, "");

  // The streams need not lose the very same cycles: two where the control
  // lost one, or one played a cycle late, is still the graph's.
  EXPECT_TRUE(passes(judgeStream(signal(0, 20000) + silence(256) + signal(20256, 40000), &ctlLost, 128, {}, 0, kFrames)));
  EXPECT_TRUE(passes(judgeStream(signal(0, 20000) + silence(128) + signal(20000, 40000), &ctlLost, 128, {}, 0, kFrames)));
  // But never less than a cycle, nor off the grid: a fault of ours beside
  // the graph's loss, which cannot be told apart from it.
  for (const auto& oursOdd : {signal(0, 20000) + signal(20064, 40000), signal(0, 20000) + silence(1) + signal(20000, 40000),
                              signal(0, 20064) + signal(20192, 40000)}) {
    v = judgeStream(oursOdd, &ctlLost, 128, {}, 0, kFrames);
    EXPECT_FALSE(v.judged);
    EXPECT_NE(v.why, "");
  }
  // Whole cycles ours played alone as silence are the graph's only as often
  // as it ran our node late; beyond that, not judged. Cycles dropped alone,
  // or less than a cycle, never.
  const auto aloneSilent = signal(0, 20512) + silence(128) + signal(20640, 40000);
  EXPECT_TRUE(passes(judgeStream(aloneSilent, &ctlLost, 128, {}, 0, kFrames, 1)));
  // With no xrun of our node said at all, they are ours.
  EXPECT_NE(judgeStream(aloneSilent, &ctlLost, 128, {}, 0, kFrames).blame, "");
  const auto aloneTwice = signal(0, 20512) + silence(128) + signal(20640, 2048) + silence(128) + signal(22816, 40000);
  EXPECT_FALSE(judgeStream(aloneTwice, &ctlLost, 128, {}, 0, kFrames, 1).judged);
  EXPECT_TRUE(passes(judgeStream(aloneTwice, &ctlLost, 128, {}, 0, kFrames, 2)));
  EXPECT_FALSE(passes(judgeStream(signal(0, 20512) + signal(20640, 40000), &ctlLost, 128, {}, 0, kFrames, 100)));
  EXPECT_NE(judgeStream(signal(0, 20512) + signal(20576, 40000), &ctlLost, 128, {}, 0, kFrames, 100).blame, "");

  // Without a break of the control's there is no grid to lay a cycle on: a
  // buffer of ours zeroed in place is never the graph's, however many
  // times it ran our node late.
  auto zeroed = signal(0, 60000);
  for (size_t i = 2 * 20480; i < 2 * 20608; ++i) zeroed[i] = 0;
  EXPECT_FALSE(passes(judgeStream(zeroed, &ctlWhole, 128, {}, 0, kFrames, 1)));
  EXPECT_FALSE(passes(judgeStream(zeroed, &ctlWhole, 128, {}, 0, kFrames, 100)));
  // As the probe zeroes one (off the made-up grid here): blamed.
  faulttest::FaultCase zeroBuffer{"ABufferOf128FramesZeroed", faulttest::Fault::ZeroBuffer, 128, 1};
  faulttest::expectVerdict(zeroBuffer, judgeStream(probeCapture(zeroBuffer), &ctlWhole, 128, {}, 0, kFrames, 1), "");

  // Channels swapped are never excused: ours where the graph lost nothing,
  // not judged where it did.
  auto swapped = signal(0, 60000);
  for (size_t i = 30000; i < 30128; ++i) std::swap(swapped[2 * i], swapped[2 * i + 1]);
  EXPECT_NE(judgeStream(swapped, &ctlLost, 128, {}, 0, kFrames, 100).blame, "");
  for (size_t i = 20000; i < 20128; ++i) std::swap(swapped[2 * i], swapped[2 * i + 1]);
  EXPECT_FALSE(passes(judgeStream(swapped, &ctlLost, 128, {}, 0, kFrames, 100)));
  // The graph catches up on a cycle it played late by dropping one a few
  // cycles later; once.
  const auto late = signal(0, 20000) + silence(128) + signal(20000, 640);
  EXPECT_TRUE(passes(judgeStream(late + signal(20768, 40000), &ctlLost, 128, {}, 0, kFrames)));
  EXPECT_NE(judgeStream(late + signal(20896, 40000), &ctlLost, 128, {}, 0, kFrames).blame, "");
  EXPECT_NE(judgeStream(late + signal(20768, 3072) + signal(23968, 40000), &ctlLost, 128, {}, 0, kFrames).blame, "");
  const auto lateLong = signal(0, 20000) + silence(128) + signal(20000, 4096);
  EXPECT_NE(judgeStream(lateLong + signal(24224, 40000), &ctlLost, 128, {}, 0, kFrames).blame, "");
  // A fault of ours far from the graph's loss is blamed.
  const auto oursElsewhere = signal(0, 20000) + signal(20128, 20000) + signal(40192, 20000);
  v = judgeStream(oursElsewhere, &ctlLost, 128, {}, 0, kFrames);
  EXPECT_TRUE(v.judged);
  EXPECT_NE(v.blame, "");
}

// What the capture must hold before it is judged at all.
TEST(StreamJudge, ACaptureWithTooLittleSignalIsNotJudged) {
  const auto shortCapture = signal(0, 1000);
  EXPECT_FALSE(judgeStream(shortCapture, nullptr, 0, {}, 0, kFrames).judged);
  const auto noise = std::vector<int16_t>(2 * kFrames, 5);
  const servertest::Verdict v = judgeStream(noise, nullptr, 0, {}, 0, kFrames);
  EXPECT_TRUE(v.judged);
  EXPECT_NE(v.blame, "");
}

// The JACK judge: a break is the graph's only within a cycle of one the
// recorder's frame times show out of place, and only whole cycles; an
// xrun notice, which says nothing of where, excuses nothing.
std::vector<jacktest::Recorder::Cycle> jackCycles(size_t frames, std::vector<size_t> outOfPlace = {}) {
  std::vector<jacktest::Recorder::Cycle> out;
  for (size_t at = 0; at < frames; at += 128) {
    const size_t i = at / 128;
    const bool late = std::find(outOfPlace.begin(), outOfPlace.end(), i) != outOfPlace.end();
    out.push_back({at, static_cast<jack_nframes_t>(at), 128, late});
  }
  return out;
}

TEST(JackJudge, ALossOfWholeCyclesIsTheGraphsOnlyWhereTheFrameTimesShowACycleOutOfPlace) {
  // Cycle 50 played again in place of cycle 51, all after it a cycle late.
  const std::vector<int16_t> late = signal(0, 51 * 128) + signal(50 * 128, 49 * 128);
  EXPECT_TRUE(passes(jacktest::judgeCapture(late, jackCycles(100 * 128, {51}), 0, 4000)));
  const servertest::Verdict elsewhere = jacktest::judgeCapture(late, jackCycles(100 * 128, {80}), 0, 4000);
  EXPECT_TRUE(elsewhere.judged);
  EXPECT_NE(elsewhere.blame, "") << "a cycle out of place elsewhere excused it";
  // A notice of an xrun does not place it: the capture is taken again.
  EXPECT_FALSE(jacktest::judgeCapture(late, jackCycles(100 * 128), 2, 4000).judged);
  const servertest::Verdict noXrun = jacktest::judgeCapture(late, jackCycles(100 * 128), 0, 4000);
  EXPECT_TRUE(noXrun.judged);
  EXPECT_NE(noXrun.blame, "");
  // A cycle dropped is never a late client's, notice or none.
  const std::vector<int16_t> dropped = signal(0, 51 * 128) + signal(52 * 128, 49 * 128);
  EXPECT_NE(jacktest::judgeCapture(dropped, jackCycles(100 * 128), 3, 4000).blame, "");
  // Less than a cycle where a cycle was out of place: taken again.
  const std::vector<int16_t> part = signal(0, 51 * 128) + signal(51 * 128 + 32, 49 * 128);
  EXPECT_FALSE(jacktest::judgeCapture(part, jackCycles(100 * 128, {51}), 0, 4000).judged);
  // Frames that are not the signal's are ours wherever they lie.
  std::vector<int16_t> foreign = signal(0, 100 * 128);
  foreign[2 * 51 * 128] = 12345;
  EXPECT_NE(jacktest::judgeCapture(foreign, jackCycles(100 * 128, {51}), 0, 4000).blame, "");
}

// Each fault through the probe, once every 1.5 s and once every 0.1 s, on a
// graph that lost nothing, is blamed; the unharmed stream is not.
TEST_P(StreamJudgeFaultTest, TheJackJudgeBlamesEachFaultAtEitherSpacing) {
  for (uint64_t every : {uint64_t{66150}, uint64_t{4410}}) {
    RenderProbe probe;
    probe.writeSignal = true;
    faulttest::armEvery(probe, GetParam(), 11025, every);
    std::vector<int16_t> ours;
    for (int call = 0; call < 1034; ++call) {
      std::vector<int16_t> buffer(256, 0);
      RenderProbe::render(&probe, nullptr, 128, buffer.data());
      ours = ours + buffer;
    }
    faulttest::expectVerdict(GetParam(), jacktest::judgeCapture(ours, jackCycles(ours.size() / 2), 4, 2 * kFrames),
                             "every " + std::to_string(every));
  }
}

}  // namespace
