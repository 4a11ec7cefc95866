// Start/stop sync between the sequencer on a real Link kit and a second Link
// session in this process (a peer that behaves as LinkHut does), on a
// private loopback network: the peer's start counts us in to its bar, its
// stop stops us; our Play tells the peer it plays from our step 0, our Stop
// that it stopped; our own start coming back restarts nothing; with the
// switch off neither way acts.
//
// The sequencer renders as a live device would, a block at a time behind the
// host clock, and every time checked is a device time of a rendered frame
// (plus the output latency: when it is heard), compared with the peer's
// timeline. How long the test thread took between blocks changes none of
// them; it only bounds the waits.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "audio/link/abl_link.h"
#include "audio/link/abl_link_kit.h"
#include "link_seq_rig.h"
#include "link_test_support.h"
#include "platform/foundation/host_time.h"
#include "platform/runloop/run_loop.h"

using linktest::KitPlace;
using linktest::kPeerWait;
using linktest::kSyncWait;
using linktest::Peer;
using linktest::phaseDistance;
using linktest::runMainFor;
using linktest::runMainUntil;
using linktest::SeqOnRealKit;

namespace {

const auto* const kLoopback = ::testing::AddGlobalTestEnvironment(new linktest::LoopbackEnvironment);

constexpr uint64_t kMs = 1'000'000;
constexpr double kStepFrames = 5512.5;  // 120 BPM, 16ths

// Link leading, a 128-frame scheduling latency and 1 ms of output latency,
// connected to the peer and on the session's clock.
class Rig {
 public:
  explicit Rig(bool startStopSync) : peer(120.0, true, true), seq(place, startStopSync) {
    seq.io.latency = 2'902'494;
    seq.io.outputLatency = kMs;
  }
  // False when the peers do not find each other or the sequencer does not
  // take Link's clock.
  bool connect() {
    if (!runMainUntil([&] { return seq.seq->isLinkConnected() && ABLLinkHasPeers(peer.link); }, kPeerWait)) {
      return false;
    }
    const bool onLink = renderLiveUntil([&] { return !seq.seq->isInternalClock(); }, kSyncWait);
    seq.listener.clear();
    return onLink;
  }
  // Renders up to the host clock, block by block, turning the main loop in
  // between, until `done` answers true or `seconds` pass.
  bool renderLiveUntil(const std::function<bool()>& done, double seconds) {
    return runMainUntil(
        [&] {
          seq.renderToNow();
          return done();
        },
        seconds);
  }
  void renderLiveFor(uint64_t nanos) {
    const uint64_t until = seq.renderedHost() + nanos;
    renderLiveUntil([&] { return seq.renderedHost() >= until; }, 2.0 + static_cast<double>(nanos) * 1e-9);
  }
  // When the frame is heard.
  uint64_t heardAt(int64_t frame) const { return seq.renderer->hostAt(frame) + seq.io.outputLatency; }
  ABLLink* ourHandle() const { return ABLLinkHandleOf(seq.seq->linkHandle()); }

  // The next moment, 100 ms or more ahead, one beat into one of the
  // session's bars: a start asked for then has three beats to reach the
  // other side before its bar line.
  uint64_t beatOneAhead() {
    ABLLinkSessionState* s = ABLLinkSnapshotAppState(peer.link);
    const double ahead = ABLLinkSessionBeatAt(s, platform::hostTime() + 100 * kMs, 4.0);
    double beat = std::floor(ahead / 4.0) * 4.0 + 1.0;
    if (beat < ahead) beat += 4.0;
    return ABLLinkSessionTimeOfBeat(s, beat, 4.0);
  }
  // The peer starts as LinkHut does: playing from a moment one beat into
  // one of its bars, beat 0 at the start's quantum. Returns the peer's bar
  // line.
  uint64_t peerStarts() {
    const uint64_t startAt = beatOneAhead();
    ABLLinkSessionState* s = ABLLinkSnapshotAppState(peer.link);
    ABLLinkSessionSetIsPlaying(s, true, startAt);
    ABLLinkSessionRequestBeat(s, 0.0, startAt, 4.0);
    const uint64_t bar = ABLLinkSessionTimeOfBeat(s, 0.0, 4.0);
    ABLLinkPublishAppState(peer.link, s);
    return bar;
  }
  void peerStops() {
    ABLLinkSessionState* s = ABLLinkSnapshotAppState(peer.link);
    ABLLinkSessionSetIsPlaying(s, false, platform::hostTime());
    ABLLinkPublishAppState(peer.link, s);
  }
  bool peerPlaying() { return ABLLinkSessionIsPlaying(ABLLinkSnapshotAppState(peer.link)); }
  // Renders block by block, up to the host clock, until `capture` (one of
  // our side's own captures of the session) first says "stopped" before a
  // block; returns the first frame of that block (-1: not within the wait).
  int64_t renderUntilSessionStopped(LinkSessionState* (LinkKit::*capture)()) {
    LinkKit* kit = seq.seq->linkHandle();
    int64_t seenAt = -1;
    runMainUntil(
        [&] {
          while (seq.renderedHost() < platform::hostTime()) {
            if (!(kit->*capture)()->isPlaying()) {
              seenAt = seq.renderer->rendered;
              return true;
            }
            seq.renderer->renderCall(64);
          }
          return false;
        },
        kSyncWait);
    return seenAt;
  }

