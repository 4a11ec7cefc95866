// The whole program on a disk that fills up and frees again: the edit
// buffer, the settings and the pattern sets, changed while no write can
// land, are not taken as saved. The window says once that saves fail (what,
// where, why) and says when they land again; the files keep their old bytes
// whole meanwhile, with no temporary file left beside them; and once the
// disk takes writes again the new state is on disk within a few seconds,
// with nothing more done by the user.
//
// The full disk is a real one (a small tmpfs mounted over the documents
// folder and filled up, where this machine lets the test mount one), or
// writes under the documents folder made to fail with ENOSPC half way
// through their bytes (atomic_file.h's fault hook).

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "controls/ti_notification_view_controller.h"
#include "engine/settings/global_settings.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_set_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "support/quoting.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

enum class FullDisk { Injected, Tmpfs };

// The injected fault: every write under `faultFolder` fails while the disk
// is full; each failed write is counted.
std::atomic<bool> diskFull{false};
std::atomic<int> failedWrites{0};
fs::path& faultFolder() {
  static fs::path folder;
  return folder;
}
int fullDiskFault(const fs::path& path) {
  if (!diskFull.load()) return 0;
  const std::string p = path.string(), f = faultFolder().string() + "/";
  if (p.compare(0, f.size(), f) != 0) return 0;
  failedWrites.fetch_add(1);
  return ENOSPC;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class SaveFailureTest : public HeadlessAppTest, public ::testing::WithParamInterface<FullDisk> {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // A returning user: no tutorial over the panel.
    defaults->setBool(true, kAppLaunchedKey);
    if (GetParam() == FullDisk::Tmpfs) {
      // Room for the factory library (about 14 MB) and the program's files.
      if (::geteuid() != 0 || run("mount -t tmpfs -o size=32m tmpfs " + igbtest::shellQuoted(docs)) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
      mounted_ = true;
    } else {
      faultFolder() = docs;
      failedWrites = 0;
      platform::setAtomicWriteFaultForTesting(&fullDiskFault);
    }
  }
  void TearDown() override {
    if (delegate && delegate->isLaunched()) quit();
    platform::setAtomicWriteFaultForTesting(nullptr);
    diskFull = false;
    if (mounted_) {
      EXPECT_EQ(run("umount " + igbtest::shellQuoted(docs)), 0);
    }
    HeadlessAppTest::TearDown();
  }

  // The disk takes no more bytes: a file fills what is left of the tmpfs.
  void fillDisk() {
    if (GetParam() == FullDisk::Injected) {
      diskFull = true;
      return;
    }
    FILE* f = std::fopen(filler().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> chunk(64 << 10, 'x');
    size_t written = 0;
    for (;;) {
      const size_t n = std::fwrite(chunk.data(), 1, chunk.size(), f);
      written += n;
      if (n < chunk.size() || std::fflush(f) != 0) break;
    }
    std::fclose(f);
    ASSERT_GT(written, 0u);
    // Not a byte more fits.
    ASSERT_FALSE(platform::writeFileAtomically(docs / "probe", std::string(5000, 'p')));
  }
  void freeDisk() {
    if (GetParam() == FullDisk::Injected) diskFull = false;
    else ASSERT_TRUE(fs::remove(filler()));
  }
  fs::path filler() const { return docs / "filler"; }

  // Any temporary file the atomic writes of `files` left beside them.
  static std::vector<std::string> leftTemporaries(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& f : files)
      for (const auto& e : fs::directory_iterator(f.parent_path()))
        if (e.path().filename().string().rfind(platform::temporaryNamePrefix(f), 0) == 0)
          out.push_back(e.path().string());
    return out;
  }

  std::string bannerText() const { return ctl()->notificationController()->content()->text(); }
  // The banner shows `text` in front, and the window's view tree holds it.
  void expectBanner(const std::string& text) {
    TINotificationViewController* banner = ctl()->notificationController();
    EXPECT_EQ(bannerText(), text);
    EXPECT_FALSE(banner->view()->isHidden());
    EXPECT_GT(banner->view()->alpha(), 0.9);
    const auto labels = headlessBackend().findViews([&](platform::View& v) {
      auto* l = dynamic_cast<platform::Label*>(&v);
      return l && l->text() == text;
    });
    EXPECT_EQ(labels.size(), 1u);
    // Whole on the balloon's lines, not cut.
    platform::Label& label = *banner->content();
    EXPECT_LE(label.sizeThatFits({label.bounds().width(), 0}).height, label.bounds().height()) << text;
  }
  void writePicture(const char* variable) {
    if (const char* out = std::getenv(variable)) headlessBackend().render()->writePNG(out);
  }

  static PatternRecord recordIn(const fs::path& file) {
    const auto bytes = platform::readFile(file);
    const std::optional<EditBufferFile> read = bytes ? EditBufferFile::read(*bytes) : std::nullopt;
    EXPECT_TRUE(read) << file;
    return read ? read->record : PatternRecord{};
  }

  bool mounted_ = false;
};

TEST_P(SaveFailureTest, SavesThatFailAreSaidOnceTriedAgainAndLandOnceTheDiskTakesThem) {
  start();
  if (HasFatalFailure()) return;
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  const fs::path sets = *PatternSetStore::patternSetDataPath();
  const fs::path global = data() / "global.dat";
  GlobalSettings& settings = *globalSettings();
  PatternSetStore& store = PatternSetStore::sharedInstance();

  // A first change of each, saved by the program on its own: the files the
  // full disk will find.
  tap(stepButton(2));
  settings.set(GlobalSettings::kKnobMode, 1 - settings.get(GlobalSettings::kKnobMode));
  store.replace(int64_t{5}, 40);
  pump(3.0);
  const PatternRecord first = *synth()->currentPattern();
  ASSERT_TRUE(recordIn(editBuffer) == first) << "the first change was not saved";
  std::map<fs::path, std::vector<uint8_t>> old;
  for (const fs::path& p : {editBuffer, sets, global}) {
    ASSERT_TRUE(fs::exists(p)) << p;
    old[p] = *platform::readFile(p);
  }

  fillDisk();
  if (HasFatalFailure()) return;
  // The edit buffer first: a step and the tempo.
  tap(stepButton(9));
  synth()->setTempoFromUi(1337);
  pump(3.0);
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the window does not say that the edit buffer is not saved";
  EXPECT_EQ(headlessBackend().alertTitle(), kSavesFailingAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(),
              HasSubstr("The edit buffer could not be saved to " + platform::shownPath(editBuffer) + ": No space left on device."));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr(kSavesFailingConsequence));
  writePicture("IGB_SCREENSHOT_OUT_SAVES_FAILING");

  // What fails later in the same run of failures is said on the banner,
  // under the alert the user has not answered yet.
  settings.set(GlobalSettings::kMasterVolume, 77);
  pump(3.0);
  expectBanner("Not saved either: the settings.");
  writePicture("IGB_SCREENSHOT_OUT_NOT_SAVED_EITHER");
  store.replace(int64_t{6}, 41);
  pump(3.0);
  expectBanner("Not saved either: the pattern sets.");

  // The saves go on, quietly: no second alert, the banner's last word stays.
  const int failedBefore = failedWrites.load();
  pump(5.0);
  if (GetParam() == FullDisk::Injected) {
    EXPECT_GE(failedWrites.load() - failedBefore, 3 * 4) << "each part is tried at every look";
  }
  EXPECT_EQ(platform::AlertView::pendingAlertCount(), 1u);
  EXPECT_EQ(bannerText(), "Not saved either: the pattern sets.");

  // A trip to the background saves all it can; what it could not save is
  // still owed, not taken as saved.
  headlessBackend().enterBackground();
  headlessBackend().enterForeground();
  pump(2.0);
  EXPECT_EQ(bannerText(), "Not saved either: the pattern sets.") << "nothing has landed";

  // Nothing torn: every file holds its old bytes, and no temporary is left.
  for (const auto& [path, bytes] : old) EXPECT_EQ(platform::readFile(path), bytes) << path;
  EXPECT_THAT(leftTemporaries({editBuffer, sets, global}), ::testing::IsEmpty());

  // The disk takes writes again: within a few seconds, with nothing more
  // done, the state is on disk and the window says so.
  freeDisk();
  pump(2.5);
  const PatternRecord edited = recordIn(editBuffer);
  EXPECT_TRUE(edited == *synth()->currentPattern());
  EXPECT_EQ(edited.sequencerParams.tempo, 1337);
  const size_t part = ctl()->currentPart();
  EXPECT_NE(edited.sequencerParams.trigger[part][9], first.sequencerParams.trigger[part][9]);
  EXPECT_EQ(GlobalSettings(data(), docs).get(GlobalSettings::kMasterVolume), 77);
  PatternSetStore reread;
  ASSERT_TRUE(reread.loadFromPath(sets));
  EXPECT_EQ(reread.patternIndex(5, 0), 40u);
  EXPECT_EQ(reread.patternIndex(6, 0), 41u);
  EXPECT_EQ(EditBufferFile::read(platform::readFile(editBuffer).value()).value().number, synth()->currentPatternIndex());
  EXPECT_FALSE(headlessBackend().alertVisible()) << "the alert says what is over";
  expectBanner("Saved again: the edit buffer, settings and pattern sets.");
  writePicture("IGB_SCREENSHOT_OUT_SAVED_AGAIN");
  EXPECT_THAT(leftTemporaries({editBuffer, sets, global}), ::testing::IsEmpty());

  // A new run of failures is said again, in an alert; once answered it
  // stays answered while the saves go on.
  fillDisk();
  if (HasFatalFailure()) return;
  tap(stepButton(11));
  pump(3.0);
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("The edit buffer could not be saved to"));
  EXPECT_THAT(headlessBackend().alertMessage(), ::testing::Not(HasSubstr("settings")));
  headlessBackend().answerAlert(0);
  pump(5.0);
  EXPECT_FALSE(headlessBackend().alertVisible());
  freeDisk();
  pump(2.5);
  EXPECT_TRUE(recordIn(editBuffer) == *synth()->currentPattern());
  expectBanner("Saved again: the edit buffer.");
}

