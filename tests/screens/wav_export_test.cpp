#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_file_recorder.h"
#include "library/leftovers.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/ui/alert_view.h"
#include "screen_test_support.h"
#include "screens/export_wav_screen_controller.h"
#include "screens/wav_exporter.h"
#include "support/alert_fit.h"
#include "support/disk_fault.h"

namespace fs = std::filesystem;

namespace {

using platform::Rect;

class RecordingParent : public ExportWavScreenParent {
 public:
  void bounceCurrentPattern() override { ++bounces; }
  int bounces = 0;
};

// What the main screen does around a bounce, as calls in order; the
// Open-In menu hangs from a button of the window.
class FakeHost : public WavExporterHost {
 public:
  void disposeAllPopover(bool) override { calls.push_back("dispose"); }
  void prepareToBounce() override { calls.push_back("prepare"); }
  void bounceDidFinish() override { calls.push_back("finish"); }
  void sendNotificationMessage(const std::string& text, uint64_t time) override {
    banners.push_back(text);
    bannerTime = time;
  }
  platform::View* openInMenuAnchor() override { return anchor; }
  std::vector<std::string> calls;
  std::vector<std::string> banners;
  uint64_t bannerTime = 0;
  platform::View* anchor = nullptr;
};

// An engine that renders nothing, for the edges the real one never reaches.
class FakeEngine : public RecordingSource {
 public:
  float sampleRate() const override { return 44100.0f; }
  PatternRecord* currentPattern() override { return &record; }
  bool beginBounce() override {
    calls.push_back("begin");
    return beginWorks;
  }
  void endBounce() override { calls.push_back("end"); }
  uint32_t bounceLength() override { return length; }
  int32_t bounceTempo() override { return record.sequencerParams.tempo; }
  void startForBounce(uint64_t) override { calls.push_back("start"); }
  void stopPlayback(uint64_t) override { calls.push_back("stop"); }
  void renderBlock(AudioIO*, int16_t** ch, int32_t frames) override {
    for (int c = 0; c < 2; ++c) std::memset(ch[c], 0, sizeof(int16_t) * static_cast<size_t>(frames));
  }
  PatternRecord record = makeInitPattern();
  std::vector<std::string> calls;
  uint32_t length = 0;
  bool beginWorks = true;
};

// The frames of a 16-bit stereo WAV file, from its data chunk.
int64_t wavFrames(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return -1;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) return size / 4;
    at += 8 + size + (size & 1);
  }
  return -1;
}

// The largest magnitude among the samples of frames [from, to) of a 16-bit
// stereo WAV file's data chunk; -1 when there is none.
int wavPeak(const fs::path& file, size_t from = 0, size_t to = SIZE_MAX) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      int peak = 0;
      const size_t end = std::min({bytes.size(), size_t{at} + 8 + size, to == SIZE_MAX ? SIZE_MAX : at + 8 + to * 4});
      for (size_t i = at + 8 + from * 4; i + 1 < end; i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        peak = std::max(peak, std::abs(int{v}));
      }
      return peak;
    }
    at += 8 + size + (size & 1);
  }
  return -1;
}

std::vector<fs::path> wavsIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".wav") out.push_back(e.path());
  return out;
}

class WavExportTest : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    exportDir = dir / "export";
    env.set("IGB_EXPORT_DIR", exportDir.string());
    mainScreen.anchor = host->anchor.get();
    // A pattern of one bar at 120 BPM with a few steps.
    PatternRecord r = makeInitPattern();
    r.sequencerParams.tempo = 1200;
    r.sequencerParams.length = 1;
    r.sequencerParams.lastStep = 16;
    std::memset(r.tagParams.name, 0, sizeof r.tagParams.name);
    std::memcpy(r.tagParams.name, "Bounce Me", 9);
    synth->setPatternRecord(&r);
    for (int s = 0; s < 16; s += 4) synth->setStep(4, s, true);
  }
  void TearDown() override {
    exporter.reset();
    while (platform::AlertView::visibleAlert()) platform::AlertView::visibleAlert()->dismissWithClickedButtonIndex(0, false);
    ScreenTest::TearDown();
  }
  std::shared_ptr<WavExporter> makeExporter(RecordingSource* engine, AudioFileRecorderEnvironment env = {}) {
    if (env.documentsDirectory.empty()) env.documentsDirectory = documents();
    exporter = std::make_shared<WavExporter>(engine, &mainScreen, std::move(env));
    return exporter;
  }

  fs::path exportDir;
  FakeHost mainScreen;
  std::shared_ptr<WavExporter> exporter;
};

