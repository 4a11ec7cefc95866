// The output unit against a real JACK server (the dummy driver) that each
// test starts and kills itself.

#include <dirent.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/jack_judge.h"
#include "platform/audio/jack_test_support.h"
#include "platform/audio/loss_rig.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/stream_faults.h"
#include "platform/audio/stream_judge.h"
#include "platform/foundation/host_time.h"

using platform::AudioDriver;
using platform::AudioOutputUnit;
using platform::AudioSession;
using namespace std::chrono_literals;

namespace {

template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Notices : platform::AudioSessionObserver {
  std::atomic<int> began{0};
  std::atomic<int> ended{0};
  std::atomic<int> routeChanges{0};
  void sessionInterruption(platform::AudioSessionInterruptionType type) override {
    (type == platform::AudioSessionInterruptionType::Began ? began : ended).fetch_add(1);
  }
  void sessionRouteChange() override { routeChanges.fetch_add(1); }
};

// The program's side of the session while it lives: start again when the
// interruption ends.
class Restarter : public platform::AudioSessionObserver {
 public:
  Restarter(AudioSession& session, AudioOutputUnit& unit) : session_(session), unit_(unit) {
    session_.addObserver(this);
  }
  ~Restarter() override { session_.removeObserver(this); }
  Restarter(const Restarter&) = delete;
  Restarter& operator=(const Restarter&) = delete;
  void sessionInterruption(platform::AudioSessionInterruptionType type) override {
    if (type == platform::AudioSessionInterruptionType::Ended) unit_.start();
  }
  void sessionRouteChange() override {}

 private:
  AudioSession& session_;
  AudioOutputUnit& unit_;
};

class JackUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<jacktest::Server>(jacktest::testServerName());
    ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
    jacktest::useServer(env_, server_->name());
    probe_ = std::make_unique<audiotest::RenderProbe>();
    session_.setPreferredIOBufferDuration(256.0 / 44100.0);
    unit_ = std::make_unique<AudioOutputUnit>(session_);
    unit_->setDrivers({AudioDriver::Jack});
    unit_->setClientName("igbtest app");
    unit_->setRenderCallback(&audiotest::RenderProbe::render, probe_.get());
    session_.addObserver(&notices_);
  }
  void TearDown() override {
    session_.removeObserver(&notices_);
    unit_.reset();
    if (server_) server_->stop();
  }

  std::unique_ptr<jacktest::Server> server_;
  igbtest::ScopedEnvironment env_;
  AudioSession session_;
  Notices notices_;
  std::unique_ptr<audiotest::RenderProbe> probe_;
  std::unique_ptr<AudioOutputUnit> unit_;
};

}  // namespace

// What another client of the server receives from our ports is what was
// rendered, sample for sample, over seconds. Only where the server's own
// frame times show a cycle out of its place may whole cycles differ
// (jack_judge.h); any other difference is our stream's. The unharmed stream
// passes; each fault a listener hears, put into the stream once every 1.5 s
// and once every 0.1 s, is seen. A capture that cannot be judged is taken
// again, a few times at most; none judged is a failure.
namespace {

struct JackFaultCase {
  faulttest::FaultCase fault;
  uint64_t everyFrames;
};

void PrintTo(const JackFaultCase& c, std::ostream* os) { *os << c.fault.name << " every " << c.everyFrames; }

std::vector<JackFaultCase> jackFaultCases() {
  std::vector<JackFaultCase> out;
  for (const faulttest::FaultCase& c : faulttest::kFaultCases) {
    if (c.fault == faulttest::Fault::NoFault) {
      out.push_back({c, 0});
      continue;
    }
    out.push_back({c, 44100 * 3 / 2});
    out.push_back({c, 4410});
  }
  return out;
}

std::string jackCaseName(const ::testing::TestParamInfo<JackFaultCase>& info) {
  const JackFaultCase& c = info.param;
  if (c.everyFrames == 0) return c.fault.name;
  return std::string(c.fault.name) + "Every" + std::to_string(c.everyFrames * 1000 / 44100) + "ms";
}

// Three seconds judged, the first fault a quarter second in.
constexpr size_t kCaptureFrames = 3 * 44100;
constexpr uint64_t kFirstFaultFrame = 44100 / 4;

class JackSampleTest : public JackUnitTest, public ::testing::WithParamInterface<JackFaultCase> {};

}  // namespace