// Writes of the files in `failing` fail, as on a full disk; the others land.
std::mutex failingMutex;
std::vector<fs::path> failing;
void failWrites(std::vector<fs::path> files) {
  std::lock_guard lock(failingMutex);
  failing = std::move(files);
}
int failOneFile(const fs::path& path) {
  std::lock_guard lock(failingMutex);
  return std::find(failing.begin(), failing.end(), path) != failing.end() ? ENOSPC : 0;
}

// The program with writes of single files failing, the others landing.
class PartialSaveFailureTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    defaults->setBool(true, kAppLaunchedKey);
    platform::setAtomicWriteFaultForTesting(&failOneFile);
  }
  void TearDown() override {
    if (delegate && delegate->isLaunched()) quit();
    platform::setAtomicWriteFaultForTesting(nullptr);
    failWrites({});
    HeadlessAppTest::TearDown();
  }
  void loadPattern(int32_t n) {
    ctl()->changePattern(n);
    ASSERT_TRUE(pumpUntil([&] { return synth()->currentPatternIndex() == n; }, 30.0));
    pump(0.05);
  }
  std::string bannerText() const { return ctl()->notificationController()->content()->text(); }
};

// A save made outside the autosave (the backup's, the library screen's, the
// one on the way to the background) tells the autosave what it wrote: a
// value set back afterwards to what the autosave last wrote is a change
// from what the disk holds now, and is written.
TEST_F(PartialSaveFailureTest, AValueSetBackAfterASaveMadeElsewhereIsWritten) {
  struct Case {
    const char* name;
    bool setsFail;  // the pattern sets' file refuses the save: it fails in part
    bool background;
  };
  const Case cases[] = {
      {"a whole save (backup, library screen)", false, false},
      {"a background save that failed in part", true, true},
  };
  start();
  if (HasFatalFailure()) return;
  GlobalSettings& settings = *globalSettings();
  const int32_t before = settings.get(GlobalSettings::kMasterVolume);
  const int32_t other = before > 20 ? before - 11 : before + 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set(GlobalSettings::kMasterVolume, before);
    pump(3.0);
    ASSERT_EQ(GlobalSettings(data(), docs).get(GlobalSettings::kMasterVolume), before);
    if (c.setsFail) failWrites({*PatternSetStore::patternSetDataPath()});
    settings.set(GlobalSettings::kMasterVolume, other);
    if (c.background) {
      headlessBackend().enterBackground();
      headlessBackend().enterForeground();
    } else {
      ctl()->storeData();
    }
    ASSERT_EQ(GlobalSettings(data(), docs).get(GlobalSettings::kMasterVolume), other);
    settings.set(GlobalSettings::kMasterVolume, before);
    pump(3.0);
    EXPECT_EQ(GlobalSettings(data(), docs).get(GlobalSettings::kMasterVolume), before);
    failWrites({});
    pump(3.0);
  }
}

