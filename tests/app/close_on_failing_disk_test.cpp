// The whole program on a disk that takes no writes, at the edges of its
// run: a change made just before the window is closed, on a full or a
// read-only disk, is not lost silently. The close asks (Quit anyway /
// Cancel, Cancel the default) and names what could not be saved, where and
// why; Cancel keeps the program and the edit; the files keep their bytes;
// a signal, which cannot ask, saves what it can and logs the rest. A data
// folder that a read-only disk lost is said with the true reason, without a
// promise the disk never keeps by itself, and is made again once the disk
// is writable. The banner that says saves landed again does not read as if
// a pattern store that failed had landed too.
//
// The disk fails through atomic_file.h's fault hook (ENOSPC or EROFS half
// way through each write under the documents folder), or is a small tmpfs
// mounted over the documents folder, filled or made read-only, where this
// machine lets the test mount one.

#include <gmock/gmock.h>
#include <unistd.h>

#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/gbx_menu_bar_view_controller.h"
#include "app/headless_app.h"
#include "controls/ti_notification_view_controller.h"
#include "engine/settings/global_settings.h"
#include "library/edit_buffer_file.h"
#include "library/screens/browser_table_controller.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "screens/z31647_screen_presenter.h"
#include "support/alert_fit.h"
#include "support/disk_fault.h"
#include "support/quoting.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

