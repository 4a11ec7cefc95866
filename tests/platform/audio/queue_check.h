#pragma once
// The PulseAudio stream's queue, which grows after an underrun and steps
// back down after a clean stretch, checked through the output unit on any
// PulseAudio server (PulseAudio's own or PipeWire's), whatever the load: a
// busy machine may add underruns of its own, so the verdicts ask for what
// a forced underrun must cause and what a clean stretch must allow.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/render_probe.h"

namespace queuetest {

using namespace std::chrono_literals;

// The unit is initialized at the default setting with its stream's
// settling shortened (half a second of the stream's time, a quarter for
// each further step) and started; `sounding` says when the sink receives
// the signal. The render then stalls for 150 ms, ten times the stream's
// start: the underrun grows the queue and the log says so; a clean stretch
// brings it back down to the start, one logged step at a time. The unit is
// stopped at the end.
inline void checkStallGrowsAndACleanStretchSettles(platform::AudioOutputUnit& unit, audiotest::RenderProbe& probe,
                                                   const audiotest::LogCapture& log,
                                                   const std::function<bool()>& sounding) {
  using losstest::waitFor;
  unit.setQueueSettling(0.5, 0.25);
  ASSERT_TRUE(unit.initialize());
  ASSERT_EQ(unit.driver(), platform::AudioDriver::Pulse);
  // Opened, not yet started: nothing could have grown it. The server may
  // have granted a little more than asked (PipeWire's does).
  const uint64_t startLatency = unit.outputLatencyNanos();
  unsigned long start = 0;
  for (const std::string& line : log.lines()) {
    const size_t at = line.find("frames queued");
    const size_t open = line.rfind('(', at);
    if (line.find("output on pulse") != std::string::npos && at != std::string::npos && open != std::string::npos) {
      start = std::stoul(line.substr(open + 1));
    }
  }
  EXPECT_GE(start, platform::audio_detail::pulseTargetFrames(128)) << "the log says where the queue starts";
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(waitFor(sounding, 60s)) << "nothing reached the sink";

  // The start's own underruns (a busy machine's) settle first, as far as
  // they will, and the queue is left longer than growth waits between
  // two. The render is then held up every two seconds until a growth is
  // logged (a queue at its longest does not grow, but steps down once the
  // stalls no longer run it dry).
  waitFor([&] { return unit.outputLatencyNanos() <= startLatency; }, 60s);
  std::this_thread::sleep_for(1200ms);
  const size_t linesBefore = log.lines().size();
  const int downBefore = log.count("stepped down");
  std::string grewLine;
  auto grewSince = [&] {
    const std::vector<std::string> lines = log.lines();
    for (size_t i = linesBefore; i < lines.size() && grewLine.empty(); ++i) {
      if (lines[i].find("the queue grew") != std::string::npos) grewLine = lines[i];
    }
    return !grewLine.empty();
  };
  for (int attempt = 0; attempt < 30 && grewLine.empty(); ++attempt) {
    probe.stallMillis = 150;
    waitFor(grewSince, 2s);
  }
  ASSERT_FALSE(grewLine.empty()) << "no growth was logged";
  // Growth follows only an underrun (which may be the start's, logged late).
  EXPECT_GT(unit.underrunCount(), 0u);
  EXPECT_NE(grewLine.find(" underrun"), std::string::npos) << grewLine;
  // The line gives the new length and latency (unless a step down came
  // before the line did).
  const size_t colon = grewLine.find(": ", grewLine.find("the queue grew"));
  const size_t latencyAt = grewLine.find("latency ");
  ASSERT_TRUE(colon != std::string::npos && latencyAt != std::string::npos) << grewLine;
  if (grewLine.find("stepped down") == std::string::npos) {
    EXPECT_GT(std::stoul(grewLine.substr(colon + 2)), start) << grewLine;
    EXPECT_GT(std::stod(grewLine.substr(latencyAt + 8)) * 1e6, static_cast<double>(startLatency)) << grewLine;
  }

  // The stretch is short: only a machine that keeps underrunning keeps the
  // queue from its start for a minute, and then it has stepped down at
  // least once meanwhile.
  const bool settled = waitFor(
      [&] { return unit.outputLatencyNanos() <= startLatency && log.count("stepped down") > downBefore; }, 60s);
  EXPECT_GT(log.count("stepped down"), downBefore) << "no step down was logged";
  if (!settled) {
    const uint32_t underruns = unit.underrunCount();
    std::this_thread::sleep_for(2s);
    EXPECT_GT(unit.underrunCount(), underruns) << "a clean stretch left the queue grown";
  }
  EXPECT_EQ(unit.outputLatencyNanos() >= startLatency, true) << "the queue went below its start";
  ASSERT_TRUE(unit.stop());
}

}  // namespace queuetest
