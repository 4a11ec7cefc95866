// The audio output end to end on a JACK server of the test's own (the dummy
// driver): a pattern played live and recorded by another JACK client
// matches the off-line bounce of the same pattern; the server going away
// and coming back; the inter-app connection keeping the output alive in the
// background.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_file_recorder.h"
#include "audio/bounce.h"
#include "audio/fakes.h"
#include "audio/gbv_audio_session.h"
#include "audio/iphone_audio_io.h"
#include "platform/audio/jack_test_support.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audiotest::TestPattern;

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

struct Onset {
  size_t frame;
  int peak;
};

// A burst starts at a sounding frame after at least 1,000 silent ones; its
// level is its highest absolute sample. A burst already under way when the
// recording starts, and one cut by its end, are left out.
std::vector<Onset> onsets(const std::vector<int16_t>& s) {
  std::vector<Onset> out;
  size_t zeros = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 1000) out.push_back({i, 0});
    zeros = 0;
    if (!out.empty()) out.back().peak = std::max(out.back().peak, std::abs(static_cast<int>(s[i])));
  }
  if (!out.empty() && s.size() - out.back().frame < TestPattern::kBurst) out.pop_back();
  return out;
}

// What the session's answers to connection notices did to the engine. In
// the background each notice resumes the output when a reader is connected
// and suspends it otherwise; one that finds the output already so (a late
// or repeated notice) leaves only its Link call: a resumeLink that no
// resetSound follows, a suspendLink that no stopPlayback follows. Those are
// left out; every answer that acted stays, in order.
std::vector<std::string> actions(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string next = i + 1 < calls.size() ? calls[i + 1] : std::string();
    if (calls[i] == "resumeLink" && next != "resetSound") continue;
    if (calls[i] == "suspendLink" && next != "stopPlayback 0") continue;
    out.push_back(calls[i]);
  }
  return out;
}

// The live pattern, with a watch on the output's JACK cycles it is rendered in.
// A render may be made to take its time (holdMs), which on a synchronous
// server holds back the server's cycles as a busy machine does.
struct WatchedPatternListener : audiotest::PatternListener {
  void render(AudioIO* io, int16_t** channels, int32_t n) override {
    if (const int hold = holdMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    cycles.begin();
    PatternListener::render(io, channels, n);
    cycles.end(static_cast<jack_nframes_t>(n));
  }
  jacktest::CycleWatch cycles;
  std::atomic<int> holdMs{0};
};

class AudioJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<jacktest::Server>(jacktest::testServerName());
    ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
    jacktest::useServer(env_, server_->name());
    GBVAudioSession::Environment env;
    env.session = &audioSession_;
    env.drivers = std::vector<platform::AudioDriver>{platform::AudioDriver::Jack};
    env.userDefaults = &defaults_;
    env.backgroundAudioEnabled = [] { return false; };
    session_ = std::make_shared<GBVAudioSession>(44100.0f, env);
    io_ = std::make_unique<IPhoneAudioIO>(session_);
    session_->setIo(io_.get());
    listener_ = std::make_unique<WatchedPatternListener>();
    io_->setListener(listener_.get());
    session_->setEngine(&engine_);
  }
  void TearDown() override {
    reader_.reset();
    controller_.reset();
    io_.reset();
    session_.reset();
    if (server_) server_->stop();
  }

  // The output started, another program reading its left channel (reader_,
  // on ports_[0]), and then the program gone to the background: the output
  // is kept running for the reader.
  //
  // The session hears of connections through the controller's notices, which
  // come from JACK's thread a little after connected() turns true; observers
  // are told in the order they registered, so once this one has been told,
  // the session has been too. That does not make it the last: JACK tells of
  // a graph change late (the sound card's connections, made at open, may be
  // told only now, and this one after them), so a notice of the connection
  // may still land after the move to the background, and another after the
  // reader has gone. The session answers each as it comes; see actions().
  void readerConnectedInTheBackground() {
    ASSERT_TRUE(io_->open());
    ASSERT_TRUE(io_->start());
    ports_ = session_->outputUnit().jackPortNames();
    ASSERT_EQ(ports_.size(), 2u);
    controller_ = session_->audiobusController();
    ASSERT_NE(controller_, nullptr);
    EXPECT_FALSE(controller_->connected()) << "the sound card alone is no connection";

    // The count is the fixture's: an observer left by a failed step is told
    // until TearDown ends the session.
    const int token = controller_->addConnectionsChangedObserver([this] { notices_.fetch_add(1); });
    reader_ = std::make_unique<jacktest::Recorder>("igbtest reader", 16);
    ASSERT_TRUE(reader_->ok());
    ASSERT_TRUE(reader_->connectFrom(ports_[0], 0));
    ASSERT_TRUE(waitFor([&] { return controller_->connected() && notices_.load() > 0; }, 60s));
    controller_->removeConnectionsChangedObserver(token);
    session_->appHasGoneInBackground();
    ASSERT_TRUE(io_->isRunning()) << "kept for the reader";
  }

  std::unique_ptr<jacktest::Server> server_;
  igbtest::ScopedEnvironment env_;
  platform::AudioSession audioSession_;
  MemoryUserDefaults defaults_;
  audiotest::FakeOutputEngine engine_;
  std::shared_ptr<GBVAudioSession> session_;
  std::unique_ptr<IPhoneAudioIO> io_;
  std::unique_ptr<WatchedPatternListener> listener_;
  // Set by readerConnectedInTheBackground().
  std::atomic<int> notices_{0};
  std::vector<std::string> ports_;
  std::shared_ptr<platform::AudiobusController> controller_;
  std::unique_ptr<jacktest::Recorder> reader_;
};

}  // namespace

