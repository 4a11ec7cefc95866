// The output unit's PulseAudio driver against PipeWire's PulseAudio server
// (pipewire-pulse over a PipeWire graph with a null sink, linked by
// WirePlumber), which each test starts and kills itself; what the sink
// received is read back from its monitor.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/pipewire_test_support.h"
#include "platform/audio/pulse_figures.h"
#include "platform/audio/queue_check.h"
#include "platform/audio/render_probe.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using losstest::waitFor;
using namespace std::chrono_literals;

namespace {

// The monitor is recorded with a latency longer than the stream's own
// requests, so that the recorder does not shorten the graph's cycle.
constexpr int kRecorderLatencyMsec = 200;

class PipeWireUnitTest : public losstest::ResumingUnitTest {
 protected:
  void SetUp() override {
    dir_ = servertest::scratchFolder("pipewire");
    server_ = std::make_unique<servertest::PipeWireServer>(dir_);
    ASSERT_TRUE(server_->start()) << "PipeWire did not start:\n" << server_->logs();
    setenv("PULSE_SERVER", server_->address().c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", ("igbtest-nobody-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    makeUnit({AudioDriver::Pulse});
    unit_->setClientName("igbtest app");
  }
  void TearDown() override {
    dropUnit();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<servertest::MonitorRecorder> record(const std::string& name) {
    return std::make_unique<servertest::MonitorRecorder>(server_->address(), dir_ / name, kRecorderLatencyMsec);
  }

  std::filesystem::path dir_;
  std::unique_ptr<servertest::PipeWireServer> server_;
};

}  // namespace

// Silence rests the stream here too: PipeWire's PulseAudio server holds it
// corked while the render is asked for its buffers by the clock, and the
// unit's wake for a sound brings it back to the sink.
TEST_F(PipeWireUnitTest, SilenceCorksTheStreamAndAWakeBringsItBack) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  auto recorder = record("rest.raw");
  probe_->writeSignal = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder->samples()) > 4410; }, 60s)) << "no signal";
  auto corked = [&] {
    const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
    return f.answered && f.streamFound && f.corked;
  };
  probe_->idleWhenSilent = true;
  probe_->writeSignal = false;
  ASSERT_TRUE(waitFor(corked, 5s)) << "the stream never rested";
  const uint64_t framesBefore = probe_->frames.load();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(probe_->frames.load() - framesBefore, 44100u / 4) << "the render is not asked by the clock";
  EXPECT_EQ(unit_->driver(), AudioDriver::Pulse);

  const size_t heard = recorder->samples().size();
  probe_->soundFrom = platform::hostTime() + platform::nanosToHostTicks(100000000);
  unit_->wake();
  ASSERT_TRUE(waitFor([&] {
    const std::vector<int16_t> got = recorder->samples();
    return got.size() > heard &&
           servertest::signalFrames({got.begin() + static_cast<std::ptrdiff_t>(heard), got.end()}) > 8820;
  }, 60s)) << "no sound after the wake";
  EXPECT_FALSE(corked());
}

