// The null device's pace while the render calls its output idle: after a
// quarter second of idle buffers it rests, sleeping a 4096-frame span and
// taking the buffers due meanwhile together, each still stamped with its
// own due time; the unit's wake ends a rest at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/render_probe.h"
#include "platform/foundation/host_time.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using platform::AudioSession;
using namespace std::chrono_literals;

TEST(NullDevice, InSilenceTakesTheBuffersOfASpanTogetherEachStampedWhenDue) {
  AudioSession session;
  session.setPreferredIOBufferDuration(128.0 / 44100.0);
  AudioOutputUnit unit(session);
  unit.setDrivers({AudioDriver::Null});
  auto probe = std::make_unique<audiotest::RenderProbe>();  // writes nothing: silence
  probe->idleWhenSilent = true;
  unit.setRenderCallback(&audiotest::RenderProbe::render, probe.get());
  ASSERT_TRUE(unit.initialize());
  ASSERT_EQ(unit.bufferFrames(), 128u);
  ASSERT_TRUE(unit.start());
  // 0.25 s of silence (87 buffers) before the grouping, then 233 more.
  while (probe->calls.load() < 320) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(unit.stop());

  const double period = platform::nanosToHostTicks(static_cast<uint64_t>(128.0 * 1e9 / 44100.0));
  const int calls = std::min(probe->calls.load(), audiotest::RenderProbe::kMaxRecords);
  int lateByTwo = 0, counted = 0;
  for (int i = 1; i < calls; ++i) {
    EXPECT_LE(probe->stamp[i], probe->entered[i]) << "buffer " << i << " stamped ahead of its call";
    const double step = static_cast<double>(probe->stamp[i] - probe->stamp[i - 1]);
    // One period apart, or a fresh pace after a stall of eight periods. The
    // stamp reads the pace's clock and then the host clock: a thread
    // descheduled between the two (a sanitizer build on a busy machine took
    // 50 us) moves one stamp by that much, so a tenth of a period is allowed;
    // a buffer missed or taken twice is a whole one.
    EXPECT_TRUE(std::abs(step - period) <= 0.1 * period || step > 8 * period) << "buffer " << i << ": " << step / period;
    if (i >= 100) {
      ++counted;
      // Within a group of 32 the first is called 31 periods after it was
      // due, the second 30, and so on: nine in ten of them at least two
      // periods late (a sleep never ends early); at the old pace, none.
      if (static_cast<double>(probe->entered[i] - probe->stamp[i]) >= 2 * period) ++lateByTwo;
    }
  }
  EXPECT_GE(lateByTwo * 100, counted * 80) << lateByTwo << " of " << counted << " taken two periods after due";
}

// Something posted in a rest (the engine wakes the unit for a note, Play or
// a knob) is taken by the next buffer due, not at the end of the span: the
// first buffer asked for after each wake comes within a few periods of it,
// where a rest left alone would take up to the whole span.
TEST(NullDevice, AWakeEndsTheRestAtOnce) {
  AudioSession session;
  session.setPreferredIOBufferDuration(128.0 / 44100.0);
  AudioOutputUnit unit(session);
  unit.setDrivers({AudioDriver::Null});
  auto probe = std::make_unique<audiotest::RenderProbe>();
  probe->idleWhenSilent = true;
  unit.setRenderCallback(&audiotest::RenderProbe::render, probe.get());
  ASSERT_TRUE(unit.initialize());
  ASSERT_TRUE(unit.start());
  while (probe->calls.load() < 150) std::this_thread::sleep_for(5ms);

  const uint64_t period = platform::nanosToHostTicks(static_cast<uint64_t>(128.0 * 1e9 / 44100.0));
  constexpr int kWakes = 20;
  int prompt = 0;
  for (int w = 0; w < kWakes; ++w) {
    // Wakes at different places in the span.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * (w % 7)));
    const int before = probe->calls.load();
    const uint64_t wokeAt = platform::hostTime();
    unit.wake();
    while (probe->calls.load() == before) std::this_thread::sleep_for(1ms);
    if (before >= audiotest::RenderProbe::kMaxRecords) break;
    if (probe->entered[before] - wokeAt <= 3 * period) ++prompt;
  }
  ASSERT_TRUE(unit.stop());
  EXPECT_GE(prompt, kWakes * 8 / 10) << prompt << " of " << kWakes << " wakes taken within three periods";
}
