// The kit's render-thread side under RealtimeSanitizer: capturing the audio
// record, reading it, working on it and publishing it unchanged never
// allocate, lock or wait, also while a peer keeps changing the session, and
// the same holds for the sequencer's calls on its session over the kit. Any
// intercepted call inside a real-time scope ends the process with the call
// named.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "audio/link/abl_link.h"
#include "audio/link/abl_link_kit.h"
#include "link_test_support.h"
#include "platform/foundation/host_time.h"
#include "platform/runloop/run_loop.h"
#include "tests/support/rtsan/rtsan_scope.h"

using igb::rtsan::RealtimeScope;
using linktest::KitPlace;
using linktest::runMainFor;
using linktest::runMainUntil;

namespace {

const auto* const kLoopback = ::testing::AddGlobalTestEnvironment(new linktest::LoopbackEnvironment);

ABLLink* makeKit(KitPlace& place, double tempo, bool enabled) {
  place.defaults().setBool(enabled, "ABLLinkEnabledKey");
  return ABLLinkNewWithEnvironment(tempo, place.environment());
}

void publishTempo(ABLLink* link, double bpm) {
  ABLLinkSessionState* s = ABLLinkSnapshotAppState(link);
  ABLLinkSessionSetTempo(s, bpm, platform::hostTime());
  ABLLinkPublishAppState(link, s);
}

class LinkRealtime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { igb::rtsan::initialize(); }
  void SetUp() override { platform::RunLoop::main().reset(); }
  void TearDown() override { platform::RunLoop::main().reset(); }
};

}  // namespace

TEST_F(LinkRealtime, TheSanitizerIsWatching) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RealtimeScope rt;
        std::atomic<int*> p{new int(3)};
        delete p.load();
      },
      igb::rtsan::kViolationPattern);
}

