#pragma once
// The faults a listener hears, put into our own stream through the probe,
// as the sample-for-sample tests take them: each test runs once unharmed
// and once with each fault, and the judge must pass the one and blame our
// stream for each of the others, in every run.

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>

#include "platform/audio/render_probe.h"
#include "platform/audio/stream_judge.h"

namespace faulttest {

using Fault = audiotest::RenderProbe::Fault;

struct FaultCase {
  const char* name;
  Fault fault;
  uint32_t frames;
  int times;  // buffers it is put into in one capture
};

inline void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

inline const FaultCase kFaultCases[] = {
    {"Unharmed", Fault::NoFault, 0, 0},
    // All after it one frame late.
    {"OneSilentFrameInserted", Fault::InsertSilentFrame, 1, 1},
    {"ABufferOf128FramesDropped", Fault::DropFrames, 128, 1},
    {"A64FrameStretchDropped", Fault::DropFrames, 64, 1},
    {"SixteenSamplesZeroed", Fault::ZeroSamples, 16, 1},
    {"LeftAndRightSwappedFor256FramesThreeTimes", Fault::SwapChannels, 256, 3},
    {"ThirtyTwoFramesRepeated", Fault::RepeatFrames, 32, 1},
    {"ABufferOneDecibelQuieter", Fault::Quieter, 0, 1},
    {"ABufferByteSwapped", Fault::SwapBytes, 0, 1},
    {"ABufferOf128FramesZeroed", Fault::ZeroBuffer, 128, 1},
};

inline std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// Puts the case's fault into the buffers that hold running frames `from`
// + 19,200, + 38,400 and + 57,600 (as many as the case takes), `from` being
// the capture's first frame: never in its first buffer, whatever buffers
// the unit asks for, and all within the capture's first 1.4 seconds.
inline void arm(audiotest::RenderProbe& probe, const FaultCase& c, uint64_t from) {
  probe.fault = Fault::NoFault;
  probe.faultEveryFrames = 0;
  for (int i = 0; i < audiotest::RenderProbe::kFaultPlaces; ++i) {
    probe.faultAtFrame[i] = i < c.times ? from + 19200 * static_cast<uint64_t>(i + 1) : audiotest::RenderProbe::kNoFrame;
  }
  probe.faultFrames = c.frames;
  probe.fault = c.fault;
}

// Puts the case's fault into the buffer that holds running frame `first`
// and again every `every` frames after it, for as long as the stream runs
// (until armed again).
inline void armEvery(audiotest::RenderProbe& probe, const FaultCase& c, uint64_t first, uint64_t every) {
  probe.fault = Fault::NoFault;
  for (std::atomic<uint64_t>& place : probe.faultAtFrame) place = audiotest::RenderProbe::kNoFrame;
  probe.faultAtFrame[0] = first;
  probe.faultEveryFrames = every;
  probe.faultFrames = c.frames;
  probe.fault = c.fault;
}

// Whether a capture settles the case, or another is taken: it must be
// judged; and a harmed stream's fault may have fallen in a cycle the graph
// lost whole (played as silence, so no listener heard it), which only a
// capture where the evidence took something off allows. A capture where
// the graph lost nothing must show the fault the first time.
inline bool settles(const FaultCase& c, const servertest::Verdict& v) {
  if (!v.judged) return false;
  return c.fault == Fault::NoFault || !v.blame.empty() || v.evidence.empty();
}

// The verdict the case asks for: a capture was judged (a test that could
// judge none fails and says so, whatever the case: a judge that never
// judges must not pass a fault), and the unharmed stream has nothing
// blamed on it while each harmed one has its fault blamed.
inline void expectVerdict(const FaultCase& c, const servertest::Verdict& v, const std::string& about) {
  ASSERT_TRUE(v.judged) << "no capture could be judged: " << v.why << "\n" << about;
  if (c.fault == Fault::NoFault) {
    EXPECT_EQ(v.blame, "") << "the unharmed stream is blamed; the evidence took off: " << v.evidence << "\n" << about;
  } else {
    EXPECT_NE(v.blame, "") << "the fault went unseen; the evidence took off: " << v.evidence << "\n" << about;
  }
}

}  // namespace faulttest