TEST_F(AudioJackTest, LivePatternMatchesTheOfflineBounce) {
  // The off-line render of the pattern, bounced to a WAV file.
  std::string tmpl = igbtest::temporaryTemplate("igb-audiojack");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{dir};
  audiotest::FakeRecordingSource source;
  AudioFileRecorder::Environment renv;
  renv.documentsDirectory = dir;
  AudioFileRecorder recorder(&source, 0, renv);
  recorder.setBounceMode(true);
  ASSERT_EQ(bounceCurrentPattern(source, recorder), BounceResult::Rendered);
  ASSERT_EQ(recorder.lastOutcome(), AudioFileRecorder::Outcome::Saved);
  SF_INFO info{};
  SNDFILE* f = sf_open(recorder.lastSavedPath().c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  const size_t period = TestPattern::kStep * TestPattern::kSteps;
  ASSERT_EQ(static_cast<size_t>(info.frames), period);
  std::vector<int16_t> interleaved(period * 2);
  ASSERT_EQ(sf_readf_short(f, interleaved.data(), info.frames), info.frames);
  sf_close(f);
  std::vector<int16_t> refLeft(period), refRight(period);
  for (size_t i = 0; i < period; ++i) {
    refLeft[i] = interleaved[i * 2];
    refRight[i] = interleaved[i * 2 + 1];
  }
  const std::vector<Onset> refOnsets = onsets(refLeft);
  ASSERT_EQ(refOnsets.size(), TestPattern::kSteps - 1) << "the first step starts the file, not after silence";

  // The same pattern played live through JACK and recorded by another client.
  ASSERT_TRUE(io_->open());
  ASSERT_EQ(session_->outputUnit().driver(), platform::AudioDriver::Jack);
  EXPECT_EQ(session_->latencyNanosec(), 2 * static_cast<uint64_t>(128.0 / 44100.0 * 1e9));
  ASSERT_TRUE(io_->start());
  const std::vector<std::string> ports = session_->outputUnit().jackPortNames();
  ASSERT_EQ(ports.size(), 2u);
  jacktest::Recorder capture("igbtest capture", 44100 * 3 / 2);
  ASSERT_TRUE(capture.ok());
  ASSERT_TRUE(capture.connectFrom(ports[0], 0));
  ASSERT_TRUE(capture.connectFrom(ports[1], 1));
  // The output renders one call per 128-frame cycle.
  listener_->cycles.watch(capture.client());

  // Compares one capture with the bounce; empty when they agree.
  auto compare = [&](const std::vector<int16_t>& left, const std::vector<int16_t>& right) -> std::string {
    const std::vector<Onset> live = onsets(left);
    if (live.size() < 10) return "only " + std::to_string(live.size()) + " bursts in 1.5 s";
    // Align the start: the first live burst's level names its step.
    size_t step = TestPattern::kSteps;
    for (size_t s = 0; s < TestPattern::kSteps; ++s) {
      int peak = 0;
      for (size_t i = 0; i < TestPattern::kBurst; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(refLeft[s * TestPattern::kStep + 1 + i])));
      }
      if (peak == live[0].peak) step = s;
    }
    if (step == TestPattern::kSteps) return "the first live level " + std::to_string(live[0].peak) + " is no step's";
    // Same onsets and levels, burst after burst, around the loop.
    for (size_t n = 0; n < live.size(); ++n) {
      const size_t refFrame = ((step + n) % TestPattern::kSteps) * TestPattern::kStep + 1;
      if (live[n].frame != live[0].frame + n * TestPattern::kStep) {
        return "burst " + std::to_string(n) + " starts at " + std::to_string(live[n].frame);
      }
      int refPeak = 0;
      for (size_t i = 0; i < TestPattern::kBurst; ++i) {
        refPeak = std::max(refPeak, std::abs(static_cast<int>(refLeft[refFrame + i])));
      }
      if (live[n].peak != refPeak) {
        return "burst " + std::to_string(n) + " peaks at " + std::to_string(live[n].peak) + ", not " +
               std::to_string(refPeak);
      }
    }
    // And frame for frame: the path through JACK loses nothing.
    const size_t refStart = step * TestPattern::kStep + 1;
    size_t mismatches = 0;
    for (size_t i = live[0].frame; i < left.size(); ++i) {
      const size_t k = (refStart + (i - live[0].frame)) % period;
      mismatches += left[i] != refLeft[k] || right[i] != refRight[k];
    }
    return mismatches ? std::to_string(mismatches) + " frames differ" : "";
  };

  // A capture spoilt by an xrun (a busy machine) is taken again; a clean
  // one must match. The output's and the capture's callbacks each ran in
  // their own cycle in a clean one: a late one is an xrun whether or not
  // JACK's notice of it has come yet.
  std::string verdict = "no capture";
  std::string spoilt;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const long outputLateBefore = listener_->cycles.irregular();
    capture.arm();
    ASSERT_TRUE(capture.waitForFrames(44100 * 3 / 2, 60s));
    const size_t n = capture.frames();
    const long captureLate = capture.lateCycles();
    const long outputLate = listener_->cycles.irregular() - outputLateBefore;
    const int xruns = capture.xruns();
    verdict = compare(capture.channel(0, n), capture.channel(1, n));
    if (verdict.empty()) break;
    ASSERT_TRUE(xruns > 0 || captureLate > 0 || outputLate > 0)
        << "a clean capture differs from the bounce: " << verdict;
    spoilt += "\n  " + verdict + " (xrun notices " + std::to_string(xruns) + ", late cycles: capture " +
              std::to_string(captureLate) + ", output " + std::to_string(outputLate) + ")";
  }
  EXPECT_EQ(verdict, "") << "every capture had an xrun:" << spoilt;
  // The engine was asked in chunks no larger than its buses.
  const int calls = std::min(listener_->calls.load(), audiotest::PatternListener::kMaxCalls);
  for (int i = 0; i < calls; ++i) ASSERT_LE(listener_->sizes[i], 1024);
}

