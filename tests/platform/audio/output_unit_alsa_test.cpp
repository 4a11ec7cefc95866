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
#include "support/scoped_environment.h"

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
    env_.set("PULSE_SERVER", "unix:/nonexistent/igbtest/native");
    env_.unset("IGROOVEBIX_ALSA_DEVICE");
    makeUnit({AudioDriver::Pulse, AudioDriver::Alsa});
    probe_->writeSignal = true;
  }
  void TearDown() override {
    dropUnit();
  }
};

// alsa-lib reads its configuration once per process: the scratch folder and
// its HOME are there before the first test, for all of them, and the
// caller's HOME is back after the last.
class AlsaScratchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { env_.set("HOME", (alsaScratch() / "home").string()); }
  void TearDown() override { env_.restore(); }

 private:
  igbtest::ScopedEnvironment env_;
};
const auto* const kAlsaScratch = ::testing::AddGlobalTestEnvironment(new AlsaScratchEnvironment);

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
  servertest::OwnSpan own;
  ASSERT_TRUE(unit_->start());
  std::this_thread::sleep_for(1s);
  const uint64_t frames = probe_->frames.load();
  const double seconds = losstest::secondsSince(t0);
  const double ownSeconds = own.seconds();
  ASSERT_TRUE(unit_->stop());
  // Unpaced, a machine renders hundreds of times faster than real time.
  // Paced, at most the buffer runs ahead of the clock, and it keeps up for
  // the time the machine let the process run.
  EXPECT_LT(static_cast<double>(frames), 1.5 * seconds * 44100.0 + 4096) << "frames in " << seconds << " s";
  EXPECT_GT(static_cast<double>(frames), 0.3 * ownSeconds * 44100.0) << "frames in " << ownSeconds << " s of its own";
  EXPECT_EQ(servertest::compareWithSignal(rawSamples(alsaScratch() / "default.raw"), 22050), "");
}

// The settings' periods are the device's periods.
TEST_F(AlsaUnitTest, ThePeriodIsTheSetting) {
  env_.set("IGROOVEBIX_ALSA_DEVICE", "igbnull");
  ASSERT_TRUE(unit_->initialize());
  for (uint32_t frames : {128u, 256u, 512u}) {
    session_.setPreferredIOBufferDuration(frames / 44100.0);
    probe_->calls = 0;
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 10; }, 60s));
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
    ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
    jacktest::useServer(env_, server_->name());
    env_.set("IGROOVEBIX_ALSA_DEVICE", "igbfile");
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
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(rawSamples(file)) > 44100; }, 60s));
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
        ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
      },
      [&] { return servertest::signalFrames(rawSamples(file)) > 4410; });
}

// --- Rest in silence --------------------------------------------------------
//
// The probe plays its signal, then calls its silence idle, as a stopped
// engine does: the unit drops the device after a quarter second of idle
// buffers and goes on asking for buffers by the clock, so the device takes
// fewer frames than are rendered. Then a sound is given a time, as a note
// is, and the unit is woken, as the engine wakes it when the note is
// posted: the device restarts, and what it was given is the render sample
// for sample from the frame where the buffer's stamps put that time, with
// the restart's silence (the buffer but one period) and that buffer's
// leading frames before it. After two seconds of rest the device has been
// closed too, and the first sound opens it again.

