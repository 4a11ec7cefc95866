// A pattern change waiting for its change point plays what the library
// holds when it loads: a save or an init of its number refreshes it, a move
// renumbers it (and the playing record), a replaced library drops it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/seq/seq_fakes.h"
#include "support/stepping_audio_io.h"
#include "synth_test_support.h"

namespace {

using synthtest::EngineTest;
using synthtest::peak;
using synthtest::quietPattern;
using synthtest::Stereo;

// Pattern i is told apart by its tempo.
int16_t tempoOf(int32_t i) { return static_cast<int16_t>(1000 + 10 * i); }

class LibraryChange : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int32_t i = 0; i < provider.numberOfPatterns(); ++i) provider.storePattern(patternWithTempo(tempoOf(i)), i);
    provider.setLibraryObserver(synth);
    ASSERT_EQ(synth->changePatternSilently(1), 1);
    renderOffline(64);
    ASSERT_EQ(synth->currentPatternIndex(), 1);
  }
  void TearDown() override {
    provider.setLibraryObserver(nullptr);
    EngineTest::TearDown();
  }
  static PatternRecord patternWithTempo(int16_t tempo) {
    PatternRecord r = quietPattern();
    r.sequencerParams.tempo = tempo;
    return r;
  }
  // A change to `index` that waits: queued (stopped: the next slice takes
  // it) or, with the parameter set, pending while the pattern plays on
  // towards its end.
  void askForChange(int32_t index) {
    if (GetParam()) {
      synth->startSequencer(0);
      renderOffline(64);
      ASSERT_TRUE(synth->isPlaying());
      ASSERT_EQ(synth->changePatternSilently(index), index);
      renderOffline(64);  // taken: pending until the pattern's end
      ASSERT_EQ(synth->currentPatternIndex(), 1);
    } else {
      ASSERT_EQ(synth->changePatternSilently(index), index);
    }
  }
  // Renders until the change has loaded (at most two bars at the slowest
  // tempo): a queued change becomes the number asked for in the first block.
  void playToTheChange() {
    renderOffline(1024);
    for (int i = 0; i < 400 && synth->pendingPattern() != synth->currentPatternIndex(); ++i) renderOffline(1024);
  }
  int32_t playingTempo() { return synth->currentPattern()->sequencerParams.tempo; }
};

TEST_P(LibraryChange, ASaveOfThePendingNumberPlaysTheSavedRecord) {
  askForChange(5);
  provider.storePattern(patternWithTempo(2345), 5);
  playToTheChange();
  EXPECT_EQ(synth->currentPatternIndex(), 5);
  EXPECT_EQ(playingTempo(), 2345);
}

TEST_P(LibraryChange, AnInitOfThePendingNumberPlaysTheInitPattern) {
  askForChange(6);
  provider.initializePattern(6, 0);
  playToTheChange();
  EXPECT_EQ(synth->currentPatternIndex(), 6);
  PatternRecord init;
  provider.initPattern(&init);
  EXPECT_EQ(playingTempo(), init.sequencerParams.tempo);
  EXPECT_NE(init.sequencerParams.tempo, tempoOf(6));
}

TEST_P(LibraryChange, AMoveRenumbersThePendingChangeAndThePlayingRecord) {
  askForChange(4);
  // 4 goes to 9; 5-9 move down one. The playing 1 keeps its number.
  provider.movePatterns(4, 0, 9, 0);
  if (GetParam()) {
    EXPECT_EQ(synth->pendingPattern(), 9);
  }
  EXPECT_EQ(synth->currentPatternIndex(), 1);
  // 0 goes to 3: the playing record (1) is 0 now, before anything renders.
  provider.movePatterns(0, 0, 3, 0);
  EXPECT_EQ(synth->currentPatternIndex(), 0);
  if (GetParam()) {
    EXPECT_EQ(synth->pendingPattern(), 9);
  }
  playToTheChange();
  EXPECT_EQ(synth->currentPatternIndex(), 9);
  EXPECT_EQ(playingTempo(), tempoOf(4));
  // A save of what plays goes to the number its record has now.
  PatternRecord edited = *synth->currentPattern();
  edited.sequencerParams.tempo = 3333;
  provider.storePattern(edited, synth->currentPatternIndex());
  EXPECT_EQ(provider.patternAt(9).sequencerParams.tempo, 3333);
  EXPECT_EQ(provider.patternAt(8).sequencerParams.tempo, tempoOf(9));
}

TEST_P(LibraryChange, AReSortRenumbersThePendingChangeAndThePlayingRecord) {
  askForChange(4);
  // The first ten numbers reversed; the rest keep theirs.
  std::vector<int32_t> numberOf(static_cast<size_t>(provider.numberOfPatterns()));
  for (size_t n = 0; n < numberOf.size(); ++n) numberOf[n] = n < 10 ? static_cast<int32_t>(9 - n) : static_cast<int32_t>(n);
  synth->libraryRenumberedPatterns(numberOf);
  EXPECT_EQ(synth->currentPatternIndex(), 8);
  if (GetParam()) {
    EXPECT_EQ(synth->pendingPattern(), 5);
  }
  playToTheChange();
  EXPECT_EQ(synth->currentPatternIndex(), 5);
  // The record asked for under its old number, not the one now numbered 4.
  EXPECT_EQ(playingTempo(), tempoOf(4));
}

