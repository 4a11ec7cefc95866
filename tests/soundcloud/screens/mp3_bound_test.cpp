// The MP3 decoder's bound on its output by its input (mp3FrameBound): the
// densest ordinary stream decodes whole, and free-format streams of frames
// too short to carry sound (each header's distance to the next is its frame
// size) are held to the bound, through decodeMp3 and through the players'
// windowed decoding alike.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "soundcloud/screens/audio_file_player.h"
#include "soundcloud/screens/decoded_stream.h"
#include "soundcloud/screens/mp3_decoder.h"
#include "tests/soundcloud/screens/players_test_support.h"
#include "support/quoting.h"

using namespace tssc;

namespace {

using Bytes = std::vector<uint8_t>;

// Free-format MPEG 2.5 layer II headers (bit rate index 0), mono.
const Bytes kHeader8000 = {0xFF, 0xE5, 0x08, 0xC0};
const Bytes kHeader11025 = {0xFF, 0xE5, 0x00, 0xC0};
const Bytes kPaddedHeader8000 = {0xFF, 0xE5, 0x0A, 0xC0};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `header` repeated back to back: frames of 4 bytes, no room for sound.
Bytes bareHeaders(const Bytes& header, size_t bytes) {
  Bytes out;
  while (out.size() < bytes) out.insert(out.end(), header.begin(), header.end());
  out.resize(bytes);
  return out;
}

const std::string kTooDense = "more audio than its bytes can hold";

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The stream through the players' windowed decoding until it ends or
// fails (the streams here fit in the window ahead of the start); answers
// the frames it decoded.
size_t decodeWindowed(DecodedStream& stream) {
  static_assert(DecodedStream::kBlocksAhead * DecodedStream::kBlockFrames > 2 * kMp3FreeFrames);
  EXPECT_TRUE(waitFor([&] { return stream.state() != DecodedStream::State::Decoding; }, 20.0));
  return stream.endFrame().value_or(0);
}

std::shared_ptr<EncodedBody> bodyOf(const Bytes& bytes) {
  auto body = std::make_shared<EncodedBody>();
  body->append(bytes);
  body->finish();
  return body;
}

}  // namespace

// MPEG 2.5 at 8,000 Hz and 8 kbit/s, the most output per byte an ordinary
// stream gives, is far inside the bound and plays whole either way.
TEST(Mp3Bound, TheDensestOrdinaryStreamDecodesWhole) {
  igbtest::TemporaryFolder folder{"igb-players"};
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(i * 0.3)));
  const auto wav = igbtest::writeBytes(folder.path() / "tone.wav", encodeWav16(tone, 1, 8000));
  const auto mp3 = folder.path() / "tone.mp3";
  const std::string command = "lame --quiet -b 8 " + igbtest::shellQuoted(wav) + " " + igbtest::shellQuoted(mp3);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(mp3, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string why;
  const auto whole = decodeMp3(bytes, &why);
  ASSERT_TRUE(whole.has_value()) << why;
  // Two seconds, resampled: the encoder's delay and padding stay in.
  EXPECT_GE(whole->frames(), 88200u);
  EXPECT_LE(whole->frames(), 88200u + 3 * 3176u);
  const double perByte = static_cast<double>(whole->frames()) / static_cast<double>(bytes.size());
  EXPECT_GT(perByte, 40.0);
  EXPECT_LT(perByte, 45.0);

  DecodedStream stream(bodyOf(bytes));
  EXPECT_EQ(decodeWindowed(stream), whole->frames());
  EXPECT_EQ(stream.state(), DecodedStream::State::Ended) << stream.error();
}

