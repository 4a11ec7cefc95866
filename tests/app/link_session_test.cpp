// The program in a real Link session with a second peer on a private
// loopback network: the beat counter turns connected (no blinking, the
// wedge moving with the session's phase), and Play counts in to the next
// bar of the session on the overlay, the numbers falling by one to "1",
// before the sequencer starts. Alone in the session the program keeps its
// own tempo (its pattern's, or the one set while Link was off) and a peer
// that joins takes it; a session that has peers keeps theirs. A bounce with
// Link on is named after the tempo it was played at.
//
// Link joins the older of two sessions (older by half a second or more;
// closer than that, the one with the lower id): a peer meant to join the
// program's session is made a second after the program's Link came on, one
// meant to be joined a second before. Those seconds are waits at least that
// long, never limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
#include "screens/export_wav_screen_controller.h"
#include "screens/z31647_screen_presenter.h"

namespace fs = std::filesystem;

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

// Threads that spin until destroyed: the machine kept busy beside the
// program, as on a loaded stage computer.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1442695040888963407ull;
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
  }
  ~BusyLoops() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// A bounce's file: the tempo its name states and its samples.
struct Bounced {
  std::string name;
  int32_t nameTenths = -1;
  std::vector<int16_t> samples;  // interleaved stereo
  int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

Bounced readBounce(const fs::path& file) {
  Bounced b;
  b.name = file.filename().string();
  // "<pattern> BPM<tempo>.wav", or "... BPM<tempo> - <n>.wav" when taken.
  const size_t at = b.name.rfind(" BPM");
  if (at != std::string::npos) b.nameTenths = static_cast<int32_t>(std::lround(std::atof(b.name.c_str() + at + 4) * 10.0));
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0 && pos + 8 + size <= bytes.size()) {
      b.samples.resize(size / 2);
      std::memcpy(b.samples.data(), bytes.data() + pos + 8, size / 2 * 2);
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return b;
}

// The kit keeps its switch in the program's defaults, the fixture's own:
// each test's program starts with Link off unless the test switches it on.
class LinkSessionTest : public HeadlessAppTest {
 protected:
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

  // WAV -> Bounce Pattern from the menu bar; the file it left, read.
  Bounced bounce() {
    std::vector<fs::path> before = wavs();
    if (!ctl()->menuButton()->isSelected()) {
      tapCentre(*ctl()->menuButton());
      pump(0.3);
    }
    tapCentre(*ctl()->menuBarViewController()->exportButton());
    ExportWavScreenController* screen = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
      screen = dynamic_cast<ExportWavScreenController*>(ctl()->presentedViewController());
      return screen != nullptr;
    }));
    if (!screen) return {};
    tapCentre(*screen->bounceButton());
    fs::path made;
    EXPECT_TRUE(pumpUntil([&] {
      for (const fs::path& f : wavs())
        if (std::find(before.begin(), before.end(), f) == before.end()) made = f;
      return !made.empty();
    }));
    if (made.empty()) return {};
    Bounced b = readBounce(made);
    // The menu that offers the file follows; Escape closes it (and the
    // documents folder lets the file go), so the next bounce starts afresh.
    EXPECT_TRUE(pumpUntil([&] {
      return !headlessBackend()
                  .findViews([](platform::View& v) {
                    auto* button = dynamic_cast<platform::Button*>(&v);
                    return button && button->window() && button->currentTitle().rfind("Save a Copy", 0) == 0;
                  })
                  .empty();
    }));
    headlessBackend().pressEscape();
    pump(0.5);
    return b;
  }
  std::vector<fs::path> wavs() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(docs, ec))
      if (e.path().extension() == ".wav") out.push_back(e.path());
    return out;
  }
  void tapCentre(const platform::View& v) {
    tap(v.convertPointTo(v.bounds().center(), nullptr));
    pump(0.05);
  }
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

