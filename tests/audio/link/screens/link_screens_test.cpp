// The Link kit's settings screen (sections by the Link switch, the
// switches' effect on the handle and the stored settings, a setting the
// disk does not take, the peer-count texts) and its in-app banner (one banner for a burst of counts, the
// two-second dismissal, the switches that keep it away, its height).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/link/localized_string.h"
#include "audio/link/screens/abl_notification_view.h"
#include "audio/link/screens/abl_settings_view_controller.h"
#include "audio/link/screens/link_screens.h"
#include "platform/foundation/shown_path.h"
#include "link_test_support.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/label.h"
#include "platform/ui/widgets.h"
#include "support/disk_fault.h"

using platform::IndexPath;

namespace {

// Each test gets a headless UI back end and window, a Link handle made on a KitPlace of its own,
// and the settings screen as the window's root view controller.
class LinkSettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_unique<platform::HeadlessBackend>();
    window = backend->makeWindow();
  }
  void TearDown() override {
    // The handle goes before the screen; a screen whose handle is deleted forgets it, as the test
    // of a deleted handle shows.
    if (link) ABLLinkDelete(link);
    // The screen goes while the back end is there: an animation of its
    // cut short (a switch's) tells its end on the loop's next pass, which
    // runs here rather than in the next test.
    window.reset();
    screen.reset();
    // This pass lets any animation cut short by the screen's removal report its end now.
    backend->runPass();
    backend.reset();
  }
  // settingsNotStored, when given, is handed each failed settings write and answers whether the
  // program takes it over from the screen.
  void make(bool startStopSupported = false,
            std::function<bool(const platform::WriteFailure&)> settingsNotStored = nullptr) {
    // Written before the handle is made, so the bundle handed to it already carries the start/stop
    // sync key.
    place.setStartStopSyncSupported(startStopSupported);
    ABLLinkEnvironment env = linkScreensEnvironment(&place.defaults(), std::move(settingsNotStored));
    // The bundle from linkScreensEnvironment is replaced by the place's own, so the Info.plist
    // written above is the one seen.
    env.bundle = &place.bundle();
    // Records every change of enabled state the handle reports, in order.
    env.enabledSlot = [this](bool on) { enabledCalls.push_back(on); };
    link = ABLLinkNewWithEnvironment(120.0, std::move(env));
    // Link's network never starts here: the kit sees the app as inactive.
    ABLLinkSetAppActive(link, false);
    // Calls made while the handle was set up are dropped, so each test sees only those caused by
    // its switches.
    enabledCalls.clear();
    screen = ABLLinkSettingsViewController::instance(link);
    ASSERT_NE(screen, nullptr);
    window->setRootViewController(screen);
    // One pass so the table has laid out its sections and cells before a test reads them.
    backend->runPass();
  }
  platform::TableView& table() { return *screen->tableView(); }
  // Setting the value alone does nothing; the screen acts on the ValueChanged action, as on a tap,
  // and the following pass lets the table reload.
  void flip(platform::Switch* s, bool on) {
    s->setOn(on);
    s->sendActionsForControlEvents(platform::ControlEvents::ValueChanged);
    backend->runPass();
  }

  // Declared first, so its temporary folder outlives every other member.
  linktest::KitPlace place;
  std::unique_ptr<platform::HeadlessBackend> backend;
  std::shared_ptr<platform::Window> window;
  ABLLink* link = nullptr;
  std::shared_ptr<ABLSettingsViewController> screen;
  std::vector<bool> enabledCalls;
};

}  // namespace

