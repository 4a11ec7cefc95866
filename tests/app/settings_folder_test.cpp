// The whole program with its settings folder (where the user defaults are
// kept) taking no writes, while the documents folder takes them: full or
// read-only through atomic_file.h's fault hook, or really read-only (the
// folder bound over itself read-only, where this machine lets the test
// mount).
//
// The edit buffer is one file in the documents folder, its record and the
// number of the pattern it was made from together, so it lands whole there
// whatever the settings folder does; the window names what did not land,
// the preferences, with that folder's file and reason, and never the edit
// buffer. A close then asks about the preferences alone, and after "Quit
// anyway" the next start shows the edited pattern under its own slot.

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/gbx_menu_bar_view_controller.h"
#include "app/headless_app.h"
#include "audio/link/abl_link_kit.h"
#include "audio/link/screens/abl_settings_view_controller.h"
#include "controls/ti_notification_view_controller.h"
#include "controls/ui_lcd_view.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/widgets.h"
#include "support/disk_fault.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class SettingsFolderTest : public HeadlessAppTest, public ::testing::WithParamInterface<igbtest::Disk> {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // A returning user: no tutorial over the panel.
    defaults->setBool(true, kAppLaunchedKey);
  }
  void TearDown() override {
    EXPECT_TRUE(disk_.heal()) << "the read-only mount stays";
    HeadlessAppTest::TearDown();
  }

  fs::path settingsFolder() const { return defaults->path().parent_path(); }
  std::string reason() const { return std::strerror(igbtest::diskErrno(GetParam())); }
  std::string consequence() const {
    return GetParam() == igbtest::Disk::Full ? kSavesFailingConsequence : kSavesBlockedConsequence;
  }

  void loadPattern(int32_t n) {
    ctl()->changePattern(n);
    ASSERT_TRUE(pumpUntil([&] { return synth()->currentPatternIndex() == n; }, 30.0));
    pump(0.05);
  }
  // A start after the process ended: the user defaults are what their
  // file holds, not what the last run kept in memory.
  void restart() {
    platform::Application::sharedApplication().reset();
    delegate.reset();
    defaults = std::make_unique<platform::UserDefaults>(defaults->path());
    start();
  }
  igbtest::FailingDisk disk_;
};

TEST_P(SettingsFolderTest, TheEditBufferLandsWithItsNumberAndComesBackUnderItsSlot) {
  start();
  if (HasFatalFailure()) return;
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  // The whole state on disk, as a run leaves it.
  headlessBackend().enterBackground();
  headlessBackend().enterForeground();
  pump(3.0);
  const std::optional<std::vector<uint8_t>> settingsBefore = platform::readFile(defaults->path());
  ASSERT_TRUE(settingsBefore);
  if (!disk_.fail(GetParam(), settingsFolder())) GTEST_SKIP() << "cannot mount read-only here";

  // A02, edited: the autosave writes it, number and all, with nothing to say.
  loadPattern(1);
  if (HasFatalFailure()) return;
  tap(stepButton(9));
  const PatternRecord edited = *synth()->currentPattern();
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  ASSERT_FALSE(edited == store.patternAt(1)) << "the tap edited nothing";
  pump(3.0);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  const std::vector<uint8_t> saved = EditBufferFile::bytes(edited, 1);
  EXPECT_EQ(platform::readFile(editBuffer), saved) << "the edit buffer is not on disk whole";

  // A preference changed: that is what the settings folder does not take,
  // and what the window names.
  defaults->setBool(!defaults->boolForKey(kDisableAutoLockKey), kDisableAutoLockKey);
  pump(3.0);
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the unsaved preference is not said";
  EXPECT_EQ(headlessBackend().alertTitle(), kSavesFailingAlertTitle);
  EXPECT_EQ(headlessBackend().alertMessage(), "The preferences could not be saved to " + platform::shownPath(defaults->path()) +
                                                  ": " + reason() + ".\n\n" + consequence());
  writePictures("settings-folder-not-saved");
  headlessBackend().answerAlert(0);
  pump(0.5);

  // The close asks about the preferences alone; "Quit anyway" quits.
  headlessBackend().closeWindow();
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the window closed without a word";
  EXPECT_EQ(headlessBackend().alertTitle(), kQuitWithoutSavingTitle);
  const std::string question = headlessBackend().alertMessage();
  EXPECT_THAT(question, HasSubstr("The preferences could not be saved to " + platform::shownPath(defaults->path()) + ": " +
                                  reason() + ".\n"));
  EXPECT_THAT(question, Not(HasSubstr("edit buffer")));
  writePictures("settings-folder-quit-question");
  ASSERT_TRUE(headlessBackend().answerAlert(1));
  pump(0.1);
  ASSERT_FALSE(delegate->isLaunched());
  EXPECT_EQ(platform::readFile(editBuffer), saved);
  EXPECT_EQ(platform::readFile(defaults->path()), settingsBefore) << "the settings file changed";

  // The next start, the folder read-only still: A02 edited, under A02.
  restart();
  if (HasFatalFailure()) return;
  EXPECT_EQ(synth()->currentPatternIndex(), 1);
  EXPECT_TRUE(*synth()->currentPattern() == edited);
  EXPECT_EQ(ctl()->lcdView()->title(), store.columnText(1, 0));
  EXPECT_EQ(ctl()->lcdView()->title().substr(0, 3), "A02");
  EXPECT_EQ(ctl()->lcdView()->value(), store.columnText(1, 1));
  writePictures("settings-folder-restart");
  EXPECT_EQ(platform::readFile(editBuffer), saved) << "the start wrote the edit buffer";
  EXPECT_EQ(platform::readFile(defaults->path()), settingsBefore);
}

