// The audio output's own rules, on the null device (no server needed):
// chunks and host times, "audio_latency", latency, buffer size changes,
// background and foreground, interruptions, the play/stop trigger, the
// notice queue and the singleton.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "audio/gbv_audio_session.h"
#include "audio/iphone_audio_io.h"
#include "audio/fakes.h"
#include "platform/audio/audio_test_support.h"
#include "platform/foundation/host_time.h"
#include "support/own_span.h"
#include "support/temporary_folder.h"

using namespace std::chrono_literals;
using platform::AudioDriver;

namespace {

// Polls `condition` every 2 ms until it holds or the deadline has passed, returning false only on
// a timeout. The condition is checked before any sleep, so one that already holds returns at once;
// the tests use it to wait on the render thread or on work the session does asynchronously.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Twice the buffer's duration in nanoseconds, truncated before doubling, so the result is always
// even. For 512 frames: 512 / 44100 s is 11,609,977.3 ns, truncated to 11,609,977, then doubled to
// 23,219,954.
uint64_t expectedLatency(uint32_t frames) {
  return 2 * static_cast<uint64_t>(static_cast<double>(frames) / 44100.0 * 1e9);
}

// Each test gets its own audio session object, in-memory defaults, background-audio flag and
// FakeOutputEngine. Only the Null driver is offered, so nothing here needs an audio server.
class SessionTest : public ::testing::Test {
 protected:
  GBVAudioSession::Environment environment() {
    GBVAudioSession::Environment env;
    env.session = &audioSession_;
    env.drivers = std::vector<AudioDriver>{AudioDriver::Null};
    env.userDefaults = &defaults_;
    // The lambda reads the atomic each time it is called rather than copying it. It captures
    // `this`, so each session must be destroyed before the fixture; every test's session is a
    // local and is.
    env.backgroundAudioEnabled = [this] { return backgroundAudio_.load(); };
    return env;
  }
  // The sample rate is fixed at 44100 Hz. Tests that build an IPhoneAudioIO move the result into a
  // shared_ptr, which is what they hand to the adapter.
  std::unique_ptr<GBVAudioSession> make() { return std::make_unique<GBVAudioSession>(44100.0f, environment()); }

  platform::AudioSession audioSession_;
  MemoryUserDefaults defaults_;
  std::atomic<bool> backgroundAudio_{false};
  audiotest::FakeOutputEngine engine_;
};

}  // namespace

// A request larger than a chunk reaches the listener in chunks of at most
// 1,024 frames, each with the host time of its first frame, and comes back
// interleaved.
TEST_F(SessionTest, RenderCutsRequestsIntoChunksWithTheirHostTimes) {
  // setIo and setListener wire the session to both sides: the adapter is what the listener
  // receives as `io`, and the listener is what Render calls.
  auto session = std::shared_ptr<GBVAudioSession>(make());
  IPhoneAudioIO io(session);
  session->setIo(&io);
  auto listener = std::make_unique<audiotest::PatternListener>();
  session->setListener(listener.get());
  // Filled with a sentinel value so that frames the session leaves unwritten stand out in the
  // comparison below.
  std::vector<int16_t> buffer(5000 * 2, 0x5555);
  platform::AudioTimeStamp ts;
  // With hostTimeValid set, the session takes its host times from this stamp instead of the clock.
  ts.hostTime = 1'000'000'000'000ull;
  ts.hostTimeValid = true;
  ASSERT_EQ(session->Render(&ts, 0, 5000, buffer.data()), 0);

  // 5000 frames is 4 × 1024 + 904, hence five listener calls.
  ASSERT_EQ(listener->calls.load(), 5);
  const int32_t sizes[] = {1024, 1024, 1024, 1024, 904};
  // The per-chunk step is computed in float: about 23.22 million ns. The EXPECT_NEAR checks that
  // it lies within 10 ns of the exact value, so chunk 4 is expected about 92.88 ms after the
  // stamp.
  const uint64_t advance = static_cast<uint64_t>(1024.0f * 1e9f / 44100.0f);
  EXPECT_NEAR(static_cast<double>(advance), 1024.0 / 44100.0 * 1e9, 10.0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(listener->sizes[i], sizes[i]);
    EXPECT_EQ(listener->hostTimes[i], ts.hostTime + static_cast<uint64_t>(i) * advance) << "chunk " << i;
  }
  // Interleaved output places frame f's left sample at 2f and its right at 2f+1. The listener's
  // frame counter carries across chunks, so the whole buffer must equal pattern frames 0 to 4999.
  for (uint64_t f = 0; f < 5000; ++f) {
    ASSERT_EQ(buffer[f * 2], audiotest::TestPattern::left(f)) << f;
    ASSERT_EQ(buffer[f * 2 + 1], audiotest::TestPattern::right(f)) << f;
  }
}

