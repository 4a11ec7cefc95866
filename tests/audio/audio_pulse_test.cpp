// The engine's view of the output's latency (what Link and the beat lamp
// compensate by) on a real PulseAudio server the test starts itself: it
// follows the stream's queue as an underrun grows it and a clean stretch
// brings it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/fakes.h"
#include "audio/gbv_audio_session.h"
#include "platform/audio/audio_test_support.h"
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
  igbtest::ScopedEnvironment variables;
  variables.set("PULSE_SERVER", server.address());

  audiotest::LogCapture log;
  platform::AudioSession audioSession;
  MemoryUserDefaults defaults;
  defaults.setObject(platform::Value(int64_t{128}), GBVAudioSession::kAudioLatencyKey);
  GBVAudioSession::Environment env;
  env.session = &audioSession;
  env.drivers = std::vector<AudioDriver>{AudioDriver::Pulse};
  env.userDefaults = &defaults;
  // Made first: the session renders to it until it goes.
  StallingListener listener;
  auto session = std::make_unique<GBVAudioSession>(44100.0f, env);
  session->setListener(&listener);
  // Grown, the queue stays so for three seconds of the stream's time at
  // least: longer than the engine takes to look (once a second of frames).
  session->outputUnit().setQueueSettling(3.0, 1.0);
  ASSERT_TRUE(session->open());
  ASSERT_EQ(session->outputUnit().driver(), AudioDriver::Pulse);
  const uint64_t startLatency = session->outputUnit().outputLatencyNanos();
  ASSERT_GT(startLatency, 0u);
  ASSERT_TRUE(session->start());

  // The engine's figure is the server's: the stream's start, until an
  // underrun grows the queue (the start's own, a busy machine's, or a
  // stall's: the render is held up every two seconds until one shows),
  // and then back down a step at least after a clean stretch. A machine
  // busy enough to keep underrunning keeps it grown: then the log shows
  // underruns still coming.
  ASSERT_TRUE(waitFor([&] { return session->outputLatencyNanosec() > 0; }, 60s)) << "the engine has no latency";
  uint64_t most = 0;
  bool grew = false;
  for (int attempt = 0; attempt < 30 && !grew; ++attempt) {
    listener.stallMillis = 150;
    grew = waitFor([&] { return session->outputLatencyNanosec() > startLatency; }, 2s);
  }
  ASSERT_TRUE(grew) << "the engine's latency did not follow the grown queue";
  const bool down = waitFor(
      [&] {
        const uint64_t now = session->outputLatencyNanosec();
        most = std::max(most, now);
        return now < most || now == startLatency;
      },
      60s);
  if (!down) {
    const int before = log.count(" underrun");
    std::this_thread::sleep_for(3s);
    EXPECT_GT(log.count(" underrun"), before) << "a clean stretch left the engine's latency grown";
  }
  session->stop();
  session->close();
  session.reset();
  std::filesystem::remove_all(dir);
}