TEST_F(WavExportTest, TheExportScreenShowsItsButtonAndHandsTheJobToItsParent) {
  auto parent = std::make_shared<RecordingParent>();
  auto screen = std::make_shared<ExportWavScreenController>(parent);
  host->presentAsPopover(screen, {280, 170});
  backend.runPass();
  window->layoutIfNeeded();
  EXPECT_EQ(screen->title(), "Export");
  EXPECT_EQ(screen->preferredContentSize(), (platform::Size{280, 110}));
  EXPECT_EQ(screen->popoverPresentationController()->popoverFrame().size, (platform::Size{280, 110}));
  EXPECT_EQ(screen->titleLabel()->text(), "Export Audio File");
  EXPECT_EQ(screen->titleLabel()->font().pointSize, 17.0);
  EXPECT_EQ(screen->titleLabel()->font().weight, platform::Font::Weight::Medium);
  EXPECT_EQ(screen->bounceButton()->titleForState(platform::ControlState::Normal), "Bounce Pattern");
  EXPECT_EQ(screen->baseView()->frame(), screen->view()->bounds());
  EXPECT_EQ(screen->titleLabel()->frame(), (Rect{20, 20, 240, 20}));
  EXPECT_EQ(screen->bounceButton()->frame(), (Rect{20, 50, 240, 40}));
  tap(*screen->bounceButton());
  EXPECT_EQ(parent->bounces, 1);
  // A parent that is gone: the button does nothing.
  parent.reset();
  tap(*screen->bounceButton());
  EXPECT_EQ(screen->parent(), nullptr);
}

TEST_F(WavExportTest, ABounceWritesOnePassOffersTheFileAndRemovesItWhenTheMenuCloses) {
  makeExporter(synth);
  const uint32_t length = synth->bounceLength();
  ASSERT_GT(length, 0u);
  exporter->bounceCurrentPattern();
  EXPECT_EQ(mainScreen.calls, (std::vector<std::string>{"dispose", "prepare", "finish"}));
  EXPECT_EQ(exporter->lastOutcome(), AudioFileRecorder::Outcome::Saved);
  // The report arrives from the main queue after the bounce returned.
  EXPECT_TRUE(mainScreen.banners.empty());
  backend.runPass();
  ASSERT_EQ(mainScreen.banners.size(), 1u);
  EXPECT_EQ(mainScreen.banners[0], "Saved as Bounce Me BPM120.wav.");
  EXPECT_EQ(mainScreen.bannerTime, 8u);
  const fs::path file = documents() / "Bounce Me BPM120.wav";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(wavFrames(file), static_cast<int64_t>(length));
  // Each of the four drum steps is in it, not silence.
  for (size_t q = 0; q < 4; ++q) EXPECT_GT(wavPeak(file, q * length / 4, (q + 1) * length / 4), 500) << q;
  EXPECT_FALSE(synth->isPlaying());
  // The Open-In menu follows a moment later.
  EXPECT_EQ(exporter->interactionViewController(), nullptr);
  backend.advance(0.05);
  platform::DocumentInteractionController* menu = exporter->interactionViewController();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isMenuVisible());
  EXPECT_EQ(menu->url(), file);
  // Saving a copy keeps the sound outside the documents folder.
  menu->selectItem(platform::DocumentInteractionController::kSaveCopy);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(wavsIn(exportDir).size(), 1u);
  EXPECT_EQ(wavFrames(wavsIn(exportDir)[0]), static_cast<int64_t>(length));
}

// Save a Copy cut off part-way, as a kill or a power cut does it: the
// process ends with half of the bounce's bytes written and nothing tidied.
// Nothing in the export folder has the bounce's name (or any name the
// user sees), the next start's sweep takes the hidden rest away, and a
// copy saved again is whole.
namespace cutcopy {
std::vector<char> half;
// In the child process only: the write's first half lands, then the end.
int writeHalfThenDie(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) platform::writeAll(fd, half.data(), half.size());
  ::kill(::getpid(), SIGKILL);
  return EIO;
}
}  // namespace cutcopy