TEST_F(SessionTest, WithoutAValidStampTheHostTimeIsNowPlusTheLatency) {
  // Stored before make(), because the constructor is where the stored value is read.
  defaults_.setObject(platform::Value(int64_t{512}), "audio_latency");
  auto session = std::shared_ptr<GBVAudioSession>(make());
  IPhoneAudioIO io(session);
  session->setIo(&io);
  auto listener = std::make_unique<audiotest::PatternListener>();
  session->setListener(listener.get());
  std::vector<int16_t> buffer(256 * 2);
  const uint64_t before = platform::hostTime();
  platform::AudioTimeStamp invalid;  // hostTimeValid is false
  // A stamp with hostTimeValid false and a null stamp must both fall back to the clock.
  session->Render(&invalid, 0, 256, buffer.data());
  session->Render(nullptr, 0, 256, buffer.data());
  const uint64_t after = platform::hostTime();
  ASSERT_EQ(listener->calls.load(), 2);
  const uint64_t latency = session->latencyNanosec();
  EXPECT_EQ(latency, expectedLatency(512));
  // The exact moment of each render is unknown, so each host time is bracketed between the clock
  // readings taken before and after, each shifted by the latency.
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(listener->hostTimes[i], before + latency);
    EXPECT_LE(listener->hostTimes[i], after + latency);
  }
}

namespace {

// Silence that shows a change by itself `changeAt` frames after its first
// render (a stopped sequencer's beat lamp), and nothing after it.
class LampListener : public AudioIOListener {
 public:
  // Writes silence and counts the frames it has rendered, which drives framesToVisibleChange.
  void render(AudioIO* /*io*/, int16_t** channels, int32_t n) override {
    std::fill(channels[0], channels[0] + n, int16_t{0});
    std::fill(channels[1], channels[1] + n, int16_t{0});
    rendered += n;
  }
  bool isIdle() const override { return idle; }
  // Gives the frames left until `changeAt`, or -1 once that point is reached. For example, with
  // changeAt 10000 and 3000 frames rendered, the result is 7000.
  int64_t framesToVisibleChange() const override { return rendered < changeAt ? changeAt - rendered : -1; }
  bool idle = true;
  int64_t changeAt = 0;
  int64_t rendered = 0;
};

}  // namespace

// An idle render tells the output how far off, from the end of the whole
// request (cut into chunks or not), the listener's next change of what it
// shows is; with none, plain idle; not idle, 0.
TEST_F(SessionTest, AnIdleRenderTellsTheFramesToTheNextVisibleChangeFromTheEndOfTheRequest) {
  auto session = std::shared_ptr<GBVAudioSession>(make());
  IPhoneAudioIO io(session);
  session->setIo(&io);
  LampListener listener;
  listener.changeAt = 10000;
  session->setListener(&listener);
  std::vector<int16_t> buffer(3000 * 2);
  // Each 3000-frame request is three chunks, but the count is taken after all of them: 10000 −
  // 3000 leaves 7000, then 4000, then 1000, and after 999 more frames exactly 1 remains.
  EXPECT_EQ(session->Render(nullptr, 0, 3000, buffer.data()), platform::audioRenderIdleUntil(7000));
  EXPECT_EQ(session->Render(nullptr, 0, 3000, buffer.data()), platform::audioRenderIdleUntil(4000));
  EXPECT_EQ(session->Render(nullptr, 0, 3000, buffer.data()), platform::audioRenderIdleUntil(1000));
  EXPECT_EQ(session->Render(nullptr, 0, 999, buffer.data()), platform::audioRenderIdleUntil(1));
  // These two checks prove that the three return forms differ, so the Render checks around them
  // cannot pass by confusing one form with another.
  EXPECT_NE(platform::audioRenderIdleUntil(1), platform::audioRenderIdleUntil(0));
  EXPECT_NE(platform::audioRenderIdleUntil(0), platform::kAudioRenderOutputIsIdle);
  // After 1000 more frames, rendered equals changeAt, so the listener reports -1 and the output
  // reports plain idle.
  EXPECT_EQ(session->Render(nullptr, 0, 1000, buffer.data()), platform::kAudioRenderOutputIsIdle);
  listener.idle = false;
  // Once the listener is not idle, the result is 0 no matter how far off a change is.
  EXPECT_EQ(session->Render(nullptr, 0, 1000, buffer.data()), 0);
}

