// The output unit on alsa-lib against plugin devices of the test's own: a
// file plugin that keeps what it was given (over the null PCM, which takes
// every write at once, or over the jack plugin, paced by a dummy JACK server
// the test starts and kills). The devices are defined in the .asoundrc of a
// private HOME, set before alsa-lib first reads its configuration; no
// control device is defined, as on a system that has a default PCM and no
// default control.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/jack_test_support.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/server_test_support.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using platform::AudioSession;
using losstest::waitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The scratch folder with the configuration; made once per process, before
// any test touches alsa-lib.
const fs::path& alsaScratch() {
  static const fs::path dir = [] {
    fs::path d = servertest::scratchFolder("alsa");
    fs::create_directories(d / "home");
    std::ofstream rc(d / "home" / ".asoundrc");
    rc << "pcm.igbjack { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }\n"
       << "pcm.igbfile { type file slave.pcm { type plug slave.pcm \"igbjack\" } file \"" << (d / "jack.raw").string()
       << "\" format \"raw\" }\n"
       << "pcm.igbnull { type null }\n"
       << "pcm.!default { type file slave.pcm \"igbnull\" file \"" << (d / "default.raw").string()
       << "\" format \"raw\" }\n";
    rc.close();
    setenv("HOME", (d / "home").c_str(), 1);
    return d;
  }();
  // Gone with the process.
  static const struct Remover {
    fs::path path;
    ~Remover() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remover{dir};
  return dir;
}

std::vector<int16_t> rawSamples(const fs::path& file) {
  const std::string bytes = servertest::readFile(file);
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class AlsaUnitTest : public losstest::ResumingUnitTest {
 protected:
  void SetUp() override {
    alsaScratch();
    // Nothing but ALSA answers here.
    setenv("PULSE_SERVER", "unix:/nonexistent/igbtest/native", 1);
    unsetenv("IGROOVEBIX_ALSA_DEVICE");
    makeUnit({AudioDriver::Pulse, AudioDriver::Alsa});
    probe_->writeSignal = true;
  }
  void TearDown() override {
    dropUnit();
    unsetenv("IGROOVEBIX_ALSA_DEVICE");
  }
};

}  // namespace

// The default PCM opens with no control device: ALSA is chosen, and what
// it was given is the rendered signal. That PCM takes every write at once,
// so the unit's own clock holds it to the real-time pace.
TEST_F(AlsaUnitTest, TheDefaultPcmIsChosenWithoutAControlDeviceAndHeldToRealTime) {
  session_.setPreferredIOBufferDuration(256.0 / 44100.0);
  audiotest::LogCapture log;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Alsa);
  EXPECT_EQ(log.count("output on alsa (\"default\") at 44100 Hz, 256 frames per buffer"), 1);
  EXPECT_EQ(unit_->bufferFrames(), 256u);

  const auto t0 = losstest::Clock::now();
  ASSERT_TRUE(unit_->start());
  std::this_thread::sleep_for(1s);
  const uint64_t frames = probe_->frames.load();
  const double seconds = losstest::secondsSince(t0);
  ASSERT_TRUE(unit_->stop());
  // Unpaced, a machine renders hundreds of times faster than real time.
  // Paced, at most the buffer runs ahead of the clock.
  EXPECT_LT(static_cast<double>(frames), 1.5 * seconds * 44100.0 + 4096) << "frames in " << seconds << " s";
  EXPECT_GT(static_cast<double>(frames), 0.3 * seconds * 44100.0) << "frames in " << seconds << " s";
  EXPECT_EQ(servertest::compareWithSignal(rawSamples(alsaScratch() / "default.raw"), 22050), "");
}

// The settings' periods are the device's periods.
TEST_F(AlsaUnitTest, ThePeriodIsTheSetting) {
  setenv("IGROOVEBIX_ALSA_DEVICE", "igbnull", 1);
  ASSERT_TRUE(unit_->initialize());
  for (uint32_t frames : {128u, 256u, 512u}) {
    session_.setPreferredIOBufferDuration(frames / 44100.0);
    probe_->calls = 0;
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 10; }, 3s));
    ASSERT_TRUE(unit_->stop());
    EXPECT_EQ(unit_->bufferFrames(), frames);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(probe_->size[i], frames);
    // Three periods of buffer.
    EXPECT_EQ(unit_->outputLatencyNanos(), uint64_t{3} * frames * 1000000000u / 44100u);
  }
}

class AlsaJackTest : public AlsaUnitTest {
 protected:
  void SetUp() override {
    AlsaUnitTest::SetUp();
    server_ = std::make_unique<jacktest::Server>(jacktest::testServerName(), 44100, 256);
    ASSERT_TRUE(server_->start()) << "jackd with the dummy driver did not start";
    jacktest::useServer(server_->name());
    setenv("IGROOVEBIX_ALSA_DEVICE", "igbfile", 1);
    session_.setPreferredIOBufferDuration(256.0 / 44100.0);
  }
  void TearDown() override {
    AlsaUnitTest::TearDown();
    server_.reset();
  }
  std::unique_ptr<jacktest::Server> server_;
};

// Through the jack plugin, paced by the JACK server: what alsa-lib was
// given is the rendered signal, and the pace is the server's.
TEST_F(AlsaJackTest, PlaysThroughTheJackPluginSampleForSample) {
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Alsa);
  ASSERT_TRUE(unit_->start());
  const fs::path file = alsaScratch() / "jack.raw";
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(rawSamples(file)) > 44100; }, 10s));
  ASSERT_TRUE(unit_->stop());
  EXPECT_EQ(servertest::compareWithSignal(rawSamples(file), 44100), "");
  EXPECT_EQ(unit_->bufferFrames(), 256u);
}

// A JACK server killed behind the plugin leaves a device that takes no more
// frames: an interruption, never a hang; its return resumes.
TEST_F(AlsaJackTest, AKilledServerBehindThePluginIsAnInterruptionAndItsReturnResumes) {
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Alsa);
  ASSERT_TRUE(unit_->start());
  const fs::path file = alsaScratch() / "jack.raw";
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_, [&] { server_->killHard(); },
      [&] {
        fs::remove(file);
        ASSERT_TRUE(server_->start());
      },
      [&] { return servertest::signalFrames(rawSamples(file)) > 4410; });
}