TEST_P(JackSampleTest, PlaysThroughJackSampleForSample) {
  const JackFaultCase& param = GetParam();
  probe_->writeSignal = true;
  ASSERT_TRUE(unit_->initialize());
  ASSERT_EQ(unit_->driver(), AudioDriver::Jack);
  EXPECT_EQ(unit_->bufferFrames(), 128u) << "the server's period, not the preference";
  EXPECT_DOUBLE_EQ(unit_->deviceSampleRate(), 44100.0);
  EXPECT_DOUBLE_EQ(session_.IOBufferDuration(), 128.0 / 44100.0);
  const std::vector<std::string> ports = unit_->jackPortNames();
  ASSERT_EQ(ports, (std::vector<std::string>{"igbtest app:out_1", "igbtest app:out_2"}));
  // Connected to the sound card's playback ports, which count as physical.
  // The client's view of the graph takes them only at the server's next
  // cycle, which a busy machine holds back.
  ASSERT_TRUE(waitFor([&] { return unit_->jackConnections().size() == 2u; }, 60s))
      << "seen " << unit_->jackConnections().size();
  const auto connections = unit_->jackConnections();
  for (const auto& c : connections) EXPECT_TRUE(c.physical) << c.port;

  jacktest::Recorder recorder("igbtest recorder", kCaptureFrames);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.connectFrom(ports[0], 0));
  ASSERT_TRUE(recorder.connectFrom(ports[1], 1));
  // A machine busy enough holds the server's cycles back past the silence
  // the unit allows (600 ms); it lets the server go and takes it again, with
  // a new client that the recorder then reads again. Only a stall that
  // another client also waited through excuses a loss.
  jacktest::StallWitness witness("igbtest witness");
  ASSERT_TRUE(witness.ok());
  Restarter restarter(session_, *unit_);
  audiotest::LogCapture log;
  const audiotest::ShowLogOnFailure showLog(log);
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 4; }, 60s));

  servertest::Verdict verdict;
  std::string tries;
  for (int attempt = 0; attempt < servertest::kCaptureTries && !faulttest::settles(param.fault, verdict); ++attempt) {
    const int lossesBefore = notices_.began.load();
    // The capture begins at the recorder's next cycle, which renders no
    // earlier than the probe's next frame.
    faulttest::armEvery(*probe_, param.fault, probe_->frames.load() + kFirstFaultFrame, param.everyFrames);
    recorder.arm();
    // The server's frames; a starved server takes its time.
    ASSERT_TRUE(recorder.waitForFrames(kCaptureFrames, 60s));
    const size_t n = recorder.frames();
    const std::vector<jacktest::Recorder::Cycle> cycles = recorder.cycles();
    const std::vector<jack_nframes_t> xruns = recorder.xrunFrameTimes();
    const std::vector<int16_t> left = recorder.channel(0, n), right = recorder.channel(1, n);
    std::vector<int16_t> ours(2 * n);
    for (size_t i = 0; i < n; ++i) {
      ours[2 * i] = left[i];
      ours[2 * i + 1] = right[i];
    }
    if (notices_.began.load() != lossesBefore) {
      // The unit let the server go meanwhile: its new client is read again.
      ASSERT_TRUE(waitFor([&] { return unit_->isRunning(); }, 60s)) << "the unit did not take its server again";
      ASSERT_TRUE(recorder.connectFrom(ports[0], 0));
      ASSERT_TRUE(recorder.connectFrom(ports[1], 1));
      verdict = servertest::Verdict{};
      tries += "the unit let its server go during the capture\n";
      continue;
    }
    verdict = jacktest::judgeCapture(ours, cycles, static_cast<size_t>(recorder.xruns()), kCaptureFrames * 3 / 4);
    const long outOfPlace =
        std::count_if(cycles.begin(), cycles.end(), [](const jacktest::Recorder::Cycle& c) { return c.outOfPlace; });
    tries += std::to_string(cycles.size()) + " cycles, " + std::to_string(outOfPlace) + " out of place, " +
             std::to_string(xruns.size()) + " xrun notices; " +
             (verdict.judged ? "" : "not judged: " + verdict.why + "; ") + "the evidence took off: " +
             verdict.evidence + "\n";
  }
  probe_->fault = faulttest::Fault::NoFault;
  if (verdict.judged && tries.find("not judged") != std::string::npos) {
    std::printf("captures taken again, their losses not placed:\n%s", tries.c_str());
  }
  faulttest::expectVerdict(param.fault, verdict, tries);
  // Only a silence the unit measured let the server go, and only one the
  // server was held back through.
  EXPECT_EQ(log.count(" stopped asking for sound"), notices_.began.load());
  EXPECT_EQ(log.count(" went away"), 0);
  EXPECT_TRUE(witness.excuses(notices_.began.load()));
}