// With no listener, Render returns 0 and leaves the buffer untouched, but it still updates the
// session's host time.
TEST_F(SessionTest, RenderWithoutListenerLeavesTheBufferAlone) {
  auto session = make();
  std::vector<int16_t> buffer(64 * 2, 1234);
  EXPECT_EQ(session->Render(nullptr, 0, 64, buffer.data()), 0);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == 1234; }));
  EXPECT_GT(session->hostTime(), 0u) << "the host time is kept even so";
}

// These are the state after construction alone. The audio session is already active with the
// Playback category and mix-with-others, while close and start both fail because nothing has been
// opened yet.
TEST_F(SessionTest, BuffersAreSetUpAsTheOutputExpects) {
  auto session = make();
  EXPECT_EQ(session->bufferLength(), 1024u);
  EXPECT_EQ(session->numberOfOutputBus(), 2u);
  EXPECT_FALSE(session->enableAudioIn());
  EXPECT_FLOAT_EQ(session->sampleRate(), 44100.0f);
  EXPECT_TRUE(audioSession_.isActive());
  EXPECT_EQ(audioSession_.category(), platform::AudioSessionCategory::Playback);
  EXPECT_EQ(audioSession_.categoryOptions(), platform::kAudioSessionCategoryOptionMixWithOthers);
  EXPECT_FALSE(session->isOpened());
  EXPECT_FALSE(session->close()) << "nothing to close";
  EXPECT_FALSE(session->start());
  EXPECT_EQ(session->retrieveCPULoad(), 0.0f);
}

// Each case builds a fresh session. An absent value is written as 128 and synchronized once. A
// stored value is never rewritten, even when it is invalid: 300, 0 and -256 run at 128 but stay
// stored as they are. Doubles are truncated (256.7 gives 256), and strings are read by their
// number, so "512" gives 512, " 256 frames" gives 256 and "fast" gives 128.
TEST(AudioLatencyDefault, StoredValuesAndTheirResults) {
  struct Case {
    std::optional<platform::Value> stored;
    uint32_t used;
    platform::Value storedAfter;
    int writes;
  };
  const Case cases[] = {
      {std::nullopt, 128, platform::Value(int64_t{128}), 1},
      {platform::Value(int64_t{300}), 128, platform::Value(int64_t{300}), 0},
      {platform::Value(int64_t{512}), 512, platform::Value(int64_t{512}), 0},
      {platform::Value(int64_t{256}), 256, platform::Value(int64_t{256}), 0},
      {platform::Value(int64_t{128}), 128, platform::Value(int64_t{128}), 0},
      {platform::Value(int64_t{0}), 128, platform::Value(int64_t{0}), 0},
      {platform::Value(int64_t{-256}), 128, platform::Value(int64_t{-256}), 0},
      {platform::Value(256.7), 256, platform::Value(256.7), 0},
      {platform::Value("512"), 512, platform::Value("512"), 0},
      {platform::Value(" 256 frames"), 256, platform::Value(" 256 frames"), 0},
      {platform::Value("fast"), 128, platform::Value("fast"), 0},
  };
  for (const Case& c : cases) {
    platform::AudioSession audioSession;
    MemoryUserDefaults defaults;
    if (c.stored) defaults.setObject(*c.stored, "audio_latency");
    // The baseline is taken after seeding, so the seeding write is not counted against the
    // session.
    const int writesBefore = defaults.writes();
    GBVAudioSession::Environment env;
    env.session = &audioSession;
    env.drivers = std::vector<AudioDriver>{AudioDriver::Null};
    env.userDefaults = &defaults;
    GBVAudioSession session(44100.0f, env);
    const std::string label = c.stored ? "stored value" : "absent";
    EXPECT_EQ(session.ioBufferSize(), c.used) << label;
    // The preferred I/O duration is the frame count divided by the rate; for 256 frames that is
    // about 5.805 ms.
    EXPECT_DOUBLE_EQ(audioSession.preferredIOBufferDuration(), c.used / 44100.0) << label;
    EXPECT_EQ(session.latencyNanosec(), expectedLatency(c.used)) << label;
    ASSERT_TRUE(defaults.objectForKey("audio_latency").has_value());
    EXPECT_EQ(*defaults.objectForKey("audio_latency"), c.storedAfter) << label;
    EXPECT_EQ(defaults.writes() - writesBefore, c.writes) << label;
    // This count has no baseline, so the seeding setObject must leave the synchronization count at
    // zero for the stored cases to expect 0.
    EXPECT_EQ(defaults.synchronizations(), c.writes) << label;
  }
}