TEST_F(AudioJackTest, ServerGoneIsAnInterruptionAndItsReturnResumes) {
  ASSERT_TRUE(io_->open());
  ASSERT_TRUE(io_->start());
  ASSERT_TRUE(waitFor([&] { return listener_->calls.load() > 10; }, 60s));
  server_->killHard();
  ASSERT_TRUE(waitFor([&] { return !io_->isRunning(); }, 60s)) << "the output still claims to run";
  EXPECT_TRUE(io_->isOpened());
  ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
  ASSERT_TRUE(waitFor([&] { return io_->isRunning(); }, 60s)) << "the output did not resume";
  const int before = listener_->calls.load();
  ASSERT_TRUE(waitFor([&] { return listener_->calls.load() > before + 20; }, 60s)) << "no sound after the resume";
  EXPECT_TRUE(audioSession_.isActive());
  // The ports came back with the sender port's names.
  EXPECT_EQ(session_->outputUnit().jackPortNames(),
            (std::vector<std::string>{"iGROOVEBIX for iPhone:iGROOVEBIX Output L",
                                      "iGROOVEBIX for iPhone:iGROOVEBIX Output R"}));
}

// Another program reading the output keeps it running in the background;
// when it lets go, the output is suspended, and a new reader resumes it.
TEST_F(AudioJackTest, InterAppConnectionDecidesTheBackground) {
  ASSERT_NO_FATAL_FAILURE(readerConnectedInTheBackground());
  EXPECT_EQ(actions(engine_.calls()), std::vector<std::string>{});

  ASSERT_TRUE(reader_->disconnectFrom(ports_[0], 0));
  ASSERT_TRUE(waitFor([&] { return !io_->isRunning(); }, 60s)) << "not suspended when the reader left";
  EXPECT_EQ(actions(engine_.calls()), (std::vector<std::string>{"suspendLink", "stopPlayback 0"}));
  // Deactivated just after the stop, on the notice's thread.
  EXPECT_TRUE(waitFor([&] { return !audioSession_.isActive(); }, 60s));

  engine_.clear();
  ASSERT_TRUE(reader_->connectFrom(ports_[1], 1));
  ASSERT_TRUE(waitFor([&] { return io_->isRunning(); }, 60s)) << "not resumed for the new reader";
  EXPECT_EQ(actions(engine_.calls()), (std::vector<std::string>{"resumeLink", "resetSound", "stopPlayback 0"}));

  // In the foreground connections decide nothing.
  session_->appHasGoneForeground();
  ASSERT_TRUE(reader_->disconnectFrom(ports_[1], 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(io_->isRunning());
}

// JACK tells of a connection made or broken before a client's view of the
// graph shows it: the view takes the change at the server's next cycle. With
// the cycles held back (renders that take their time, each well within
// what the server and the unit wait for), the notice of the reader leaving
// comes while the view still shows the reader; the decision must be taken
// on the graph after the change, or nothing ever suspends the output.
TEST_F(AudioJackTest, BackgroundDecisionWaitsForTheGraphToShowTheChange) {
  ASSERT_NO_FATAL_FAILURE(readerConnectedInTheBackground());

  listener_->holdMs.store(150);
  ASSERT_TRUE(reader_->disconnectFrom(ports_[0], 0));
  const bool suspended = waitFor([&] { return !io_->isRunning(); }, 60s);
  listener_->holdMs.store(0);
  EXPECT_TRUE(suspended) << "the reader's leaving was judged on the graph from before it";
  EXPECT_FALSE(controller_->connected());
}