TEST_F(LinkSettingsScreenTest, WithLinkOffOnlyTheSwitchAndTheDescriptionShow) {
  make();
  EXPECT_EQ(screen->title(), "Ableton Link");
  // With Link off there is one section holding only the Link switch row.
  EXPECT_EQ(table().numberOfSections(), 1);
  EXPECT_EQ(table().numberOfRowsInSection(0), 1);
  platform::TableViewCell* cell = table().cellForRowAtIndexPath({0, 0});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textLabel().text(), "Ableton Link");
  ASSERT_NE(screen->linkSwitch(), nullptr);
  EXPECT_FALSE(screen->linkSwitch()->isOn());
  // The description under the switch, in English without the kit's bundle.
  ASSERT_NE(screen->descriptionFooter(), nullptr);
  EXPECT_EQ(screen->descriptionFooter()->superview(), &table());
  EXPECT_FALSE(screen->descriptionFooter()->isHidden());
  EXPECT_GT(screen->descriptionFooter()->frame().height(), 16.0);
  EXPECT_EQ(screen->descriptionLabel()->text(),
            "Link allows you to play in time with other Link-enabled peers that are on the same network.\n \n"
            "To create or join a session, enable Link.");
  EXPECT_EQ(screen->titleForFooterInSection(0), screen->descriptionLabel()->text());
  // Nothing beyond the table's sections answers.
  EXPECT_EQ(screen->numberOfRowsInSection(table(), 3), 0);
  EXPECT_EQ(screen->cellForRowAtIndexPath(table(), {0, 1}), nullptr);
  EXPECT_FALSE(screen->shouldHighlightRowAtIndexPath({0, 0}));
  // No handle, no screen.
  EXPECT_EQ(ABLLinkSettingsViewController::instance(nullptr), nullptr);
}

TEST_F(LinkSettingsScreenTest, TheLinkSwitchStoresTurnsLinkOnAndShowsTheOtherSections) {
  make();
  flip(screen->linkSwitch(), true);
  EXPECT_TRUE(place.defaults().boolForKey(kABLLinkEnabledKey));
  EXPECT_TRUE(ABLLinkEnabled(link));
  // One switch flip stores the setting, turns the handle on and reports true exactly once.
  EXPECT_EQ(enabledCalls, std::vector<bool>{true});
  EXPECT_EQ(table().numberOfSections(), 3);
  EXPECT_EQ(table().numberOfRowsInSection(1), 1) << "no start/stop sync without the app's support";
  EXPECT_TRUE(screen->descriptionFooter()->isHidden());
  EXPECT_EQ(screen->titleForFooterInSection(0), std::nullopt);
  EXPECT_EQ(screen->titleForHeaderInSection(table(), 2), "CONNECTED PEERS");
  platform::TableViewCell* notifications = table().cellForRowAtIndexPath({1, 0});
  ASSERT_NE(notifications, nullptr);
  EXPECT_EQ(notifications->textLabel().text(), "In-app notifications");
  EXPECT_EQ(notifications->detailTextLabel()->text(), "Get notified when apps join or leave");
  EXPECT_TRUE(screen->notificationsSwitch()->isOn()) << "notifications start on";
  platform::TableViewCell* status = table().cellForRowAtIndexPath({2, 0});
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->textLabel().text(), "No peers connected");
  // The last status row's bottom plus the browsing footer's height equals the whole content
  // height, so nothing follows the footer.
  EXPECT_EQ(table().rectForRowAtIndexPath({2, 0}).maxY() + ABLSettingsViewController::kBrowsingFooterHeight,
            table().contentSize().height)
      << "the browsing footer closes the table";
  // Only when IGB_LINK_SETTINGS_PNG names a file is the screen rendered there; otherwise the test
  // does without it.
  if (const char* keep = std::getenv("IGB_LINK_SETTINGS_PNG"); keep && *keep) {
    ASSERT_TRUE(backend->renderToPNG(keep));
  }
  // The notifications switch only stores its setting.
  flip(screen->notificationsSwitch(), false);
  EXPECT_FALSE(place.defaults().boolForKey(kABLNotificationEnabledKey));
  EXPECT_FALSE(ABLLinkNotificationsEnabled(link));
  EXPECT_EQ(table().numberOfSections(), 3);
  // Off again: one section, and the count shows no peers.
  screen->setNumberOfPeers(4);
  flip(screen->linkSwitch(), false);
  EXPECT_FALSE(place.defaults().boolForKey(kABLLinkEnabledKey));
  EXPECT_EQ(enabledCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(table().numberOfSections(), 1);
  EXPECT_EQ(screen->numberOfPeers(), 0u);
  EXPECT_EQ(screen->statusText(), "No peers connected");
  EXPECT_FALSE(screen->descriptionFooter()->isHidden());
}