// The alert that says saves fail may wait behind another (the start's
// notices). Once the saves land it is over: withdrawn, it does not show
// after the banner has said they landed.
TEST_F(PartialSaveFailureTest, AWaitingAlertThatSavesFailIsWithdrawnWhenTheyLand) {
  platform::addStartNotice("A notice from the start.");
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(headlessBackend().alertVisible());
  ASSERT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  failWrites({data() / "global.dat"});
  GlobalSettings& settings = *globalSettings();
  const int32_t volume = settings.get(GlobalSettings::kMasterVolume);
  settings.set(GlobalSettings::kMasterVolume, volume > 20 ? volume - 11 : volume + 11);
  pump(3.0);
  EXPECT_EQ(platform::AlertView::pendingAlertCount(), 2u) << "the saves' alert waits its turn";
  failWrites({});
  pump(2.5);
  EXPECT_EQ(bannerText(), "Saved again: the settings.");
  EXPECT_EQ(platform::AlertView::pendingAlertCount(), 1u);
  ASSERT_TRUE(headlessBackend().answerAlert(0));
  pump(0.5);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertTitle();
  EXPECT_EQ(platform::AlertView::pendingAlertCount(), 0u);
}

// A part that lands and fails again while another keeps failing is named
// once when they all land.
TEST_F(PartialSaveFailureTest, APartThatFailsTwiceInARunIsNamedOnce) {
  start();
  if (HasFatalFailure()) return;
  GlobalSettings& settings = *globalSettings();
  const int32_t volume = settings.get(GlobalSettings::kMasterVolume);
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  failWrites({editBuffer, data() / "global.dat"});
  loadPattern(5);
  if (HasFatalFailure()) return;
  settings.set(GlobalSettings::kMasterVolume, volume > 20 ? volume - 11 : volume + 11);
  pump(3.0);
  ASSERT_TRUE(headlessBackend().answerAlert(0));
  failWrites({data() / "global.dat"});
  pump(3.0);
  failWrites({editBuffer, data() / "global.dat"});
  loadPattern(6);
  if (HasFatalFailure()) return;
  pump(3.0);
  EXPECT_EQ(bannerText(), "Not saved either: the edit buffer.");
  failWrites({});
  pump(3.0);
  EXPECT_EQ(bannerText(), "Saved again: the edit buffer and settings.");
}

INSTANTIATE_TEST_SUITE_P(, SaveFailureTest, ::testing::Values(FullDisk::Injected, FullDisk::Tmpfs),
                         [](const ::testing::TestParamInfo<FullDisk>& info) {
                           return info.param == FullDisk::Injected ? std::string("InjectedENOSPC")
                                                                   : std::string("SmallTmpfs");
                         });

}  // namespace
