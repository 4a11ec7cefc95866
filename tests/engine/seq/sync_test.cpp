// Following an external MIDI clock and a Link session, with fakes for the
// tempo tracker and the Link kit.

#include <gtest/gtest.h>

#include <cmath>

#include "seq_rig.h"

namespace seqtest {
namespace {

// Absolute frame of MIDI clock tick i at `bpm` (24 per quarter note).
int64_t tickFrame(int i, double bpm) { return std::llround(i * 44100.0 * 60.0 / (bpm * 24.0)); }

void startOnExternalClock(SeqRig& rig, double bpm) {
  rig.seq->midiStart(0);
  rig.seq->midiClock(rig.stampFor(tickFrame(0, bpm)));
}

TEST(SeqMidiClock, StepsFollowTheTicks) {
  struct Case {
    double clockBpm;    // how fast the ticks come
    double trackerBpm;  // what the tracker estimates
  };
  // Matching estimate, and an estimate that is too fast: the steps still
  // wait for their six ticks.
  const Case cases[] = {{120.0, 120.0}, {60.0, 60.0}, {60.0, 120.0}, {133.0, 133.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "clock " << c.clockBpm << " tracker " << c.trackerBpm);
    SeqRig rig;
    rig.tracker->bpm = c.trackerBpm;
    rig.allSteps(0);
    startOnExternalClock(rig, c.clockBpm);
    for (int i = 1; i <= 6 * 16; ++i) rig.seq->midiClock(rig.stampFor(tickFrame(i, c.clockBpm)));
    rig.renderer->run(tickFrame(6 * 16, c.clockBpm) + 10);
    EXPECT_EQ(rig.seq->currentTempo(), static_cast<int32_t>(static_cast<float>(c.trackerBpm) * 10.0f));
    const auto frames = rig.listener.triggerFrames(0);
    ASSERT_GE(frames.size(), 16u);
    for (int s = 0; s < 16; ++s) {
      const int64_t due = tickFrame(6 * s, c.clockBpm);
      EXPECT_GE(frames[static_cast<size_t>(s)], due) << "step " << s;
      EXPECT_LE(frames[static_cast<size_t>(s)], due + 1) << "step " << s;
    }
  }
}

TEST(SeqMidiClock, FollowedTempoIsTenthsAtLeast200) {
  SeqRig rig;
  rig.tracker->bpm = 97.25;
  rig.seq->midiClock(rig.stampFor(10));
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->currentTempo(), 972);
  EXPECT_EQ(rig.tracker->ticks, 1);
  rig.listener.clear();
  rig.tracker->bpm = 5.0;
  rig.seq->midiClock(rig.stampFor(600));
  rig.renderer->run(512);
  EXPECT_EQ(rig.seq->currentTempo(), 200);
  EXPECT_EQ(rig.listener.count("tempoChanged"), 1);
  rig.listener.clear();
  rig.seq->midiClock(rig.stampFor(1100));  // same estimate: no report
  rig.renderer->run(512);
  EXPECT_EQ(rig.listener.count("tempoChanged"), 0);
  EXPECT_EQ(rig.tracker->lastTick, rig.stampFor(1100));
}

TEST(SeqMidiClock, MidiCommandsAreIgnoredInBounceMode) {
  SeqRig rig;
  rig.seq->beginBounce();
  rig.seq->midiClock(0);
  rig.seq->midiStart(0);
  Renderer offline(*rig.seq, rig.listener, nullptr);
  offline.run(1024);
  EXPECT_TRUE(rig.seq->isInternalClock());
  EXPECT_EQ(rig.tracker->ticks, 0);
  rig.seq->endBounce();
}

class LinkRig : public SeqRig {
 public:
  LinkRig() : SeqRig(true) {}
  void enableLink() {
    link->isEnabled = true;
    renderer->run(512);  // the check posts LinkEnabledChanged stamped now
  }
};

TEST(SeqLink, HandleIsMadeWithTheStartTempoAndForwardsSessionTempo) {
  LinkRig rig;
  ASSERT_NE(rig.link, nullptr);
  EXPECT_TRUE(rig.seq->isLinkAvailable());
  EXPECT_EQ(rig.linkInitialTempo, 120.0);
  EXPECT_EQ(rig.seq->linkHandle(), rig.link);
  rig.link->fireTempo(133.0);
  EXPECT_TRUE(rig.listener.saw("linkSessionTempoChanged 133"));
  rig.seq->suspendLink();
  EXPECT_FALSE(rig.link->appActive);
  rig.seq->resumeLink();
  EXPECT_TRUE(rig.link->appActive);
}

TEST(SeqLink, WithoutLinkTheQueriesAnswerPlainly) {
  SeqRig rig;
  EXPECT_FALSE(rig.seq->isLinkAvailable());
  EXPECT_FALSE(rig.seq->isLinkEnabled());
  EXPECT_FALSE(rig.seq->isLinkConnected());
  EXPECT_EQ(rig.seq->linkTempo(), 120.0);
  rig.seq->setTempoLink(0, 130.0);
  rig.seq->linkStart(0);
  rig.renderer->run(1024);
  EXPECT_FALSE(rig.seq->isPlaying());
}

TEST(SeqLink, EnablingStopsAndHandsTheClockToLink) {
  LinkRig rig;
  rig.seq->play(0);
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->isPlaying());
  rig.listener.clear();
  rig.clock.time = rig.renderer->hostAt(rig.renderer->rendered);
  rig.enableLink();
  EXPECT_FALSE(rig.seq->isPlaying());
  EXPECT_FALSE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.seq->isLinkEnabled());
  EXPECT_TRUE(rig.listener.saw("linkEnabledChanged"));
  EXPECT_TRUE(rig.listener.saw("sequenceDidStop"));
  // Only a change is posted.
  rig.listener.clear();
  rig.renderer->run(2048);
  EXPECT_FALSE(rig.listener.saw("linkEnabledChanged"));

  rig.link->isEnabled = false;
  rig.renderer->run(512);
  EXPECT_TRUE(rig.seq->isInternalClock());
  EXPECT_TRUE(rig.listener.saw("linkEnabledChanged"));
}