// An audio thread captures and reads its record in real-time scopes while
// the peer changes the tempo from the main thread many times over.
TEST_F(LinkRealtime, TheAudioCaptureNeverBlocksWhileAPeerChangesTheSession) {
  KitPlace ourPlace, peerPlace;
  ABLLink* ours = makeKit(ourPlace, 120.0, true);
  ABLLink* peer = makeKit(peerPlace, 120.0, true);
  ASSERT_TRUE(runMainUntil([&] { return ABLLinkHasPeers(ours) && ABLLinkHasPeers(peer); }, 60.0));

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> tempoChanges{0};
  std::atomic<bool> sawPeers{false};
  std::thread audio([&] {
    double last = 0.0;
    while (!stop.load()) {
      {
        RealtimeScope rt;
        ABLLinkSessionState* s = ABLLinkSnapshotAudioState(ours);
        const uint64_t t = platform::hostTime();
        const double tempo = ABLLinkSessionTempo(s);
        const double beat = ABLLinkSessionBeatAt(s, t, 4.0);
        const uint64_t next = ABLLinkSessionTimeOfBeat(s, std::ceil(beat), 4.0);
        // Working on the record is local; publishing it unchanged sends
        // nothing (and so wakes nothing).
        ABLLinkSessionState* again = ABLLinkSnapshotAudioState(ours);
        ABLLinkPublishAudioState(ours, again);
        // Local changes to a record that is then captured over.
        ABLLinkSessionRequestBeat(s, 0.0, next, 4.0);
        ABLLinkSessionSetTempo(s, tempo + 1.0, t);
        (void)ABLLinkSessionIsPlaying(s);
        if (ABLLinkHasPeers(ours) && ABLLinkEnabled(ours)) sawPeers.store(true);
        if (tempo != last) {
          last = tempo;
          tempoChanges.fetch_add(1);
        }
        blocks.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  const double tempos[] = {90.0, 140.0, 100.0, 130.0, 110.0, 125.0};
  for (int round = 0; round < 3; ++round) {
    for (double bpm : tempos) {
      publishTempo(peer, bpm);
      runMainFor(0.1);
    }
  }
  // The last change has reached our side before the audio thread stops.
  runMainUntil([&] { return std::fabs(ABLLinkSessionTempo(ABLLinkSnapshotAppState(ours)) - 125.0) < 1e-3; }, 5.0);
  runMainFor(0.2);
  stop.store(true);
  audio.join();

  EXPECT_GT(blocks.load(), 100);
  EXPECT_TRUE(sawPeers.load());
  // The captures were live: they followed the peer's changes.
  EXPECT_GE(tempoChanges.load(), 6);
  ABLLinkDelete(peer);
  ABLLinkDelete(ours);
}

// A changed state goes to Link's hand-over buffers and wakes the thread that
// takes it: a condition-variable signal, which never waits. It is the first
// call the sanitizer intercepts; nothing before it allocates or locks.
// The same for a transport published through the sequencer's session
// over the kit.
TEST_F(LinkRealtime, PublishingAChangeDoesNothingBeforeWakingLinksHandOverThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KitPlace place;
  place.defaults().setBool(true, kABLStartStopSyncEnabledKey);
  ABLLink* link = makeKit(place, 120.0, false);
  EXPECT_DEATH(
      {
        RealtimeScope rt;
        ABLLinkSessionState* s = ABLLinkSnapshotAudioState(link);
        ABLLinkSessionSetTempo(s, 90.0, platform::hostTime());
        ABLLinkPublishAudioState(link, s);
      },
      std::string(igb::rtsan::kViolationPattern) + ".*pthread_cond_signal");
  std::unique_ptr<LinkKit> kit = makeABLLinkKitFactory(place.environment())(120.0);
  EXPECT_DEATH(
      {
        RealtimeScope rt;
        LinkSessionState* s = kit->snapshotAudioState();
        if (kit->startStopSyncEnabled() && !s->isPlaying()) {
          s->setIsPlaying(true, s->timeOfBeat(0.0, 4.0) + s->timeForIsPlaying());
        }
        kit->publishAudioState(s);
      },
      std::string(igb::rtsan::kViolationPattern) + ".*pthread_cond_signal");
  kit.reset();
  ABLLinkDelete(link);
}

// The transport the sequencer asks for with start/stop sync on (Play and
// Stop), after its own checks of the switch and the session's transport:
// the request allocates, locks and waits for nothing. The kit's thread
// commits it, and the render side's next capture shows it (Link holds
// back no transport the render thread did not commit); so does the next
// capture after the session's transport changes again elsewhere.
TEST_F(LinkRealtime, ATransportRequestNeverWaitsAndTheNextCaptureShowsIt) {
  KitPlace place;
  place.defaults().setBool(true, kABLStartStopSyncEnabledKey);
  std::unique_ptr<LinkKit> kit = makeABLLinkKitFactory(place.environment())(120.0);
  const uint64_t at = platform::hostTime() + 500'000'000;
  {
    RealtimeScope rt;
    LinkSessionState* s = kit->snapshotAudioState();
    if (kit->startStopSyncEnabled() && !s->isPlaying()) kit->requestTransport(true, at);
    kit->publishAudioState(s);
  }
  ASSERT_TRUE(runMainUntil([&] { return kit->snapshotAppState()->isPlaying(); }, 60.0));
  bool playing = false;
  uint64_t time = 0;
  {
    RealtimeScope rt;
    LinkSessionState* s = kit->snapshotAudioState();
    playing = s->isPlaying();
    time = s->timeForIsPlaying();
  }
  EXPECT_TRUE(playing);
  EXPECT_NEAR(static_cast<double>(time), static_cast<double>(at), 1000.0);  // Link keeps microseconds
  // Another thread stops the session: the render side sees it at once.
  LinkSessionState* app = kit->snapshotAppState();
  app->setIsPlaying(false, platform::hostTime());
  kit->publishAppState(app);
  {
    RealtimeScope rt;
    playing = kit->snapshotAudioState()->isPlaying();
  }
  EXPECT_FALSE(playing);
}

// A new tempo of the program's, offered from the render thread (a stop puts
// the pattern's tempo back there), and the same one again: neither
// allocates, locks nor waits. The kit's thread gives it to the session
// (Link off: no peer shares it).
TEST_F(LinkRealtime, ATempoOfferNeverWaitsAndTheKitsThreadGivesItToTheSession) {
  KitPlace place;
  std::unique_ptr<LinkKit> kit = makeABLLinkKitFactory(place.environment())(120.0);
  {
    RealtimeScope rt;
    kit->offerTempo(126.5);
    kit->offerTempo(126.5);
  }
  ASSERT_TRUE(runMainUntil([&] { return std::fabs(kit->snapshotAppState()->sessionTempo() - 126.5) < 1e-3; }, 60.0))
      << kit->snapshotAppState()->sessionTempo();
}

// The sequencer's own calls on its Link session, slice by slice, as its
// render path makes them: the user's setting, the peers, the capture, the
// start/stop sync switch and the session's transport, the tempo, the beat
// now and the times of the next ticks, the unchanged commit.
TEST_F(LinkRealtime, TheSequencersSessionOverTheKitFollowsAPeerInRealTime) {
  KitPlace peerPlace, ourPlace;
  ABLLink* peer = makeKit(peerPlace, 100.0, true);
  ourPlace.defaults().setBool(true, "ABLLinkEnabledKey");
  std::unique_ptr<LinkKit> kit = makeABLLinkKitFactory(ourPlace.environment())(120.0);
  // The program's tempo, as a load offers it: Link waits for one.
  kit->offerTempo(100.0);
  ASSERT_TRUE(runMainUntil([&] { return kit->hasPeers() && ABLLinkHasPeers(peer); }, 60.0));

  std::array<double, 512> tempos{};  // one per render call, filled without allocating
  size_t calls = 0;
  auto render = [&](int n) {
    for (int i = 0; i < n && calls < tempos.size(); ++i) {
      {
        RealtimeScope rt;
        const bool on = kit->enabled() && kit->hasPeers();
        LinkSessionState* s = kit->snapshotAudioState();
        // What start/stop sync reads every slice.
        (void)kit->startStopSyncEnabled();
        (void)s->isPlaying();
        (void)s->timeForIsPlaying();
        // The session keeps time in whole microseconds: on that grid a tick
        // after now comes back at now or later, never before (off it, a
        // tick within half a microsecond of now could round below it).
        const uint64_t t = platform::hostTime() / 1000 * 1000;
        const double tick = std::floor(s->beatAt(t, 4.0) * 24.0);
        uint64_t due = 0;
        for (int k = 1; k <= 4; ++k) due += s->timeOfBeat((tick + k) / 24.0, 4.0) >= t ? 1 : 0;
        kit->publishAudioState(s);
        // -1: the kit lost its peer or its switch; -2: a tick ahead came back in the past.
        tempos[calls++] = !on ? -1.0 : due != 4 ? -2.0 : s->sessionTempo();
      }
      runMainFor(0.002);
    }
  };

  render(50);
  const double before = tempos[calls - 1];
  EXPECT_TRUE(before == 100.0 || before == 120.0) << before;  // one of the two sessions
  publishTempo(peer, 150.0);
  render(400);
  ASSERT_GT(calls, 100u);
  EXPECT_NEAR(tempos[calls - 1], 150.0, 1e-3);
  for (size_t i = 0; i < calls; ++i) EXPECT_GT(tempos[i], 0.0) << i;
  kit.reset();
  ABLLinkDelete(peer);
}
