// The output unit against a real PulseAudio server (a null sink on a
// private socket) that each test starts and kills itself; what the sink
// received is read back from its monitor.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/pulse_figures.h"
#include "platform/audio/queue_check.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/server_test_support.h"
#include "platform/audio/stream_faults.h"
#include "platform/audio/stream_judge.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using platform::AudioSession;
using losstest::waitFor;
using namespace std::chrono_literals;

namespace {

class PulseUnitTest : public losstest::ResumingUnitTest {
 protected:
  void SetUp() override {
    dir_ = servertest::scratchFolder("pulse");
    server_ = std::make_unique<servertest::PulseServer>(dir_);
    ASSERT_TRUE(server_->start()) << "pulseaudio did not start: " << servertest::readFile(server_->log());
    env_.set("PULSE_SERVER", server_->address());
    // No JACK here, and no autospawned PulseAudio either.
    env_.set("JACK_DEFAULT_SERVER", "igbtest-nobody-" + std::to_string(getpid()));
    env_.set("JACK_NO_START_SERVER", "1");
    makeUnit({AudioDriver::Pulse});
    unit_->setClientName("igbtest app");
  }
  void TearDown() override {
    dropUnit();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<servertest::PulseServer> server_;
};

}  // namespace

// What the sink received is what was rendered, sample for sample. Only
// where the server said the stream ran dry (a busy machine's scheduling,
// which the benchmark measures) may silence delay the rest, and the server
// let go, as that underrun ended, what its sink had already taken of the
// frames after it (at most a request); any other difference is our
// stream's. The unharmed stream passes; each fault put into it is seen.
class PulseSampleTest : public PulseUnitTest, public ::testing::WithParamInterface<faulttest::FaultCase> {
 protected:
  // The judge's verdict on what the sink received since `recorder` began.
  // Not judged when the unit kept no record of some of the underruns.
  servertest::Verdict judge(const servertest::MonitorRecorder& recorder) {
    bool whole = true;
    const std::vector<uint64_t> underruns = unit_->underrunFrames(&whole);
    if (!whole) return servertest::underrunsUnknown(underruns.size());
    return servertest::judgeStream(recorder.samples(), nullptr, 0, underruns, unit_->bufferFrames(), 44100);
  }
};

TEST_P(PulseSampleTest, PlaysThroughTheServerSampleForSample) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  audiotest::LogCapture log;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Pulse);
  EXPECT_EQ(log.count("output on pulse (igbsink on " + server_->address()), 1) << "the log names the sink";
  EXPECT_GT(unit_->outputLatencyNanos(), 0u);

  servertest::Verdict verdict;
  std::string tries;
  for (int attempt = 0; attempt < servertest::kCaptureTries && !faulttest::settles(GetParam(), verdict); ++attempt) {
    servertest::MonitorRecorder recorder(server_->address(), dir_ / ("capture" + std::to_string(attempt) + ".raw"), 200);
    std::this_thread::sleep_for(200ms);
    faulttest::arm(*probe_, GetParam(), probe_->frames.load());
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples()) > 2 * 44100; }, 60s))
        << "nothing reached the sink";
    ASSERT_TRUE(unit_->stop());
    verdict = judge(recorder);
    tries += verdict.why + "\n";
  }
  faulttest::expectVerdict(GetParam(), verdict, tries);
  // Once for each stream the unit opened: a busy machine may have made it
  // let the server go and take it again ("output back on"), with a render
  // thread of the new stream's.
  const int rendersWith = log.count("pulse renders with");
  EXPECT_GE(rendersWith, 1) << "the log says how the render thread is scheduled";
  EXPECT_LE(rendersWith, log.count("on pulse (igbsink on ")) << "said more than once for one stream";
}

INSTANTIATE_TEST_SUITE_P(Faults, PulseSampleTest, ::testing::ValuesIn(faulttest::kFaultCases), faulttest::caseName);