// Started with Link on beside a peer that plays at its own tempo, quit and
// started again at once, over and over on a busy machine: the program joins
// the peer's session every time and never moves its tempo, not even for a
// moment. (Each quit leaves the peer alone, and Link then founds it a new
// session; the program's start comes right after, when the two sessions'
// ages are too close for Link to tell apart.)
TEST_F(LinkSessionTest, StartedAgainAndAgainBesideAPeerItNeverMovesThePeersTempo) {
  constexpr int kStarts = 8;
  OtherPeer peer(97.0);
  std::vector<double> peerTempos;  // every tempo the peer's session reported
  ABLLinkSetSessionTempoCallback(
      peer.link, [](double bpm, void* log) { static_cast<std::vector<double>*>(log)->push_back(bpm); }, &peerTempos);
  letASecondPass();
  defaults->setBool(true, kABLLinkEnabledKey);
  BusyLoops busy(4);
  for (int run = 0; run < kStarts; ++run) {
    SCOPED_TRACE("start " + std::to_string(run + 1));
    start();
    ASSERT_TRUE(synth()->isLinkEnabled());
    ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer.link); }, 30.0))
        << "the peers meet";
    ASSERT_TRUE(pumpUntil([&] { return played() == 970; }))
        << "plays at " << played() << ", the peer shows " << peer.tempo();
    pump(0.3);
    EXPECT_TRUE(nearTempo(peer.tempo(), 970)) << "the peer shows " << peer.tempo();
    EXPECT_EQ(played(), 970);
    quit();
    platform::Application::sharedApplication().reset();
    delegate.reset();
  }
  pump(0.2);
  for (const double bpm : peerTempos) EXPECT_TRUE(nearTempo(bpm, 970)) << "the peer's session moved to " << bpm;
  EXPECT_TRUE(nearTempo(peer.tempo(), 970)) << peer.tempo();
  ABLLinkSetSessionTempoCallback(peer.link, nullptr, nullptr);
}

// Started with Link on and alone: the pattern loaded at the start (after
// Link was made, with the sequencer's default tempo) gives the session its
// tempo, the program plays at it, and a peer that joins takes it.
TEST_F(LinkSessionTest, StartedWithLinkOnAloneItPlaysThePatternsTempoAndAPeerThatJoinsTakesIt) {
  defaults->setBool(true, kABLLinkEnabledKey);
  start();
  ASSERT_TRUE(synth()->isLinkEnabled());
  const int32_t own = patternTempo();
  ASSERT_NE(own, 1200) << "the first pattern must not have the tempo Link was made with";
  ASSERT_TRUE(pumpUntil([&] { return played() == own; })) << "plays at " << played() << ", the pattern has " << own;
  EXPECT_TRUE(nearTempo(sessionTempo(), own)) << sessionTempo();
  ctl()->play(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }));
  EXPECT_EQ(played(), own);

  // A peer meant to join our session comes a second after Link runs.
  ASSERT_TRUE(pumpUntil([&] { return linktest::linkRunning(handle()); }));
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

  ASSERT_TRUE(pumpUntil([&] { return linktest::linkRunning(handle()); }));
  letASecondPass();
  OtherPeer peer(90.0);
  ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer.link); })) << "the peers meet";
  ASSERT_TRUE(pumpUntil([&] { return nearTempo(peer.tempo(), 1410); })) << "the peer shows " << peer.tempo();
  EXPECT_EQ(played(), 1410);
}