TEST_F(WavExportTest, ASaveACopyCutOffPartWayLeavesNoFileUnderTheBouncesName) {
  makeExporter(synth);
  const uint32_t length = synth->bounceLength();
  exporter->bounceCurrentPattern();
  backend.advance(0.05);
  platform::DocumentInteractionController* menu = exporter->interactionViewController();
  ASSERT_NE(menu, nullptr);
  const fs::path file = menu->url();
  const auto bytes = platform::readFile(file);
  ASSERT_TRUE(bytes);
  cutcopy::half.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(bytes->size() / 2));
  fs::create_directories(exportDir);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::setAtomicWriteFaultForTesting(&cutcopy::writeHalfThenDie);
    menu->selectItem(platform::DocumentInteractionController::kSaveCopy);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not cut off";

  std::vector<std::string> seen, hidden;
  for (const auto& e : fs::directory_iterator(exportDir)) {
    const std::string name = e.path().filename().string();
    (name[0] == '.' ? hidden : seen).push_back(name + " (" + std::to_string(fs::file_size(e.path())) + " bytes)");
  }
  EXPECT_EQ(seen, std::vector<std::string>{}) << "a cut copy passes for the bounce (" << bytes->size() << " bytes)";
  EXPECT_EQ(hidden.size(), 1u) << "the cut copy's bytes are not where the next start finds them";
  EXPECT_EQ(wavFrames(file), static_cast<int64_t>(length)) << "the bounce itself is cut";

  // The next start: what the copy left goes, nothing else there.
  leftovers::removeStale({{}, {}, {}, exportDir}, std::time(nullptr) + 1);
  EXPECT_TRUE(fs::is_empty(exportDir));
  // Saved again: whole, under the bounce's name.
  menu->selectItem(platform::DocumentInteractionController::kSaveCopy);
  ASSERT_FALSE(backend.alertVisible()) << backend.alertMessage();
  EXPECT_EQ(wavFrames(exportDir / file.filename()), static_cast<int64_t>(length));
  EXPECT_EQ(wavsIn(exportDir).size(), 1u);
}

TEST_F(WavExportTest, CancellingTheMenuDeletesTheFileAndASecondBounceReplacesTheMenu) {
  makeExporter(synth);
  exporter->bounceCurrentPattern();
  backend.advance(0.05);
  platform::DocumentInteractionController* first = exporter->interactionViewController();
  ASSERT_NE(first, nullptr);
  const fs::path file = first->url();
  first->selectItem(platform::DocumentInteractionController::kCancel);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(wavsIn(exportDir).empty());
  exporter->bounceCurrentPattern();
  backend.advance(0.05);
  ASSERT_NE(exporter->interactionViewController(), nullptr);
  EXPECT_NE(exporter->interactionViewController(), first);
  EXPECT_TRUE(exporter->interactionViewController()->isMenuVisible());
  // Each bounce's "Saved as", and between them what Cancel did.
  ASSERT_EQ(mainScreen.banners.size(), 3u);
  EXPECT_EQ(mainScreen.banners[1], file.filename().string() + " was not kept.");
}

// The folder the copies go to takes no writes: a full disk or a read-only
// one made up (each copy fails half way), or a read-only mount.
using igbtest::Disk;

class WavCopyOnFailingDiskTest : public WavExportTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(disk.heal());
    WavExportTest::TearDown();
  }
  void breakDisk() {
    fs::create_directories(exportDir);
    if (!disk.fail(GetParam(), exportDir)) GTEST_SKIP() << "cannot mount here";
  }
  std::string reason() const { return std::strerror(igbtest::diskErrno(GetParam())); }

  igbtest::FailingDisk disk;
};