// The setting chooses where the stream starts: four of its requests
// queued, the sink one request ahead, 14.5 ms in all at the default. The
// start-up line says so with the server's own latency (the queue and the
// sink's), which the unit reports.
TEST_F(PulseUnitTest, TheSettingChoosesWhereTheStreamStarts) {
  audiotest::LogCapture log;
  size_t seen = 0;
  for (uint32_t frames : {128u, 256u, 512u}) {
    SCOPED_TRACE(frames);
    session_.setPreferredIOBufferDuration(frames / 44100.0);
    // A new setting sets the stream up again as the unit starts.
    ASSERT_TRUE(frames == 128u ? unit_->initialize() : unit_->start());
    const std::vector<std::string> lines = log.lines();
    std::string opened;
    for (size_t i = seen; i < lines.size(); ++i) {
      if (lines[i].find("output on pulse") != std::string::npos) opened = lines[i];
    }
    seen = lines.size();
    ASSERT_FALSE(opened.empty()) << "no start-up line";
    const uint32_t target = platform::audio_detail::pulseTargetFrames(frames);
    EXPECT_EQ(target, 4 * frames);
    EXPECT_NE(opened.find(std::to_string(frames) + " frames per buffer"), std::string::npos) << opened;
    EXPECT_NE(opened.find("(" + std::to_string(target) + " frames queued"), std::string::npos) << opened;
    const double expectMs = (target + frames) * 1000.0 / 44100.0;
    const size_t at = opened.find("latency ");
    ASSERT_NE(at, std::string::npos) << opened;
    EXPECT_NEAR(std::stod(opened.substr(at + 8)), expectMs, 0.2) << opened;
    if (frames == 128u) {
      EXPECT_GE(expectMs, 10.0);
      EXPECT_LE(expectMs, 20.0);
      ASSERT_TRUE(unit_->start());
    }
    ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 20; }, 60s));
    EXPECT_EQ(unit_->bufferFrames(), frames);
    // Playing, the latency follows the queue, which a busy machine's
    // underruns may have grown, never past its longest.
    const double latencyFrames = unit_->outputLatencyNanos() * 44100.0 / 1e9;
    EXPECT_GE(latencyFrames, target + frames - 1.0);
    EXPECT_LE(latencyFrames, platform::audio_detail::pulseLongestTargetFrames(frames) + frames + 1.0);
    ASSERT_TRUE(unit_->stop());
    probe_->calls = 0;
  }
}

// A render held up for ten times the stream's start runs the server dry:
// the queue grows and the log says so, and a clean stretch brings it back
// to its start. Through all of it the sink receives the render sample for
// sample, delayed only where the server said the stream ran dry, by the
// silence it played meanwhile (less what the server let go as each
// underrun ended): no growth or step down loses or repeats a frame. Each
// fault put into the stream is seen here too. A capture that cannot be
// judged is taken again, on a unit of its own, a few times at most.
TEST_P(PulseSampleTest, AStallGrowsTheQueueAndACleanStretchBringsItBackWithNoFrameLost) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  servertest::Verdict verdict;
  std::string tries;
  for (int attempt = 0; attempt < servertest::kCaptureTries && !faulttest::settles(GetParam(), verdict); ++attempt) {
    // Each try on a unit of its own, which takes its stream from the start.
    if (attempt > 0) {
      dropUnit();
      makeUnit({AudioDriver::Pulse});
      unit_->setClientName("igbtest app");
    }
    probe_->writeSignal = true;
    audiotest::LogCapture log;
    servertest::MonitorRecorder recorder(server_->address(), dir_ / ("stall" + std::to_string(attempt) + ".raw"), 200);
    faulttest::arm(*probe_, GetParam(), 0);
    queuetest::checkStallGrowsAndACleanStretchSettles(
        *unit_, *probe_, log, [&] { return servertest::signalFrames(recorder.samples()) > 4410; });
    if (HasFatalFailure()) return;
    verdict = judge(recorder);
    tries += std::to_string(unit_->underrunFrames().size()) + " underruns" +
             (verdict.judged ? "" : ", not judged: " + verdict.why) + "\n";
    // The server placed the stall's underrun, and (where no fault moved
    // the signal against the frames rendered) it shows there, as silence
    // or as the frames the server let go as it ended.
    EXPECT_FALSE(unit_->underrunFrames().empty()) << "the server placed no underrun";
  }
  faulttest::expectVerdict(GetParam(), verdict, tries);
  if (GetParam().fault == faulttest::Fault::NoFault) {
    EXPECT_NE(verdict.evidence.find("underrun: "), std::string::npos) << "the stall left no trace";
  }
}

// A desktop mixer lists the stream under the program's own name and icon,
// whatever the JACK client is called.
TEST_F(PulseUnitTest, TheStreamCarriesTheProgramsNameAndIcon) {
  ASSERT_TRUE(unit_->initialize());
  const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
  ASSERT_TRUE(f.answered && f.streamFound);
  EXPECT_EQ(f.applicationName, "iGROOVEBIX");
  EXPECT_EQ(f.iconName, "igroovebix");
}

