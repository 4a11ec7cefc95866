// The export screen's bounce in the whole program (menu bar, export screen,
// exporter, recorder, file): the saved file sounds exactly as the off-line
// renderer's bounce of the same factory pattern, sample for sample, whether
// the pattern was stopped or playing, when a stop or a pattern change was
// asked for just before the bounce, and while MIDI notes arrive during it.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "controls/ti_button.h"
#include "engine/synth/engine_event_queue.h"
#include "platform/foundation/host_time.h"
#include "platform/foundation/shown_path.h"
#include "main_screen_menu_fixture.h"
#include "screens/export_wav_screen_controller.h"
#include "screens/wav_exporter.h"
#include "platform/foundation/atomic_file.h"
#include "support/quoting.h"

namespace fs = std::filesystem;

namespace {

struct Wav {
  bool ok = false;
  SF_INFO info{};
  std::vector<int16_t> samples;  // interleaved stereo
};

Wav readWav(const fs::path& file) {
  Wav w;
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &w.info);
  if (!f) return w;
  w.samples.resize(static_cast<size_t>(w.info.frames) * static_cast<size_t>(w.info.channels));
  w.ok = sf_readf_short(f, w.samples.data(), w.info.frames) == w.info.frames;
  sf_close(f);
  return w;
}

double peakOf(const Wav& w) {
  int peak = 0;
  for (int16_t s : w.samples) peak = std::max(peak, std::abs(int{s}));
  return peak / 32768.0;
}

// What happens on the panel just before "Bounce Pattern" is tapped.
enum class Before {
  Stopped,                   // nothing: the first pattern at rest
  Playing,                   // the pattern plays
  StopAskedFor,              // playing, and Stop pressed just before
  PatternChangeWhileStopped, // Program + pressed just before, at rest
  PatternChangeWhilePlaying, // Program + pressed just before, while playing
  NotesDuringTheBounce,      // a MIDI keyboard plays all through the bounce
};

struct BounceCase {
  const char* name;
  Before before;
  int pattern;  // the factory pattern the file must sound like
};

class MainScreenBounceTest : public screentest::MainScreenMenuTest,
                             public ::testing::WithParamInterface<BounceCase> {
 protected:
  // The off-line renderer's bounce of factory pattern `number` at the
  // engine's defaults, read back.
  Wav reference(int number) {
    const fs::path out = root / ("reference-" + std::to_string(number) + ".wav");
    const std::string command = igbtest::shellQuoted(IGB_RENDER_TOOL) + " --bundle " + igbtest::shellQuoted(IGB_BUNDLE_DIR) + " --number " +
                                std::to_string(number) + " " + igbtest::shellQuoted(out) + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readWav(out);
  }

  void play() {
    tapView(*ctl()->playButton());
    ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }));
    // Into the pattern, so the bounce starts from anywhere but its top.
    ASSERT_TRUE(pumpUntil([&] { return ctl()->currentStepTwice() >= 6; }));
  }
};