// Link switched on while the folder takes no writes: on for this run, and
// one of the preferences the autosave writes again every second. One alert
// says so, the autosave's, at once: not a second one of the Link screen's
// telling the user to switch again, which the first start after the folder
// takes writes again would show untrue. Escape closes the alert, then the
// Link screen; the setting lands by itself once the folder takes it, and
// the banner says so.
TEST_P(SettingsFolderTest, LinkSwitchedOnIsSaidOnceTrulyAndLandsByItselfOnceTheFolderTakesIt) {
  start();
  if (HasFatalFailure()) return;
  headlessBackend().enterBackground();
  headlessBackend().enterForeground();
  pump(3.0);
  ASSERT_FALSE(defaults->boolForKey(kABLLinkEnabledKey));
  if (!disk_.fail(GetParam(), settingsFolder())) GTEST_SKIP() << "cannot mount read-only here";

  Z31647ViewController& c = *ctl();
  tap(centre(23, 125, 62.5, 24));  // the menu bar comes down
  ASSERT_TRUE(pumpUntil([&] { return !c.menuBarViewController()->view()->layer().hasAnimations(); }));
  const platform::Button& linkButton = *c.menuBarViewController()->abletonLinkButton();
  const platform::Rect r = linkButton.convertRectTo(linkButton.bounds(), nullptr);
  tap({r.midX(), r.midY()});
  pump(0.5);
  std::shared_ptr<ABLSettingsViewController> screen =
      ABLLinkSettingsViewController::instance(ABLLinkHandleOf(synth()->linkHandle()));
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(c.presentedViewController(), screen.get()) << "the Link screen is not open";
  platform::Switch& linkSwitch = *screen->linkSwitch();
  const platform::Rect s = linkSwitch.convertRectTo(linkSwitch.bounds(), nullptr);
  tap({s.midX(), s.midY()});
  pump(0.1);
  ASSERT_TRUE(linkSwitch.isOn());
  EXPECT_TRUE(synth()->isLinkEnabled()) << "Link is on for this run all the same";

  const std::string said = "The preferences could not be saved to " + platform::shownPath(defaults->path()) + ": " +
                           reason() + ".\n\n" + consequence();
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the switch that did not reach the disk is not said";
  EXPECT_EQ(headlessBackend().alertTitle(), kSavesFailingAlertTitle);
  EXPECT_EQ(headlessBackend().alertMessage(), said);
  writePictures("settings-folder-link-not-saved");
  headlessBackend().pressEscape();
  pump(3.0);
  EXPECT_FALSE(headlessBackend().alertVisible()) << "a second alert: " << headlessBackend().alertMessage();
  headlessBackend().pressEscape();
  pump(0.5);
  EXPECT_EQ(c.presentedViewController(), nullptr) << "Escape left the Link screen open";

  ASSERT_TRUE(disk_.heal());
  pump(3.0);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_TRUE(platform::UserDefaults(defaults->path()).boolForKey(kABLLinkEnabledKey)) << "the setting did not land";
  EXPECT_EQ(c.notificationController()->content()->text(), "Saved again: the preferences.");
  writePictures("settings-folder-link-saved-again");
}

INSTANTIATE_TEST_SUITE_P(, SettingsFolderTest,
                         ::testing::Values(igbtest::Disk::Full, igbtest::Disk::ReadOnly, igbtest::Disk::ReadOnlyMount),
                         igbtest::diskName);

}  // namespace