// What carries a late thread (the server's, or ours) is what the server
// holds queued beyond what its sink takes at once. The sink must take no
// more than one request at a time, and the server must hold nearly the
// whole stream: a sink that renders half the stream ahead (as the server
// sets it up when left to split the latency itself) left a third of it,
// and a loaded desktop's threads ran late by more than that.
TEST_F(PulseUnitTest, TheServerQueuesNearlyTheWholeStreamBeyondWhatItsSinkTakesAtOnce) {
  ASSERT_TRUE(unit_->initialize());
  // The default and the longest setting: each new stream waits out the
  // null sink's idle read-ahead (about two seconds) before it is asked.
  for (uint32_t frames : {128u, 512u}) {
    SCOPED_TRACE(frames);
    session_.setPreferredIOBufferDuration(frames / 44100.0);
    ASSERT_TRUE(unit_->start());
    ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 20; }, 60s));
    const double request = unit_->bufferFrames() * 1e6 / 44100.0;
    const double target = platform::audio_detail::pulseTargetFrames(frames) * 1e6 / 44100.0;

    // The queue rises and falls by a request as the sink takes and we
    // write: its highest of a few looks is the full stream.
    uint64_t mostQueued = 0;
    servertest::PulseFigures figures;
    for (int look = 0; look < 8; ++look) {
      figures = servertest::pulseFigures(server_->address(), "igbsink", "Output");
      ASSERT_TRUE(figures.answered && figures.streamFound) << "the server did not say";
      mostQueued = std::max(mostQueued, figures.queuedUsec);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(static_cast<double>(figures.sinkConfiguredUsec), request + 100);
    EXPECT_GE(static_cast<double>(mostQueued), target - 2 * request);
    ASSERT_TRUE(unit_->stop());
    probe_->calls = 0;
  }
}

