// Start/stop sync with a Link session, on the fake kit: a session that starts
// arms a start with a count-in to its bar, one that stops stops us at its
// time; Play and Stop tell the session; our own state coming back changes
// nothing; with sync off, Link off or a bounce running, neither way acts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "seq_rig.h"

namespace seqtest {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;
constexpr double kStepFrames = 5512.5;  // 120 BPM, 16ths

// Link leading with a peer present, the session at beat 1.0 of its bar,
// part 0 on every step, a scheduling latency of 128 frames and an output
// latency of 1 ms.
class StartStopRig : public SeqRig {
 public:
  explicit StartStopRig(bool sync = true, bool linkOn = true) : SeqRig(true) {
    // Far enough from the clock's start for a session that started long ago.
    renderer->startHost = 100 * kSecond;
    io.latency = 2'902'494;
    io.outputLatency = 1'000'000;
    allSteps(0);
    link->isEnabled = linkOn;
    link->peers = true;
    link->startStopSync = sync;
    renderer->run(512);
    link->session.originBeat = 1.0;
    link->session.originTime = now();
    clock.time = now();
    listener.clear();
  }
  uint64_t now() const { return renderer->hostAt(renderer->rendered); }
  // The session's transport as a peer sets it.
  void peerSets(bool playing, uint64_t at) {
    link->session.playing = playing;
    link->session.playingTime = at;
  }
  // The frame that is heard at host time t.
  double frameHeardAt(uint64_t t) const {
    return (static_cast<double>(t) - static_cast<double>(io.outputLatency) - static_cast<double>(renderer->startHost)) *
           44100.0 / 1e9;
  }
  // Renders in calls of 64 frames until the sequencer stops or `frames`
  // pass; returns the first frame of the call it stopped in (-1: it did not).
  int64_t renderUntilStopped(int64_t frames) {
    const int64_t end = renderer->rendered + frames;
    while (renderer->rendered < end) {
      const int64_t callStart = renderer->rendered;
      renderer->renderCall(64);
      if (!seq->isPlaying()) return callStart;
    }
    return -1;
  }
};

// ------------------------------------------------------------ listening

struct SessionStartCase {
  const char* name;
  int64_t startFromNowMs;  // the session's start time, from now
};

class SessionStart : public ::testing::TestWithParam<SessionStartCase> {};

// Wherever the session's start time lies, step 0 is heard on a bar line of
// the session, at the first one we can still reach from its start time: the
// session's start half-way through this bar, a second ahead of us, or so
// long ago (or just before a bar line that has passed) that we join at the
// next bar. The count-in runs from now to that bar, each tick once.
TEST_P(SessionStart, CountsInToTheSessionsBarAndStepZeroIsHeardOnIt) {
  const SessionStartCase& c = GetParam();
  StartStopRig rig;
  const int64_t nowFrame = rig.renderer->rendered;
  const uint64_t startAt = rig.now() + static_cast<uint64_t>(c.startFromNowMs * 1'000'000);
  rig.peerSets(true, startAt);
  const int publishesBefore = rig.link->audioPublishes;
  rig.renderer->run(4 * 44100);

  // Beat 1.0 now: the bar line at beat 4.0 is 1.5 s away.
  const uint64_t barLine = rig.renderer->hostAt(nowFrame) + 3 * kSecond / 2;
  const auto& counts = rig.listener.countIns;
  ASSERT_FALSE(counts.empty());
  EXPECT_GE(counts.front(), -72);
  EXPECT_LE(counts.front(), -70);
  EXPECT_EQ(counts.back(), -1);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);
  ASSERT_EQ(rig.listener.startFrames.size(), 1u);
  const auto frames = rig.listener.triggerFrames(0);
  ASSERT_GE(frames.size(), 8u);
  EXPECT_NEAR(static_cast<double>(frames[0]), rig.frameHeardAt(barLine), 1.0);
  for (size_t s = 1; s < 8; ++s) EXPECT_NEAR(frames[s] - frames[0], s * kStepFrames, 2.0) << s;
  // Listening tells the session nothing of its transport: only the beat
  // request goes out.
  EXPECT_EQ(rig.link->session.playingTime, startAt);
  EXPECT_TRUE(rig.link->session.playing);
  EXPECT_EQ(rig.link->audioPublishes, publishesBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionStart,
                         ::testing::Values(SessionStartCase{"Now", 0}, SessionStartCase{"AheadOfUs", 1000},
                                           SessionStartCase{"LongAgo", -10'000},
                                           SessionStartCase{"BeforeABarLineThatPassed", -600}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SessionStopCase {
  const char* name;
  int64_t stopFromNowMs;
};

class SessionStop : public ::testing::TestWithParam<SessionStopCase> {};

// A session that stops stops us where it is heard to stop: a stop already
// past (or now) in the first render call that sees it, one ahead of us in
// the call that reaches its time. Nothing goes back to the session.
TEST_P(SessionStop, StopsUsAtTheSessionsStopTime) {
  const SessionStopCase& c = GetParam();
  StartStopRig rig;
  rig.peerSets(true, rig.now());
  rig.renderer->run(3 * 44100);
  ASSERT_TRUE(rig.seq->isPlaying());
  const int publishes = rig.link->audioPublishes;
  rig.listener.clear();

  const int64_t nowFrame = rig.renderer->rendered;
  const uint64_t stopAt = rig.now() + static_cast<uint64_t>(static_cast<int64_t>(rig.io.outputLatency) +
                                                            c.stopFromNowMs * 1'000'000);
  rig.peerSets(false, stopAt);
  const int64_t stoppedIn = rig.renderUntilStopped(44100);
  ASSERT_GE(stoppedIn, 0);
  const double heard = std::max(rig.frameHeardAt(stopAt), static_cast<double>(nowFrame));
  EXPECT_LE(static_cast<double>(stoppedIn), heard);
  EXPECT_GT(static_cast<double>(stoppedIn) + 64.0, heard);
  for (int32_t f : rig.listener.triggerFrames(0)) EXPECT_LT(f, heard);
  EXPECT_EQ(rig.listener.count("sequenceDidStop"), 1);
  EXPECT_EQ(rig.link->audioPublishes, publishes);
  EXPECT_EQ(rig.link->session.playingTime, stopAt);

  // It stays stopped.
  rig.renderer->run(2 * 44100);
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_TRUE(rig.listener.countIns.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionStop,
                         ::testing::Values(SessionStopCase{"Past", -100}, SessionStopCase{"Now", 0},
                                           SessionStopCase{"AheadOfUs", 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session that stops during our count-in calls the start off.
TEST(SeqLinkStartStop, ASessionStopDuringTheCountInCallsTheStartOff) {
  StartStopRig rig;
  rig.peerSets(true, rig.now());
  rig.renderer->run(22050);  // half a second of the 1.5 s count-in
  ASSERT_FALSE(rig.listener.countIns.empty());
  rig.peerSets(false, rig.now());
  rig.renderer->run(3 * 44100);
  EXPECT_TRUE(rig.listener.startFrames.empty());
  EXPECT_TRUE(rig.listener.triggerFrames(0).empty());
  EXPECT_FALSE(rig.seq->isPlaying());
}

// We already play (started while sync was off): a session that starts then
// neither restarts us nor counts in again.
TEST(SeqLinkStartStop, ASessionStartWhileWePlayChangesNothing) {
  StartStopRig rig(false);
  rig.seq->linkStart(0);
  rig.renderer->run(2 * 44100);
  ASSERT_TRUE(rig.seq->isPlaying());
  const size_t countIns = rig.listener.countIns.size();
  rig.link->startStopSync = true;
  rig.peerSets(true, rig.now());
  rig.renderer->run(3 * 44100);
  EXPECT_EQ(rig.listener.count("sequenceDidStart"), 1);
  EXPECT_EQ(rig.listener.countIns.size(), countIns);
  const auto frames = rig.listener.triggerFrames(0);
  for (size_t s = 1; s < frames.size(); ++s) EXPECT_NEAR(frames[s] - frames[s - 1], kStepFrames, 1.0) << s;
}

// ------------------------------------------------------------ sending

// Play arms the start at the next bar and tells the session it plays from
// the time step 0 is heard (a hair early, see kStartLeadNanos); Stop tells it
// it stopped when the stop is heard.
TEST(SeqLinkStartStop, PlayAndStopTellTheSessionWhenTheyAreHeard) {
  StartStopRig rig;
  const int64_t nowFrame = rig.renderer->rendered;
  rig.seq->linkStart(0);
  rig.renderer->run(44100 / 10);
  const uint64_t barLine = rig.renderer->hostAt(nowFrame) + 3 * kSecond / 2;
  EXPECT_TRUE(rig.link->session.playing);
  EXPECT_EQ(rig.link->session.playingTime, barLine - 1'000'000);

  rig.renderer->run(3 * 44100);
  const auto frames = rig.listener.triggerFrames(0);
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(static_cast<double>(frames[0]), rig.frameHeardAt(barLine), 1.0);

  const uint64_t stopPressed = rig.now() + 12345;
  rig.seq->linkStop(stopPressed);
  rig.renderer->run(2048);
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_FALSE(rig.link->session.playing);
  EXPECT_EQ(rig.link->session.playingTime, stopPressed + rig.io.latency + rig.io.outputLatency);
}

// Our own start and stop coming back from the session are no changes: one
// start, one count-in, steps that run on without a restart, one stop. A
// peer's start after that still starts us.
TEST(SeqLinkStartStop, OurOwnStateComingBackChangesNothing) {
  StartStopRig rig;
  rig.seq->linkStart(0);
  rig.renderer->run(2 * 44100);
  ASSERT_EQ(rig.listener.startFrames.size(), 1u);
  // The session reports our start back, as a peer that took it would
  // (its own time for it, still playing).
  rig.peerSets(true, rig.link->session.playingTime + 700);
  rig.renderer->run(4 * 44100);
  EXPECT_EQ(rig.listener.count("sequenceDidStart"), 1);
  EXPECT_EQ(rig.listener.count("sequenceDidStop"), 0);
  const auto frames = rig.listener.triggerFrames(0);
  ASSERT_GE(frames.size(), 30u);
  for (size_t s = 1; s < frames.size(); ++s) EXPECT_NEAR(frames[s] - frames[s - 1], kStepFrames, 1.0) << s;
  for (int32_t k : rig.listener.countIns) EXPECT_LT(k, 0);
  const size_t countIns = rig.listener.countIns.size();

  rig.clock.time = rig.now();
  rig.seq->linkStop(0);
  rig.renderer->run(4096);
  rig.peerSets(false, rig.link->session.playingTime + 700);
  rig.renderer->run(2 * 44100);
  EXPECT_EQ(rig.listener.count("sequenceDidStop"), 1);
  EXPECT_EQ(rig.listener.countIns.size(), countIns);
  EXPECT_EQ(rig.listener.startFrames.size(), 1u);

  rig.peerSets(true, rig.now());
  rig.renderer->run(3 * 44100);
  EXPECT_EQ(rig.listener.startFrames.size(), 2u);
}

// Play's transport is committed off the render thread, and lands a while
// later: until then the captures still say "stopped", which is no stop
// from a peer (the count-in goes on). Once it lands, a peer's stop right
// after it stops us in the render call that first sees it.
TEST(SeqLinkStartStop, OurTransportOnItsWayIsNoNewsAndAPeersStopRightAfterItActs) {
  StartStopRig rig;
  rig.link->holdTransport = true;
  rig.seq->linkStart(0);
  rig.renderer->run(22050);
  EXPECT_EQ(rig.link->transportRequests, 1);
  EXPECT_FALSE(rig.link->session.playing);
  EXPECT_FALSE(rig.listener.countIns.empty());
  rig.link->landTransport();
  EXPECT_TRUE(rig.link->session.playing);
  rig.renderer->run(3 * 44100 / 2);  // past step 0, 1.5 s after Play
  ASSERT_TRUE(rig.seq->isPlaying());
  ASSERT_FALSE(rig.listener.triggerFrames(0).empty());

  const int64_t stopSeen = rig.renderer->rendered;
  rig.peerSets(false, rig.now());
  const int64_t stoppedIn = rig.renderUntilStopped(44100);
  EXPECT_EQ(stoppedIn, stopSeen);
  for (int32_t f : rig.listener.triggerFrames(0)) EXPECT_LT(f, stopSeen);
  EXPECT_EQ(rig.link->transportRequests, 1) << "the session's own stop goes back to nobody";
}

// A request the session never shows (it kept a transport it took as later
// than ours) is given up after a second: the session's "stopped" then
// counts, and calls off the count-in before its bar line at 1.5 s.
TEST(SeqLinkStartStop, ATransportThatNeverLandsIsGivenUpAfterASecond) {
  StartStopRig rig;
  rig.link->holdTransport = true;
  rig.seq->linkStart(0);
  rig.renderer->run(44100 * 9 / 10);
  const size_t counted = rig.listener.countIns.size();
  EXPECT_GT(counted, 0u);
  rig.renderer->run(44100 / 10);
  EXPECT_GT(rig.listener.countIns.size(), counted) << "still counting in at 0.9 s";
  rig.renderer->run(44100);
  EXPECT_TRUE(rig.listener.startFrames.empty());
  EXPECT_TRUE(rig.listener.triggerFrames(0).empty());
  EXPECT_FALSE(rig.seq->isPlaying());
}

// ------------------------------------------------------------ not acting

struct OffCase {
  const char* name;
  bool sync;
  bool linkOn;
  bool weStart;  // Play alone still starts us
};

class SyncOff : public ::testing::TestWithParam<OffCase> {};

TEST_P(SyncOff, NeitherWayActs) {
  const OffCase& c = GetParam();
  StartStopRig rig(c.sync, c.linkOn);
  // Play: we start (with Link leading) or not, and the session hears nothing.
  rig.seq->linkStart(0);
  rig.renderer->run(3 * 44100);
  EXPECT_EQ(rig.seq->isPlaying(), c.weStart);
  EXPECT_FALSE(rig.link->session.playing);
  rig.clock.time = rig.now();
  rig.seq->linkStop(0);
  rig.renderer->run(2048);
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_EQ(rig.link->session.playingTime, 0u);

  // The session starts: we stay silent.
  rig.listener.clear();
  rig.peerSets(true, rig.now());
  rig.renderer->run(3 * 44100);
  EXPECT_TRUE(rig.listener.countIns.empty());
  EXPECT_TRUE(rig.listener.startFrames.empty());
  EXPECT_FALSE(rig.seq->isPlaying());
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncOff,
                         ::testing::Values(OffCase{"SyncOff", false, true, true},
                                           OffCase{"LinkOff", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session that starts while a bounce renders leaves the bounce as it would
// be (step 0 on frame 0, every step in its place, no count-in) and does not
// start us when the live output comes back.
TEST(SeqLinkStartStop, ASessionStartDuringABounceLeavesItAlone) {
  StartStopRig rig;
  rig.seq->beginBounce();
  rig.seq->startForBounce(0);
  rig.listener.clear();
  int64_t done = 0;
  auto bounce = [&](int64_t frames) {
    for (const int64_t end = done + frames; done < end;) {
      rig.listener.base = static_cast<int32_t>(done);
      int32_t offset = 0;
      while (offset < 512) offset += rig.seq->process(nullptr, offset, 512 - offset);
      done += 512;
    }
  };
  bounce(44100);
  rig.peerSets(true, rig.now());
  bounce(44100);
  const auto frames = rig.listener.triggerFrames(0);
  ASSERT_GE(frames.size(), 15u);
  for (size_t s = 0; s < frames.size(); ++s) EXPECT_NEAR(frames[s], s * kStepFrames, 1.0) << s;
  EXPECT_TRUE(rig.listener.countIns.empty());
  rig.seq->stopPlayback(0);
  bounce(512);
  rig.seq->endBounce();

  rig.listener.clear();
  rig.renderer->run(3 * 44100);
  EXPECT_TRUE(rig.listener.countIns.empty());
  EXPECT_TRUE(rig.listener.startFrames.empty());
  EXPECT_FALSE(rig.seq->isPlaying());
}

}  // namespace
}  // namespace seqtest