// Kept reproducers of the free-format kind (also in the fuzz target's
// reproducers/): two headers a few bytes apart make frames of a few bytes
// each that libmpg123 plays as silence; a padded header followed by bare
// headers makes many. Each decodes within the bound, to silence, or is
// refused for passing it; pieces of 97 bytes give the same.
TEST(Mp3Bound, FreeFormatFramesTooShortForSoundStayWithinTheBound) {
  const struct {
    const char* name;
    Bytes bytes;
    bool refused;
  } cases[] = {
      {"found by the fuzzer", {0x01, 0xFF, 0xFF, 0xED, 0x0B, 0xFF, 0xFF, 0xFF, 0xED, 0x0B, 0xFF, 0xFF, 0x0B, 0xFF, 0x0B, 0x0B},
       false},
      {"two headers at 8,000 Hz", concat({kHeader8000, Bytes(3), kHeader8000, Bytes(3)}), false},
      {"two headers at 11,025 Hz", concat({kHeader11025, Bytes(3), kHeader11025, Bytes(3)}), false},
      {"a padded header, then bare ones", concat({kPaddedHeader8000, Bytes(5), bareHeaders(kHeader8000, 256)}), true},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto d = decodeMp3(c.bytes, &why);
    EXPECT_EQ(!d.has_value(), c.refused) << c.name << ": " << why;
    if (!d) {
      EXPECT_EQ(why, kTooDense) << c.name;
      continue;
    }
    EXPECT_GT(d->frames(), 0u) << c.name;
    EXPECT_LE(d->frames(), mp3FrameBound(c.bytes.size())) << c.name;
    EXPECT_TRUE(std::all_of(d->samples.begin(), d->samples.end(), [](int16_t s) { return s == 0; })) << c.name;

    Mp3Decoder pieces;
    std::vector<int16_t> out(2 * 1152);
    size_t fed = 0, frames = 0;
    for (;;) {
      const auto r = pieces.read(out.data(), 1152);
      frames += r.frames;
      ASSERT_NE(r.status, Mp3Decoder::Status::Error) << c.name << ": " << pieces.error();
      ASSERT_LE(frames, mp3FrameBound(fed)) << c.name;
      if (r.status == Mp3Decoder::Status::NeedMore) {
        if (fed == c.bytes.size()) break;
        const size_t n = std::min<size_t>(97, c.bytes.size() - fed);
        pieces.feed(std::span<const uint8_t>(c.bytes).subspan(fed, n));
        fed += n;
      }
    }
    EXPECT_EQ(frames, d->frames()) << c.name;
  }
}

// 200 KB of bare headers would be two hours of silence: the decoder refuses
// them once the frames it gave pass the free second and 64 per byte read,
// about 7 headers in, so the output a caller ever sees stays under two
// seconds (350 KB) at either rate.
TEST(Mp3Bound, TwoHundredKilobytesOfBareHeadersAreRefusedWithinTwoSecondsOfOutput) {
  for (const Bytes& header : {kHeader8000, kHeader11025}) {
    const Bytes bytes = bareHeaders(header, 200 * 1024);
    std::string why;
    EXPECT_FALSE(decodeMp3(bytes, &why).has_value());
    EXPECT_EQ(why, kTooDense);

    Mp3Decoder decoder;
    decoder.setInputSize(bytes.size());
    std::vector<int16_t> out(2 * 4096);
    size_t fed = 0, frames = 0;
    Mp3Decoder::Status status = Mp3Decoder::Status::Ok;
    while (status != Mp3Decoder::Status::Error) {
      const auto r = decoder.read(out.data(), 4096);
      frames += r.frames;
      status = r.status;
      if (status == Mp3Decoder::Status::NeedMore) {
        ASSERT_LT(fed, bytes.size()) << "decoded to the end";
        const size_t n = std::min<size_t>(16 * 1024, bytes.size() - fed);
        decoder.feed(std::span<const uint8_t>(bytes).subspan(fed, n));
        fed += n;
      }
    }
    EXPECT_EQ(decoder.error(), kTooDense);
    EXPECT_LT(frames, 2 * kMp3FreeFrames);
    EXPECT_EQ(fed, 16u * 1024);
  }
}

TEST(Mp3Bound, ThePlayersWindowedDecodingRefusesThemAlike) {
  const Bytes bytes = bareHeaders(kHeader8000, 200 * 1024);
  {
    DecodedStream stream(bodyOf(bytes));
    EXPECT_LT(decodeWindowed(stream), 2 * kMp3FreeFrames);
    EXPECT_EQ(stream.state(), DecodedStream::State::Failed);
    EXPECT_EQ(stream.error(), kTooDense);
  }
  // A file player reads the file as it decodes: the same stream from disk.
  igbtest::TemporaryFolder folder{"igb-players"};
  platform::RunLoop::main().setClock(nullptr);
  AudioFilePlayer player(std::make_shared<ListBrowserTrack>(), std::vector<platform::AudioDriver>{platform::AudioDriver::Null});
  ASSERT_TRUE(player.attach(igbtest::writeBytes(folder.path() / "bare.mp3", bytes)));
  EXPECT_LT(decodeWindowed(*player.stream()), 2 * kMp3FreeFrames);
  EXPECT_EQ(player.stream()->error(), kTooDense);
  player.detach();
  platform::RunLoop::main().drain();
}
