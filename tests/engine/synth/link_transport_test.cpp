// The engine's MIDI transport while Link leads, with start/stop sync on: a
// controller's start arms a Link start and tells the session it plays from
// step 0, its stop stops and tells the session so, as the panel's Play and
// Stop do. A MIDI clock master's own Start message is not for Link: the
// sequencer ignores MIDI transport and clock while Link leads.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/seq/seq_fakes.h"
#include "support/stepping_audio_io.h"
#include "synth_test_support.h"

namespace synthtest {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;

class LinkTransport : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Synth::destroyInstance();
    SeqServices services;
    services.clock = &clock;
    services.makeLink = [this](double tempo) {
      auto made = std::make_unique<seqtest::FakeLink>(tempo);
      link = made.get();
      return made;
    };
    synth = Synth::getInstance(44100.0f, std::move(services));
    synth->setDataProvider(&provider);
    ASSERT_NE(link, nullptr);
    link->isEnabled = true;
    link->peers = true;
    link->startStopSync = true;
    run(512);  // the render side hands the clock to Link
    // Beat 1.0 of the session's bar now: its next bar line is 1.5 s away.
    link->session.originBeat = 1.0;
    link->session.originTime = now();
    clock.time = now();
  }

  // Live render calls of 256 frames, the device's time following the frames.
  void run(int64_t frames) {
    int16_t left[256];
    int16_t right[256];
    int16_t* ch[2] = {left, right};
    for (const int64_t end = rendered + frames; rendered < end; rendered += 256) {
      io.time = now();
      synth->render(&io, ch, 256);
    }
  }
  uint64_t now() const {
    return kStart + static_cast<uint64_t>(std::llround(static_cast<double>(rendered) * 1e9 / 44100.0));
  }
  void control(uint8_t number) {
    const uint8_t bytes[3] = {0xBF, number, 127};
    ASSERT_TRUE(synth->handleControllerTransport(now(), bytes, 3));
  }

  static constexpr uint64_t kStart = 100 * kSecond;
  seqtest::FakeClock clock;
  igbtest::FakeAudioIO io{kStart};
  seqtest::FakeLink* link = nullptr;
  int64_t rendered = 0;
};

TEST_F(LinkTransport, AControllersStartAndStopGoToTheSession) {
  const uint64_t pressed = now();
  control(41);  // start
  run(4410);
  EXPECT_TRUE(link->session.playing);
  EXPECT_EQ(link->session.playingTime, pressed + 3 * kSecond / 2 - 1'000'000);
  run(2 * 44100);
  EXPECT_TRUE(synth->isPlaying());

  const uint64_t stopped = now();
  control(42);  // stop
  run(1024);
  EXPECT_FALSE(synth->isPlaying());
  EXPECT_FALSE(link->session.playing);
  EXPECT_EQ(link->session.playingTime, stopped);
}

TEST_F(LinkTransport, AClockMastersStartMessageIsNotALinkStart) {
  const uint8_t start = 0xFA;
  synth->handleMidiMessage(now(), &start, 1);
  run(3 * 44100);
  EXPECT_FALSE(synth->isPlaying());
  EXPECT_FALSE(link->session.playing);
}

}  // namespace
}  // namespace synthtest