// The folder the copies go to takes no writes (a full disk or a read-only
// one made up, or a read-only mount). Either item that copies the bounce
// out: the copy that does not land is
// said with its folder and reason, leaves nothing there, and the bounce
// stays whole in the documents folder.
TEST_P(WavCopyOnFailingDiskTest, ACopyThatFailsIsSaidAndTheBounceIsKept) {
  makeExporter(synth);
  const uint32_t length = synth->bounceLength();
  breakDisk();
  if (IsSkipped()) return;
  const struct {
    const char* name;
    platform::DocumentInteractionController::Item item;
  } cases[] = {{"save-copy", platform::DocumentInteractionController::kSaveCopy},
               {"open", platform::DocumentInteractionController::kOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mainScreen.banners.clear();
    exporter->bounceCurrentPattern();
    backend.advance(0.05);
    platform::DocumentInteractionController* menu = exporter->interactionViewController();
    ASSERT_NE(menu, nullptr);
    const fs::path file = menu->url();
    menu->selectItem(c.item);

    ASSERT_TRUE(backend.alertVisible()) << "the copy that did not land is not said";
    EXPECT_EQ(backend.alertTitle(), "Not Copied");
    const std::string then = GetParam() == Disk::Full ? "once there is room on the disk" : "to a folder that takes files";
    EXPECT_EQ(backend.alertMessage(), file.filename().string() + " could not be copied to " +
                                          platform::shownPath(exportDir / file.filename()) + ": " + reason() +
                                          ".\n\nThe bounce is kept in the documents folder (" +
                                          platform::shownPath(file) +
                                          "): copy it from there " + then + ".");
    EXPECT_EQ(backend.alertButtons(), std::vector<std::string>{"OK"});
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && GetParam() == Disk::Full && c.item == 0) {
      EXPECT_TRUE(backend.renderToPNG(fs::path(dir) / "bounce-not-copied.png"));
    }
    ASSERT_TRUE(backend.answerAlert(0));
    EXPECT_EQ(wavFrames(file), static_cast<int64_t>(length)) << "the bounce is gone or cut";
    EXPECT_TRUE(fs::is_empty(exportDir)) << "a part of the copy was left";
    EXPECT_EQ(mainScreen.banners, std::vector<std::string>{"Saved as " + file.filename().string() + "."});
    EXPECT_TRUE(backend.openedURLs().empty());
  }
  // Each bounce kept under its own name.
  EXPECT_EQ(wavsIn(documents()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Disks, WavCopyOnFailingDiskTest, ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::ReadOnlyMount),
                         igbtest::diskName);

TEST_F(WavExportTest, ABounceStopsAPlayingSequencer) {
  makeExporter(synth);
  synth->startSequencer(0);
  int16_t l[256], r[256];
  int16_t* ch[2] = {l, r};
  synth->renderBlock(nullptr, ch, 256);
  ASSERT_TRUE(synth->isPlaying());
  exporter->bounceCurrentPattern();
  EXPECT_FALSE(synth->isPlaying());
  EXPECT_EQ(exporter->lastOutcome(), AudioFileRecorder::Outcome::Saved);
  // From the pattern's top, with its first step at the first frame.
  const fs::path file = documents() / "Bounce Me BPM120.wav";
  EXPECT_GT(wavPeak(file, 0, 256), 500);
}

std::vector<std::string> entriesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The documents disk has room for the bounce's file (its frames and its
// 44-byte header) beyond its 32 MiB reserve to the last byte, or one byte
// less. One byte short, the bounce is refused
// before it starts: the alert names the folder, what the bounce needs and
// what the disk has, no banner says "Saved as", and the folder is as it
// was. With room to the last byte the file is the whole bounce, byte for
// byte the one a roomy disk takes. Escape and Return each close the alert.
TEST_F(WavExportTest, ABounceAtTheReservesEdgeIsRefusedWholeOrSavedWhole) {
  uint64_t freeBytes = uint64_t{1} << 40;
  AudioFileRecorderEnvironment env;
  env.freeDiskBytes = [&](const fs::path&) { return freeBytes; };
  makeExporter(synth, env);
  const uint32_t length = synth->bounceLength();
  ASSERT_EQ(length, 88200u) << "one bar at 120 BPM";
  const fs::path file = documents() / "Bounce Me BPM120.wav";
  auto bounceAndKeep = [&] {
    mainScreen.banners.clear();
    exporter->bounceCurrentPattern();
    backend.runPass();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The menu's Cancel takes the file away again.
    backend.advance(0.05);
    if (auto* menu = exporter->interactionViewController(); menu && menu->isMenuVisible())
      menu->selectItem(platform::DocumentInteractionController::kCancel);
    return bytes;
  };
  const std::string roomy = bounceAndKeep();
  ASSERT_EQ(roomy.size(), size_t{length} * 4 + 44);
  ASSERT_FALSE(fs::exists(file));

  const auto before = contentsOf(documents());
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Return");
    freeBytes = AudioFileRecorder::kReservedBytes + roomy.size() - 1;
    mainScreen.banners.clear();
    exporter->bounceCurrentPattern();
    EXPECT_EQ(exporter->lastOutcome(), AudioFileRecorder::Outcome::DiskFull);
    backend.runPass();
    ASSERT_TRUE(backend.alertVisible());
    EXPECT_EQ(backend.alertTitle(), "Disk Space Warning");
    EXPECT_EQ(backend.alertMessage(), "There is not enough free space on the device.\n\nThe bounce needs 345 KB in " +
                                          platform::shownPath(documents()) +
                                          ", but that disk can take only 344 KB more: it keeps its last 32 MB free. "
                                          "Nothing was saved.\n\nFree at least 1 KB on that disk, then bounce again.");
    EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"OK"}));
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && escape) {
      EXPECT_TRUE(backend.renderToPNG(fs::path(dir) / "bounce-disk-space-warning.png"));
    }
    if (escape) backend.pressEscape();
    else backend.pressReturn();
    backend.advance(0.5);
    EXPECT_FALSE(backend.alertVisible());
    EXPECT_TRUE(mainScreen.banners.empty());
    EXPECT_EQ(exporter->interactionViewController() ? exporter->interactionViewController()->isMenuVisible() : false,
              false);
    EXPECT_EQ(contentsOf(documents()), before);
  }

  freeBytes = AudioFileRecorder::kReservedBytes + roomy.size();
  EXPECT_EQ(bounceAndKeep(), roomy);
  EXPECT_EQ(mainScreen.banners.at(0), "Saved as Bounce Me BPM120.wav.");
  EXPECT_FALSE(backend.alertVisible());
}