enum class Disk { Full, ReadOnly, FullTmpfs };

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class FailingDiskAppTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // A returning user: no tutorial over the panel.
    defaults->setBool(true, kAppLaunchedKey);
  }
  void TearDown() override {
    igbtest::DiskFault::heal();
    if (delegate && delegate->isLaunched()) quit();
    if (mounted_) {
      run("mount -o remount,rw " + igbtest::shellQuoted(docs));
      EXPECT_EQ(run("umount " + igbtest::shellQuoted(docs)), 0);
    }
    HeadlessAppTest::TearDown();
  }
  // Writes under the documents folder fail with `code` (0: they land).
  void failWrites(int code) {
    if (code) igbtest::DiskFault::fail(docs, code);
    else igbtest::DiskFault::heal();
  }
  // A small tmpfs over the documents folder; false (the test skipped) where
  // this machine does not let the test mount one.
  bool mountTmpfs() {
    // Room for the factory library (about 14 MB) and the program's files.
    if (::geteuid() != 0 || run("mount -t tmpfs -o size=32m tmpfs " + igbtest::shellQuoted(docs)) != 0) return false;
    mounted_ = true;
    return true;
  }
  void fill() {
    FILE* f = std::fopen((docs / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> chunk(64 << 10, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    ASSERT_FALSE(platform::writeFileAtomically(docs / "probe", std::string(5000, 'p')));
  }

  std::string bannerText() const { return ctl()->notificationController()->content()->text(); }
  // The banner shows `text` whole on its lines.
  void expectBanner(const std::string& text) {
    EXPECT_EQ(bannerText(), text);
    platform::Label& label = *ctl()->notificationController()->content();
    EXPECT_LE(label.sizeThatFits({label.bounds().width(), 0}).height, label.bounds().height()) << text;
  }
  // Answers alerts until one titled `title` shows; false when none does.
  bool reachAlert(const std::string& title) {
    for (int i = 0; i < 5; ++i) {
      if (!headlessBackend().alertVisible()) return false;
      if (headlessBackend().alertTitle() == title) return true;
      headlessBackend().answerAlert(0);
      pump(0.5);
    }
    return false;
  }
  void writePictures(const std::string& name) {
    const char* dir = std::getenv("IGB_SCREENSHOT_DIR");
    if (!dir) return;
    pump(0.5);
    headlessBackend().renderToPNG(std::string(dir) + "/" + name + "@2x.png");
    headlessBackend().setScale(1.0);
    headlessBackend().renderToPNG(std::string(dir) + "/" + name + "@1x.png");
    headlessBackend().setScale(2.0);
  }
  static std::map<fs::path, std::vector<uint8_t>> bytesOf(const std::vector<fs::path>& files) {
    std::map<fs::path, std::vector<uint8_t>> out;
    for (const fs::path& f : files) out[f] = platform::readFile(f).value_or(std::vector<uint8_t>{});
    return out;
  }
  std::vector<fs::path> stateFiles() const {
    return {*Utilities::editBufferFilePath(), data() / "global.dat", *PatternSetStore::patternSetDataPath(),
            *Utilities::applicationIndexTablePath(), defaults->path()};
  }
  static PatternRecord recordIn(const fs::path& file) {
    const auto bytes = platform::readFile(file);
    const std::optional<EditBufferFile> read = bytes ? EditBufferFile::read(*bytes) : std::nullopt;
    return read ? read->record : PatternRecord::zeroed();
  }

  // Started, with the whole state on disk (a first start writes what it
  // read from the bundle only when it changes).
  void startSaved() {
    start();
    if (HasFatalFailure()) return;
    headlessBackend().enterBackground();
    headlessBackend().enterForeground();
    pump(3.0);
    for (const fs::path& f : stateFiles()) ASSERT_TRUE(fs::exists(f)) << f;
  }

  bool mounted_ = false;
};

class CloseOnFailingDiskTest : public FailingDiskAppTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void breakDisk() {
    if (GetParam() == Disk::FullTmpfs) {
      fill();
      return;
    }
    failWrites(GetParam() == Disk::Full ? ENOSPC : EROFS);
  }
  void healDisk() {
    failWrites(0);
    if (GetParam() == Disk::FullTmpfs) fs::remove(docs / "filler");
  }
  std::string reason() const { return std::strerror(GetParam() == Disk::ReadOnly ? EROFS : ENOSPC); }
};

// A step set and the window closed at once, before the autosave's next
// look: the close asks, Cancel (the default) keeps all, and once the disk
// takes writes the next close saves and quits without a question.
TEST_P(CloseOnFailingDiskTest, AClosingWindowWhoseSaveFailsAsksAndCancelKeepsTheEdit) {
  if (GetParam() == Disk::FullTmpfs && !mountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  startSaved();
  if (HasFatalFailure()) return;
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  const auto before = bytesOf(stateFiles());
  const PatternRecord saved = recordIn(editBuffer);

  breakDisk();
  if (HasFatalFailure()) return;
  tap(stepButton(6));
  const PatternRecord edited = *synth()->currentPattern();
  ASSERT_FALSE(edited == saved);
  headlessBackend().closeWindow();

  ASSERT_TRUE(headlessBackend().alertVisible()) << "the window closed without a word";
  EXPECT_FALSE(platform::Application::sharedApplication().isTerminated());
  EXPECT_TRUE(delegate->isLaunched());
  EXPECT_EQ(headlessBackend().alertTitle(), kQuitWithoutSavingTitle);
  const std::string message = headlessBackend().alertMessage();
  EXPECT_THAT(message, HasSubstr("The edit buffer could not be saved to " + platform::shownPath(editBuffer) + ": " + reason() + "."));
  // What the disk holds already is not among it.
  EXPECT_THAT(message, Not(HasSubstr("settings")));
  EXPECT_THAT(message, Not(HasSubstr("pattern sets")));
  EXPECT_THAT(message, HasSubstr(GetParam() == Disk::ReadOnly ? "once the disk can be written again"
                                                              : "as soon as there is room on the disk"));
  EXPECT_EQ(headlessBackend().alertButtons(), (std::vector<std::string>{"Cancel", kQuitAnywayButton}));
  const platform::AlertView* question = platform::AlertView::visibleAlert();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->defaultButtonIndex(), question->cancelButtonIndex()) << "Cancel is not the default";
  if (GetParam() != Disk::FullTmpfs) writePictures(GetParam() == Disk::Full ? "quit-without-saving-full"
                                                                            : "quit-without-saving-read-only");
  // A second close while it asks asks nothing more.
  headlessBackend().closeWindow();
  EXPECT_EQ(platform::AlertView::pendingAlertCount(), 1u);

  // Return answers the default: Cancel.
  headlessBackend().pressReturn();
  pump(0.5);
  EXPECT_FALSE(headlessBackend().alertVisible());
  EXPECT_FALSE(platform::Application::sharedApplication().isTerminated());
  ASSERT_TRUE(delegate->isLaunched());
  EXPECT_TRUE(*synth()->currentPattern() == edited) << "the edit is gone";
  EXPECT_TRUE(bytesOf(stateFiles()) == before) << "a file changed";

  // The disk takes writes again: the autosave lands the edit, and a close
  // then asks nothing.
  healDisk();
  pump(3.0);
  EXPECT_TRUE(recordIn(editBuffer) == edited);
  headlessBackend().closeWindow();
  pump(0.1);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_TRUE(platform::Application::sharedApplication().isTerminated());
  EXPECT_TRUE(recordIn(editBuffer) == edited);
}

// "Quit anyway" quits, and leaves the files as they were.
TEST_P(CloseOnFailingDiskTest, QuitAnywayQuitsAndLeavesTheFilesAsTheyWere) {
  if (GetParam() == Disk::FullTmpfs && !mountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  startSaved();
  if (HasFatalFailure()) return;
  const auto before = bytesOf(stateFiles());
  breakDisk();
  if (HasFatalFailure()) return;
  tap(stepButton(6));
  headlessBackend().closeWindow();
  ASSERT_EQ(headlessBackend().alertTitle(), kQuitWithoutSavingTitle);
  ASSERT_TRUE(headlessBackend().answerAlert(1));
  pump(0.1);
  EXPECT_TRUE(platform::Application::sharedApplication().isTerminated());
  EXPECT_FALSE(delegate->isLaunched());
  healDisk();
  EXPECT_TRUE(bytesOf(stateFiles()) == before) << "a file changed";
}

// A signal cannot ask: it saves what it can, logs what it could not, and
// the program ends.
TEST_P(CloseOnFailingDiskTest, ASignalSavesWhatItCanAndLogsTheRest) {
  if (GetParam() == Disk::FullTmpfs && !mountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  start();
  if (HasFatalFailure()) return;
  pump(3.0);
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  breakDisk();
  if (HasFatalFailure()) return;
  tap(stepButton(6));
  ::testing::internal::CaptureStderr();
  headlessBackend().terminate();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(platform::Application::sharedApplication().isTerminated());
  EXPECT_FALSE(headlessBackend().alertVisible());
  EXPECT_THAT(log, HasSubstr("cannot save the edit buffer: "));
  EXPECT_THAT(log, HasSubstr(reason()));
}

INSTANTIATE_TEST_SUITE_P(, CloseOnFailingDiskTest, ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::FullTmpfs),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                           switch (info.param) {
                             case Disk::Full: return std::string("InjectedENOSPC");
                             case Disk::ReadOnly: return std::string("InjectedEROFS");
                             default: return std::string("FullTmpfs");
                           }
                         });

// Every part failing on the way out, with the library under a home folder
// of more than 120 characters: the question fits the window, at the panel's
// size drawn at scale 1 and 0.75 (the smallest desktop window) and in a
// window of three quarters of the panel's points; both buttons are whole
// and a click at their centre reaches them; the paths are written short.
// The library lies in the home folder (written as ~) or outside it (cut in
// the middle).
class LongHomeQuitTest : public FailingDiskAppTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FailingDiskAppTest::SetUp();
    home = root / ("home-of-someone-with-a-long-name-" + std::string(100, 'h'));
    ASSERT_GE(home.string().size(), 120u);
    docs = (GetParam() ? home : root / ("elsewhere-" + std::string(100, 'e'))) / "Documents";
    fs::create_directories(docs);
    fs::create_directories(home);
    // Both put back with the fixture's.
    env.set("HOME", home.string());
    env.set("IGROOVEBIX_HOME", docs.string());
  }
  fs::path home;
};