// Uses file-backed defaults in a fresh directory. mkdtemp rewrites the template in place, which is
// why it gets tmpl.data().
TEST(AudioLatencyDefault, WrittenBackToThePlatformDefaults) {
  std::string tmpl = igbtest::temporaryTemplate("igb-defaults");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(tmpl) / "UserDefaults.plist";
  {
    // The inner scope destroys the first session and its defaults object before the file is read
    // again.
    platform::UserDefaults stored(file);
    PlatformUserDefaultsAccess access(stored);
    platform::AudioSession audioSession;
    GBVAudioSession::Environment env;
    env.session = &audioSession;
    env.drivers = std::vector<AudioDriver>{AudioDriver::Null};
    env.userDefaults = &access;
    GBVAudioSession session(44100.0f, env);
    EXPECT_EQ(session.ioBufferSize(), 128u);
  }
  // A fresh read of the file finds the value written back.
  platform::UserDefaults reread(file);
  // The 128 the session wrote back on first use is found in the file.
  EXPECT_EQ(reread.integerForKey("audio_latency"), 128);
  // 512 is stored through the reread defaults object before a second session reads it, so that
  // session must start with 512.
  reread.setInteger(512, "audio_latency");
  PlatformUserDefaultsAccess access(reread);
  platform::AudioSession audioSession;
  GBVAudioSession::Environment env;
  env.session = &audioSession;
  env.drivers = std::vector<AudioDriver>{AudioDriver::Null};
  env.userDefaults = &access;
  GBVAudioSession session(44100.0f, env);
  EXPECT_EQ(session.ioBufferSize(), 512u);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(tmpl, ec);
}

TEST(AudioLatencyDefault, ValidSizesAreTheThreeBufferSizes) {
  // Only 128, 256 and 512 are accepted. Values in between, and 1024, fall back to 128.
  for (int64_t v : {-1, 0, 64, 127, 129, 255, 384, 511, 513, 1024}) EXPECT_EQ(GBVAudioSession::validateBufferSize(v), 128u) << v;
  for (int64_t v : {128, 256, 512}) EXPECT_EQ(GBVAudioSession::validateBufferSize(v), static_cast<uint32_t>(v));
  EXPECT_EQ(GBVAudioSession::defaultAudioBufferSizeByDevice(), 128u);
}