// What the sink received is what was rendered, sample for sample: the
// stream's 16 bits go to PipeWire's floats and back unchanged, and the graph
// runs at the stream's rate, so nothing resamples. Where it is not, the
// sink played silence: an underrun's, which delays what follows, or a cycle
// the graph lost (a node, the PulseAudio server or the recorder, finished
// it late: the sink plays silence for it whatever the stream had queued,
// in place of those frames, at times in one channel only). A capture that
// differs otherwise is taken again only if the graph counted an xrun
// during it, or the server an underrun (PipeWire 0.3.65 on a loaded virtual
// machine was seen to lose part of a cycle then with no silence in its
// place); the benchmark measures how often xruns happen.
TEST_F(PipeWireUnitTest, PlaysThroughTheServerSampleForSample) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  audiotest::LogCapture log;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Pulse);
  EXPECT_EQ(log.count("output on pulse (igbsink on " + server_->address()), 1) << "the log names the sink";
  EXPECT_GT(unit_->outputLatencyNanos(), 0u);

  std::string verdict = "no capture";
  std::string excused;
  for (int attempt = 0; attempt < 6 && !verdict.empty(); ++attempt) {
    servertest::XrunWatch xruns(*server_, dir_ / ("pw-top" + std::to_string(attempt) + ".txt"));
    ASSERT_TRUE(xruns.begin()) << "pw-top shows nothing";
    const int underrunsBefore = server_->pulseUnderruns();
    auto recorder = record("capture" + std::to_string(attempt) + ".raw");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder->samples()) > 44100; }, 60s))
        << "nothing reached the sink";
    ASSERT_TRUE(unit_->stop());
    const servertest::SignalFollow follow = servertest::followSignal(recorder->samples(), 256, true);
    verdict = follow.signalFrames < 22050 ? "only " + std::to_string(follow.signalFrames) + " frames of signal; " +
                                                follow.error
                                          : follow.error;
    if (!verdict.empty()) {
      const int graphXruns = xruns.since();
      const int underruns = server_->pulseUnderruns() - underrunsBefore;
      ASSERT_TRUE(graphXruns > 0 || underruns > 0)
          << "a capture differs with no xrun in the graph and no underrun: " << verdict;
      excused += verdict + " (" + std::to_string(graphXruns) + " xruns, " + std::to_string(underruns) +
                 " underruns); ";
    }
  }
  EXPECT_EQ(verdict, "") << "every capture had an xrun: " << excused;
}

// The setting's three values choose ever longer streams; the latency the
// unit reports is the server's own figure for the stream: at least the
// starting target and its request, and no more than the longest target a
// busy machine's underruns may have grown it to, with the graph's cycle.
TEST_F(PipeWireUnitTest, TheSettingChoosesTheStreamLength) {
  ASSERT_TRUE(unit_->initialize());
  uint64_t previous = 0;
  for (uint32_t frames : {128u, 256u, 512u}) {
    session_.setPreferredIOBufferDuration(frames / 44100.0);
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 20; }, 60s));
    const uint32_t target = platform::audio_detail::pulseTargetFrames(frames);
    EXPECT_GE(unit_->bufferFrames(), frames) << frames;
    EXPECT_LE(unit_->bufferFrames(), target) << frames;
    ASSERT_TRUE(waitFor([&] { return unit_->outputLatencyNanos() > 0; }, 60s));
    const double latencyFrames = unit_->outputLatencyNanos() * 44100.0 / 1e9;
    EXPECT_GE(latencyFrames, target + frames - 1.0) << frames;
    EXPECT_LT(latencyFrames, platform::audio_detail::pulseLongestTargetFrames(frames) + 2048.0) << frames;
    EXPECT_GT(target, previous);
    previous = target;
    ASSERT_TRUE(unit_->stop());
    probe_->calls = 0;
  }
}

// PipeWire's PulseAudio server tells the stream of its underruns too: a
// stalled render grows the queue, which a clean stretch brings back down.
TEST_F(PipeWireUnitTest, AStallGrowsTheQueueAndACleanStretchBringsItBack) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  audiotest::LogCapture log;
  auto recorder = record("stall.raw");
  queuetest::checkStallGrowsAndACleanStretchSettles(
      *unit_, *probe_, log, [&] { return servertest::signalFrames(recorder->samples()) > 4410; });
}

// A desktop mixer lists the stream under the program's own name and icon.
TEST_F(PipeWireUnitTest, TheStreamCarriesTheProgramsNameAndIcon) {
  ASSERT_TRUE(unit_->initialize());
  servertest::PulseFigures f;
  ASSERT_TRUE(waitFor([&] {
    f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
    return f.answered && f.streamFound;
  }, 5s));
  EXPECT_EQ(f.applicationName, "iGROOVEBIX");
  EXPECT_EQ(f.iconName, "igroovebix");
}