TEST_P(LongHomeQuitTest, TheQuitQuestionWithEveryPartFailingFitsTheWindowAndItsButtonsTakeClicks) {
  startSaved();
  if (HasFatalFailure()) return;
  failWrites(ENOSPC);
  tap(stepButton(6));
  GlobalSettings& settings = *globalSettings();
  const int32_t volume = settings.get(GlobalSettings::kMasterVolume);
  settings.set(GlobalSettings::kMasterVolume, volume > 20 ? volume - 11 : volume + 11);
  PatternSetStore& sets = PatternSetStore::sharedInstance();
  sets.replace(0, 0, sets.patternIndex(0, 0) == 5 ? 6 : 5);
  headlessBackend().closeWindow();
  ASSERT_EQ(headlessBackend().alertTitle(), kQuitWithoutSavingTitle);
  const std::string message = headlessBackend().alertMessage();
  for (const char* part : {"edit buffer", "settings", "pattern sets"})
    EXPECT_THAT(message, HasSubstr(std::string("The ") + part + " could not be saved to ")) << part;
  EXPECT_THAT(message, Not(HasSubstr(home.string()))) << "a path is written whole";
  EXPECT_THAT(message, HasSubstr("/" + Utilities::editBufferFilePath()->filename().string() + ": "));
  EXPECT_THAT(message, HasSubstr(GetParam() ? "~/Documents/" : "/\u2026/"));
  // The folder the parts share is written one way in every line.
  std::set<std::string> folders;
  for (const char* part : {"edit buffer", "settings", "pattern sets"}) {
    const std::string opening = std::string("The ") + part + " could not be saved to ";
    const size_t from = message.find(opening);
    if (from == std::string::npos) continue;
    const size_t start = from + opening.size();
    const std::string path = message.substr(start, message.find(": ", start) - start);
    folders.insert(path.substr(0, path.rfind('/')));
  }
  EXPECT_EQ(folders.size(), 1u) << "one folder is written " << folders.size() << " ways:\n" << message;

  platform::AlertView* question = platform::AlertView::visibleAlert();
  ASSERT_NE(question, nullptr);
  platform::Window& window = *headlessBackend().window();
  const std::string name = GetParam() ? "quit-without-saving-long-home" : "quit-without-saving-long-path";
  const auto expectWhole = [&](const char* how) {
    SCOPED_TRACE(how);
    pump(0.5);
    igbtest::expectAlertFitsWindow(window, *question);
    EXPECT_EQ(igbtest::alertButtons(*question).size(), 2u);
  };
  for (double scale : {1.0, 0.75, 2.0}) {
    headlessBackend().setScale(scale);
    char at[16];
    std::snprintf(at, sizeof at, "@%gx", scale);
    expectWhole(at);
    igbtest::expectAlertTextWhole(headlessBackend(), *question);
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"))
      headlessBackend().renderToPNG(std::string(dir) + "/" + name + at + ".png");
  }
  headlessBackend().setScale(1.0);
  const platform::Rect full = window.frame();
  window.setFrame({full.origin, {full.size.width * 0.75, full.size.height * 0.75}});
  expectWhole("three quarters of the panel");
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"))
    headlessBackend().renderToPNG(std::string(dir) + "/" + name + "-smallest-window@1x.png");
  window.setFrame(full);
  pump(0.5);

  // Escape is Cancel: the program stays. The autosave's own alert, which
  // waited behind the question, closes with Escape too. A click on Quit
  // anyway quits.
  headlessBackend().pressEscape();
  // The question is gone with its answer: only its title can tell.
  question = nullptr;
  EXPECT_FALSE(headlessBackend().alertVisible() && headlessBackend().alertTitle() == kQuitWithoutSavingTitle)
      << "Escape left the question up";
  EXPECT_FALSE(platform::Application::sharedApplication().isTerminated());
  pump(0.1);
  for (int i = 0; i < 3 && headlessBackend().alertVisible(); ++i) {
    EXPECT_EQ(headlessBackend().alertTitle(), kSavesFailingAlertTitle);
    igbtest::expectAlertFitsWindow(window, *platform::AlertView::visibleAlert());
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && i == 0)
      headlessBackend().renderToPNG(std::string(dir) + "/saves-failing-" + name.substr(name.find("long")) + "@1x.png");
    headlessBackend().pressEscape();
    pump(0.1);
  }
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertTitle();
  headlessBackend().closeWindow();
  ASSERT_EQ(headlessBackend().alertTitle(), kQuitWithoutSavingTitle);
  question = platform::AlertView::visibleAlert();
  platform::Button* quit = nullptr;
  for (platform::Button* b : igbtest::alertButtons(*question))
    if (b->currentTitle() == kQuitAnywayButton) quit = b;
  ASSERT_NE(quit, nullptr);
  tap(igbtest::frameInWindow(*quit).center());
  pump(0.1);
  EXPECT_TRUE(platform::Application::sharedApplication().isTerminated()) << "Quit anyway did not take the click";
}