  Peer peer;
  KitPlace place;
  SeqOnRealKit seq;
};

class LinkStartStopSync : public ::testing::Test {
 protected:
  void SetUp() override { platform::RunLoop::main().reset(); }
  void TearDown() override { platform::RunLoop::main().reset(); }
};

// The count-in ticks arrived once each, in order, up to the last before
// beat 0, and all before the start.
void expectOneCountIn(const seqtest::RecordingListener& listener) {
  const std::vector<int32_t>& counts = listener.countIns;
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), -1);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1) << i;
  EXPECT_EQ(listener.count("sequenceDidStart"), 1);
  EXPECT_EQ(listener.startFrames.size(), 1u);
}

// Part 0 plays every step from the first on, a 16th apart: no restart.
void expectStepsRunOn(const std::vector<int32_t>& frames, size_t atLeast) {
  ASSERT_GE(frames.size(), atLeast);
  for (size_t s = 1; s < frames.size(); ++s) EXPECT_NEAR(frames[s] - frames[s - 1], kStepFrames, 2.0) << s;
}

}  // namespace

TEST_F(LinkStartStopSync, APeersStartCountsUsInToItsBarAndItsStopStopsUsWithinOneSlice) {
  Rig rig(true);
  ASSERT_TRUE(rig.connect());

  const uint64_t peerBar = rig.peerStarts();
  ASSERT_TRUE(rig.renderLiveUntil([&] { return rig.seq.renderedHost() > peerBar + 1000 * kMs; }, 60.0));

  // Step 0 is heard on the peer's bar line, after the count-in.
  expectOneCountIn(rig.seq.listener);
  const std::vector<int32_t> frames = rig.seq.listener.triggerFrames(0);
  ASSERT_FALSE(frames.empty());
  const uint64_t heard = rig.heardAt(frames[0]);
  EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(peerBar), 0.5 * kMs);
  EXPECT_LT(phaseDistance(rig.peer.phaseAt(heard), 0.0), 0.001) << rig.peer.phaseAt(heard);
  expectStepsRunOn(frames, 8);
  ASSERT_TRUE(rig.seq.seq->isPlaying());

  // The peer stops. Before every block, our side's own capture is asked
  // what the session does: the block after it first says "stopped" is the
  // one we stop in, at its start, with no step after it.
  rig.seq.listener.clear();
  rig.peerStops();
  const uint64_t peerStopped = ABLLinkSessionTimeForIsPlaying(ABLLinkSnapshotAppState(rig.peer.link));
  const int64_t seenAt = rig.renderUntilSessionStopped(&LinkKit::snapshotAudioState);
  ASSERT_GE(seenAt, 0);
  ASSERT_TRUE(rig.seq.seq->isPlaying());
  rig.seq.renderer->renderCall(64);
  EXPECT_FALSE(rig.seq.seq->isPlaying());
  EXPECT_EQ(rig.seq.listener.count("sequenceDidStop"), 1);
  for (int32_t f : rig.seq.listener.triggerFrames(0)) EXPECT_LT(f, seenAt);

  // And stays stopped. Following the session told it nothing: the peer's
  // stop is the session's last word.
  rig.renderLiveFor(500 * kMs);
  EXPECT_FALSE(rig.seq.seq->isPlaying());
  EXPECT_TRUE(rig.seq.listener.countIns.empty());
  EXPECT_FALSE(rig.peerPlaying());
  EXPECT_EQ(ABLLinkSessionTimeForIsPlaying(ABLLinkSnapshotAppState(rig.peer.link)), peerStopped);
}