TEST_P(LibraryChange, AReplacedLibraryDropsThePendingChange) {
  askForChange(7);
  provider.replacePatterns(patternWithTempo(4444), 2);
  EXPECT_EQ(synth->pendingPattern(), 1);
  renderOffline(4 * 44100);  // past any change point
  EXPECT_EQ(synth->currentPatternIndex(), 1);
  EXPECT_EQ(playingTempo(), tempoOf(1));
  // A change asked for after it plays the new library.
  ASSERT_EQ(synth->changePatternSilently(7), 7);
  playToTheChange();
  EXPECT_EQ(synth->currentPatternIndex(), 7);
  EXPECT_EQ(playingTempo(), 4444);
}

// A restore's cancel that comes while a move runs: the move is under way
// (it waits for the renumbering lock, which a render-side load holds here)
// when the cancel begins. The cancel reads the playing number after the
// move, so the number asked for is the playing record's new one, not its
// number from before the move.
TEST_P(LibraryChange, ACancelDuringAMoveTakesThePlayingNumberAfterTheMove) {
  askForChange(7);
  std::atomic<int> waits{0};
  synth->seq()->setRenumberingWaitHookForTesting([&] { ++waits; });
  // A move or a cancel that takes its locks without saying so never calls
  // the hook: rather than spin here for ever, holding the lock they wait
  // for, the test gives up after a bound that a waiting thread meets at
  // once, fails, and lets them run.
  auto hookCalled = [&](int times) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waits.load() < times) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::thread move, restore;
  {
    auto loading = synth->seq()->holdRenumberingForTesting();
    // 1 goes to 3, 2-3 move down one: the playing record is 3 from now on.
    move = std::thread([&] { provider.movePatterns(1, 0, 3, 0); });
    const bool moveWaits = hookCalled(1);
    EXPECT_TRUE(moveWaits) << "the move did not wait for the renumbering lock";
    restore = std::thread([&] { provider.replacePatterns(patternWithTempo(4444), 2); });
    // The cancel waits for the move.
    EXPECT_TRUE(moveWaits && hookCalled(2)) << "the cancel did not wait for the move";
  }
  move.join();
  restore.join();
  synth->seq()->setRenumberingWaitHookForTesting(nullptr);
  EXPECT_EQ(synth->currentPatternIndex(), 3);
  EXPECT_EQ(synth->pendingPattern(), 3);
  renderOffline(4 * 44100);  // past any change point
  EXPECT_EQ(synth->currentPatternIndex(), 3);
  EXPECT_EQ(synth->pendingPattern(), 3);
  EXPECT_EQ(playingTempo(), tempoOf(1));
}

// Frames where the channel sounds after at least `gap` frames of silence.
std::vector<size_t> onsets(const std::vector<int16_t>& channel, size_t from, size_t gap = 256) {
  std::vector<size_t> found;
  size_t silent = gap;
  for (size_t i = from; i < channel.size(); ++i) {
    if (channel[i] == 0) {
      ++silent;
      continue;
    }
    if (silent >= gap) found.push_back(i);
    silent = 0;
  }
  return found;
}

class ChangePoint : public EngineTest {
 protected:
  // A short note on step 0 of `part`, panned hard to one side.
  static PatternRecord oneNote(int part, int32_t pan) {
    PatternRecord r = quietPattern();
    r.synthParams[part].decay = 10;
    r.synthParams[part].pan = pan;
    r.sequencerParams.trigger[part][0] = 1;
    return r;
  }
};

// A device whose clock follows the frames rendered, and MIDI clock stamps
// that the sequencer places on exact frames.
class FramedOutput {
 public:
  explicit FramedOutput(Synth* synth) : synth_(synth) {}
  uint64_t hostAt(int64_t frame) const {
    return kStart + static_cast<uint64_t>(std::llround(static_cast<double>(frame) * 1e9 / 44100.0));
  }
  // Lands on `frame` whatever render call it falls in.
  uint64_t stampFor(int64_t frame) const {
    return kStart + static_cast<uint64_t>(std::ceil(static_cast<double>(frame) * 1e9 / 44100.0)) + 1;
  }
  void run(int64_t frames, int32_t block = 512) {
    while (frames > 0) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, block));
      out.left.resize(out.left.size() + static_cast<size_t>(n));
      out.right.resize(out.right.size() + static_cast<size_t>(n));
      int16_t* ch[2] = {out.left.data() + rendered, out.right.data() + rendered};
      io_.time = hostAt(rendered);
      synth_->renderBlock(&io_, ch, n);
      rendered += n;
      frames -= n;
    }
  }
  void runTo(int64_t frame) { run(frame - rendered); }

  Stereo out;
  int64_t rendered = 0;

 private:
  static constexpr uint64_t kStart = 1'000'000'000;
  Synth* synth_;
  igbtest::FakeAudioIO io_{kStart};
};

