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

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/render_probe.h"
#include "platform/foundation/host_time.h"
#include "support/own_span.h"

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
  const auto stepTo = [&](int i) { return static_cast<double>(probe->stamp[i]) - static_cast<double>(probe->stamp[i - 1]); };
  for (int i = 1; i < calls; ++i) {
    EXPECT_LE(probe->stamp[i], probe->entered[i]) << "buffer " << i << " stamped ahead of its call";
    const double step = stepTo(i);
    // One period apart, or a fresh pace after a stall of eight periods. The
    // stamp reads the pace's clock and then the host clock: a thread
    // descheduled between the two (by however long a busy machine likes)
    // moves that one stamp, lengthening the step to it and shortening the
    // step after it by as much, so the two together are still two periods;
    // a buffer missed or taken twice is a whole period on every step after.
    const auto onePeriod = [&](double d) { return std::abs(d - period) <= 0.1 * period; };
    const bool movedStamp = i + 1 < calls && std::abs(step + stepTo(i + 1) - 2 * period) <= 0.1 * period;
    const bool movedBefore = i >= 2 && std::abs(stepTo(i - 1) + step - 2 * period) <= 0.1 * period && !onePeriod(stepTo(i - 1));
    EXPECT_TRUE(onePeriod(step) || movedStamp || movedBefore || step > 8 * period) << "buffer " << i << ": " << step / period;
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
    const double queuedBefore = servertest::queuedSeconds();
    unit.wake();
    while (probe->calls.load() == before) std::this_thread::sleep_for(1ms);
    if (before >= audiotest::RenderProbe::kMaxRecords) break;
    // What a busy machine kept the process's threads waiting for a
    // processor meanwhile is not the device's delay.
    const double queued = std::max(0.0, servertest::queuedSeconds() - queuedBefore);
    const double took = static_cast<double>(probe->entered[before] - wokeAt) -
                        static_cast<double>(platform::nanosToHostTicks(static_cast<uint64_t>(queued * 1e9)));
    if (took <= 3.0 * static_cast<double>(period)) ++prompt;
  }
  ASSERT_TRUE(unit.stop());
  EXPECT_GE(prompt, kWakes * 8 / 10) << prompt << " of " << kWakes << " wakes taken within three periods";
}

// A render whose silence shows something that moves by itself, as a
// stopped sequencer's beat lamp: the null device ends each rest with the
// buffer that holds the next change, so every change is taken within a
// buffer of its frame, and the rests still span many buffers. The device
// runs on a clock of the test's own, which moves only when the device
// sleeps: every time below is the device's, whatever the machine's load.
namespace {

using platform::audio_detail::BackendConfig;
using platform::audio_detail::DeviceClock;
using platform::audio_detail::RenderOutcome;
using platform::audio_detail::RestSignal;

class TestDeviceClock final : public DeviceClock {
 public:
  int64_t now() override { return now_.load(); }
  uint64_t stamp(int64_t due, int64_t /*now*/) override { return static_cast<uint64_t>(due); }
  void sleepUntil(int64_t deadline) override {
    sleeps.fetch_add(1);
    moveTo(deadline);
  }
  bool rest(RestSignal& signal, int64_t deadline) override {
    rests.fetch_add(1);
    if (signal.pending()) return true;
    moveTo(deadline);
    return false;
  }
  // Sleeps and rests asked for so far.
  int wakeups() const { return sleeps.load() + rests.load(); }
  std::atomic<int> sleeps{0};
  std::atomic<int> rests{0};

 private:
  void moveTo(int64_t t) {
    if (t > now_.load()) now_.store(t);
  }
  std::atomic<int64_t> now_{1'000'000'000};
};

// Silence with a lamp on every fourth step; steps in swung pairs.
class LampRender {
 public:
  static constexpr int kMaxChanges = 512;

  LampRender(double bpm, int swing, int64_t frames, TestDeviceClock* clock) : clock_(clock), stop_(frames) {
    const double pair = 44100.0 * 30.0 / bpm;
    double at = 0;
    for (int step = 0; at < static_cast<double>(frames) + pair && changeCount < kMaxChanges; ++step) {
      at += step % 2 == 0 ? pair * swing / 100.0 : pair - pair * swing / 100.0;
      const int next = step + 1;
      // Lit on 0, 4, 8...: it turns on entering 4k and 4k + 1.
      if (next % 4 == 0 || next % 4 == 1) changeFrame[changeCount++] = static_cast<int64_t>(std::ceil(at));
    }
  }

