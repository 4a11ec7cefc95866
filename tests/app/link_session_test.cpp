// The program in a real Link session with a second peer on a private
// loopback network: the beat counter turns connected (no blinking, the
// wedge moving with the session's phase), and Play counts in to the next
// bar of the session on the overlay, the numbers falling by one to "1",
// before the sequencer starts. Alone in the session the program keeps its
// own tempo (its pattern's, or the one set while Link was off) and a peer
// that joins takes it; a session that has peers keeps theirs.
//
// Link joins the older of two sessions (older by half a second or more;
// closer than that, the one with the lower id): a peer meant to join the
// program's session is made a second after the program's Link came on, one
// meant to be joined a second before. Those seconds are waits at least that
// long, never limits.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/gbx_menu_bar_view_controller.h"
#include "app/gbx_seq_count_views.h"
#include "app/headless_app.h"
#include "audio/link/abl_link.h"
#include "audio/link/abl_link_kit.h"
#include "engine/seq/seq.h"
#include "link_test_support.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"

namespace {

const auto* const kLoopback = ::testing::AddGlobalTestEnvironment(new linktest::LoopbackEnvironment);

// Another Link program on the loopback: a kit handle of its own, Link on.
struct OtherPeer {
  explicit OtherPeer(double bpm) {
    place.defaults().setBool(true, kABLLinkEnabledKey);
    link = ABLLinkNewWithEnvironment(bpm, place.environment());
  }
  ~OtherPeer() { ABLLinkDelete(link); }
  OtherPeer(const OtherPeer&) = delete;
  OtherPeer& operator=(const OtherPeer&) = delete;
  double tempo() { return ABLLinkSessionTempo(ABLLinkSnapshotAppState(link)); }

  linktest::KitPlace place;
  ABLLink* link = nullptr;
};

class LinkSessionTest : public HeadlessAppTest {
 protected:
  void TearDown() override {
    // The kit keeps its switch in the process's standard user defaults:
    // the next test's program starts with Link off.
    platform::UserDefaults::standardUserDefaults().setBool(false, kABLLinkEnabledKey);
    HeadlessAppTest::TearDown();
  }
  ABLLink* handle() { return ABLLinkHandleOf(synth()->linkHandle()); }
  // The tempo the sequencer plays at (tenths): with Link on, the session's
  // as the render thread captured it.
  int32_t played() { return synth()->seq()->currentTempo(); }
  // The tempo the pattern in the edit buffer holds.
  int32_t patternTempo() { return synth()->currentPattern()->sequencerParams.tempo; }
  double sessionTempo() { return synth()->linkTempo(); }
  // At least a second of the program's (and Link's) real time.
  void letASecondPass() { pump(1.0); }
  static bool nearTempo(double bpm, int32_t tenths) { return std::fabs(bpm - tenths / 10.0) < 1e-3; }
};

}  // namespace

TEST_F(LinkSessionTest, WithAPeerTheCounterIsConnectedAndPlayCountsInToTheNextBar) {
  start();
  Z31647ViewController& c = *ctl();
  ABLLink* handle = ABLLinkHandleOf(synth()->linkHandle());
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ABLLinkUserSetEnabled(handle, true));

  linktest::KitPlace place;
  place.defaults().setBool(true, kABLLinkEnabledKey);
  ABLLink* peer = ABLLinkNewWithEnvironment(120.0, place.environment());
  ASSERT_TRUE(pumpUntil([&] { return c.isAbletonLinkSyncConnected(); }, 20.0)) << "the peers find each other";
  ASSERT_TRUE(pumpUntil([&] { return c.linkCounterView()->connected(); }, 5.0));
  // The button hears of Link's switch through the engine observer's drain,
  // which may come an interface tick after the counter's own poll.
  EXPECT_TRUE(pumpUntil([&] { return c.menuBarViewController()->abletonLinkButton()->isSelected(); }, 1.0));
  EXPECT_EQ(c.linkCounterView()->indicator()->layer().animationForKey("blink"), nullptr) << "steady when connected";
  ASSERT_TRUE(pumpUntil([&] { return c.linkCounterView()->indicator()->value() > 0.0f; }, 5.0))
      << "the wedge follows the session's phase";

  std::vector<std::string> numbers;
  std::vector<int32_t> counts;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, "precountAbletonLinkSync", [&](const platform::Notification& n) {
        if (const platform::Value* v = n.info("count")) counts.push_back(static_cast<int32_t>(v->integerValue()));
        if (GBXSeqPreCountView* o = c.preCountView()) {
          const std::string& t = o->countLabel()->text();
          if (!t.empty() && (numbers.empty() || numbers.back() != t)) numbers.push_back(t);
        }
      });
  // Play in a bar's first half, so that the count-in has beats left to
  // show: pressed in its last tick, the start comes before any count.
  ASSERT_TRUE(pumpUntil([&] { return synth()->linkPhase() > 0.05f && synth()->linkPhase() < 0.5f; }, 5.0));
  c.play(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }, 15.0));
  pump(0.1);
  platform::NotificationCenter::defaultCenter().removeObserver(this);

  ASSERT_NE(c.preCountView(), nullptr) << "a count-in was shown";
  EXPECT_EQ(c.preCountView()->beat(), 96) << "a four-beat bar in ticks";
  ASSERT_FALSE(counts.empty());
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]) << "the count rises";
  EXPECT_GE(counts.front(), -96);
  ASSERT_FALSE(numbers.empty());
  EXPECT_LE(std::stoi(numbers.front()), 4);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(std::stoi(numbers[i]), std::stoi(numbers[i - 1]) - 1);
  EXPECT_EQ(numbers.back(), "1");
  EXPECT_FALSE(c.preCountView()->labelVisible()) << "faded out at the start";

  c.stopButtonDown(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !synth()->isPlaying(); }));
  ABLLinkDelete(peer);
  ABLLinkUserSetEnabled(handle, false);
}