TEST_P(MainScreenBounceTest, TheFileSoundsAsTheRendererBouncesThePattern) {
  const BounceCase& c = GetParam();
  const bool playing = c.before != Before::Stopped && c.before != Before::PatternChangeWhileStopped;
  if (playing) {
    ASSERT_NO_FATAL_FAILURE(play());
  }

  tapView(*bar().exportButton());
  ExportWavScreenController* screen = presented<ExportWavScreenController>();
  ASSERT_NE(screen, nullptr);
  // Asked for through the buttons' own actions (a touch beside the open
  // popover would only close it), with no pump after it: the live output
  // has had at most a buffer or two to take it before the bounce does.
  if (c.before == Before::StopAskedFor) {
    ctl()->stopButtonDown(ctl()->stopButton());
    ctl()->stopButtonUp(ctl()->stopButton());
  }
  if (c.before == Before::PatternChangeWhileStopped || c.before == Before::PatternChangeWhilePlaying) {
    ctl()->programButtonPushed(ctl()->programIncButton());
  }
  // Another thread plays notes on every part, as the MIDI input does,
  // before, during and after the bounce.
  std::atomic<bool> keysDown{c.before == Before::NotesDuringTheBounce};
  std::thread keyboard([&] {
    for (uint32_t n = 0; keysDown.load(); ++n) {
      synth()->pushMidiEvent(platform::hostTime(), EngineEventQueueEntry::kMidiNote, n % 8, 127);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  tapView(*screen->bounceButton());
  keysDown.store(false);
  keyboard.join();

  ASSERT_TRUE(pumpUntil([&] { return wavs(docs).size() == 1; }));
  const fs::path file = wavs(docs)[0];
  EXPECT_FALSE(synth()->isPlaying());
  const Wav got = readWav(file);
  const Wav want = reference(c.pattern);
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(want.ok);
  EXPECT_EQ(got.info.channels, 2);
  EXPECT_EQ(got.info.samplerate, 44100);
  ASSERT_EQ(got.info.frames, want.info.frames);
  // Not silence, and not just any sound: the renderer's, sample for sample.
  EXPECT_GT(peakOf(got), 0.05);
  size_t differing = 0;
  size_t first = got.samples.size();
  for (size_t i = 0; i < got.samples.size(); ++i) {
    if (got.samples[i] != want.samples[i]) {
      if (differing++ == 0) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << "first differing sample " << first / 2 << " (channel " << first % 2 << ")";
  // The file is named after the pattern that was bounced.
  const PatternRecord* record = synth()->currentPattern();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(file.filename().string().rfind(AudioFileRecorder::baseName(*record), 0), 0u) << file.filename();
  EXPECT_EQ(synth()->currentPatternIndex(), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Panel, MainScreenBounceTest,
                         ::testing::Values(BounceCase{"stopped", Before::Stopped, 0},
                                           BounceCase{"playing", Before::Playing, 0},
                                           BounceCase{"stop_just_before", Before::StopAskedFor, 0},
                                           BounceCase{"pattern_change_stopped", Before::PatternChangeWhileStopped, 1},
                                           BounceCase{"pattern_change_playing", Before::PatternChangeWhilePlaying, 1},
                                           BounceCase{"notes_during_the_bounce", Before::NotesDuringTheBounce, 0}),
                         [](const ::testing::TestParamInfo<BounceCase>& i) { return std::string(i.param.name); });

// ---- a disk that fails ------------------------------------------------------------------------

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

enum class BounceDisk { Full, ReadOnly };

class MainScreenBounceOnFailingDiskTest : public screentest::MainScreenMenuTest,
                                          public ::testing::WithParamInterface<BounceDisk> {
 protected:
  void TearDown() override {
    while (headlessBackend().alertVisible()) headlessBackend().answerAlert(0);
    if (mounted_) {
      EXPECT_EQ(run("umount " + igbtest::shellQuoted(docs)), 0);
    }
    screentest::MainScreenMenuTest::TearDown();
  }
  // Every regular file below `dir` with its bytes.
  static std::map<std::string, std::vector<uint8_t>> tree(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = *platform::readFile(e.path());
    return out;
  }
  bool mounted_ = false;
};

// A bounce onto a documents folder whose disk is full (a small tmpfs filled
// up) or read-only (a read-only bind mount): the window says so, no sound
// file is left half written, nothing else in the folder changes, and the
// pattern is still the one that was bounced, at rest.
TEST_P(MainScreenBounceOnFailingDiskTest, TheWindowSaysSoAndNoFileIsLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot mount here";
  const bool full = GetParam() == BounceDisk::Full;
  const std::string mount = full ? "mount -t tmpfs -o size=2m tmpfs " + igbtest::shellQuoted(docs)
                                 : "mount --bind " + igbtest::shellQuoted(docs) + " " + igbtest::shellQuoted(docs);
  if (run(mount) != 0) GTEST_SKIP() << "cannot mount here";
  mounted_ = true;
  if (full) {
    FILE* f = std::fopen((docs / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> chunk(16 << 10, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    ASSERT_FALSE(platform::writeFileAtomically(docs / "probe", std::string(5000, 'p')));
  } else {
    ASSERT_EQ(run("mount -o remount,bind,ro " + igbtest::shellQuoted(docs)), 0);
  }
  const auto before = tree(docs);
  const int32_t pattern = synth()->currentPatternIndex();

  tapView(*bar().exportButton());
  ExportWavScreenController* screen = presented<ExportWavScreenController>();
  ASSERT_NE(screen, nullptr);
  // The autosave's own alert about the same disk is not the bounce's.
  auto bounceAlertUp = [&] {
    while (headlessBackend().alertVisible() && headlessBackend().alertTitle() == "Not Saved")
      headlessBackend().answerAlert(0);
    return headlessBackend().alertVisible();
  };
  bounceAlertUp();
  tapView(*screen->bounceButton());
  ASSERT_TRUE(pumpUntil(bounceAlertUp, 30.0)) << "the bounce said nothing";
  if (const char* out = std::getenv("IGB_BOUNCE_DISK_SCREENSHOT")) {
    const std::string name = std::string(out) + (full ? "-full" : "-readonly");
    headlessBackend().render()->writePNG(name + "@2x.png");
    headlessBackend().setScale(1.0);
    headlessBackend().runPass();
    headlessBackend().render()->writePNG(name + "@1x.png");
    headlessBackend().setScale(2.0);
  }
  if (full) {
    // The disk's own free space, as the recorder measured it, and the
    // bounce's size, as long as the pattern is.
    AudioFileShortage s;
    s.folder = docs;
    s.freeBytes = AudioFileRecorder::freeDiskBytes(docs);
    s.neededBytes = uint64_t{synth()->bounceLength()} * 4 + 44;
    s.reservedBytes = 32 << 20;
    EXPECT_EQ(headlessBackend().alertTitle(), "Disk Space Warning");
    EXPECT_EQ(headlessBackend().alertMessage(), WavExporter::diskFullMessage(s));
    EXPECT_NE(headlessBackend().alertMessage().find(platform::shownPath(docs)), std::string::npos);
  } else {
    EXPECT_EQ(headlessBackend().alertTitle(), "Write Error");
    EXPECT_EQ(headlessBackend().alertMessage(),
              "iGROOVEBIX failed to write audio data.\n\nThe bounce could not be saved: " + platform::shownPath(docs) +
                  " did not take its file (Read-only file system).\n\nOnce that folder takes files again, bounce again.");
  }
  pump(0.5);
  EXPECT_TRUE(wavs(docs).empty()) << "a sound file was left";
  EXPECT_TRUE(tree(docs) == before) << "the documents folder changed";
  EXPECT_FALSE(synth()->isPlaying());
  EXPECT_EQ(synth()->currentPatternIndex(), pattern);
}

INSTANTIATE_TEST_SUITE_P(Disks, MainScreenBounceOnFailingDiskTest,
                         ::testing::Values(BounceDisk::Full, BounceDisk::ReadOnly),
                         [](const ::testing::TestParamInfo<BounceDisk>& i) {
                           return std::string(i.param == BounceDisk::Full ? "FullTmpfs" : "ReadOnlyBindMount");
                         });

}  // namespace