TEST_F(LinkSettingsScreenTest, TheSwitchAtTheHandlesOwnValueOnlyStoresTheSetting) {
  make();
  // Without a stored value the handle is off, so switching to off changes nothing on the handle:
  // no enabled call, yet an explicit false is stored.
  place.defaults().removeObjectForKey(kABLLinkEnabledKey);
  flip(screen->linkSwitch(), false);
  ASSERT_TRUE(place.defaults().objectForKey(kABLLinkEnabledKey));
  EXPECT_FALSE(place.defaults().boolForKey(kABLLinkEnabledKey));
  EXPECT_TRUE(enabledCalls.empty());
  EXPECT_EQ(table().numberOfSections(), 1);
}

TEST_F(LinkSettingsScreenTest, PeerCountsShowTheirTexts) {
  make();
  flip(screen->linkSwitch(), true);
  struct Case {
    uint64_t count;
    const char* text;
  };
  // After 5, a count of 0 goes back to the no-peers text, and 12 shows a count of two digits.
  for (const Case& k : {Case{1, "Connected to 1 peer"}, Case{5, "Connected to 5 peers"}, Case{0, "No peers connected"},
                        Case{12, "Connected to 12 peers"}}) {
    screen->setNumberOfPeers(k.count);
    EXPECT_EQ(screen->numberOfPeers(), k.count);
    EXPECT_EQ(table().cellForRowAtIndexPath({2, 0})->textLabel().text(), k.text);
  }
}

TEST_F(LinkSettingsScreenTest, StartStopSyncWhereTheAppSupportsIt) {
  // The app's support adds a second row to section 1; the sync switch starts off, and flipping it
  // stores the setting and turns sync on in the handle.
  make(true);
  flip(screen->linkSwitch(), true);
  ASSERT_EQ(table().numberOfRowsInSection(1), 2);
  platform::TableViewCell* sync = table().cellForRowAtIndexPath({1, 1});
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->textLabel().text(), "Sync Start/Stop");
  EXPECT_EQ(sync->detailTextLabel()->text(), "Send and listen to Start/Stop commands");
  EXPECT_FALSE(screen->startStopSyncSwitch()->isOn());
  flip(screen->startStopSyncSwitch(), true);
  EXPECT_TRUE(place.defaults().boolForKey(kABLStartStopSyncEnabledKey));
  EXPECT_TRUE(ABLLinkStartStopSyncOn(link));
  EXPECT_TRUE(screen->isStartStopSyncEnabled());
}

TEST_F(LinkSettingsScreenTest, RecreatedCellsShowTheCurrentStateAndADeletedHandleIsForgotten) {
  make();
  flip(screen->linkSwitch(), true);
  screen->setNumberOfPeers(2);
  platform::Switch* before = screen->linkSwitch();
  // New cells mean a new switch object, which must show the handle's current state rather than a
  // default.
  screen->recreateAllCells();
  backend->runPass();
  EXPECT_NE(screen->linkSwitch(), before);
  EXPECT_TRUE(screen->linkSwitch()->isOn());
  EXPECT_EQ(table().cellForRowAtIndexPath({2, 0})->textLabel().text(), "Connected to 2 peers");
  ABLLinkDelete(link);
  link = nullptr;
  EXPECT_EQ(screen->link(), nullptr);
  EXPECT_FALSE(screen->isEnabled());
  flip(screen->linkSwitch(), false);  // nothing to act on: no crash, nothing stored
  // Still true from the earlier flip on: with the handle gone the switch stores nothing.
  EXPECT_TRUE(place.defaults().boolForKey(kABLLinkEnabledKey));
}

// ---- a setting the disk does not take -------------------------------------------------------