TEST_F(WavExportTest, AFullDiskWarnsAfterTheBounceAndLeavesNothing) {
  AudioFileRecorderEnvironment env;
  env.freeDiskBytes = [](const fs::path&) -> uint64_t { return 1024; };
  makeExporter(synth, env);
  exporter->bounceCurrentPattern();
  EXPECT_EQ(mainScreen.calls, (std::vector<std::string>{"dispose", "prepare", "finish"}));
  EXPECT_FALSE(backend.alertVisible());
  backend.runPass();
  ASSERT_TRUE(backend.alertVisible());
  EXPECT_EQ(backend.alertTitle(), "Disk Space Warning");
  ASSERT_EQ(synth->bounceLength(), 88200u);
  EXPECT_EQ(backend.alertMessage(), "There is not enough free space on the device.\n\nThe bounce needs 345 KB in " +
                                        platform::shownPath(documents()) +
                                        ", but that disk has 1 KB free, and it keeps its last 32 MB free, so it takes "
                                        "nothing more. Nothing was saved.\n\nFree at least 32.4 MB on that disk, then "
                                        "bounce again.");
  EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"OK"}));
  backend.advance(0.05);
  EXPECT_TRUE(mainScreen.banners.empty());
  EXPECT_EQ(exporter->interactionViewController(), nullptr);
  EXPECT_TRUE(wavsIn(documents()).empty());
}


