// The output unit's PulseAudio driver against PipeWire's PulseAudio server
// (pipewire-pulse over a PipeWire graph with a null sink, linked by
// WirePlumber), which each test starts and kills itself; what the sink
// received is read back from its monitor.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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
#include "platform/audio/stream_faults.h"
#include "platform/audio/stream_judge.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using losstest::waitFor;
using namespace std::chrono_literals;

namespace {

// The monitor is recorded with a latency longer than the stream's own
// requests, so that the recorder does not shorten the graph's cycle.
constexpr int kRecorderLatencyMsec = 200;
// Our stream's node as pw-top names it (the program's name).
constexpr const char* kNodeName = "iGROOVEBIX";

class PipeWireUnitTest : public losstest::ResumingUnitTest {
 protected:
  void SetUp() override {
    dir_ = servertest::scratchFolder("pipewire");
    server_ = std::make_unique<servertest::PipeWireServer>(dir_);
    ASSERT_TRUE(server_->start()) << "PipeWire did not start:\n" << server_->logs();
    env_.set("PULSE_SERVER", server_->address());
    env_.set("JACK_DEFAULT_SERVER", "igbtest-nobody-" + std::to_string(getpid()));
    env_.set("JACK_NO_START_SERVER", "1");
    makeUnit({AudioDriver::Pulse});
    unit_->setClientName("igbtest app");
  }
  void TearDown() override {
    dropUnit();
    // What the servers said last, for a failure's reader.
    if (HasFailure() && server_) {
      const std::string log = servertest::readFile(server_->pulseLog());
      std::printf("--- the PulseAudio server (%s), its log's end:\n%s\n",
                  server_->pulsePid() > 0 && kill(server_->pulsePid(), 0) == 0 ? "running" : "gone",
                  log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
    }
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<servertest::MonitorRecorder> record(const std::string& name) {
    return std::make_unique<servertest::MonitorRecorder>(server_->address(), dir_ / name, kRecorderLatencyMsec);
  }

  // Two seconds of the render through the server (the unit initialized,
  // not started) beside the control stream, with the graph's cycle and
  // xruns and the server's underruns meanwhile, judged.
  struct Capture {
    servertest::Verdict verdict;
    int cycle = 0;
    int xruns = 0;
    int nodeXruns = 0;  // of our stream's node
    int underruns = 0;
    std::string describe() const {
      return "cycle " + std::to_string(cycle) + " frames, " + std::to_string(xruns) + " xruns (" +
             std::to_string(nodeXruns) + " of our node), " +
             std::to_string(underruns) + " underruns; " + (verdict.judged ? "" : "not judged: " + verdict.why + "; ") +
             "the evidence took off: " + verdict.evidence;
    }
  };
  Capture capture(const std::string& name) {
    Capture c;
    servertest::XrunWatch xruns(*server_, dir_ / (name + ".pw-top"));
    EXPECT_TRUE(xruns.begin()) << "pw-top shows nothing";
    const int nodeXrunsBefore = xruns.nodeErrors(kNodeName);
    const int underrunsBefore = server_->pulseUnderruns();
    servertest::ControlStream control(*server_, dir_ / "control.raw");
    servertest::MonitorRecorder recorder(server_->address(), dir_ / name, kRecorderLatencyMsec,
                                         "front-left,front-right,rear-left,rear-right");
    auto pair = [&](size_t first) { return servertest::channelPair(recorder.samples(), first); };
    EXPECT_TRUE(waitFor([&] { return servertest::soundingFrames(pair(2)) > 4410; }, 60s)) << "no control stream";
    EXPECT_TRUE(unit_->start());
    EXPECT_TRUE(waitFor([&] { return servertest::soundingFrames(pair(0)) > 2 * 44100; }, 60s))
        << "nothing reached the sink";
    // The cycle while the stream plays (pw-top draws once a second).
    waitFor([&] { return xruns.quantum("igbsink") > 0; }, 5s);
    c.cycle = xruns.quantum("igbsink");
    EXPECT_TRUE(unit_->stop());
    const std::vector<int16_t> ours = pair(0), rear = pair(2);
    c.xruns = xruns.since();
    c.nodeXruns = std::max(0, xruns.nodeErrors(kNodeName) - nodeXrunsBefore);
    bool whole = true;
    const std::vector<uint64_t> underruns = unit_->underrunFrames(&whole);
    c.verdict = whole ? servertest::judgeStream(ours, &rear, static_cast<size_t>(std::max(c.cycle, 1)), underruns, 0,
                                                22050, static_cast<size_t>(c.nodeXruns))
                      : servertest::underrunsUnknown(underruns.size());
    c.underruns = server_->pulseUnderruns() - underrunsBefore;
    EXPECT_GT(c.cycle, 0) << "pw-top shows no cycle for the sink";
    return c;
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
  ASSERT_TRUE(waitFor(corked, 60s)) << "the stream never rested";
  // Resting, the render is asked for its buffers by the clock: no slower
  // than the time the machine let the process run.
  const uint64_t framesBefore = probe_->frames.load();
  servertest::OwnSpan own;
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(static_cast<double>(probe_->frames.load() - framesBefore), 0.5 * own.seconds() * 44100.0)
      << "the render is not asked by the clock";
  EXPECT_EQ(unit_->driver(), AudioDriver::Pulse);

  const size_t heard = recorder->samples().size();
  probe_->soundFrom = platform::hostTime() + platform::nanosToHostTicks(100000000);
  unit_->wake();
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder->samples(), heard) > 8820; }, 60s))
      << "no sound after the wake";
  EXPECT_FALSE(corked());
}