// Switched off after a tempo change, alone and beside a peer, the program
// keeps playing the tempo it played with Link on, also after a Play and a
// Stop (a stop puts the pattern's tempo back); the peer keeps it too.
TEST_F(LinkSessionTest, SwitchedOffAfterATempoChangeItKeepsTheTempoInUse) {
  for (const bool withPeer : {false, true}) {
    SCOPED_TRACE(withPeer ? "beside a peer at 100 BPM" : "alone");
    start();
    const int32_t index = synth()->currentPatternIndex();
    const int32_t stored = synth()->dataProvider()->patternAt(index).sequencerParams.tempo;
    ctl()->changeTempo(nullptr, 133.0);
    ASSERT_EQ(patternTempo(), 1330);
    std::unique_ptr<OtherPeer> peer;
    if (withPeer) {
      peer = std::make_unique<OtherPeer>(100.0);
      letASecondPass();
    }
    ASSERT_TRUE(ABLLinkUserSetEnabled(handle(), true));
    if (peer) {
      ASSERT_TRUE(pumpUntil([&] { return synth()->isLinkConnected() && ABLLinkHasPeers(peer->link); }));
      ASSERT_TRUE(pumpUntil([&] { return played() == 1000; })) << played();
    }
    ctl()->changeTempo(nullptr, 141.0);
    ASSERT_TRUE(pumpUntil([&] { return played() == 1410; })) << played();
    if (peer) {
      ASSERT_TRUE(pumpUntil([&] { return nearTempo(peer->tempo(), 1410); })) << peer->tempo();
    }

    ASSERT_TRUE(ABLLinkUserSetEnabled(handle(), false));
    ASSERT_TRUE(pumpUntil([&] { return synth()->seq()->isInternalClock(); }));
    EXPECT_EQ(played(), 1410) << "Link off: the tempo in use stays";
    EXPECT_EQ(synth()->tempo(), 1410) << "and the panel shows it";
    ctl()->play(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }));
    EXPECT_EQ(played(), 1410);
    ctl()->stopButtonDown(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !synth()->isPlaying(); }));
    pump(0.1);
    EXPECT_EQ(played(), 1410) << "a stop keeps it";
    EXPECT_EQ(synth()->dataProvider()->patternAt(index).sequencerParams.tempo, stored)
        << "the stored pattern keeps its own";
    if (peer) {
      EXPECT_TRUE(nearTempo(peer->tempo(), 1410)) << peer->tempo();
    }
    quit();
    platform::Application::sharedApplication().reset();
    delegate.reset();
  }
}

// A peer already in a session when the program switches Link on keeps its
// tempo, and the program follows it; a pattern loaded meanwhile changes
// neither, and the pattern keeps its own tempo while Link is on.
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
  EXPECT_EQ(played(), 1000) << "Link off: the tempo in use stays";
  EXPECT_TRUE(nearTempo(peer.tempo(), 1000));
}

// With Link on, a bounce plays at the session's tempo and its name says so,
// alone (the pattern's tempo) and beside a peer at another tempo: the name's
// tempo gives the file's length, and the file holds what the same pattern
// bounced with Link off at that tempo holds, sample for sample.
TEST_F(LinkSessionTest, ABounceWithLinkOnIsNamedAfterTheTempoItsFramesWerePlayedAt) {
  Z31647ScreenPresenter::registerWithMainScreen();
  for (const bool withPeer : {false, true}) {
    SCOPED_TRACE(withPeer ? "beside a peer at 100 BPM" : "alone");
    start();
    const int32_t own = patternTempo();
    ASSERT_NE(own, 1000);
    std::unique_ptr<OtherPeer> peer;
    if (withPeer) {
      peer = std::make_unique<OtherPeer>(100.0);
      letASecondPass();
    }
    ASSERT_TRUE(ABLLinkUserSetEnabled(handle(), true));
    const int32_t session = withPeer ? 1000 : own;
    ASSERT_TRUE(pumpUntil([&] { return played() == session; })) << played();

    const Bounced linked = bounce();
    EXPECT_EQ(linked.nameTenths, session) << linked.name;
    const seqParams& p = synth()->currentPattern()->sequencerParams;
    const int steps = p.length * std::min<int>(p.lastStep, 16);
    const double frames = steps * 44100.0 * 15.0 / (session / 10.0);
    EXPECT_NEAR(static_cast<double>(linked.frames()), frames, 2.0) << linked.name;
    EXPECT_EQ(patternTempo(), own) << "the pattern keeps its own tempo";

    // The same pattern at that tempo with Link off.
    ABLLinkUserSetEnabled(handle(), false);
    peer.reset();
    ASSERT_TRUE(pumpUntil([&] { return synth()->seq()->isInternalClock(); }));
    ctl()->changeTempo(nullptr, session / 10.0);
    const Bounced plain = bounce();
    EXPECT_EQ(plain.nameTenths, session) << plain.name;
    ASSERT_EQ(plain.frames(), linked.frames());
    size_t differing = 0;
    for (size_t i = 0; i < plain.samples.size(); ++i) differing += plain.samples[i] != linked.samples[i];
    EXPECT_EQ(differing, 0u) << "played at " << session / 10.0 << " BPM, as its name says";
    ctl()->dismissViewControllerAnimated(false, {});
    pump(0.5);
    quit();
    platform::Application::sharedApplication().reset();
    delegate.reset();
  }
}