// Silence rests the stream: once the render has called its output idle
// for a quarter second, the server holds the stream corked (its sink takes
// nothing, and nothing asks the program) while the render is still asked
// for its buffers by the clock. A sound given a time, as a note is, and the
// unit's wake, as the engine wakes it when the note is posted, bring the
// stream back, and from the sound's onset on the sink receives the render
// sample for sample. At the longest setting the stream holds more than a
// quarter second: it rests only once all of that is silence, so that no
// sound stays corked in the queue to come out after the wake.
class PulseRestTest : public PulseUnitTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PulseRestTest, SilenceCorksTheStreamAndTheSoundAfterItIsTheRender) {
  session_.setPreferredIOBufferDuration(GetParam() / 44100.0);
  servertest::MonitorRecorder recorder(*server_, dir_ / "rest.raw");
  probe_->writeSignal = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples()) > 4410; }, 60s)) << "no signal";
  auto corked = [&] {
    const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
    return f.answered && f.streamFound && f.corked;
  };
  EXPECT_FALSE(corked()) << "corked while it sounds";
  probe_->idleWhenSilent = true;
  probe_->writeSignal = false;
  ASSERT_TRUE(waitFor(corked, 60s)) << "the stream never rested";

  // Resting, the render is asked for its buffers by the clock, each
  // stamped with the time it was due. Never ahead of the clock: no stamp
  // is later than the moment it is read, and the stamps move on by each
  // buffer's length (a thread the machine held back renders what it owes
  // at once, so the buffers in a second of the wall clock say nothing).
  // No slower than the time the machine let the process run.
  const uint64_t stampBefore = probe_->lastStamp.load();
  const uint64_t framesBefore = probe_->frames.load();
  servertest::OwnSpan own;
  std::this_thread::sleep_for(1s);
  const double frames = static_cast<double>(probe_->frames.load() - framesBefore);
  const uint64_t stampAfter = probe_->lastStamp.load();
  const uint64_t readAt = platform::hostTime();
  ASSERT_NE(stampBefore, 0u) << "a resting buffer without its time";
  ASSERT_GE(stampAfter, stampBefore);
  const double stampedSeconds = static_cast<double>(platform::hostTicksToNanos(stampAfter - stampBefore)) / 1e9;
  // The buffer read with the first stamp may be counted, and a stamp is
  // whole microseconds.
  EXPECT_LE(frames, stampedSeconds * 44100.0 * 1.01 + probe_->lastFrames.load()) << "more buffers than their stamps moved on";
  EXPECT_LE(stampAfter, readAt + platform::nanosToHostTicks(1000000)) << "a buffer stamped ahead of the clock";
  EXPECT_GT(frames, 0.8 * own.seconds() * 44100.0);
  EXPECT_TRUE(corked()) << "the rest ended by itself";
  EXPECT_EQ(unit_->driver(), AudioDriver::Pulse) << "a resting stream is no lost server";

  // The wake is judged on a run the machine left alone. The server and
  // this process, kept waiting for a processor around the wake, may leave
  // late buffers as gaps the stream then waits out (the render after them
  // put back): such a run says what it saw, and the unit sounds, rests and
  // wakes again, a few times at most. No run judged is a failure.
  const auto queued = [&] { return servertest::queuedSeconds() + servertest::queuedSeconds(server_->pid()); };
  std::string tries;
  bool judged = false;
  for (int attempt = 0; attempt < servertest::kCaptureTries && !judged; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(unit_->start());
      const size_t from = recorder.samples().size();
      probe_->writeSignal = true;
      ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples(), from) > 4410; }, 60s)) << "no signal";
      probe_->writeSignal = false;
      ASSERT_TRUE(waitFor(corked, 60s)) << "the stream never rested again";
    }
    const size_t heard = recorder.samples().size();
    const double queuedBefore = queued();
    probe_->onsetFrame = -1;
    probe_->onsetBufferFrame = -1;
    probe_->soundFrom = platform::hostTime() + platform::nanosToHostTicks(100000000);
    unit_->wake();
    ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples(), heard) > 8820; }, 60s))
        << "no sound after the wake";
    EXPECT_FALSE(corked());
    // Taken before the stop, whose flush ends the recording in silence.
    const std::vector<int16_t> got = recorder.samples();
    ASSERT_TRUE(unit_->stop());
    probe_->soundFrom = 0;
    const int64_t onset = probe_->onsetFrame.load();
    ASSERT_GE(onset, 0);

    // From the first sounding frame after the rest on, the render from the
    // onset's frame, sample for sample.
    size_t p = heard / 2;
    while (2 * p + 1 < got.size() && got[2 * p] == 0 && got[2 * p + 1] == 0) ++p;
    size_t bad = 0, compared = 0, firstBad = 0, wrongSound = 0;
    for (size_t i = p; 2 * i + 1 < got.size(); ++i, ++compared) {
      const uint64_t k = static_cast<uint64_t>(onset) + (i - p);
      if (got[2 * i] != audiotest::RenderProbe::left(k) || got[2 * i + 1] != audiotest::RenderProbe::right(k)) {
        if (bad++ == 0) firstBad = i - p;
        if (got[2 * i] != 0 || got[2 * i + 1] != 0) ++wrongSound;
      }
    }
    EXPECT_GE(compared, 8820u);
    const double waited = queued() - queuedBefore;
    if ((wrongSound > 0 || bad >= compared / 4) && waited > 0.005) {
      char line[160];
      std::snprintf(line, sizeof line, "kept waiting %.1f ms around the wake: %zu frames differ, %zu of them sound\n",
                    waited * 1e3, bad, wrongSound);
      tries += line;
      continue;
    }
    judged = true;
    // What the rest must never do is play other sound than the render's:
    // sound held corked from before the rest, or the render out of place.
    // Silence where the render had sound, the frames after it agreeing
    // again, is sound that reached the server late: the server plays
    // silence for what is missing and drops it when it comes (as it does
    // for up to a request when a stream that ran dry starts again), which a
    // busy machine's scheduling causes, told as an underrun or not.
    EXPECT_EQ(wrongSound, 0u) << bad << " frames differ from the render, the first " << firstBad
                              << " frames after the onset";
    EXPECT_LT(bad, compared / 4) << "the render is out of place";
  }
  EXPECT_TRUE(judged) << "no wake could be judged in " << servertest::kCaptureTries << " tries:\n" << tries;
  if (judged && !tries.empty()) std::printf("wakes not judged before the one that was:\n%s", tries.c_str());
}