// What the sink received is what was rendered, sample for sample: the
// stream's 16 bits go to PipeWire's floats and back unchanged, and the graph
// runs at the stream's rate, so nothing resamples. Only where the server
// said the stream ran dry may silence delay the rest (an underrun's). A
// busy machine makes the graph finish cycles late, and a late cycle is lost
// whole: the control stream beside ours shows the loss there, and only
// whole cycles of ours beside it, or as many as the graph counted our node
// late, are the graph's (stream_judge.h). Everything else is our stream's.
// The unharmed stream passes; each fault put into it is seen. A capture
// whose losses cannot be told apart is taken again, a few times at most.
// The graph runs 1,024-frame cycles, a desktop's default, while our stream
// still asks for 128-frame buffers: a graph at 128-frame cycles on a
// machine whose processors others take for milliseconds at a time (a busy
// virtual machine) lost a third of its cycles even with its threads
// real-time, and a loss of ours shorter than a cycle is never the graph's.
class PipeWireSampleTest : public PipeWireUnitTest, public ::testing::WithParamInterface<faulttest::FaultCase> {};

TEST_P(PipeWireSampleTest, PlaysThroughTheServerSampleForSample) {
  ASSERT_TRUE(server_->setting("clock.force-quantum", "1024")) << "the graph's cycle was not set";
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  audiotest::LogCapture log;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Pulse);
  EXPECT_EQ(log.count("output on pulse (igbsink on " + server_->address()), 1) << "the log names the sink";
  EXPECT_GT(unit_->outputLatencyNanos(), 0u);
  Capture c;
  std::string tries;
  for (int attempt = 0; attempt < servertest::kCaptureTries && !faulttest::settles(GetParam(), c.verdict); ++attempt) {
    faulttest::arm(*probe_, GetParam(), probe_->frames.load());
    c = capture("capture" + std::to_string(attempt) + ".raw");
    tries += c.describe() + "\n";
  }
  if (c.verdict.judged && tries.find("not judged") != std::string::npos) {
    std::printf("captures taken again, their losses not told apart:\n%s", tries.c_str());
  }
  faulttest::expectVerdict(GetParam(), c.verdict, tries);
}

INSTANTIATE_TEST_SUITE_P(Faults, PipeWireSampleTest, ::testing::ValuesIn(faulttest::kFaultCases),
                         faulttest::caseName);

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

namespace {

class PipeWireStopTest : public PipeWireUnitTest, public ::testing::WithParamInterface<int> {};

}  // namespace