namespace {

struct RestCase {
  const char* name;
  bool jack;           // the file plugin over the jack plugin; else the default PCM over the null PCM
  double restSeconds;  // rest before the sound
};

void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

// Frames of the interleaved stereo `samples`.
size_t framesOf(const std::vector<int16_t>& samples) { return samples.size() / 2; }

bool frameIsZero(const std::vector<int16_t>& samples, size_t frame) {
  return samples[2 * frame] == 0 && samples[2 * frame + 1] == 0;
}

void checkRestAndSoundAfter(AudioOutputUnit& unit, audiotest::RenderProbe& probe, const fs::path& file,
                            double restSeconds) {
  const uint32_t period = unit.bufferFrames();
  ASSERT_EQ(period, 256u);
  const uint64_t buffer = unit.outputLatencyNanos() * 44100 / 1000000000 + 1;  // rounded down by the unit
  ASSERT_EQ(buffer / period, 3u) << "buffer of " << buffer << " frames";
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(rawSamples(file)) > 4410; }, 60s)) << "no signal";
  probe.idleWhenSilent = true;
  probe.writeSignal = false;

  // Resting: frames rendered that the device never took. Whether a closed
  // and opened file plugin starts its file afresh or not, the frames it
  // holds are at most those written before the rest plus what follows it.
  const auto restFrames = static_cast<uint64_t>(restSeconds * 44100);
  ASSERT_TRUE(waitFor([&] { return probe.frames.load() > framesOf(rawSamples(file)) + restFrames; }, 60s))
      << "the device took every rendered frame: no rest";
  const size_t heldBeforeSound = framesOf(rawSamples(file));

  probe.soundFrom = platform::hostTime() + platform::nanosToHostTicks(100000000);
  unit.wake();
  ASSERT_TRUE(waitFor([&] { return framesOf(rawSamples(file)) > heldBeforeSound + 8820; }, 60s)) << "no sound";
  ASSERT_TRUE(unit.stop());
  const int64_t onset = probe.onsetFrame.load();
  const int64_t onsetBuffer = probe.onsetBufferFrame.load();
  ASSERT_GE(onset, 0);
  ASSERT_LE(onsetBuffer, onset);
  ASSERT_LT(onset, onsetBuffer + period);

  // The onset is the end of the last run of silent frames; the run starts
  // where the signal before the rest ended, or at the start of the file
  // when the file plugin began it afresh at the opening after a long rest.
  const std::vector<int16_t> got = rawSamples(file);
  const size_t n = framesOf(got);
  size_t p = n;
  while (p > 0 && !frameIsZero(got, p - 1)) --p;
  ASSERT_GT(p, 0u) << "no silence before the sound";
  ASSERT_LT(p, n);
  size_t q = p;
  while (q > 0 && frameIsZero(got, q - 1)) --q;
  // Between the last frame the device took before the rest and the onset:
  // the idle buffers written before the device was dropped (a quarter
  // second of them, and the one that made it so), the restart's silence
  // (the buffer but one period), and the onset buffer's frames ahead of
  // the onset, as the stamps put them.
  const int64_t idleWritten = q == 0 ? 0 : (44100 / 4 + period - 1) / period * period + period;
  EXPECT_EQ(static_cast<int64_t>(p - q),
            idleWritten + static_cast<int64_t>(buffer / period - 1) * period + (onset - onsetBuffer))
      << "frames of silence the device played before the onset" << (q == 0 ? " (file begun afresh)" : "");
  // From the onset on, the render sample for sample.
  size_t bad = 0, firstBad = 0;
  for (size_t i = p; i < n; ++i) {
    const uint64_t k = static_cast<uint64_t>(onset) + (i - p);
    if (got[2 * i] != audiotest::RenderProbe::left(k) || got[2 * i + 1] != audiotest::RenderProbe::right(k)) {
      if (bad++ == 0) firstBad = i - p;
    }
  }
  EXPECT_EQ(bad, 0u) << "frames differ from the render, the first " << firstBad << " frames after the onset";
  EXPECT_GE(n - p, 8820u);
}

}  // namespace

class AlsaRestTest : public AlsaUnitTest, public ::testing::WithParamInterface<RestCase> {
 protected:
  void SetUp() override {
    AlsaUnitTest::SetUp();
    if (GetParam().jack) {
      server_ = std::make_unique<jacktest::Server>(jacktest::testServerName(), 44100, 256);
      ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
      jacktest::useServer(env_, server_->name());
      env_.set("IGROOVEBIX_ALSA_DEVICE", "igbfile");
    }
    session_.setPreferredIOBufferDuration(256.0 / 44100.0);
  }
  void TearDown() override {
    AlsaUnitTest::TearDown();
    server_.reset();
  }
  fs::path file() const { return alsaScratch() / (GetParam().jack ? "jack.raw" : "default.raw"); }
  std::unique_ptr<jacktest::Server> server_;
};

TEST_P(AlsaRestTest, SilenceRestsTheDeviceAndTheSoundAfterItIsTheRenderFromItsStamps) {
  fs::remove(file());
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Alsa);
  ASSERT_TRUE(unit_->start());
  checkRestAndSoundAfter(*unit_, *probe_, file(), GetParam().restSeconds);
}

INSTANTIATE_TEST_SUITE_P(Devices, AlsaRestTest,
                         ::testing::Values(RestCase{"DefaultPcmShortRest", false, 0.6},
                                           RestCase{"DefaultPcmLongRest", false, 2.6},
                                           RestCase{"JackPluginShortRest", true, 0.6},
                                           RestCase{"JackPluginLongRest", true, 2.6}),
                         [](const ::testing::TestParamInfo<RestCase>& info) { return std::string(info.param.name); });