  static RenderOutcome render(void* context, const platform::AudioTimeStamp& ts, int16_t* /*data*/,
                              uint32_t frames) {
    auto* self = static_cast<LampRender*>(context);
    if (self->done.load()) return {true, -1};
    if (self->buffers == 0) self->firstStamp = static_cast<int64_t>(ts.hostTime);
    const int64_t begin = self->frames;
    const int64_t end = begin + frames;
    // Changes whose frame is in this buffer are taken now.
    while (self->next < self->changeCount && self->changeFrame[self->next] < end) {
      self->takenAt[self->next] = self->clock_->now();
      self->takenStamp[self->next] = static_cast<int64_t>(ts.hostTime);
      self->takenOffset[self->next] = self->changeFrame[self->next] - begin;
      ++self->next;
    }
    self->frames = end;
    ++self->buffers;
    if (end >= self->stop_) {
      // What the device asked of its clock by the end of the run.
      self->wakes = self->clock_->wakeups();
      self->done.store(true);
    }
    RenderOutcome outcome;
    outcome.idle = true;
    if (self->next < self->changeCount) outcome.changeIn = self->changeFrame[self->next] - end;
    return outcome;
  }

  int64_t changeFrame[kMaxChanges] = {};
  int changeCount = 0;
  int64_t takenAt[kMaxChanges] = {};
  int64_t takenStamp[kMaxChanges] = {};
  int64_t takenOffset[kMaxChanges] = {};
  int next = 0;
  int64_t frames = 0;
  int64_t buffers = 0;
  int64_t firstStamp = 0;
  int wakes = 0;
  std::atomic<bool> done{false};

 private:
  TestDeviceClock* clock_;
  int64_t stop_;
};

struct LampPace {
  const char* name;
  double bpm;
  int swing;
  uint32_t buffer;
  // Buffers asked for per wakeup of the rest, on average, at least.
  double buffersPerWake;
};

class NullDeviceLamp : public ::testing::TestWithParam<LampPace> {};

TEST_P(NullDeviceLamp, TakesEachChangeWithinABufferOfItsFrameAndStillRestsInGroups) {
  const LampPace& c = GetParam();
  constexpr int64_t kFrames = 20 * 44100;
  auto clock = std::make_shared<TestDeviceClock>();
  LampRender lamp(c.bpm, c.swing, kFrames, clock.get());
  BackendConfig config;
  config.sampleRate = 44100.0;
  config.channels = 2;
  config.preferredFrames = c.buffer;
  config.render = &LampRender::render;
  config.renderContext = &lamp;
  config.rest = std::make_shared<RestSignal>();
  config.clock = clock;
  std::unique_ptr<platform::audio_detail::Backend> device = platform::audio_detail::makeNullBackend();
  ASSERT_TRUE(device->open(config, nullptr));
  ASSERT_EQ(device->bufferFrames(), c.buffer);
  ASSERT_TRUE(device->start());
  while (!lamp.done.load()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(device->stop());

  const int64_t period = static_cast<int64_t>(static_cast<double>(c.buffer) * 1e9 / 44100.0);
  ASSERT_GT(lamp.next, 20) << "changes taken";
  for (int i = 0; i < lamp.next; ++i) {
    // The buffers are stamped with their due times on the device's clock:
    // the change's frame is due its offset later.
    const int64_t due = lamp.takenStamp[i] + static_cast<int64_t>(static_cast<double>(lamp.takenOffset[i]) * 1e9 / 44100.0);
    EXPECT_LE(lamp.takenAt[i] - due, period)
        << "change " << i << " (frame " << lamp.changeFrame[i] << ") taken " << static_cast<double>(lamp.takenAt[i] - due) / period
        << " buffers after its frame";
  }
  // The stamps kept the pace: buffer n stamped n periods after the first.
  EXPECT_EQ(clock->now() - lamp.firstStamp >= (lamp.buffers - 1) * period, true);
  const int wakes = lamp.wakes;
  const double perWake = static_cast<double>(lamp.buffers) / wakes;
  EXPECT_GE(perWake, c.buffersPerWake) << wakes << " wakeups for " << lamp.buffers << " buffers";
  // Each change adds at most one wakeup to the span's groups, besides the
  // quarter second one per period before the rest.
  const int64_t quiet = (44100 / 4 + c.buffer - 1) / c.buffer + 1;
  EXPECT_LE(wakes, quiet + kFrames / 4096 + lamp.next + 2) << lamp.next << " changes";
}

// A group is 4096 frames; the lamp's changes cut some short. At 120 BPM a lit
// step of 5512 frames takes two wakeups and an unlit run of three steps five.
const LampPace kLampPaces[] = {
    {"Bpm120Straight", 120.0, 50, 256, 7.0},
    {"Bpm120Swung", 120.0, 66, 256, 7.0},
    {"Bpm87_3Swing58", 87.3, 58, 128, 12.0},
    {"Bpm200Swing75", 200.0, 75, 64, 20.0},
    {"Bpm60", 60.0, 54, 512, 4.0},
    {"Bpm160Odd", 160.0, 61, 100, 12.0},
};

INSTANTIATE_TEST_SUITE_P(Paces, NullDeviceLamp, ::testing::ValuesIn(kLampPaces),
                         [](const ::testing::TestParamInfo<LampPace>& info) { return std::string(info.param.name); });

}  // namespace