// What a refused bounce says needs no sums: what it needs against what the
// disk can still take beside its reserve, each rounded the way that never
// makes the bounce look as if it fitted, and how much to free.
TEST(WavExporterDiskFullTest, TheWarningSaysWhatTheBounceNeedsWhatTheDiskCanTakeAndWhatToFree) {
  igbtest::ScopedEnvironment env;
  env.set("HOME", "/home/ann");
  const uint64_t reserve = AudioFileRecorder::kReservedBytes;
  const uint64_t kib = 1024, mib = 1024 * kib, gib = 1024 * mib;
  const struct {
    const char* name;
    uint64_t needed, free;
    std::string why, next;
  } cases[] = {
      {"a small bounce just short", 8864, reserve + 4000,
       "The bounce needs 9 KB in ~/Music, but that disk can take only 3 KB more: it keeps its last 32 MB free.",
       "Free at least 5 KB on that disk"},
      {"short by a byte", 645000, reserve + 644999,
       "The bounce needs 630 KB in ~/Music, but that disk can take only 629 KB more: it keeps its last 32 MB free.",
       "Free at least 1 KB on that disk"},
      {"megabytes", 40 * mib + 1, reserve + 12 * mib + 300 * kib,
       "The bounce needs 40.1 MB in ~/Music, but that disk can take only 12.2 MB more: it keeps its last 32 MB free.",
       "Free at least 27.8 MB on that disk"},
      {"gigabytes", 3 * gib / 2, reserve + gib,
       "The bounce needs 1.5 GB in ~/Music, but that disk can take only 1 GB more: it keeps its last 32 MB free.",
       "Free at least 512 MB on that disk"},
      {"less free than the reserve", 8864, 20 * mib,
       "The bounce needs 9 KB in ~/Music, but that disk has 20 MB free, and it keeps its last 32 MB free, so it "
       "takes nothing more.",
       "Free at least 12.1 MB on that disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFileShortage s;
    s.folder = "/home/ann/Music";
    s.neededBytes = c.needed;
    s.freeBytes = c.free;
    s.reservedBytes = reserve;
    EXPECT_EQ(WavExporter::diskFullMessage(s), "There is not enough free space on the device.\n\n" + c.why +
                                                   " Nothing was saved.\n\n" + c.next + ", then bounce again.");
  }
}

// A bounce whose file the disk did not take whole, at each step of its
// writing. The alert keeps its own words and adds the file it would have
// been, the system's reason from the step that failed, and that nothing was
// kept; a disk or quota that runs out of room is said as a full disk, and
// nothing else is. Either way no file is left, under its name or the
// temporary one, and no banner or menu follows.
TEST_F(WavExportTest, AFailedWriteSaysWhichFileAndWhyAndLeavesNothing) {
  enum class Step { Write, FillPartWay, Sync, Close, Rename };
  const struct Case {
    const char* label;
    Step step;
    int error;
    bool full;
  } cases[] = {
      {"EIO on a write", Step::Write, EIO, false},
      {"a disk gone read-only while writing", Step::Write, EROFS, false},
      {"a flush that fails", Step::Sync, EIO, false},
      {"a close that fails", Step::Close, EIO, false},
      {"a rename that fails", Step::Rename, EROFS, false},
      {"a file too large for its file system", Step::FillPartWay, EFBIG, false},
      {"a disk that fills part way", Step::FillPartWay, ENOSPC, true},
      {"a quota that runs out at the close", Step::Close, EDQUOT, true},
  };
  const Case* now = nullptr;
  size_t written = 0;
  AudioFileRecorderEnvironment env;
  env.writeBytes = [&](int fd, const void* data, size_t n) -> ssize_t {
    const size_t before = written;
    written += n;
    if (now->step == Step::Write) {
      errno = now->error;
      return -1;
    }
    if (now->step == Step::FillPartWay && before + n > 100000) {
      errno = now->error;
      return before < 100000 ? ::write(fd, data, 100000 - before) : -1;
    }
    return ::write(fd, data, n);
  };
  env.syncFile = [&](int fd) {
    if (now->step != Step::Sync) return ::fsync(fd);
    errno = now->error;
    return -1;
  };
  env.closeFile = [&](int fd) {
    const int closed = ::close(fd);
    if (now->step != Step::Close) return closed;
    errno = now->error;
    return -1;
  };
  env.renameFile = [&](const fs::path& from, const fs::path& to) {
    if (now->step != Step::Rename) return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    errno = now->error;
    return -1;
  };
  makeExporter(synth, env);
  const std::vector<std::string> before = entriesIn(documents());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    now = &c;
    written = 0;
    mainScreen.banners.clear();
    exporter->bounceCurrentPattern();
    EXPECT_EQ(exporter->lastOutcome(), c.full ? AudioFileRecorder::Outcome::DiskFull : AudioFileRecorder::Outcome::Failed);
    backend.runPass();
    ASSERT_TRUE(backend.alertVisible());
    if (c.full) {
      EXPECT_EQ(backend.alertTitle(), "Disk Space Warning");
      EXPECT_EQ(backend.alertMessage(), "There is not enough free space on the device.\n\nThe disk of " +
                                            platform::shownPath(documents()) + " ran out of room while the file was written (" +
                                            std::strerror(c.error) +
                                            "). Nothing was saved.\n\nFree some space on that disk, then bounce again.");
    } else {
      EXPECT_EQ(backend.alertTitle(), "Write Error");
      EXPECT_EQ(backend.alertMessage(), "iGROOVEBIX failed to write audio data.\n\n" +
                                            platform::shownPath(documents() / "Bounce Me BPM120.wav") + ": " +
                                            std::strerror(c.error) +
                                            ".\n\nNothing was kept under that name. Once that disk takes files "
                                            "again, bounce again.");
    }
    EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"OK"}));
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && &c == &cases[0]) {
      EXPECT_TRUE(backend.renderToPNG(fs::path(dir) / "bounce-write-error.png"));
    }
    ASSERT_TRUE(backend.answerAlert(0));
    backend.advance(0.05);
    EXPECT_FALSE(backend.alertVisible());
    EXPECT_TRUE(mainScreen.banners.empty());
    EXPECT_EQ(exporter->interactionViewController(), nullptr);
    EXPECT_EQ(entriesIn(documents()), before);
  }
}