namespace {

using igbtest::Disk;

// The folder of the user defaults takes no writes: a full disk or a
// read-only one made up (each write fails half way), or a read-only mount.
class LinkSettingOnFailingDiskTest : public LinkSettingsScreenTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void TearDown() override {
    // The disk is healed before the base tear-down so the handle and folder go on a writable disk;
    // a failed heal is reported.
    EXPECT_TRUE(disk.heal());
    LinkSettingsScreenTest::TearDown();
  }
  void breakDisk() {
    // GTEST_SKIP only leaves this helper, so each caller checks IsSkipped() right after calling
    // it.
    if (!disk.fail(GetParam(), place.dir())) GTEST_SKIP() << "cannot mount here";
  }
  // The same text the alert gives: strerror of the errno this kind of disk fails with.
  std::string reason() const { return std::strerror(igbtest::diskErrno(GetParam())); }
  std::string when() const {
    return GetParam() == Disk::Full ? "once there is room on the disk" : "once the disk lets the program write there again";
  }
  // The full alert text for one setting, as for "Ableton Link" with "On": the setting, its value,
  // the path as shown to the user, the reason, and an ending that depends on the disk kind.
  std::string notSaved(const std::string& setting, const std::string& value) const {
    return "The setting \"" + setting + "\" (" + value + ") could not be saved to " + platform::shownPath(file()) +
           ": " + reason() + ".\n\nIt is " + value +
           " until the program quits, but the next start would find it as it was. Switch it again " + when() + ".";
  }
  std::filesystem::path file() const { return place.dir() / "UserDefaults.plist"; }
  // The files beside the defaults (no temporary one left behind).
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(place.dir())) names.push_back(e.path().filename().string());
    // Sorted, so the comparison does not depend on the order the directory is listed in.
    std::sort(names.begin(), names.end());
    return names;
  }

  igbtest::FailingDisk disk;
};

TEST_P(LinkSettingOnFailingDiskTest, ASettingNotSavedIsSaidOnceAndLandsWithTheNextSwitchOnceTheDiskTakesIt) {
  make(true);
  const auto before = platform::readFile(file());
  // make already wrote the settings once, so there is a file whose bytes must stay as they are.
  ASSERT_TRUE(before) << "the first start's settings are on disk";
  const auto names = folder();
  breakDisk();
  if (IsSkipped()) return;

  flip(screen->linkSwitch(), true);
  EXPECT_TRUE(ABLLinkEnabled(link)) << "Link is on for this run all the same";
  ASSERT_TRUE(backend->alertVisible()) << "the setting that did not reach the disk is not said";
  EXPECT_EQ(backend->alertTitle(), "Not Saved");
  // The handle is on even though its setting failed to reach the disk, and the alert names that
  // setting.
  EXPECT_EQ(backend->alertMessage(), notSaved("Ableton Link", "On"));
  EXPECT_EQ(backend->alertButtons(), std::vector<std::string>{"OK"});
  // A picture is taken only when IGB_SCREENSHOT_DIR is set, and only for the full disk.
  if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"); dir && GetParam() == Disk::Full) {
    EXPECT_TRUE(backend->renderToPNG(std::filesystem::path(dir) / "link-setting-not-saved.png"));
  }
  ASSERT_TRUE(backend->answerAlert(0));
  // Nothing written: the file keeps its bytes, no extra file is left beside it, and a fresh read
  // still finds Link off.
  EXPECT_EQ(platform::readFile(file()), before) << "the file changed";
  EXPECT_EQ(folder(), names);
  EXPECT_FALSE(place.reopenDefaults()->boolForKey(kABLLinkEnabledKey));

  // More switches while the disk stays as it is: the user knows already.
  ASSERT_NE(table().cellForRowAtIndexPath({1, 1}), nullptr);
  flip(screen->notificationsSwitch(), false);
  flip(screen->startStopSyncSwitch(), true);
  // Later failures of the same run raise no alert, since the first one was already said.
  EXPECT_FALSE(backend->alertVisible()) << backend->alertMessage();
  EXPECT_EQ(platform::readFile(file()), before);

  // The disk takes writes again: the next switch saves every setting.
  ASSERT_TRUE(disk.heal());
  // One write after healing stores every setting, including Link on and notifications off that
  // failed earlier; start/stop sync ends off from this very flip.
  flip(screen->startStopSyncSwitch(), false);
  EXPECT_FALSE(backend->alertVisible()) << backend->alertMessage();
  const auto kept = place.reopenDefaults();
  EXPECT_TRUE(kept->boolForKey(kABLLinkEnabledKey));
  EXPECT_FALSE(kept->boolForKey(kABLNotificationEnabledKey));
  EXPECT_FALSE(kept->boolForKey(kABLStartStopSyncEnabledKey));

  // A new run of failures is said anew, for the switch that met it.
  breakDisk();
  if (IsSkipped()) return;
  flip(screen->notificationsSwitch(), true);
  ASSERT_TRUE(backend->alertVisible());
  EXPECT_EQ(backend->alertMessage(), notSaved("In-app notifications", "On"));
  ASSERT_TRUE(backend->answerAlert(0));
  EXPECT_FALSE(place.reopenDefaults()->boolForKey(kABLNotificationEnabledKey));
}