// Started with Link on and alone: the pattern loaded at the start (after
// Link was made, with the sequencer's default tempo) gives the session its
// tempo, the program plays at it, and a peer that joins takes it.
TEST_F(LinkSessionTest, StartedWithLinkOnAloneItPlaysThePatternsTempoAndAPeerThatJoinsTakesIt) {
  platform::UserDefaults::standardUserDefaults().setBool(true, kABLLinkEnabledKey);
  start();
  ASSERT_TRUE(synth()->isLinkEnabled());
  const int32_t own = patternTempo();
  ASSERT_NE(own, 1200) << "the first pattern must not have the tempo Link was made with";
  ASSERT_TRUE(pumpUntil([&] { return played() == own; })) << "plays at " << played() << ", the pattern has " << own;
  EXPECT_TRUE(nearTempo(sessionTempo(), own)) << sessionTempo();
  ctl()->play(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }));
  EXPECT_EQ(played(), own);

  letASecondPass();
  OtherPeer peer(100.0);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer.link); })) << "the peers meet";
  ASSERT_TRUE(pumpUntil([&] { return nearTempo(peer.tempo(), own); })) << "the peer shows " << peer.tempo();
  pump(0.3);
  EXPECT_EQ(played(), own);
  EXPECT_EQ(patternTempo(), own);
  ctl()->stopButtonDown(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !synth()->isPlaying(); }));
}

// Switched on alone, the session starts at the tempo set while Link was off;
// a tempo set with Link on alone goes to the session, not into the pattern;
// a peer that joins then takes it.
TEST_F(LinkSessionTest, SwitchedOnAloneTheSessionTakesTheTempoSetWhileLinkWasOff) {
  start();
  ASSERT_FALSE(synth()->isLinkEnabled());
  ctl()->changeTempo(nullptr, 133.0);
  ASSERT_EQ(patternTempo(), 1330);
  ASSERT_TRUE(ABLLinkUserSetEnabled(handle(), true));
  EXPECT_TRUE(nearTempo(sessionTempo(), 1330)) << "already as Link starts: " << sessionTempo();
  ASSERT_TRUE(pumpUntil([&] { return played() == 1330; })) << played();

  ctl()->changeTempo(nullptr, 141.0);
  ASSERT_TRUE(pumpUntil([&] { return played() == 1410; })) << played();
  EXPECT_TRUE(nearTempo(sessionTempo(), 1410));
  EXPECT_EQ(patternTempo(), 1330) << "the pattern keeps its own";

  letASecondPass();
  OtherPeer peer(90.0);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer.link); })) << "the peers meet";
  ASSERT_TRUE(pumpUntil([&] { return nearTempo(peer.tempo(), 1410); })) << "the peer shows " << peer.tempo();
  EXPECT_EQ(played(), 1410);
  ABLLinkUserSetEnabled(handle(), false);
  ASSERT_TRUE(pumpUntil([&] { return synth()->seq()->isInternalClock(); }));
  EXPECT_EQ(played(), 1330) << "Link off: the pattern's tempo again";
}

// A peer already in a session when the program switches Link on keeps its
// tempo, and the program follows it; a pattern loaded meanwhile changes
// neither, and the pattern keeps its own tempo for when Link is off again.
TEST_F(LinkSessionTest, APeerAlreadyInASessionKeepsItsTempoAndTheProgramFollowsIt) {
  start();
  const int32_t own = patternTempo();
  ASSERT_NE(own, 1000);
  OtherPeer peer(100.0);
  letASecondPass();
  ASSERT_TRUE(ABLLinkUserSetEnabled(handle(), true));
  ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer.link); })) << "the peers meet";
  ASSERT_TRUE(pumpUntil([&] { return played() == 1000; })) << played();
  EXPECT_TRUE(nearTempo(peer.tempo(), 1000)) << peer.tempo();
  EXPECT_EQ(patternTempo(), own);

  const int32_t next = synth()->currentPatternIndex() + 1;
  ctl()->programButtonPushed(ctl()->programIncButton());
  ASSERT_TRUE(pumpUntil([&] { return synth()->currentPatternIndex() == next; }));
  const int32_t nextOwn = patternTempo();
  ASSERT_NE(nextOwn, 1000);
  pump(0.5);
  EXPECT_TRUE(nearTempo(peer.tempo(), 1000)) << "the peer keeps its tempo: " << peer.tempo();
  EXPECT_EQ(played(), 1000);

  ABLLinkUserSetEnabled(handle(), false);
  ASSERT_TRUE(pumpUntil([&] { return synth()->seq()->isInternalClock(); }));
  EXPECT_EQ(played(), nextOwn) << "Link off: the pattern's own tempo";
  EXPECT_TRUE(nearTempo(peer.tempo(), 1000));
}