// A recording that its limit ended keeps what came before it, and says
// so: how long the file is, where it is, and why it stopped (the room on
// the disk, or the two hours). Return and Escape each close the alert.
TEST_F(WavExportTest, ARecordingStoppedAtItsLimitSaysWhereAndWhy) {
  makeExporter(synth);
  AudioFileShortage room;
  room.folder = documents();
  room.freeBytes = AudioFileRecorder::kReservedBytes + 5 * 1024 * 1024;
  room.reservedBytes = AudioFileRecorder::kReservedBytes;
  const std::string file = (documents() / "2026-12-14 06.00.00.wav").string();
  // As the user reads it: under a long temporary folder, shortened in its
  // middle by the program's own rule.
  const struct {
    const char* label;
    double seconds;
    std::optional<AudioFileShortage> shortage;
    std::string said;
  } cases[] = {
      {"the disk's room", 83.7, room,
       platform::shownPath(file) + " keeps the first 1:23 of the recording.\n\nIt stopped there: there was no more room in " +
           platform::shownPath(documents()) +
           " (the recording took the 5 MB that disk had beside the last 32 MB, which it keeps free).\n\nFree some "
           "space on that disk before the next recording."},
      {"two hours", 7200.0, std::nullopt,
       platform::shownPath(file) + " keeps the first 120:00 of the recording.\n\nIt stopped there: a recording lasts two hours at most."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exporter->alertRecordingStopped(file, c.seconds, c.shortage);
    backend.runPass();
    ASSERT_TRUE(backend.alertVisible());
    EXPECT_EQ(backend.alertTitle(), WavExporter::kRecordingStoppedTitle);
    EXPECT_EQ(backend.alertMessage(), c.said);
    EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"OK"}));
    if (c.shortage) backend.pressEscape();
    else backend.pressReturn();
    backend.advance(0.5);
    EXPECT_FALSE(backend.alertVisible());
  }
}

TEST_F(WavExportTest, EmptyPatternsAndARefusedBegin) {
  FakeEngine engine;
  makeExporter(&engine);
  // Nothing to render: the engine passes through the bounce, no file.
  exporter->bounceCurrentPattern();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "end"}));
  backend.advance(0.05);
  EXPECT_TRUE(mainScreen.banners.empty());
  EXPECT_FALSE(backend.alertVisible());
  EXPECT_TRUE(wavsIn(documents()).empty());
  // The live output does not let go: the user is told, nothing is written.
  engine.calls.clear();
  engine.length = 4410;
  engine.beginWorks = false;
  exporter->bounceCurrentPattern();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin"}));
  EXPECT_TRUE(exporter->lastBeginFailed());
  EXPECT_EQ(mainScreen.calls.back(), "finish");
  backend.runPass();
  ASSERT_TRUE(backend.alertVisible());
  EXPECT_EQ(backend.alertTitle(), WavExporter::kBounceFailedTitle);
  EXPECT_TRUE(wavsIn(documents()).empty());
}

}  // namespace