INSTANTIATE_TEST_SUITE_P(, LongHomeQuitTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "LibraryInTheHomeFolder" : "LibraryOutsideTheHomeFolder");
});

// The data folder gone from a disk that is read-only now (as on a first
// start there, where it could not be made): the alert gives the reason of
// the step that failed, making the folder, and promises nothing a read-only
// disk never does by itself; once the disk is writable again the folder is
// made again and the saves land.
TEST_F(FailingDiskAppTest, ADataFolderThatAReadOnlyDiskLostIsSaidTrulyAndMadeAgainOnceWritable) {
  if (!mountTmpfs()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  start();
  if (HasFatalFailure()) return;
  pump(3.0);
  fs::rename(data(), docs / "elsewhere");
  ASSERT_EQ(run("mount -o remount,ro " + igbtest::shellQuoted(docs)), 0);
  GlobalSettings& settings = *globalSettings();
  const int32_t volume = settings.get(GlobalSettings::kMasterVolume);
  const int32_t changed = volume > 20 ? volume - 11 : volume + 11;
  settings.set(GlobalSettings::kMasterVolume, changed);
  pump(3.0);
  ASSERT_TRUE(reachAlert(kSavesFailingAlertTitle)) << "the failed save is not said";
  const std::string message = headlessBackend().alertMessage();
  EXPECT_THAT(message, HasSubstr("The settings could not be saved to " + platform::shownPath(data() / "global.dat") +
                                 ": Read-only file system."));
  EXPECT_THAT(message, Not(HasSubstr("No such file or directory")));
  EXPECT_THAT(message, Not(HasSubstr(kSavesFailingConsequence)));
  EXPECT_THAT(message, HasSubstr(kSavesBlockedConsequence));
  writePictures("not-saved-read-only-disk");
  headlessBackend().answerAlert(0);

  ASSERT_EQ(run("mount -o remount,rw " + igbtest::shellQuoted(docs)), 0);
  pump(3.0);
  ASSERT_TRUE(fs::is_directory(data())) << "the data folder was not made again";
  EXPECT_EQ(GlobalSettings(data(), docs).get(GlobalSettings::kMasterVolume), changed);
  EXPECT_THAT(bannerText(), HasSubstr("Saved again: the settings"));
}

// A pattern whose store failed is not among what the banner says saved
// again, once the edit buffer lands: the next banner names it as still not
// saved (or not initialized, when an initialize failed), whole on the
// banner's two lines (several are counted when their names would not fit),
// until a store of it lands.
constexpr double kBannerWait = 6.0;
TEST_F(FailingDiskAppTest, TheBannerNamesAPatternWhoseStoreIsStillNotDone) {
  start();
  if (HasFatalFailure()) return;
  pump(3.0);
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  // A step set on a full disk, said, and landed once there is room; what
  // `meanwhile` does, it does on the full disk.
  const auto editLandingLate = [&](int step, const std::function<void()>& meanwhile) {
    failWrites(ENOSPC);
    tap(stepButton(step));
    meanwhile();
    pump(3.0);
    ASSERT_TRUE(reachAlert(kSavesFailingAlertTitle));
    headlessBackend().answerAlert(0);
    failWrites(0);
    pump(3.0);
    expectBanner("Saved again: the edit buffer.");
    pump(kBannerWait);
  };
  const auto save = [&](int32_t number) { EXPECT_FALSE(store.storePattern(*synth()->currentPattern(), number)); };
  // Slot 2 of the first user bank, numbered 289.
  const auto initialize = [&](int32_t number) { EXPECT_FALSE(store.initializePattern(number % 32, number / 32)); };
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string banner;
  } cases[] = {
      {"one-save", [&] { save(289); }, "User A 02 is still not saved: save it again."},
      {"one-initialize", [&] { initialize(289); }, "User A 02 is still not initialized: initialize it again."},
      {"two-saves", [&] { save(289), save(322); }, "User A 02 and User B 03 are still not saved: save them again."},
      {"five-saves", [&] { save(289), save(290), save(291), save(292), save(322); },
       "5 patterns are still not saved: save them again."},
      {"a-save-and-an-initialize", [&] { save(289), initialize(290); },
       "2 patterns are still not saved or initialized: save or initialize them again."},
  };
  int step = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editLandingLate(step++, c.fail);
    if (HasFatalFailure()) return;
    expectBanner(c.banner);
    writePictures(std::string("still-not-saved-") + c.name);
    for (int32_t number : store.patternsNotStored()) ASSERT_TRUE(store.storePattern(*synth()->currentPattern(), number));
  }
  // Once they are stored, the next banner names only what it saved.
  editLandingLate(step, [] {});
  if (HasFatalFailure()) return;
  expectBanner("Saved again: the edit buffer.");
}