TEST_F(LinkStartStopSync, PlayTellsThePeerItPlaysFromOurStepZeroAndStopThatItStopped) {
  Rig rig(true);
  ASSERT_TRUE(rig.connect());

  // Play, stamped on the device's clock, when the device reaches beat 1 of
  // a bar. The peer does what LinkHut does on a session's start: it puts its
  // beat 0 at the start time's quantum and publishes that, so our start
  // comes back to us through the session.
  const uint64_t beatOne = rig.beatOneAhead();
  ASSERT_TRUE(rig.renderLiveUntil([&] { return rig.seq.renderedHost() >= beatOne; }, kSyncWait));
  const uint64_t pressed = rig.seq.renderedHost();
  rig.seq.seq->linkStart(pressed);
  uint64_t peerStart = 0;
  uint64_t peerBar = 0;
  uint64_t peerSawItAt = 0;
  ASSERT_TRUE(rig.renderLiveUntil(
      [&] {
        ABLLinkSessionState* s = ABLLinkSnapshotAppState(rig.peer.link);
        if (!ABLLinkSessionIsPlaying(s)) return false;
        peerSawItAt = rig.seq.renderedHost();
        peerStart = ABLLinkSessionTimeForIsPlaying(s);
        ABLLinkSessionRequestBeat(s, 0.0, peerStart, 4.0);
        peerBar = ABLLinkSessionTimeOfBeat(s, 0.0, 4.0);
        ABLLinkPublishAppState(rig.peer.link, s);
        return true;
      },
      kSyncWait));
  rig.renderLiveFor(peerBar - std::min(peerBar, rig.seq.renderedHost()) + 2500 * kMs);

  expectOneCountIn(rig.seq.listener);
  const std::vector<int32_t> frames = rig.seq.listener.triggerFrames(0);
  ASSERT_FALSE(frames.empty());
  const uint64_t heard = rig.heardAt(frames[0]);
  // Step 0 is heard on a bar line of the session, the first after Play was
  // heard; the peer knew before then, saw "playing" from (a hair before)
  // that moment, and put its own beat 0 there.
  EXPECT_LT(phaseDistance(rig.peer.phaseAt(heard), 0.0), 0.001) << rig.peer.phaseAt(heard);
  EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(beatOne + 1500 * kMs), 0.5 * kMs);
  EXPECT_LT(peerSawItAt, heard);
  EXPECT_LE(peerStart, heard);
  EXPECT_NEAR(static_cast<double>(heard - peerStart), 1.0 * kMs, 0.25 * kMs);
  EXPECT_NEAR(static_cast<double>(peerBar), static_cast<double>(heard), 0.25 * kMs);
  // Our start came back and restarted nothing: one count-in, one start, no
  // stop, a bar and more of steps a 16th apart.
  EXPECT_EQ(rig.seq.listener.count("sequenceDidStop"), 0);
  expectStepsRunOn(frames, 20);
  EXPECT_TRUE(rig.peerPlaying());

  // Stop: the peer learns that the session stopped when our stop is heard.
  const uint64_t stopPressed = rig.seq.renderedHost();
  rig.seq.seq->linkStop(stopPressed);
  ASSERT_TRUE(rig.renderLiveUntil([&] { return !rig.peerPlaying(); }, kSyncWait));
  const uint64_t stopHeard = stopPressed + rig.seq.io.latency + rig.seq.io.outputLatency;
  EXPECT_NEAR(static_cast<double>(ABLLinkSessionTimeForIsPlaying(ABLLinkSnapshotAppState(rig.peer.link))),
              static_cast<double>(stopHeard), 0.1 * kMs);
  EXPECT_FALSE(rig.seq.seq->isPlaying());
  // The stop coming back stops nothing again and starts nothing.
  rig.renderLiveFor(500 * kMs);
  EXPECT_EQ(rig.seq.listener.count("sequenceDidStop"), 1);
  EXPECT_EQ(rig.seq.listener.count("sequenceDidStart"), 1);
  EXPECT_FALSE(rig.seq.seq->isPlaying());
}