// Switched off, the stop puts the pattern's tempo back, and then the
// session's tempo (as the last capture had it) is set as the one in use, so
// the program goes on at the tempo it played with Link on.
TEST(SeqLink, SwitchedOffTheSessionsTempoStaysTheOneInUse) {
  LinkRig rig;
  rig.seq->setParam(kSeqParamBpm, 1330);
  rig.seq->setPatternTempo(1330);
  rig.enableLink();
  rig.link->session.tempo = 141.0;
  rig.renderer->run(512);
  ASSERT_EQ(rig.seq->currentTempo(), 1410);
  rig.listener.clear();
  rig.link->isEnabled = false;
  rig.renderer->run(512);
  ASSERT_TRUE(rig.seq->isInternalClock());
  std::vector<std::string> tempos;
  for (const std::string& c : rig.listener.calls)
    if (c.rfind("setTempo ", 0) == 0) tempos.push_back(c);
  EXPECT_EQ(tempos, (std::vector<std::string>{"setTempo 1330", "setTempo 1410"}));

  // Switched on, nothing is set: the session's tempo leads.
  rig.listener.clear();
  rig.link->isEnabled = true;
  rig.renderer->run(512);
  EXPECT_EQ(rig.listener.count("setTempo 1410"), 0);
}

// The first tempo of the program's after construction is offered even when
// it is the default the handle was made with: the kit waits for one.
TEST(SeqLink, TheFirstTempoSetIsOfferedEvenWhenItIsTheDefault) {
  LinkRig rig;
  rig.seq->setParam(kSeqParamBpm, 1200);
  EXPECT_EQ(rig.link->tempoOffers, 1);
  EXPECT_DOUBLE_EQ(rig.link->offeredTempo, 120.0);
  rig.seq->setParam(kSeqParamBpm, 1200);
  EXPECT_EQ(rig.link->tempoOffers, 1) << "then only a change";
}

// Link switched on before any pattern is loaded (the user's switch at the
// start) stops the sequencer, but puts back no tempo: the default is not
// the program's, and set here it would be offered to the session as its
// first tempo. The pattern's tempo is the first one offered.
TEST(SeqLink, AStopBeforeAnyPatternOffersNoTempo) {
  LinkRig rig;
  rig.enableLink();
  ASSERT_TRUE(rig.listener.saw("sequenceDidStop"));
  for (const std::string& c : rig.listener.calls) EXPECT_NE(c.rfind("setTempo", 0), 0u) << c;
  rig.seq->setParam(kSeqParamBpm, 1265);
  rig.seq->setPatternTempo(1265);
  EXPECT_EQ(rig.link->tempoOffers, 1);
  EXPECT_DOUBLE_EQ(rig.link->offeredTempo, 126.5);
}