TEST_F(SessionTest, OpenOnTheNullDeviceAndTheLatencyFollowsTheBuffer) {
  defaults_.setObject(platform::Value(int64_t{256}), "audio_latency");
  auto session = make();
  auto listener = std::make_unique<audiotest::PatternListener>();
  session->setListener(listener.get());
  ASSERT_TRUE(session->open());
  // A second open on an already opened session returns true.
  EXPECT_TRUE(session->open()) << "already open";
  EXPECT_TRUE(session->isOpened());
  EXPECT_EQ(session->outputUnit().driver(), AudioDriver::Null);
  EXPECT_EQ(session->latencyNanosec(), expectedLatency(256));
  // The null device reports no output latency of its own.
  EXPECT_EQ(session->outputLatencyNanosec(), 0u);
  ASSERT_TRUE(session->start());
  EXPECT_TRUE(session->isRunning());
  // Waiting for more than five calls ensures the first five sizes have been recorded. They must
  // equal the stored buffer size of 256.
  ASSERT_TRUE(waitFor([&] { return listener->calls.load() > 5; }, 60s));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listener->sizes[i], 256);

  // Running: the new size stops and restarts the output with it.
  session->setBufferSize(512);
  // While running, the new size restarts the output at once, and the latency follows it.
  EXPECT_EQ(session->ioBufferSize(), 512u);
  EXPECT_TRUE(session->isRunning());
  EXPECT_TRUE(audioSession_.isActive());
  EXPECT_EQ(session->latencyNanosec(), expectedLatency(512));
  const int before = listener->calls.load();
  // The store to `calls` in PatternListener::render is a release, and this load is sequentially
  // consistent, so once the count exceeds before+3, sizes[before+2] is visible. That third call
  // after the count was read must use 512.
  ASSERT_TRUE(waitFor([&] { return listener->calls.load() > before + 3; }, 60s));
  EXPECT_EQ(listener->sizes[before + 2], 512);

  // Stopped: only stored, for the next start.
  ASSERT_TRUE(session->stop());
  // Once stopped, the size and latency change immediately, but the output is not started again.
  session->setBufferSize(128);
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(session->latencyNanosec(), expectedLatency(128));
  EXPECT_TRUE(session->close());
  EXPECT_FALSE(session->isOpened());
}

TEST_F(SessionTest, LatencyIsRefreshedAboutOnceASecondOffTheRenderThread) {
  auto session = make();
  auto listener = std::make_unique<audiotest::PatternListener>();
  session->setListener(listener.get());
  std::vector<int16_t> buffer(1024 * 2);
  // 43 × 1024 = 44,032 frames, which is still below 44,100, so the counter has not yet been reset.
  for (int i = 0; i < 43; ++i) session->Render(nullptr, 0, 1024, buffer.data());
  EXPECT_EQ(session->counterForUpdatingLatency(), 43u * 1024u) << "not yet above the rate";
  // Change what the session would report, then cross a second of frames.
  audioSession_.setPreferredIOBufferDuration(512.0 / 44100.0);
  // The 44th render brings the count to 45,056, past a second at 44,100. The counter resets to 0,
  // and the refreshed latency arrives asynchronously, hence the waitFor.
  session->Render(nullptr, 0, 1024, buffer.data());
  EXPECT_EQ(session->counterForUpdatingLatency(), 0u);
  EXPECT_TRUE(waitFor([&] { return session->latencyNanosec() == expectedLatency(512); }, 60s));
}

struct BackgroundCase {
  bool backgroundAudio;
  bool linkEnabled;
  bool playing;
  bool keepsRunning;
};

// Lets gtest print a readable description of the case when an expectation fails.
void PrintTo(const BackgroundCase& c, std::ostream* os) {
  *os << (c.backgroundAudio ? "background audio" : "no background audio") << (c.linkEnabled ? ", Link" : "")
      << (c.playing ? ", playing" : ", stopped");
}

class BackgroundTest : public SessionTest, public ::testing::WithParamInterface<BackgroundCase> {};

// The flags are set before the session is made; the engine's state is queried when the app goes to
// the background.
TEST_P(BackgroundTest, GoingToTheBackground) {
  const BackgroundCase c = GetParam();
  backgroundAudio_ = c.backgroundAudio;
  engine_.linkEnabled = c.linkEnabled;
  engine_.playing = c.playing;
  auto session = make();
  session->setEngine(&engine_);
  ASSERT_TRUE(session->open());
  ASSERT_TRUE(session->start());
  // Across the six cases, the output keeps running exactly when background audio is on, or when
  // Link is enabled and the engine is playing. Otherwise it stops, deactivates the audio session,
  // suspends Link and stops playback at time 0.
  session->appHasGoneInBackground();
  EXPECT_TRUE(session->isInBackground());
  EXPECT_EQ(session->isRunning(), c.keepsRunning);
  EXPECT_EQ(audioSession_.isActive(), c.keepsRunning);
  const std::vector<std::string> expected =
      c.keepsRunning ? std::vector<std::string>{} : std::vector<std::string>{"suspendLink", "stopPlayback 0"};
  EXPECT_EQ(engine_.calls(), expected);

  // Back in the foreground the output runs again either way.
  engine_.clear();
  session->appHasGoneForeground();
  EXPECT_FALSE(session->isInBackground());
  EXPECT_TRUE(session->isRunning());
  EXPECT_TRUE(audioSession_.isActive());
  // Link always resumes. After a stop, the sound is also reset and playback stopped again at time
  // 0.
  const std::vector<std::string> resumed =
      c.keepsRunning ? std::vector<std::string>{"resumeLink"}
                     : std::vector<std::string>{"resumeLink", "resetSound", "stopPlayback 0"};
  EXPECT_EQ(engine_.calls(), resumed);
}