INSTANTIATE_TEST_SUITE_P(Faults, JackSampleTest, ::testing::ValuesIn(jackFaultCases()), jackCaseName);

TEST_F(JackUnitTest, EachBufferCarriesTheHostTimeOfItsCycle) {
  // A server held back past the silence the unit allows is let go and
  // taken again: the stamps go on from the new client's cycles.
  Restarter restarter(session_, *unit_);
  jacktest::StallWitness witness("igbtest witness");
  ASSERT_TRUE(witness.ok());
  ASSERT_TRUE(unit_->initialize());
  // The stamps judged are JACK's, not the null device's it falls back to.
  ASSERT_EQ(unit_->driver(), AudioDriver::Jack);
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 200; }, 60s));
  ASSERT_TRUE(unit_->stop());
  EXPECT_EQ(unit_->driver(), AudioDriver::Jack);
  EXPECT_TRUE(witness.excuses(notices_.began.load()));
  const int calls = std::min(probe_->calls.load(), audiotest::RenderProbe::kMaxRecords);
  const double period = 128.0 / 44100.0 * 1e9;
  std::vector<double> advance;
  for (int i = 0; i < calls; ++i) {
    ASSERT_TRUE(probe_->valid[i]);
    EXPECT_EQ(probe_->size[i], 128u);
    EXPECT_LE(probe_->stamp[i], probe_->entered[i] + 1000) << "a cycle starts before its callback";
    if (i > 10) advance.push_back(static_cast<double>(probe_->stamp[i] - probe_->stamp[i - 1]));
  }
  // How far behind its cycle's start a callback runs, and how evenly a dummy
  // server paces its cycles, is the server's and the machine's business,
  // not the unit's: on a loaded machine one ran a second of cycles 40 ms
  // behind its own clock, another placed its cycle starts 7 % further apart
  // than its callbacks came. So the stamps are judged as cycle starts: never
  // ahead of their callback (above), and from cycle to cycle one cycle on,
  // neither standing still nor skipping one. A stall makes one step long and
  // the catch-up ones short, so the typical step is judged.
  std::nth_element(advance.begin(), advance.begin() + advance.size() / 2, advance.end());
  const double typical = advance[advance.size() / 2];
  EXPECT_GT(typical, 0.5 * period) << "the stamps do not move with the cycles";
  EXPECT_LT(typical, 1.5 * period) << "the stamps move a cycle too far";
}