TEST(SeqLink, PeersComingAndGoingAreReportedOnce) {
  LinkRig rig;
  rig.link->peers = true;
  rig.renderer->run(2048);
  rig.link->peers = false;
  rig.renderer->run(2048);
  EXPECT_EQ(rig.listener.count("linkConnectedChanged"), 2);
}

TEST(SeqLink, FollowsTheSessionTempoFromTheAudioSideCapture) {
  LinkRig rig;
  rig.enableLink();
  rig.link->session.tempo = 133.5;
  const int appBefore = rig.link->appSnapshots;
  rig.listener.clear();
  rig.renderer->run(4096);
  EXPECT_EQ(rig.seq->currentTempo(), 1335);
  EXPECT_EQ(rig.listener.count("tempoChanged"), 1);
  // The render path never takes the app-side (locking) capture.
  EXPECT_EQ(rig.link->appSnapshots, appBefore);
  EXPECT_GT(rig.link->audioSnapshots, 0);
}

TEST(SeqLink, SessionTempoIsRoundedToTheNearestTenth) {
  // Link stores a tempo as whole microseconds per beat, so a peer's 133 BPM
  // arrives a hair below; it must still read 133.0, not 132.9.
  LinkRig rig;
  rig.enableLink();
  const struct { double bpm; int32_t tenths; } cases[] = {
      {60e6 / 451128.0, 1330}, {132.96, 1330}, {132.94, 1329}, {20.0, 200}, {999.0, 9990}};
  for (const auto& c : cases) {
    rig.link->session.tempo = c.bpm;
    rig.renderer->run(1024);
    EXPECT_EQ(rig.seq->currentTempo(), c.tenths) << c.bpm;
  }
}

TEST(SeqLink, BeatDisplayFollowsTheSession) {
  LinkRig rig;
  rig.enableLink();
  // Beat 2.5 of a 4-beat bar at the start of the next call: tick 60 of 96.
  const uint64_t next = rig.renderer->hostAt(rig.renderer->rendered);
  rig.link->session.originBeat = 2.5;
  rig.link->session.originTime = next;
  rig.renderer->run(1);
  EXPECT_EQ(rig.seq->linkTick(), 60);
  EXPECT_FLOAT_EQ(rig.seq->linkPhase(), 60.0f / 96.0f);
  // A negative beat counts back from the end of the bar.
  rig.link->session.originBeat = -0.5;
  rig.link->session.originTime = rig.renderer->hostAt(rig.renderer->rendered);
  rig.renderer->run(1);
  EXPECT_EQ(rig.seq->linkTick(), 84);
}

TEST(SeqLink, CountInThenStartOnBeatZero) {
  LinkRig rig;
  rig.io.latency = 2'902'494;  // 128 frames
  rig.io.outputLatency = 1'000'000;
  rig.allSteps(0);
  rig.enableLink();
  rig.link->peers = true;
  // The session is at beat 1.0 now: beat 0 of our start waits for the next
  // bar, 3 beats (66150 frames at 120 BPM) after the request time.
  const int64_t now = rig.renderer->rendered;
  rig.link->session.originBeat = 1.0;
  rig.link->session.originTime = rig.renderer->hostAt(now);
  rig.clock.time = rig.renderer->hostAt(now);
  rig.seq->linkStart(0);
  rig.renderer->run(4 * 44100);

  // Every tick before beat 0 counts in, each once, in order; ticks per bar
  // is the quantum (16 steps = 4 beats) × 24.
  const auto& counts = rig.listener.countIns;
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), -1);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);
  EXPECT_GE(counts.front(), -72);
  EXPECT_TRUE(rig.listener.saw("linkCountIn 96 -1"));
  ASSERT_EQ(rig.listener.startFrames.size(), 1u);
  ASSERT_FALSE(rig.listener.triggerFrames(0).empty());
  // Beat 0 is 3 beats (1.5 s) after the request. Its tick is stamped the
  // scheduling and output latencies early and the queue adds the scheduling
  // latency back, so it plays one output latency (1 ms) before the block
  // time of beat 0: 1.499 s = 66,105.9 frames after the request.
  EXPECT_NEAR(rig.listener.triggerFrames(0).front(), now + 66105, 1);
  // From then on Link ticks drive the steps: 6 per step.
  const auto frames = rig.listener.triggerFrames(0);
  ASSERT_GE(frames.size(), 8u);
  for (size_t s = 1; s < 8; ++s) EXPECT_NEAR(frames[s] - frames[0], s * 5512.5, 2.0) << s;
  EXPECT_EQ(rig.link->audioPublishes, 1);
}