// However long the PulseAudio server stops answering (a moment, a few
// seconds, long), once it answers again the sound comes back, on a machine
// kept busy by as many busy loops as it has processors: a server just back
// takes its time with what waited for it, and with the unit's return.
TEST_P(PipeWireStopTest, AServerStoppedOnABusyMachineIsTakenAgainOnceItAnswers) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  auto recorder = record("stop.raw");
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  servertest::BusyLoops busy(static_cast<int>(std::thread::hardware_concurrency()));
  losstest::checkStopAndReturn(
      *unit_, *probe_, resumer_, server_->pulsePid(), std::chrono::milliseconds(GetParam()),
      [&] { return recorder->samples().size(); },
      [&](size_t from) { return servertest::soundingFrames(recorder->samples(), from) > 2 * 44100; });
}

INSTANTIATE_TEST_SUITE_P(Lengths, PipeWireStopTest, ::testing::Values(300, 2000, 10000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Millis" + std::to_string(info.param);
                         });

// A server starved after its return (a busy machine that gives it 20 ms
// of each 820) answers only in bursts, each gap longer than the silence
// that makes a loss. It is taken again all the same (each answer it owes
// may come a gap later), and kept: letting it go and taking it again at
// each gap would only give it more to do, so the unit waits it out for as
// long as its gaps stay within the silence it now allows, however long the
// bursts go on. A busy machine may starve a burst further and lengthen a
// gap past that (the unit then lets the server go again, at a longer
// allowance still), so what is judged is the unit's own doing, from its
// log: once it let the server go, it never again allows only the first
// silence while the bursts go on. Once the server runs freely the sound is
// back.
TEST_F(PipeWireUnitTest, AServerThatAnswersInBurstsAfterItsReturnIsNotLetGoAgainAndAgain) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  audiotest::LogCapture log;
  auto recorder = record("bursts.raw");
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return servertest::soundingFrames(recorder->samples()) > 44100; }, 60s));
  const pid_t pid = server_->pulsePid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return resumer_.began.load() == 1; }, 60s)) << "no interruption";
  {
    std::atomic<bool> done{false};
    std::thread bursts([&] {
      while (!done) {
        kill(pid, SIGCONT);
        std::this_thread::sleep_for(20ms);
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(800ms);
      }
    });
    std::this_thread::sleep_for(20s);
    // The bursts go on until the return is taken (bounded by the hang guard
    // only: a busy machine slows the starved server further).
    EXPECT_TRUE(waitFor([&] { return unit_->isRunning(); }, 60s))
        << "the server's return was not taken while it answered in bursts";
    done = true;
    bursts.join();
  }
  const int lossesInBursts = resumer_.began.load();
  const size_t before = recorder->samples().size();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  // The silence each letting go allowed, in order: the first's is the
  // unit's first; every later one, in the bursts, longer.
  std::vector<unsigned long> allowed;
  std::string losses;
  for (const std::string& line : log.lines()) {
    const size_t at = line.find(" ms allowed)");
    if (line.find("stopped asking for sound") == std::string::npos || at == std::string::npos) continue;
    allowed.push_back(std::stoul(line.substr(line.rfind(", ", at) + 2)));
    losses += line + "\n";
  }
  ASSERT_FALSE(allowed.empty()) << "the stopped server's silence was not logged";
  for (size_t i = 1; i < allowed.size(); ++i) {
    EXPECT_GT(allowed[i], allowed[0]) << "a server that answered in bursts was let go again at the first silence "
                                         "allowed, as if it had played freely:\n"
                                      << losses;
  }
  EXPECT_TRUE(waitFor([&] { return unit_->isRunning() && servertest::soundingFrames(recorder->samples(), before) > 2 * 44100; },
                      60s))
      << "no sound once the server ran freely";
  EXPECT_EQ(resumer_.began.load(), lossesInBursts) << "lost again once the server ran freely";
}

// A desktop session starts its sound server when it likes (socket
// activation, a login that is slow): a program started before it plays to
// the null device and moves to the server once it answers.
TEST(PipeWireUnit, AProgramStartedWithNoServerMovesToOneThatAppears) {
  const std::filesystem::path dir = servertest::scratchFolder("pipewire-late");
  servertest::PipeWireServer server(dir);
  igbtest::ScopedEnvironment env;
  env.set("PULSE_SERVER", server.address());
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