// Play, then the peer stops 0.6 s later, after our step 0 and within the
// second in which Link would have answered our render thread's captures
// with our own Play had we committed it there. Before every block our side
// asks its own app-side capture whether the session stopped: from the
// block after it first says so, no note sounds, and we stop in that block.
TEST_F(LinkStartStopSync, APeersStopWithinASecondOfOurPlayStopsUsAtOnce) {
  Rig rig(true);
  ASSERT_TRUE(rig.connect());

  // Play half a second before a bar line of the session: step 0 is heard
  // on it.
  const uint64_t beatThree = rig.beatOneAhead() + 1000 * kMs;
  ASSERT_TRUE(rig.renderLiveUntil([&] { return rig.seq.renderedHost() >= beatThree; }, kSyncWait));
  const uint64_t pressed = rig.seq.renderedHost();
  rig.seq.seq->linkStart(pressed);
  ASSERT_TRUE(rig.renderLiveUntil([&] { return rig.peerPlaying(); }, kSyncWait));
  ASSERT_TRUE(rig.renderLiveUntil([&] { return rig.seq.renderedHost() >= pressed + 600 * kMs; }, kSyncWait));
  ASSERT_FALSE(rig.seq.listener.triggerFrames(0).empty()) << "step 0, half a second after Play";
  ASSERT_TRUE(rig.seq.seq->isPlaying());

  rig.peerStops();
  const int64_t seenAt = rig.renderUntilSessionStopped(&LinkKit::snapshotAppState);
  ASSERT_GE(seenAt, 0);
  EXPECT_LT(rig.seq.renderedHost(), pressed + 1000 * kMs) << "the stop reached the session a second after Play";
  rig.seq.renderer->renderCall(64);
  EXPECT_FALSE(rig.seq.seq->isPlaying());
  EXPECT_EQ(rig.seq.listener.count("sequenceDidStop"), 1);
  rig.renderLiveFor(1000 * kMs);
  for (int32_t f : rig.seq.listener.triggerFrames(0)) EXPECT_LT(f, seenAt) << "a note after the session stopped";
  EXPECT_FALSE(rig.seq.seq->isPlaying());
  EXPECT_FALSE(rig.peerPlaying());
}

// The user switches start/stop sync off on our side (as the settings
// screen does): Play starts us alone, and the peer's start leaves us silent.
TEST_F(LinkStartStopSync, WithTheSwitchOffNeitherWayActs) {
  Rig rig(true);
  ABLLinkUserSetStartStopSyncEnabled(rig.ourHandle(), false);
  ASSERT_FALSE(rig.seq.seq->linkHandle()->startStopSyncEnabled());
  ASSERT_TRUE(rig.connect());

  rig.seq.seq->linkStart(rig.seq.renderedHost());
  bool peerEverPlayed = false;
  rig.renderLiveUntil(
      [&] {
        peerEverPlayed |= rig.peerPlaying();
        return rig.seq.listener.triggerFrames(0).size() >= 8;
      },
      kSyncWait);
  EXPECT_TRUE(rig.seq.seq->isPlaying());
  rig.renderLiveFor(500 * kMs);
  EXPECT_FALSE(peerEverPlayed || rig.peerPlaying());
  rig.seq.seq->linkStop(rig.seq.renderedHost());
  rig.renderLiveFor(100 * kMs);
  ASSERT_FALSE(rig.seq.seq->isPlaying());

  rig.seq.listener.clear();
  const uint64_t peerBar = rig.peerStarts();
  rig.renderLiveUntil([&] { return rig.seq.renderedHost() > peerBar + 500 * kMs; }, 10.0);
  EXPECT_TRUE(rig.peerPlaying());
  EXPECT_TRUE(rig.seq.listener.countIns.empty());
  EXPECT_TRUE(rig.seq.listener.startFrames.empty());
  EXPECT_FALSE(rig.seq.seq->isPlaying());
}