// Alone in the session, Play puts beat 0 where Play is heard: step 0 sounds
// on Play's own frame, inside whatever render call that falls in, not with
// the call after it; the steps after it a step apart. With and without the
// device's latencies, for calls of several sizes.
TEST(SeqLink, AloneStepZeroSoundsOnPlaysFrame) {
  for (const int32_t block : {64, 512, 1024}) {
    for (const bool latencies : {false, true}) {
      for (const int32_t into : {0, 37, block / 2, block - 1}) {
        SCOPED_TRACE(testing::Message() << "calls of " << block << (latencies ? ", with latencies" : "")
                                        << ", Play " << into << " frames into a call");
        LinkRig rig;
        if (latencies) {
          rig.io.latency = 2'902'494;
          rig.io.outputLatency = 1'000'000;
        }
        rig.allSteps(0);
        rig.link->isEnabled = true;
        rig.renderer->run(2048, block);
        const int64_t play = rig.renderer->rendered + 4 * block + into;
        rig.seq->linkStart(rig.stampFor(play, block));
        rig.renderer->run(4 * block + 3 * 5513, block);
        const auto frames = rig.listener.triggerFrames(0);
        ASSERT_GE(frames.size(), 3u);
        EXPECT_NEAR(frames[0], play, 1);
        EXPECT_NEAR(frames[1], play + 5512.5, 1.5);
        EXPECT_NEAR(frames[2], play + 11025, 1.5);
        EXPECT_TRUE(rig.listener.countIns.empty());
      }
    }
  }
}