namespace {

// A way for the server to go while the unit plays, and to come back.
struct Loss {
  const char* name;
  std::function<void(servertest::PipeWireServer&)> lose;
  std::function<bool(servertest::PipeWireServer&)> restore;
};

const Loss kLosses[] = {
    // The PulseAudio server alone, as `systemctl --user restart
    // pipewire-pulse` does: the graph and the sink stay.
    {"ThePulseAudioServer", [](servertest::PipeWireServer& s) { s.killPulse(); },
     [](servertest::PipeWireServer& s) { return s.startPulse(); }},
    // The whole sound session: graph, PulseAudio server, session manager.
    {"AllOfPipeWire", [](servertest::PipeWireServer& s) { s.killHard(); },
     [](servertest::PipeWireServer& s) { return s.start(); }},
};

void PrintTo(const Loss& loss, std::ostream* os) { *os << loss.name; }

class PipeWireLossTest : public PipeWireUnitTest, public ::testing::WithParamInterface<Loss> {};

}  // namespace

TEST_P(PipeWireLossTest, AKilledServerIsAnInterruptionAndItsReturnResumes) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  std::unique_ptr<servertest::MonitorRecorder> recorder;
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_, [&] { GetParam().lose(*server_); },
      [&] {
        ASSERT_TRUE(GetParam().restore(*server_)) << server_->logs();
        recorder = record("after.raw");
      },
      [&] { return servertest::signalFrames(recorder->samples()) > 4410; });
}

INSTANTIATE_TEST_SUITE_P(Killed, PipeWireLossTest, ::testing::ValuesIn(kLosses),
                         [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

// A PulseAudio server that stops answering without closing its socket
// (stopped, or swapped out) is noticed by the answers that stop coming.
TEST_F(PipeWireUnitTest, AServerThatStopsAnsweringIsAnInterruption) {
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  pid_t pid = -1;
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_,
      [&] {
        pid = server_->pulsePid();
        kill(pid, SIGSTOP);
      },
      [&] { kill(pid, SIGCONT); });
}

// A desktop session starts its sound server when it likes (socket
// activation, a login that is slow): a program started before it plays to
// the null device and moves to the server once it answers.
TEST(PipeWireUnit, AProgramStartedWithNoServerMovesToOneThatAppears) {
  const std::filesystem::path dir = servertest::scratchFolder("pipewire-late");
  servertest::PipeWireServer server(dir);
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  audiotest::LogCapture log;
  platform::AudioSession session;
  losstest::Resumer resumer;
  AudioOutputUnit unit(session);
  resumer.unit = &unit;
  session.addObserver(&resumer);
  unit.setDrivers({AudioDriver::Pulse});
  audiotest::RenderProbe probe;
  probe.writeSignal = true;
  unit.setRenderCallback(&audiotest::RenderProbe::render, &probe);
  ASSERT_TRUE(unit.initialize());
  ASSERT_TRUE(unit.start());
  EXPECT_EQ(unit.driver(), AudioDriver::Null);
  ASSERT_TRUE(waitFor([&] { return resumer.noticeCount(AudioOutputUnit::kNullDeviceNotice) == 1; }, 60s))
      << "no notice of the null device";

  ASSERT_TRUE(server.start()) << server.logs();
  servertest::MonitorRecorder recorder(server.address(), dir / "capture.raw", kRecorderLatencyMsec);
  ASSERT_TRUE(waitFor([&] { return unit.driver() == AudioDriver::Pulse; }, 60s)) << "still on the null device";
  EXPECT_TRUE(unit.isRunning());
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples()) > 4410; }, 60s)) << "no sound";
  EXPECT_TRUE(waitFor([&] { return resumer.noticeCount(AudioOutputUnit::kSoundBackNotice) == 1; }, 60s));
  EXPECT_EQ(log.count("a sound device answered: output on pulse"), 1);
  unit.uninitialize();
  session.removeObserver(&resumer);
  std::filesystem::remove_all(dir);
}