TEST_F(JackUnitTest, PortNamesAndPrettyNameAreAppliedAndKept) {
  unit_->setJackPortNames({"Left", "Right"}, "Test Output");
  ASSERT_TRUE(unit_->initialize());
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"igbtest app:Left", "igbtest app:Right"}));
  jacktest::Recorder probe("igbtest probe", 16);
  ASSERT_TRUE(probe.ok());
  jack_port_t* left = jack_port_by_name(probe.client(), "igbtest app:Left");
  ASSERT_NE(left, nullptr);
  char* value = nullptr;
  char* type = nullptr;
  ASSERT_EQ(jack_get_property(jack_port_uuid(left), JACK_METADATA_PRETTY_NAME, &value, &type), 0);
  EXPECT_STREQ(value, "Test Output");
  jack_free(value);
  jack_free(type);

  // Renamed while open, and back to the plain names.
  unit_->setJackPortNames({"A", "B"}, "Other");
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"igbtest app:A", "igbtest app:B"}));
  unit_->setJackPortNames({}, {});
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"igbtest app:out_1", "igbtest app:out_2"}));
  jack_port_t* plain = jack_port_by_name(probe.client(), "igbtest app:out_1");
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(jack_get_property(jack_port_uuid(plain), JACK_METADATA_PRETTY_NAME, &value, &type), 0);
}

// A server that goes away is an interruption; once it answers again the
// session says the interruption ended, and start takes the server again.
TEST_F(JackUnitTest, ServerLossInterruptsAndItsReturnResumes) {
  unit_->setJackPortNames({"Left", "Right"}, "Test Output");
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 10; }, 60s));

  server_->killHard();
  ASSERT_TRUE(waitFor([&] { return notices_.began.load() == 1; }, 60s)) << "no interruption";
  EXPECT_TRUE(unit_->isInterrupted());
  EXPECT_FALSE(unit_->isRunning());
  EXPECT_TRUE(unit_->isInitialized());
  EXPECT_TRUE(unit_->stop()) << "stopping an interrupted unit is no error";
  EXPECT_FALSE(unit_->start()) << "no server to take";
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(notices_.ended.load(), 0);

  ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
  ASSERT_TRUE(waitFor([&] { return notices_.ended.load() == 1; }, 60s)) << "no end of the interruption";
  const int before = probe_->calls.load();
  ASSERT_TRUE(unit_->start());
  EXPECT_TRUE(unit_->isRunning());
  EXPECT_EQ(unit_->driver(), AudioDriver::Jack);
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > before + 10; }, 60s)) << "no buffers after the resume";
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"igbtest app:Left", "igbtest app:Right"}));
  EXPECT_EQ(notices_.began.load(), 1);
}

// libjack frees every client of a server that died at the process's next
// jack_client_open, whichever thread opens. Here another part of the
// program opens one the moment it hears of the loss, before the unit has
// let go of its client: letting go must not touch what libjack freed, and
// the next server is taken as usual.
TEST_F(JackUnitTest, AClientLibjackFreedWithItsDeadServerIsNotClosedAgain) {
  struct OpensOnLoss : platform::AudioSessionObserver {
    std::string server;
    std::atomic<int> opened{0};
    void sessionInterruption(platform::AudioSessionInterruptionType type) override {
      if (type != platform::AudioSessionInterruptionType::Began) return;
      EXPECT_FALSE(jacktest::serverAnswers(server));
      opened.fetch_add(1);
    }
    void sessionRouteChange() override {}
  } opener;
  opener.server = server_->name();
  session_.addObserver(&opener);
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > 10; }, 60s));

  server_->killHard();
  ASSERT_TRUE(waitFor([&] { return opener.opened.load() == 1; }, 60s)) << "no interruption";
  EXPECT_TRUE(unit_->isInterrupted());
  ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
  ASSERT_TRUE(waitFor([&] { return notices_.ended.load() == 1; }, 60s)) << "no end of the interruption";
  const int before = probe_->calls.load();
  ASSERT_TRUE(unit_->start());
  ASSERT_TRUE(waitFor([&] { return probe_->calls.load() > before + 10; }, 60s)) << "no buffers after the resume";
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"igbtest app:out_1", "igbtest app:out_2"}));
  session_.removeObserver(&opener);
}