TEST(SeqLink, SetTempoClampsAndGoesThroughTheAppSide) {
  LinkRig rig;
  rig.io.latency = 1000;
  rig.renderer->run(512);  // the render side learns the latencies
  rig.seq->setTempoLink(5'000'000'000, 1500.0);
  EXPECT_EQ(rig.link->session.tempo, 999.0);
  EXPECT_EQ(rig.link->session.originTime, 5'000'001'000u);
  rig.seq->setTempoLink(5'000'000'000, 10.0);
  EXPECT_EQ(rig.link->session.tempo, 20.0);
  EXPECT_EQ(rig.link->appPublishes, 2);
  EXPECT_EQ(rig.seq->linkTempo(), 20.0);
}

// The program's own tempo ("BPM") goes to the kit whenever it changes, from
// whichever thread sets it, and only then: the kit decides whether the
// session takes it (alone, yes; with peers, no).
TEST(SeqLink, EveryChangeOfTheProgramsTempoAndOnlyThatIsOfferedToTheSession) {
  LinkRig rig;
  EXPECT_EQ(rig.link->tempoOffers, 0) << "the handle was made with the tempo";
  rig.seq->setParam(kSeqParamBpm, 1265);
  EXPECT_EQ(rig.link->tempoOffers, 1);
  EXPECT_DOUBLE_EQ(rig.link->offeredTempo, 126.5);
  // A reload sets the tempo it had; the defaults in between are no tempo
  // of the program's.
  rig.seq->resetParams();
  rig.seq->setParam(kSeqParamBpm, 1265);
  EXPECT_EQ(rig.link->tempoOffers, 1);
  // Clamped as the sequencer keeps it; other parameters say nothing.
  rig.seq->setParam(kSeqParamBpm, 9000);
  EXPECT_EQ(rig.link->tempoOffers, 2);
  EXPECT_DOUBLE_EQ(rig.link->offeredTempo, 600.0);
  rig.seq->setParam(kSeqParamSwing, 60);
  rig.seq->setParam(kSeqParamPatternLength, 2);
  EXPECT_EQ(rig.link->tempoOffers, 2);
  // With Link on too: the kit, not the sequencer, knows about peers.
  rig.enableLink();
  rig.seq->setParam(kSeqParamBpm, 1330);
  EXPECT_EQ(rig.link->tempoOffers, 3);
  EXPECT_DOUBLE_EQ(rig.link->offeredTempo, 133.0);
}

// Two threads setting "BPM" at once: the one that stored last may offer
// first, and the other's offer land after it. The session must still end up
// offered the tempo "BPM" holds.
TEST(SeqLink, TheLastOfferMatchesBpmWhenAnotherThreadOvertakesAnOffer) {
  struct Case {
    const char* name;
    int32_t overtaking;  // tenths, set while our offer of 130 BPM is on its way
  };
  for (const Case c : {Case{"a new tempo", 1400}, Case{"back to the tempo offered before", 1265}}) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.seq->setParam(kSeqParamBpm, 1265);
    rig.link->beforeOfferLands = [&] { rig.seq->setParam(kSeqParamBpm, c.overtaking); };
    rig.seq->setParam(kSeqParamBpm, 1300);
    EXPECT_FALSE(rig.link->beforeOfferLands) << "the overtaking store ran";
    EXPECT_EQ(rig.seq->param(kSeqParamBpm), c.overtaking);
    EXPECT_DOUBLE_EQ(rig.link->offeredTempo, c.overtaking / 10.0);
    // And the sequencer now counts that as offered: setting it again is no
    // change.
    const int offers = rig.link->tempoOffers;
    rig.seq->setParam(kSeqParamBpm, c.overtaking);
    EXPECT_EQ(rig.link->tempoOffers, offers);
  }
}

// A bounce plays at the tempo in force when it begins, the one the pattern
// was heard at: the Link session's while Link leads, the MIDI clock's while
// one is followed, the pattern's own otherwise. Its length and every step
// take that tempo, though it runs on the internal clock; after it the
// sequencer is back on the tempo it follows.
TEST(SeqBounce, PlaysAtTheTempoInForceWhenItBegins) {
  enum class Lead { Internal, MidiClock, Link };
  struct Case {
    const char* name;
    Lead lead;
    int32_t tempo;  // tenths: what leads plays at; "BPM" is 126.5
  };
  const Case cases[] = {{"internal", Lead::Internal, 1265}, {"midi clock", Lead::MidiClock, 1000}, {"link", Lead::Link, 1330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.seq->setParam(kSeqParamBpm, 1265);
    rig.seq->setParam(kSeqParamPatternLength, 1);
    rig.allSteps(0);
    if (c.lead == Lead::Link) {
      rig.link->session.tempo = 133.0;
      rig.enableLink();
      rig.renderer->run(1024);
    } else if (c.lead == Lead::MidiClock) {
      rig.tracker->bpm = 100.0;
      rig.seq->midiClock(rig.stampFor(rig.renderer->rendered));
      rig.renderer->run(1024);
    }
    ASSERT_EQ(rig.seq->currentTempo(), c.tempo);
    rig.seq->beginBounce();
    // One pattern (16 steps) at that tempo, as the bounce reads it first.
    const double step = 44100.0 * 15.0 / (c.tempo / 10.0);
    EXPECT_NEAR(rig.seq->patternLengthInFrames(), 16 * step, 1.0);
    EXPECT_EQ(rig.seq->bounceTempo(), c.tempo);
    rig.seq->startForBounce(0);
    Renderer offline(*rig.seq, rig.listener, nullptr);
    rig.listener.clear();
    offline.run(static_cast<int64_t>(16 * step) + 1024, 1024);
    const auto frames = rig.listener.triggerFrames(0);
    ASSERT_GE(frames.size(), 17u);
    // Offline frames count from the bounce's first block.
    for (size_t s = 0; s <= 16; ++s) EXPECT_NEAR(frames[s] - frames[0], s * step, 1.0) << "step " << s;
    EXPECT_EQ(rig.seq->currentTempo(), c.tempo) << "through the bounce";
    rig.seq->stopPlayback(0);
    offline.run(1);
    rig.seq->endBounce();
    rig.renderer->run(1024);
    EXPECT_EQ(rig.seq->isInternalClock(), c.lead == Lead::Internal);
    EXPECT_EQ(rig.seq->currentTempo(), c.tempo) << "the lead's again";
    if (c.lead == Lead::Link) {
      // Without a bounce the tempo follows the session again.
      rig.link->session.tempo = 140.0;
      rig.renderer->run(1024);
      EXPECT_EQ(rig.seq->currentTempo(), 1400);
    }
  }
}

// With Link leading, the bounce takes the session's tempo as it is when the
// bounce begins, also when no live render has captured it since it changed
// (a bounce may come with no live output before it).
TEST(SeqBounce, WithLinkLeadingItTakesTheSessionsTempoAsItIsWhenItBegins) {
  LinkRig rig;
  rig.link->session.tempo = 133.0;
  rig.enableLink();
  rig.renderer->run(1024);
  ASSERT_EQ(rig.seq->currentTempo(), 1330);
  rig.link->session.tempo = 137.0;
  rig.seq->beginBounce();
  EXPECT_EQ(rig.seq->bounceTempo(), 1370);
  EXPECT_NEAR(rig.seq->patternLengthInFrames(), 64 * 44100.0 * 15.0 / 137.0, 1.0);
  rig.seq->endBounce();
}

}  // namespace
}  // namespace seqtest