INSTANTIATE_TEST_SUITE_P(Rules, BackgroundTest,
                         ::testing::Values(BackgroundCase{false, false, false, false},
                                           BackgroundCase{true, false, false, true},
                                           BackgroundCase{false, true, true, true},
                                           BackgroundCase{false, true, false, false},
                                           BackgroundCase{false, false, true, false},
                                           BackgroundCase{true, true, true, true}),
                         [](const ::testing::TestParamInfo<BackgroundCase>& info) {
                           const BackgroundCase& c = info.param;
                           return std::string(c.backgroundAudio ? "BackgroundAudio" : "NoBackgroundAudio") +
                                  (c.linkEnabled ? "_Link" : "_NoLink") + (c.playing ? "_Playing" : "_Stopped");
                         });

TEST_F(SessionTest, SuspendWhileStoppedOnlySuspendsLink) {
  auto session = make();
  session->setEngine(&engine_);
  ASSERT_TRUE(session->open());
  // Opened but never started: only Link is suspended, and the audio session stays active.
  session->suspendAudioIO();
  EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"suspendLink"}));
  EXPECT_TRUE(audioSession_.isActive());
}

TEST_F(SessionTest, ForegroundReloadsTheBufferSizeFromTheDefaults) {
  auto session = make();
  ASSERT_TRUE(session->open());
  ASSERT_TRUE(session->start());
  EXPECT_EQ(session->ioBufferSize(), 128u);
  session->appHasGoneInBackground();
  EXPECT_FALSE(session->isRunning());
  // Changed from outside the program meanwhile.
  defaults_.setObject(platform::Value(int64_t{256}), "audio_latency");
  // Returning to the foreground reads "audio_latency" again, so the 256 stored while in the
  // background takes effect, along with its latency.
  session->appHasGoneForeground();
  EXPECT_EQ(session->ioBufferSize(), 256u);
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(session->latencyNanosec(), expectedLatency(256));
}

TEST_F(SessionTest, InterruptionStopsAndItsEndStartsAgain) {
  auto session = make();
  ASSERT_TRUE(session->open());
  ASSERT_TRUE(session->start());
  audioSession_.postInterruption(platform::AudioSessionInterruptionType::Began);
  EXPECT_FALSE(session->isRunning());
  // Deactivated by hand, so the check after "Ended" shows that the session itself reactivates it.
  audioSession_.setActive(false);
  audioSession_.postInterruption(platform::AudioSessionInterruptionType::Ended);
  EXPECT_TRUE(session->isRunning());
  EXPECT_TRUE(audioSession_.isActive());
}

TEST_F(SessionTest, RouteChangeAsksForTheBufferAgain) {
  auto session = make();
  audioSession_.setPreferredIOBufferDuration(0.05);
  // A route change reapplies the chosen buffer, replacing the 0.05 s set just before with 128 /
  // 44100 s.
  audioSession_.postRouteChange();
  EXPECT_DOUBLE_EQ(audioSession_.preferredIOBufferDuration(), 128.0 / 44100.0);
  EXPECT_EQ(session->latencyNanosec(), expectedLatency(128));
}

TEST_F(SessionTest, NoticesRunWhereTheQueueRunsThem) {
  auto session = make();
  ASSERT_TRUE(session->open());
  ASSERT_TRUE(session->start());
  std::vector<std::function<void()>> queued;
  // Once a queue is set, each notice is handed to it instead of being handled on the spot.
  session->setNoticeQueue([&](std::function<void()> f) { queued.push_back(std::move(f)); });
  audioSession_.postInterruption(platform::AudioSessionInterruptionType::Began);
  EXPECT_TRUE(session->isRunning()) << "not handled before the queue runs it";
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_FALSE(session->isRunning());

  // A notice still queued when the session goes is dropped, not run.
  audioSession_.postInterruption(platform::AudioSessionInterruptionType::Ended);
  ASSERT_EQ(queued.size(), 2u);
  // The session is destroyed while the second notice is still in the queue, and that notice is
  // then called anyway.
  session.reset();
  queued[1]();
}