// The server asks for each request once. Requests that reach the stream
// after it has gone to rest (sent before the server saw the cork) are owed:
// the wake must answer them. Left unanswered, they shrink the queue for
// good; a queue that ran dry waits for a request's worth before it plays
// again while the server, thinking the requests on their way, asks for
// nothing more: silence for ever. A render kept waiting as the output falls
// idle (on a busy machine) lets the whole queue drain and be asked for
// while the stream goes to rest.
TEST_F(PulseUnitTest, RequestsThatCameAsTheStreamWentToRestAreAnsweredAtTheWake) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  servertest::MonitorRecorder recorder(*server_, dir_ / "owed.raw");
  probe_->idleWhenSilent = true;
  // The stream rests after a quarter second of idle output: the render
  // that reaches it sleeps four times the queue's length.
  probe_->stallAtSilentMillis = 60;
  probe_->stallAtSilentFrame = 44100 / 4;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  auto corked = [&] {
    const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
    return f.answered && f.streamFound && f.corked;
  };
  for (int wake = 0; wake < 3; ++wake) {
    SCOPED_TRACE(wake);
    ASSERT_TRUE(waitFor(corked, 60s)) << "the stream never rested";
    const size_t heard = recorder.samples().size();
    probe_->onsetFrame = -1;
    probe_->soundFrom = platform::hostTime() + platform::nanosToHostTicks(50000000);
    unit_->wake();
    ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples(), heard) > 4410; }, 60s))
        << "no sound after the wake";
    // Sounding, the stream holds its whole queue again: at least what it
    // started with (an underrun may have grown it), less what the sink
    // has taken and a request on its way. The queue rises and falls by a
    // request as the sink takes and we write: its highest of a few looks.
    const double request = unit_->bufferFrames() * 1e6 / 44100.0;
    const double target = platform::audio_detail::pulseTargetFrames(128) * 1e6 / 44100.0;
    uint64_t mostQueued = 0;
    for (int look = 0; look < 8; ++look) {
      const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
      ASSERT_TRUE(f.answered && f.streamFound) << "the server did not say";
      mostQueued = std::max(mostQueued, f.queuedUsec);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(static_cast<double>(mostQueued), target - 2 * request) << "the queue shrank at the wake";
    probe_->soundFrom = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, PulseRestTest, ::testing::Values(128u, 512u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Frames" + std::to_string(info.param);
                         });

// A resting stream does not ask the server for its timing, yet a server
// killed meanwhile is an interruption as soon as its socket closes.
TEST_F(PulseUnitTest, AServerKilledWhileTheStreamRestsIsAnInterruptionAndItsReturnResumes) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->idleWhenSilent = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] {
    const servertest::PulseFigures f = servertest::pulseFigures(server_->address(), "igbsink", "Output");
    return f.answered && f.streamFound && f.corked;
  }, 60s)) << "the stream never rested";
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_, [&] { server_->killHard(); }, [&] { ASSERT_TRUE(server_->start()); });
}

TEST_F(PulseUnitTest, AKilledServerIsAnInterruptionAndItsReturnResumes) {
  session_.setPreferredIOBufferDuration(128.0 / 44100.0);
  probe_->writeSignal = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  std::unique_ptr<servertest::MonitorRecorder> recorder;
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_, [&] { server_->killHard(); },
      [&] {
        ASSERT_TRUE(server_->start());
        recorder = std::make_unique<servertest::MonitorRecorder>(*server_, dir_ / "after.raw");
      },
      [&] { return servertest::signalFrames(recorder->samples()) > 4410; });
}

// A server that stops answering without closing its socket (stopped, or
// swapped out) is noticed by the requests that stop coming.
TEST_F(PulseUnitTest, AServerThatStopsAskingIsAnInterruption) {
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  pid_t pid = -1;
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer_,
      [&] {
        pid = server_->pid();
        kill(pid, SIGSTOP);
      },
      [&] { kill(pid, SIGCONT); });
}

TEST(PulseUnit, AProgramStartedWithNoServerMovesToOneThatAppears) {
  const std::filesystem::path dir = servertest::scratchFolder("pulse-late");
  servertest::PulseServer server(dir);
  igbtest::ScopedEnvironment env;
  env.set("PULSE_SERVER", server.address());
  audiotest::LogCapture log;
  AudioSession session;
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

  ASSERT_TRUE(server.start());
  servertest::MonitorRecorder recorder(server, dir / "capture.raw");
  ASSERT_TRUE(waitFor([&] { return unit.driver() == AudioDriver::Pulse; }, 60s)) << "still on the null device";
  EXPECT_TRUE(unit.isRunning());
  ASSERT_TRUE(waitFor([&] { return servertest::signalFrames(recorder.samples()) > 4410; }, 60s)) << "no sound";
  EXPECT_TRUE(waitFor([&] { return resumer.noticeCount(AudioOutputUnit::kSoundBackNotice) == 1; }, 60s));
  EXPECT_EQ(log.count("a sound device answered: output on pulse"), 1);
  EXPECT_DOUBLE_EQ(session.IOBufferDuration(), unit.bufferFrames() / 44100.0);
  unit.uninitialize();
  session.removeObserver(&resumer);
  std::filesystem::remove_all(dir);
}