// In a program that writes its settings again until they land and says
// itself what did not land, the screen hands it the failure and says
// nothing of its own: its "switch it again" would be a second alert, and
// untrue. A program that does not take it leaves the screen to say it.
TEST_P(LinkSettingOnFailingDiskTest, AProgramThatTakesTheFailureSaysItInsteadOfTheScreen) {
  // Both rounds run in one test, so the end of each round heals the disk, deletes the handle,
  // drops the screen and writes Link and sync off again, leaving the next make a start like the
  // first.
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "taken" : "declined");
    std::vector<platform::WriteFailure> handed;
    make(true, [&](const platform::WriteFailure& failure) {
      handed.push_back(failure);
      return takes;
    });
    breakDisk();
    if (IsSkipped()) return;
    flip(screen->linkSwitch(), true);
    EXPECT_TRUE(ABLLinkEnabled(link));
    // One failed write, one handing: the path of the defaults file and the same reason text the
    // alert would give.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].path, file());
    EXPECT_EQ(handed[0].reason, reason());
    if (takes) {
      EXPECT_FALSE(backend->alertVisible()) << backend->alertMessage();
    } else {
      ASSERT_TRUE(backend->alertVisible());
      EXPECT_EQ(backend->alertMessage(), notSaved("Ableton Link", "On"));
      ASSERT_TRUE(backend->answerAlert(0));
    }
    // Each switch that does not land is handed on.
    flip(screen->startStopSyncSwitch(), true);
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_FALSE(backend->alertVisible()) << backend->alertMessage();
    ASSERT_TRUE(disk.heal());
    ABLLinkDelete(link);
    link = nullptr;
    screen.reset();
    backend->runPass();
    place.defaults().setBool(false, kABLLinkEnabledKey);
    place.defaults().setBool(false, kABLStartStopSyncEnabledKey);
    ASSERT_TRUE(place.defaults().synchronize());
  }
}

// The three kinds of failing disk, each named by igbtest::diskName.
INSTANTIATE_TEST_SUITE_P(Disks, LinkSettingOnFailingDiskTest,
                         ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::ReadOnlyMount), igbtest::diskName);

}  // namespace

// ---- the banner ----------------------------------------------------------------------------

namespace {

// A delegate with nothing of its own, enough for the back end to launch the application.
class Launched : public platform::ApplicationDelegate {};

class LinkBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_unique<platform::HeadlessBackend>();
    ASSERT_TRUE(backend->launch(std::make_shared<Launched>()));
    window = backend->makeWindow();
    // Notifications are on by default, so show() puts up a banner unless a test turns them off.
    place.defaults().setBool(true, kABLNotificationEnabledKey);
  }
  void TearDown() override {
    // Whatever banner is up leaves before the next case.
    ABLNotificationView::dismissNotificationIfNeeded();
    // A second is enough for the banner to leave and its layer to hide before the back end goes.
    backend->advance(1.0);
    window.reset();
    backend.reset();
  }
  void show(unsigned long count) {
    // The banner reads whether notifications are on from these defaults.
    ABLNotificationView::showNotificationMessage(count, &place.defaults());
    backend->runPass();
  }
  ABLNotificationView* banner() { return ABLNotificationView::currentView(); }

  linktest::KitPlace place;
  std::unique_ptr<platform::HeadlessBackend> backend;
  std::shared_ptr<platform::Window> window;
};

}  // namespace