TEST_F(SessionTest, PlayStopTriggerTogglesTheSequencer) {
  auto session = make();
  ASSERT_TRUE(session->open());
  std::shared_ptr<platform::ABTrigger> trigger = session->playStopTrigger();
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->systemType(), 2);

  trigger->press();  // no engine: nothing happens
  EXPECT_EQ(trigger->state(), platform::ABTrigger::ABTriggerStateNormal);

  session->setEngine(&engine_);
  struct Case {
    bool playing;
    bool link;
    const char* call;
    int state;
  };
  // A press while playing stops and leaves the trigger Normal; a press while stopped starts and
  // leaves it Selected. With Link enabled, the engine's Link calls replace the sequencer's.
  const Case cases[] = {
      {true, false, "stopSequencer", platform::ABTrigger::ABTriggerStateNormal},
      {false, false, "startSequencer", platform::ABTrigger::ABTriggerStateSelected},
      {true, true, "linkStop", platform::ABTrigger::ABTriggerStateNormal},
      {false, true, "linkStart", platform::ABTrigger::ABTriggerStateSelected},
  };
  for (const Case& c : cases) {
    engine_.clear();
    engine_.playing = c.playing;
    engine_.linkEnabled = c.link;
    // The trigger is preset to the state opposite the one expected (0 and 1 swapped), so the state
    // check only passes if the press sets it.
    trigger->setState(c.state == 0 ? 1 : 0);
    // The clock readings before and after the press bracket the time handed to the engine.
    const uint64_t before = platform::hostTime();
    trigger->press();
    EXPECT_EQ(engine_.calls(), (std::vector<std::string>{c.call}));
    EXPECT_EQ(trigger->state(), c.state) << c.call;
    EXPECT_GE(engine_.lastTime(), before) << "stamped now";
    EXPECT_LE(engine_.lastTime(), platform::hostTime());
  }
}

TEST_F(SessionTest, SenderPortIsPublishedAtOpen) {
  auto session = make();
  // The controller does not exist before open; open is what creates it and the sender port.
  EXPECT_EQ(session->audiobusController(), nullptr);
  ASSERT_TRUE(session->open());
  auto controller = session->audiobusController();
  auto port = session->auWrapper();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(port, nullptr);
  // Only the key's length and shape are checked: exactly one colon, with every other character
  // alphanumeric or one of + / =.
  EXPECT_EQ(std::string(GBVAudioSession::kAudiobusApiKey).size(), 401u);
  EXPECT_EQ(controller->apiKey(), GBVAudioSession::kAudiobusApiKey);
  const std::string key = controller->apiKey();
  const size_t colon = key.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(key.find(':', colon + 1), std::string::npos) << "one colon";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i == colon) continue;
    const char ch = key[i];
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '=') << i;
  }
  EXPECT_EQ(port->name(), "iGROOVEBIX for iPhone");
  EXPECT_EQ(port->title(), "iGROOVEBIX Output");
  EXPECT_EQ(port->audioComponentDescription().componentType, platform::fourCharCode("aurg"));
  EXPECT_EQ(port->audioComponentDescription().componentSubType, platform::fourCharCode("gbdi"));
  EXPECT_EQ(port->audioComponentDescription().componentManufacturer, platform::fourCharCode("tesk"));
  // The port exposes the session's own output unit.
  EXPECT_EQ(port->audioUnit(), &session->outputUnit());
}

// --- the adapter and the singleton ---