// A server that stops running cycles without going away (stopped, or
// stuck) is noticed by the cycles that stop coming; letting it go never
// waits on it, and once it runs again the unit takes it again.
TEST_F(JackUnitTest, AFrozenServerIsAnInterruptionAndItsThawResumes) {
  losstest::Resumer resumer;
  resumer.unit = unit_.get();
  session_.addObserver(&resumer);
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  const pid_t pid = server_->pid();
  losstest::checkLossAndReturn(
      *unit_, *probe_, resumer, [&] { kill(pid, SIGSTOP); }, [&] { kill(pid, SIGCONT); });
  session_.removeObserver(&resumer);
}

TEST_F(JackUnitTest, ServerBufferChangeIsARouteChange) {
  ASSERT_TRUE(unit_->initialize());
  ASSERT_TRUE(unit_->start());
  jacktest::Recorder other("igbtest other", 16);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(jack_set_buffer_size(other.client(), 256), 0);
  ASSERT_TRUE(waitFor([&] { return notices_.routeChanges.load() >= 1; }, 60s));
  EXPECT_EQ(unit_->bufferFrames(), 256u);
  EXPECT_DOUBLE_EQ(session_.IOBufferDuration(), 256.0 / 44100.0);
}

TEST(JackUnit, ServerAtAnotherRateIsPassedOver) {
  jacktest::Server server(jacktest::testServerName(), 48000, 128);
  ASSERT_TRUE(server.start()) << server.whyNotStarted();
  igbtest::ScopedEnvironment env;
  jacktest::useServer(env, server.name());
  audiotest::LogCapture log;
  AudioSession session;
  AudioOutputUnit unit(session);
  unit.setDrivers({AudioDriver::Jack});
  ASSERT_TRUE(unit.initialize());
  EXPECT_EQ(unit.driver(), AudioDriver::Null);
  EXPECT_EQ(log.count("48000 Hz"), 1);
}

namespace {

std::vector<int> childProcesses() {
  std::vector<int> pids;
  const std::string dir = "/proc/self/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((dir + "/" + e->d_name + "/children").c_str(), "r");
    if (!f) continue;
    int pid;
    while (std::fscanf(f, "%d", &pid) == 1) pids.push_back(pid);
    std::fclose(f);
  }
  closedir(d);
  return pids;
}

}  // namespace

// libjack would start a server of its own (and wait for it) unless told not
// to; the output must never do that.
TEST(JackUnit, NeverStartsAServer) {
  const std::string none = jacktest::uniqueServerName("none");
  igbtest::ScopedEnvironment env;
  env.set("JACK_DEFAULT_SERVER", none);
  env.unset("JACK_NO_START_SERVER");
  AudioSession session;
  AudioOutputUnit unit(session);
  unit.setDrivers({AudioDriver::Jack});
  const std::vector<int> before = childProcesses();
  // The process's own time: waiting for a server counts, waiting for a
  // processor on a busy machine does not.
  servertest::OwnSpan t0;
  const bool initialized = unit.initialize();
  const double seconds = t0.seconds();
  const std::vector<int> after = childProcesses();
  for (int pid : after) {
    // Whatever was spawned goes again, test passed or not.
    if (std::find(before.begin(), before.end(), pid) == before.end()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  ASSERT_TRUE(initialized);
  EXPECT_EQ(unit.driver(), AudioDriver::Null);
  EXPECT_EQ(after.size(), before.size()) << "a server was spawned";
  EXPECT_LT(seconds, 5.0) << "opening waited for a server";
  EXPECT_FALSE(jacktest::serverAnswers(none));
}