// Timeline: counts at 0, 0.7 and 1.0 seconds keep the first banner and update its text; it is
// still up at 2.9, two seconds after the last count at 1.0, gone at 3.05, and its layer is hidden
// and empty by 3.35.
TEST_F(LinkBannerTest, ABurstOfCountsIsOneBannerDismissedTwoSecondsAfterTheLast) {
  show(1);
  ABLNotificationView* first = banner();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->messageLabel()->text(), "1 Link");
  EXPECT_EQ(first->frame(), (platform::Rect{0, 0, 736, 34})) << "sliding down to the top edge";
  ASSERT_NE(ABLNotificationView::notificationLayer(), nullptr);
  EXPECT_EQ(ABLNotificationView::notificationLayer()->superview(), window.get());
  // The banner's layer takes no touches, so the window below it still gets them.
  EXPECT_FALSE(ABLNotificationView::notificationLayer()->isUserInteractionEnabled());
  ASSERT_TRUE(first->backgroundColor());
  EXPECT_EQ(*first->backgroundColor(), ABLNotificationView::bannerColor());
  backend->advance(0.4);  // in: the two seconds start
  EXPECT_TRUE(ABLNotificationView::hasPendingDismissal());
  backend->advance(0.3);
  show(2);
  backend->advance(0.3);
  show(3);
  EXPECT_EQ(banner(), first) << "one banner";
  EXPECT_EQ(first->messageLabel()->text(), "3 Links");
  backend->advance(1.9);
  EXPECT_EQ(banner(), first) << "two seconds from the last count";
  backend->advance(0.15);
  EXPECT_EQ(banner(), nullptr) << "leaving";
  backend->advance(0.3);
  EXPECT_TRUE(ABLNotificationView::notificationLayer()->isHidden());
  EXPECT_TRUE(ABLNotificationView::notificationLayer()->subviews().empty()) << "the banner is gone";
}

TEST_F(LinkBannerTest, NothingShowsWithNotificationsOffInTheBackgroundOrWithoutAWindow) {
  place.defaults().setBool(false, kABLNotificationEnabledKey);
  show(1);
  EXPECT_EQ(banner(), nullptr);
  place.defaults().setBool(true, kABLNotificationEnabledKey);
  backend->enterBackground();
  show(1);
  EXPECT_EQ(banner(), nullptr);
  backend->enterForeground();
  // Notifications on and the app in the foreground again, but with no key window there is nowhere
  // to put the banner.
  platform::Application::sharedApplication().setKeyWindow(nullptr);
  show(1);
  EXPECT_EQ(banner(), nullptr) << "no key window";
}

TEST_F(LinkBannerTest, ATopSafeAreaMakesTheBannerTallerAndACountWhileLeavingStartsANewOne) {
  window->setWindowSafeAreaInsets({44, 0, 0, 0});
  // The 44-point top inset added to the 34-point banner height of the first test gives 78.
  EXPECT_DOUBLE_EQ(ABLNotificationView::preferredNotificationHeight(), 78.0);
  show(0);
  ABLNotificationView* first = banner();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frame().height(), 78.0);
  EXPECT_EQ(first->messageLabel()->text(), "No Links");
  backend->advance(2.4);
  ASSERT_EQ(banner(), nullptr);
  // The count arrives after the first banner has gone; a new banner is made, and the layer is kept
  // visible for it.
  show(7);
  ASSERT_NE(banner(), nullptr);
  EXPECT_NE(banner(), first);
  EXPECT_EQ(banner()->messageLabel()->text(), "7 Links");
  backend->advance(0.3);
  EXPECT_FALSE(ABLNotificationView::notificationLayer()->isHidden()) << "kept for the new banner";
}