TEST(IPhoneAudioIO, SingletonForwardsToItsSession) {
  platform::AudioSession audioSession;
  MemoryUserDefaults defaults;
  GBVAudioSession::Environment env;
  env.session = &audioSession;
  env.drivers = std::vector<AudioDriver>{AudioDriver::Null};
  env.userDefaults = &defaults;
  // No adapter exists before the first create.
  ASSERT_EQ(audioIO(), nullptr);
  IPhoneAudioIO* io = createAudioIO(44100.0f, env);
  ASSERT_NE(io, nullptr);
  // A second create returns the existing adapter and ignores the new rate; the session stays at
  // 44100 Hz.
  EXPECT_EQ(createAudioIO(22050.0f), io) << "made once";
  EXPECT_EQ(audioIO(), io);
  EXPECT_EQ(io->session().io(), io);
  EXPECT_FLOAT_EQ(io->session().sampleRate(), 44100.0f);

  auto listener = std::make_unique<audiotest::PatternListener>();
  // Setting the listener on the adapter also sets it on the session it forwards to.
  io->setListener(listener.get());
  EXPECT_EQ(io->listener, listener.get());
  EXPECT_EQ(io->session().listener(), listener.get());
  EXPECT_EQ(io->cpuLoad(), 0.0f);
  ASSERT_TRUE(io->open());
  EXPECT_TRUE(io->isOpened());
  ASSERT_TRUE(io->start());
  EXPECT_TRUE(io->isRunning());
  ASSERT_TRUE(waitFor([&] { return listener->calls.load() > 3; }, 60s));
  // The listener receives the adapter, not the session, as its `io` argument.
  EXPECT_EQ(listener->ios[0], io) << "the listener is called with the adapter";
  EXPECT_EQ(io->latencyNanosec(), io->session().latencyNanosec());
  EXPECT_EQ(io->outputLatencyNanosec(), io->session().outputLatencyNanosec());
  EXPECT_TRUE(io->stop());
  EXPECT_FALSE(io->isRunning());

  // After destroy there is no adapter, and a later create builds a new one. The final destroy
  // leaves the singleton empty for the tests that follow.
  destroyAudioIO();
  EXPECT_EQ(audioIO(), nullptr);
  IPhoneAudioIO* again = createAudioIO(44100.0f, env);
  ASSERT_NE(again, nullptr);
  destroyAudioIO();
}

// With no audio server at all the program's output starts on the null
// device, says so once, and the engine is asked for frames at the
// real-time pace.
TEST(IPhoneAudioIO, NoServerAtAllPlaysToTheNullDeviceInRealTime) {
  igbtest::ScopedEnvironment variables;
  audiotest::LogCapture log;
  platform::AudioSession audioSession;
  MemoryUserDefaults defaults;
  GBVAudioSession::Environment env;
  env.session = &audioSession;
  env.drivers = audiotest::driversWithNoServer(variables);
  env.userDefaults = &defaults;
  IPhoneAudioIO* io = createAudioIO(44100.0f, env);
  auto listener = std::make_unique<audiotest::PatternListener>();
  io->setListener(listener.get());
  ASSERT_TRUE(io->open());
  ASSERT_TRUE(io->start());
  EXPECT_EQ(io->session().outputUnit().driver(), AudioDriver::Null);
  // The null device is reported once when the output falls back to it.
  EXPECT_EQ(log.count("null device"), 1);
  // The first 100 ms are skipped so the measurement starts with the output already running.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  servertest::OwnSpan own;
  const uint64_t f0 = listener->frames.load();
  std::this_thread::sleep_for(600ms);
  const uint64_t f1 = listener->frames.load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // No faster than the wall clock, no slower than the time the machine let
  // the process run.
  const double frames = static_cast<double>(f1 - f0);
  // Frames per wall-clock second must stay below 1.4 times the sample rate. For a 0.6 s span that
  // is under about 37,000 frames.
  EXPECT_LT(frames / seconds / 44100.0, 1.4);
  // The lower bound uses the time the process was actually allowed to run. It needs at least 60%
  // of the frames for that time, for example 15,876 if it ran the full 0.6 s.
  EXPECT_GT(frames, 0.6 * own.seconds() * 44100.0);
  // The per-call arrays record only the first kMaxCalls calls, so only those are checked.
  const int calls = std::min(listener->calls.load(), audiotest::PatternListener::kMaxCalls);
  for (int i = 1; i < calls; ++i) {
    EXPECT_LE(listener->sizes[i], 1024);
    // Host times must strictly increase from call to call.
    EXPECT_GT(listener->hostTimes[i], listener->hostTimes[i - 1]);
  }
  // Closed and opened again (a return from the background): still once.
  io->stop();
  io->close();
  // Reopening after a close must not report the null device a second time.
  ASSERT_TRUE(io->open());
  EXPECT_EQ(log.count("null device"), 1);
  destroyAudioIO();
}