// Frames from tick 0 to tick i at 120 BPM, 24 ticks a quarter note.
int64_t tickFrames(int64_t i) { return std::llround(static_cast<double>(i) * 918.75); }

// A move that holds the renumbering lock as the pattern reaches its change
// point, on the internal clock, a MIDI clock and Link, for holds from none to
// longer than a step: the old pattern's step 0 does not sound there, and the
// new pattern sounds once when the hold ends (the step the clock is in),
// then every step. On the internal clock the pattern goes on from the end of
// the hold; on an external clock the ticks of the hold are counted and every
// later step lands on its tick, as if there had been no hold.
TEST_F(ChangePoint, AMoveAtTheChangePointLeavesOneOnsetThenTheClocksGrid) {
  enum class Drive { kInternal, kMidiClock, kLink };
  seqtest::FakeClock clock;
  for (const Drive drive : {Drive::kInternal, Drive::kMidiClock, Drive::kLink}) {
    for (const int64_t hold : {0, 500, 3000, 6000}) {  // a tick is 918.75 frames, a step 5512.5
      SCOPED_TRACE(testing::Message() << static_cast<int>(drive) << " (internal, MIDI clock, Link), hold " << hold);
      seqtest::FakeLink* link = nullptr;
      if (drive == Drive::kLink) {
        Synth::destroyInstance();
        SeqServices services;
        services.clock = &clock;
        services.makeLink = [&link](double tempo) {
          auto made = std::make_unique<seqtest::FakeLink>(tempo);
          link = made.get();
          return made;
        };
        synth = Synth::getInstance(44100.0f, std::move(services));
        synth->setDataProvider(&provider);
        ASSERT_NE(link, nullptr);
      }
      PatternRecord next = oneNote(1, 127);  // the new one: hard right, every step
      for (int s = 0; s < 16; ++s) next.sequencerParams.trigger[1][s] = 1;
      provider.storePattern(oneNote(0, 0), 0);  // the old pattern: hard left
      provider.storePattern(next, 1);
      FramedOutput output(synth);
      ASSERT_EQ(synth->changePatternSilently(0), 0);
      output.run(64);
      // Step 0 of the clock's grid; a tick every 918.75 frames from there.
      const int64_t start = 1024;
      switch (drive) {
        case Drive::kInternal:
          output.runTo(start);
          synth->startSequencer(0);
          break;
        case Drive::kMidiClock:
          synth->seq()->midiStart(0);
          for (int i = 0; i <= 96 * 3; ++i) synth->seq()->midiClock(output.stampFor(start + tickFrames(i)));
          break;
        case Drive::kLink:
          link->isEnabled = true;
          output.runTo(start);  // the render side hands the clock to Link
          // No peers: beat 0 lands at the request's time, and its tick is
          // taken there.
          clock.time = output.hostAt(start);
          synth->seq()->linkStart(0);
          break;
      }
      output.runTo(start + 1024);
      ASSERT_TRUE(synth->isPlaying());
      const int64_t length = synth->seq()->patternLengthInFrames();
      ASSERT_EQ(length, 88200);
      ASSERT_EQ(synth->changePatternSilently(1), 1);
      const int64_t change = start + length;
      output.runTo(change - 64);
      ASSERT_EQ(synth->currentPatternIndex(), 0);
      {
        std::unique_lock<platform::SpinTryLock> moving;
        if (hold > 0) moving = synth->seq()->holdRenumberingForTesting();
        output.run(64 + hold, 64);
      }
      const int64_t released = change + hold;
      output.run(length + 2048);
      EXPECT_EQ(synth->currentPatternIndex(), 1);

      const auto left = onsets(output.out.left, 0);
      const auto right = onsets(output.out.right, 0);
      ASSERT_EQ(left.size(), 1u);  // the old pattern's first step, and no more
      EXPECT_NEAR(static_cast<double>(left[0]), static_cast<double>(start), 1.0);
      // Each note is silent on the other side, so an onset on one is its own.
      EXPECT_EQ(peak(output.out.right, 0, static_cast<size_t>(change)), 0);
      ASSERT_GE(right.size(), 16u);
      EXPECT_NEAR(static_cast<double>(right[0]), static_cast<double>(released), 1.0);
      // The step the clock is in when the hold ends; every later one on its
      // tick (or a step on from the end of the hold, on the internal clock).
      const int64_t step = 16 + hold * 2 / 11025;
      for (size_t k = 1; k < right.size(); ++k) {
        const int64_t due = drive != Drive::kInternal ? start + tickFrames(6 * (step + static_cast<int64_t>(k)))
                                                      : released + tickFrames(6 * static_cast<int64_t>(k));
        EXPECT_NEAR(static_cast<double>(right[k]), static_cast<double>(due), 1.0) << "onset " << k;
      }
      Synth::destroyInstance();
      synth = Synth::getInstance(44100.0f);
      synth->setDataProvider(&provider);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(QueuedOrPending, LibraryChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pending" : "Queued"; });

}  // namespace