// News of the saves that comes while the library lies over the panel (the
// saves land, a pattern is still not saved) is not lost behind it: the
// banners wait, and once the library closes they show in turn, each for
// its time, as they would have with the panel in view. The second is
// worked out when it shows: a pattern saved in the library meanwhile is
// not named.
TEST_F(FailingDiskAppTest, NewsThatCameWhileTheLibraryWasOpenShowsOnceItCloses) {
  start();
  if (HasFatalFailure()) return;
  pump(3.0);
  // The menu's screens, as the program's desktop environment installs them.
  ASSERT_NE(Z31647ScreenPresenter::install(delegate->viewController()), nullptr);
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  TINotificationViewController& banner = *ctl()->notificationController();
  platform::NavigationController& nav = *ctl()->navigationController();
  const auto tapView = [&](platform::View& v) {
    const platform::Rect r = v.convertRectTo(v.bounds(), nullptr);
    tap({r.midX(), r.midY()});
  };
  // Seen: open in the window, in full.
  const auto shown = [&](const std::string& text) {
    return banner.view()->window() && !banner.view()->isHidden() && banner.view()->alpha() == 1.0 &&
           bannerText() == text;
  };
  for (const bool savedMeanwhile : {false, true}) {
    SCOPED_TRACE(savedMeanwhile ? "A02 saved in the library" : "A02 left unsaved");
    // A step set and User A 02 saved on a full disk: said, and owed.
    failWrites(ENOSPC);
    tap(stepButton(savedMeanwhile ? 7 : 6));
    EXPECT_FALSE(store.storePattern(*synth()->currentPattern(), 289));
    pump(3.0);
    ASSERT_TRUE(reachAlert(kSavesFailingAlertTitle));
    headlessBackend().answerAlert(0);
    pump(0.5);

    // The library opens over the panel; meanwhile the disk takes writes
    // again and both banners come.
    platform::Button& browserButton = *ctl()->menuBarViewController()->browserButton();
    const auto reachable = [&] {
      const platform::Rect r = browserButton.convertRectTo(browserButton.bounds(), nullptr);
      platform::View* hit = headlessBackend().window()->hitTest({r.midX(), r.midY()}, nullptr);
      return hit && (hit == &browserButton || hit->isDescendantOfView(&browserButton));
    };
    for (int i = 0; i < 2 && !reachable(); ++i) {
      tapView(*ctl()->menuButton());  // the menu bar comes down
      pump(0.5);
    }
    tapView(browserButton);
    pump(1.0);
    ASSERT_NE(dynamic_cast<BrowserTableController*>(nav.topViewController()), nullptr)
        << "the library is not open";
    failWrites(0);
    pump(3.0);
    pump(kBannerWait);
    // Saved after both banners came, before they show.
    ASSERT_FALSE(store.patternsNotStored().empty());
    if (savedMeanwhile) {
      ASSERT_TRUE(store.storePattern(*synth()->currentPattern(), 289));
    }
    EXPECT_FALSE(banner.view()->window() && !banner.view()->isHidden() && banner.view()->alpha() > 0)
        << "open behind the library: " << bannerText();

    // Back on the panel: what it missed, in the order it came.
    platform::Button* back = nav.navigationBar().leftButton();
    ASSERT_NE(back, nullptr);
    tapView(*back);
    ASSERT_TRUE(pumpUntil([&] { return nav.topViewController() == ctl(); }, 30.0));
    pump(0.6);
    EXPECT_TRUE(shown("Saved again: the edit buffer.")) << "shown: " << bannerText();
    writePictures(std::string("library-closed-saved-again") + (savedMeanwhile ? "-a02-saved" : ""));
    // Its time over, the next opens in its place, or it closes.
    ASSERT_TRUE(pumpUntil([&] { return bannerText() != "Saved again: the edit buffer." || banner.view()->alpha() == 0.0; }));
    if (savedMeanwhile) {
      // Nothing more to say: the banner closes.
      EXPECT_EQ(banner.view()->alpha(), 0.0) << bannerText();
      EXPECT_EQ(bannerText(), "Saved again: the edit buffer.");
    } else {
      EXPECT_TRUE(shown("User A 02 is still not saved: save it again.")) << "shown: " << bannerText();
      writePictures("library-closed-still-not-saved");
      ASSERT_TRUE(store.storePattern(*synth()->currentPattern(), 289));
    }
    pump(kBannerWait);
  }
}

}  // namespace
