// The engine's view of the output's latency (what Link and the beat lamp
// compensate by) on a real PulseAudio server the test starts itself: it
// follows the stream's queue as an underrun grows it and a clean stretch
// brings it back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/fakes.h"
#include "audio/gbv_audio_session.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/server_test_support.h"

using namespace std::chrono_literals;
using losstest::waitFor;
using platform::AudioDriver;

namespace {

// The test pattern, with a render that can be held up once.
class StallingListener : public audiotest::PatternListener {
 public:
  std::atomic<int> stallMillis{0};
  void render(AudioIO* io, int16_t** channels, int32_t n) override {
    if (const int stall = stallMillis.exchange(0); stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    PatternListener::render(io, channels, n);
  }
};

}  // namespace

TEST(SessionOnPulseAudio, TheEnginesOutputLatencyFollowsTheQueue) {
  const std::filesystem::path dir = servertest::scratchFolder("session-pulse");
  servertest::PulseServer server(dir);
  ASSERT_TRUE(server.start()) << servertest::readFile(server.log());
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  platform::AudioSession audioSession;
  MemoryUserDefaults defaults;
  defaults.setObject(platform::Value(int64_t{128}), GBVAudioSession::kAudioLatencyKey);
  GBVAudioSession::Environment env;
  env.session = &audioSession;
  env.drivers = std::vector<AudioDriver>{AudioDriver::Pulse};
  env.userDefaults = &defaults;
  auto session = std::make_unique<GBVAudioSession>(44100.0f, env);
  StallingListener listener;
  session->setListener(&listener);
  // Grown, the queue stays so for three seconds of the stream's time at
  // least: longer than the engine takes to look (once a second of frames).
  session->outputUnit().setQueueSettling(3.0, 1.0);
  ASSERT_TRUE(session->open());
  ASSERT_EQ(session->outputUnit().driver(), AudioDriver::Pulse);
  const uint64_t startLatency = session->outputUnit().outputLatencyNanos();
  ASSERT_GT(startLatency, 0u);
  ASSERT_TRUE(session->start());

  // The engine's figure is the server's, once the start's own underruns
  // (a busy machine's) have settled, and for longer than growth waits
  // between two.
  auto atStart = [&] { return session->outputLatencyNanosec() == startLatency; };
  const auto guard = std::chrono::steady_clock::now() + 60s;
  bool settled = false;
  while (!settled && std::chrono::steady_clock::now() < guard) {
    waitFor(atStart, 10s);
    std::this_thread::sleep_for(1200ms);
    settled = atStart();
  }
  ASSERT_TRUE(settled) << "the engine's latency never came to the stream's start";

  listener.stallMillis = 150;
  EXPECT_TRUE(waitFor([&] { return session->outputLatencyNanosec() > startLatency; }, 10s))
      << "the engine's latency did not follow the grown queue";
  // A clean stretch brings it back (or the machine kept underrunning).
  if (!waitFor(atStart, 60s)) {
    const uint32_t underruns = session->outputUnit().underrunCount();
    std::this_thread::sleep_for(2s);
    EXPECT_GT(session->outputUnit().underrunCount(), underruns) << "the engine's latency stayed grown";
  }
  session->stop();
  session->close();
  session.reset();
  std::filesystem::remove_all(dir);
}