namespace {

// Where a copy went, as the banner says it: short, yet naming the folder.
TEST(WavExporterPlaceTest, BelowHomeFromTildeElsewhereTheFoldersName) {
  igbtest::ScopedEnvironment env;
  env.set("HOME", "/home/ann");
  const struct {
    const char* file;
    const char* said;
  } cases[] = {{"/home/ann/Downloads/House 1.wav", "~/Downloads/House 1.wav"},
               {"/home/ann/a/b/c.wav", "~/a/b/c.wav"},
               {"/home/annie/Downloads/x.wav", "Downloads/x.wav"},
               {"/tmp/export/x.wav", "export/x.wav"}};
  for (const auto& c : cases) EXPECT_EQ(WavExporter::shortPlace(c.file), c.said) << c.file;
}

// The bounce's alerts in the program's own place under a home folder of
// 120 characters and more, shown in the smallest window (the panel at
// three quarters) and at the largest scale: every line of each is drawn
// whole, the last ("bounce again.") too.
TEST(WavExporterAlertLayoutTest, EveryLineOfTheBouncesAlertsShowsInTheSmallestWindow) {
  igbtest::TemporaryFolder folder{"igb-bounce-alerts"};
  const fs::path home = folder.path() / (std::string(60, 'h') + "/" + std::string(62, 'i'));
  igbtest::ScopedEnvironment env;
  env.set("HOME", home.string());
  const fs::path documents = home / ".local/share/igroovebix/Documents";
  const uint64_t reserve = AudioFileRecorder::kReservedBytes;
  const auto shortage = [&](uint64_t freeBytes, uint64_t neededBytes, std::string reason) {
    AudioFileShortage s;
    s.folder = documents;
    s.freeBytes = freeBytes;
    s.neededBytes = neededBytes;
    s.reservedBytes = reserve;
    s.reason = std::move(reason);
    return s;
  };
  const fs::path file = documents / "Bounce Me BPM120.wav";
  const struct {
    const char* name;
    std::function<void(WavExporter&)> show;
  } alerts[] = {
      {"disk-space-warning-refused",
       [&](WavExporter& e) { e.alertDiskFull(shortage(reserve + 640000, 645000, "")); }},
      {"disk-space-warning-small",
       [&](WavExporter& e) { e.alertDiskFull(shortage(reserve + 4000, 8864, "")); }},
      {"disk-space-warning-no-room", [&](WavExporter& e) { e.alertDiskFull(shortage(1024, 352844, "")); }},
      {"disk-space-warning-ran-out",
       [&](WavExporter& e) { e.alertDiskFull(shortage(reserve, 0, std::strerror(ENOSPC))); }},
      {"write-error", [&](WavExporter& e) { e.alertAudioRecWriteError(file.string(), std::strerror(EIO)); }},
      {"recording-stopped",
       [&](WavExporter& e) {
         e.alertRecordingStopped((documents / "2026-12-14 06.00.00.wav").string(), 83.7,
                                 shortage(reserve + 5 * 1024 * 1024, 0, ""));
       }},
  };
  for (const double scale : {0.75, 2.0}) {
    for (const auto& a : alerts) {
      SCOPED_TRACE(std::string(a.name) + " at " + std::to_string(scale));
      platform::HeadlessBackend backend({736, 414}, scale);
      std::shared_ptr<platform::Window> window = backend.makeWindow();
      auto exporter = std::make_shared<WavExporter>(nullptr, nullptr);
      // Alerts wait in one queue for the whole process: none outlives a
      // case, whatever fails.
      struct Answered {
        ~Answered() {
          while (platform::AlertView* left = platform::AlertView::visibleAlert())
            left->dismissWithClickedButtonIndex(0, false);
        }
      } answered;
      a.show(*exporter);
      backend.runPass();
      platform::AlertView* alert = platform::AlertView::visibleAlert();
      ASSERT_NE(alert, nullptr);
      igbtest::expectAlertFitsWindow(*window, *alert);
      igbtest::expectAlertTextWhole(backend, *alert);
      if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
        char name[96];
        std::snprintf(name, sizeof name, "bounce-%s@%gx.png", a.name, scale);
        EXPECT_TRUE(backend.renderToPNG(fs::path(dir) / name));
      }
    }
  }
}

}  // namespace
