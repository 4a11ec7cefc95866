// The settings, information and export screens opened from the program's
// menu bar on the headless back end: popovers anchored to their buttons,
// one at a time; the settings screen's controls edit the engine and the
// global settings through the main view controller; the export screen's
// bounce writes the WAV file, names it in the banner and offers it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gbx_menu_bar_view_controller.h"
#include "app/headless_app.h"
#include "controls/ti_button.h"
#include "controls/ui_lcd_view.h"
#include "controls/ui_slider_with_text_value.h"
#include "engine/settings/global_settings.h"
#include "platform/ui/document_interaction.h"
#include "app/gq_flurry.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/screens/browser_table_controller.h"
#include "library/pattern_store.h"
#include "platform/foundation/atomic_file.h"
#include "screens/compose_mail_view_controller.h"
#include "screens/export_wav_screen_controller.h"
#include "screens/gbx_information_view_controller.h"
#include "screens/help_web_view_controller.h"
#include "platform/ui/navigation_controller.h"
#include "screens/setting_screen_controller.h"
#include "screens/z31647_screen_presenter.h"
#include "main_screen_menu_fixture.h"

namespace fs = std::filesystem;
namespace CE = platform::ControlEvents;

namespace {

class MainScreenPopoversTest : public screentest::MainScreenMenuTest {};

TEST_F(MainScreenPopoversTest, EachMenuButtonOpensItsScreenAsAPopoverOneAtATime) {
  // Each menu button with the width its popover is expected to have. The file screen's height adds
  // kBarHeight because its backup list sits in a navigation controller with the bar showing, but
  // only the width is compared below.
  const struct {
    platform::Button* button;
    platform::Size size;
  } cases[] = {{bar().settingButton(), {420, 364}},
               {bar().helpButton(), {280, 220}},
               {bar().fileButton(), {420, 220 + platform::NavigationController::kBarHeight}},
               {bar().exportButton(), {280, 110}}};
  // Only the first screen is opened by a real tap. The others go through the controller's open
  // methods with the button as sender, so each new popover replaces the one before.
  bool first = true;
  for (const auto& c : cases) {
    // A touch beside an open popover only closes it, so the later screens
    // are opened the way the buttons' actions do.
    if (first) {
      tapView(*c.button);
    } else if (c.button == bar().helpButton()) {
      ctl()->openHelpMenu(c.button);
    } else if (c.button == bar().fileButton()) {
      ctl()->openRestoreScreen(c.button);
    } else {
      ctl()->openExportScreen(c.button);
    }
    first = false;
    // A short pump lets the presentation reach the window before its frame and window are checked.
    pump(0.05);
    platform::ViewController* shown = ctl()->presentedViewController();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->modalPresentationStyle(), platform::ModalPresentationStyle::Popover);
    platform::PopoverPresentationController* p = shown->popoverPresentationController();
    EXPECT_EQ(p->sourceView(), c.button);
    // The anchor is the button's whole bounds in its own coordinates, so the arrow points at the
    // button rather than at the tap point.
    EXPECT_EQ(p->sourceRect(), c.button->bounds());
    EXPECT_EQ(p->permittedArrowDirections(), platform::PopoverArrowDirection::Up);
    // A popover on this compact screen too, hanging under its button.
    EXPECT_EQ(p->popoverFrame().size.width, c.size.width);
    // The popover's top must not sit above the button's bottom edge in window coordinates; the one
    // point of slack allows for rounding of the frames.
    EXPECT_GE(p->popoverFrame().minY(), c.button->convertRectTo(c.button->bounds(), nullptr).maxY() - 1);
    EXPECT_TRUE(shown->view()->window());
    // The panel stays on screen under it.
    EXPECT_TRUE(ctl()->view()->window());
  }
  // The last one opened replaced the others.
  EXPECT_NE(presented<ExportWavScreenController>(), nullptr);
  // Without this pump the replaced popovers would still be in the window while they fade, and the
  // count below would be higher than one.
  pump(0.5);  // the replaced ones fade out
  size_t popovers = 0;
  // Counts every view whose controller is presented as a popover and is still in a window. After
  // the fades, only the export screen's view should remain.
  for (platform::View* v : headlessBackend().findViews([](platform::View& v) {
         return v.viewController() && v.viewController()->modalPresentationStyle() == platform::ModalPresentationStyle::Popover;
       }))
    popovers += v->window() ? 1 : 0;
  EXPECT_EQ(popovers, 1u);
}

TEST_F(MainScreenPopoversTest, TheSettingsControlsReachTheMainScreensActions) {
  tapView(*bar().settingButton());
  SettingScreenController* s = presented<SettingScreenController>();
  ASSERT_NE(s, nullptr);
  // Action targets are compared by pointer identity, so the main view controller's address is what
  // each control must name.
  const void* target = ctl();
  const struct {
    platform::Control* control;
    const char* action;
  } wiring[] = {{s->tempoSlider(), "changeTempo:"},       {s->swingSlider(), "changeSwing:"},
                {s->lengthSlider(), "changeLength:"},     {s->lastStepSlider(), "changeLastStep:"},
                {s->knobModeButton(), "changeKnobMode:"}, {s->gridModeButton(), "changeGridMode:"},
                {s->tempoLockSwitch(), "changeTempoLock:"},
                {s->backgroundAudioSwitch(), "changeBackgroundAudioSwitch:"}};
  // Vector equality means each control has exactly this one action for ValueChanged on the main
  // controller, with no extra or duplicate entries.
  for (const auto& w : wiring)
    EXPECT_EQ(w.control->actionsForTarget(target, CE::ValueChanged), (std::vector<std::string>{w.action}));
  // What the screen shows is the engine's pattern.
  const seqParams& seq = synth()->currentPattern()->sequencerParams;
  // The sliders are filled from the current pattern's sequencer parameters when the screen opens,
  // before anything is typed.
  EXPECT_EQ(s->swingSlider()->valueAsInt(), seq.swing);
  EXPECT_EQ(s->lastStepSlider()->valueAsInt(), seq.lastStep);
  // Each control changes the engine or the settings, and the LCD tells.
  typeInto(*s->tempoSlider(), "133.3");
  EXPECT_EQ(synth()->tempo(), 1333);
  typeInto(*s->swingSlider(), "67");
  EXPECT_EQ(synth()->swing(), 67);
  // Swing and last step also put their name on the LCD, which shows that the change went through
  // the main screen's action and not straight to the engine.
  EXPECT_EQ(ctl()->lcdView()->title(), "Swing");
  typeInto(*s->lengthSlider(), "3");
  EXPECT_EQ(synth()->patternLength(), 3);
  typeInto(*s->lastStepSlider(), "9");
  EXPECT_EQ(synth()->lastStep(), 9);
  EXPECT_EQ(ctl()->lcdView()->title(), "Last Step");
  GlobalSettings& g = *globalSettings();
  const struct {
    platform::SegmentedControl* control;
    uint32_t setting;
    int segment;
  } segments[] = {{s->knobModeButton(), GlobalSettings::kKnobMode, 1 - g.get(GlobalSettings::kKnobMode)},
                  {s->gridModeButton(), GlobalSettings::kPatternChangeGrid, 6}};
  for (const auto& c : segments) {
    // The tap lands in the middle of the chosen segment. With segments of width w, segment 6 is
    // hit at x = 6w + w/2 and at half the control's height, then converted to window points.
    const platform::Rect b = c.control->bounds();
    const double w = b.size.width / c.control->numberOfSegments();
    tap(c.control->convertPointTo({w * c.segment + w / 2, b.size.height / 2}, nullptr));
    pump(0.02);
    // Each setting stores the index of the segment that was tapped.
    EXPECT_EQ(g.get(static_cast<int32_t>(c.setting)), c.segment);
  }
  // After the grid tap, the LCD is expected to read 12 for segment 6.
  EXPECT_EQ(ctl()->lcdView()->value(), "12");
  for (const auto& [sw, setting] : {std::pair{s->tempoLockSwitch(), GlobalSettings::kTempoLock},
                                    std::pair{s->backgroundAudioSwitch(), GlobalSettings::kBackgroundAudioEnabled}}) {
    // Each switch toggles its setting: a value of 1 becomes 0, and anything else becomes 1. The
    // switch's own state follows the new value.
    const int32_t before = g.get(static_cast<int32_t>(setting));
    tapView(*sw);
    EXPECT_EQ(g.get(static_cast<int32_t>(setting)), before == 1 ? 0 : 1);
    EXPECT_EQ(sw->isOn(), before != 1);
  }
  // A touch outside closes it; it stops listening.
  tap({700, 400});
  pump(0.5);
  EXPECT_EQ(ctl()->presentedViewController(), nullptr);
}

TEST_F(MainScreenPopoversTest, TheFileButtonOpensTheBackupListUnderItsBar) {
  tapView(*bar().fileButton());
  // The file button presents a navigation controller as the popover, with the backup list as its
  // root.
  auto* nav = presented<platform::NavigationController>();
  ASSERT_NE(nav, nullptr);
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::Popover);
  auto* list = dynamic_cast<BackupItemTableViewController*>(nav->topViewController());
  ASSERT_NE(list, nullptr);
  // A content size of 420 by 220 plus the navigation bar gives the popover size expected in the
  // first test.
  EXPECT_EQ(list->preferredContentSize(), (platform::Size{420, 220}));
  EXPECT_EQ(list->modalPresentationStyle(), platform::ModalPresentationStyle::Popover);
  // The list works through the shared restorer and creator instances, not copies of its own.
  EXPECT_EQ(list->restorer(), iGROOVEBIXBackupRestorer::sharedInstance());
  EXPECT_EQ(list->creator(), iGROOVEBIXBackupCreator::sharedInstance());
  EXPECT_EQ(list->itemTextColor(), platform::Color::white(0.0, 0.8));
  EXPECT_TRUE(list->view()->window());
}

// "Load Factory Presets" beside the backups: the FILE button's list offers
// it below them and asks first, as the local backup list does; "Cancel"
// changes nothing, "OK" puts the factory library back and shows its A01.
TEST_F(MainScreenPopoversTest, LoadFactoryPresetsOpensFromTheFileScreenWithItsConfirmation) {
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  // This is the file on disk behind slot 0. Its bytes are taken before and after the edit so the
  // test can tell whether Cancel or OK rewrote it.
  const fs::path first = data() / "patterns" / store.indicesTable().patternId(0);
  // readFile yields an optional, and value() throws if the file is missing, which makes the test
  // fail at once.
  const std::vector<uint8_t> factory = platform::readFile(first).value();
  PatternRecord mine = store.patternAt(0);
  // "Mine" is shorter than the field, so strncpy pads the rest of the name with zeros.
  std::strncpy(mine.tagParams.name, "Mine", sizeof mine.tagParams.name);
  mine.sequencerParams.tempo = 1337;
  ASSERT_TRUE(store.storePattern(mine, 0));
  const std::vector<uint8_t> changed = platform::readFile(first).value();
  ASSERT_NE(changed, factory);
  // And an edit of the pattern on the panel, which the reload replaces.
  synth()->setTempoFromUi(1337);
  ASSERT_TRUE(pumpUntil([&] { return synth()->currentPattern()->sequencerParams.tempo == 1337; }, 10.0));

  tapView(*bar().fileButton());
  pump(0.3);
  // No cloud folder here: the list says so first.
  while (headlessBackend().alertVisible()) headlessBackend().answerAlert(0), pump(0.05);
  auto* nav = presented<platform::NavigationController>();
  ASSERT_NE(nav, nullptr);
  auto* list = dynamic_cast<BackupItemTableViewController*>(nav->topViewController());
  ASSERT_NE(list, nullptr);
  platform::TableView& table = *list->tableView();
  // Section 0 holds the cloud backups and section 1 holds the single factory presets row.
  ASSERT_EQ(table.numberOfSections(), 2);
  EXPECT_EQ(list->titleForHeaderInSection(table, 0), "Backups on iCloud");
  EXPECT_EQ(list->titleForHeaderInSection(table, 1), "Factory Presets");
  ASSERT_EQ(table.numberOfRowsInSection(1), 1);
  platform::TableViewCell* row = table.cellForRowAtIndexPath({1, 0});
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->textLabel().text(), "Load Factory Presets");
  // The row must be in the window, or the tap on its centre would hit nothing.
  ASSERT_TRUE(row->window()) << "the row is not on screen";

  // An ASSERT inside the lambda only returns from the lambda, so HasFatalFailure is checked after
  // each call to end the test.
  const auto ask = [&] {
    tapView(*row);
    ASSERT_TRUE(headlessBackend().alertVisible()) << "no confirmation";
    EXPECT_EQ(headlessBackend().alertTitle(), "LOAD FACTORY PRESETS");
    EXPECT_EQ(headlessBackend().alertMessage(),
              "Are you sure want to load the factory presets? This will overwrite all existing/custom data.");
    EXPECT_EQ(headlessBackend().alertButtons(), (std::vector<std::string>{"Cancel", "OK"}));
  };
  ask();
  if (HasFatalFailure()) return;
  // Button 0 is Cancel. The slot file must keep its edited bytes, and the store must still list
  // "Mine".
  headlessBackend().answerAlert(0);
  pump(0.3);
  EXPECT_EQ(platform::readFile(first), changed) << "Cancel loaded the factory presets";
  EXPECT_EQ(store.columnText(0, 1), "Mine");

  ask();
  if (HasFatalFailure()) return;
  // Button 1 is OK. The file gets its factory bytes back, and column 1 of slot 0 shows the factory
  // name again.
  headlessBackend().answerAlert(1);
  pump(0.5);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_EQ(platform::readFile(first), factory);
  EXPECT_EQ(store.columnText(0, 1), "House 1");
  // The record on the panel is A01's, but for the motion tracks the
  // sequencer gave it.
  const auto showsA01 = [&] {
    PatternRecord shown = *synth()->currentPattern();
    const PatternRecord a01 = store.patternAt(0);
    for (int i = 0; i < kNumParamIds; ++i) shown.motionParams[i].motionId = a01.motionParams[i].motionId;
    return shown == a01;
  };
  ASSERT_TRUE(pumpUntil(showsA01, 10.0)) << "the panel does not show the factory A01";
  EXPECT_EQ(synth()->currentPatternIndex(), 0);
}

TEST_F(MainScreenPopoversTest, TheBrowserIsPushedToLoadFromTheMenuAndToSaveFromTheSaveButton) {
  platform::NavigationController* nav = ctl()->navigationController();
  ASSERT_NE(nav, nullptr);
  // Analytics is switched on and the last event is cleared. This way the empty value after the
  // load shows that the load logged nothing, and "Save" later shows that the save path logged its
  // event.
  GQFlurry::sharedInstance().setIsEnabled(true);
  GQFlurry::sharedInstance().setLastEventType("");
  // The menu's browser button: Load mode, on the current pattern.
  tapView(*bar().browserButton());
  pump(0.5);
  auto* browser = dynamic_cast<BrowserTableController*>(nav->topViewController());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->mode(), BrowserTableController::kLoad);
  EXPECT_EQ(browser->patternNumber(), synth()->currentPatternIndex());
  EXPECT_TRUE(browser->selectCurrentItem());
  // The browser is pushed on the main navigation controller, so nothing is presented modally.
  EXPECT_EQ(ctl()->presentedViewController(), nullptr) << "pushed, not presented";
  EXPECT_EQ(GQFlurry::sharedInstance().lastEventType(), "");
  // Picking another pattern reaches the engine through the main screen.
  ASSERT_NE(browser->topController(), nullptr);
  const int32_t before = synth()->currentPatternIndex();
  // Picking the row two below the current pattern in section 0 only queues that pattern. The
  // engine's pendingPattern is polled until it matches.
  browser->didSelectRowAtIndexPath(*browser->tableView(), platform::IndexPath{0, before + 2});
  ASSERT_TRUE(pumpUntil([&] { return synth()->pendingPattern() == before + 2; }));
  EXPECT_EQ(browser->topController()->currentStateIndex(), 0);
  // The browser is popped without animation, and the pump lets the navigation settle so the main
  // controller is on top again.
  nav->popViewControllerAnimated(false);
  pump(0.5);
  ASSERT_EQ(nav->topViewController(), ctl());

  // The panel's save button: Save mode, the edited pattern queued again.
  ctl()->openIPhoneBrowser(ctl()->saveButton());
  pump(0.5);
  browser = dynamic_cast<BrowserTableController*>(nav->topViewController());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->mode(), BrowserTableController::kSave);
  EXPECT_EQ(synth()->pendingPattern(), synth()->currentPatternIndex());
  EXPECT_EQ(GQFlurry::sharedInstance().lastEventType(), "Save");
  nav->popViewControllerAnimated(false);
  pump(0.5);
}

TEST_F(MainScreenPopoversTest, TheOfferedExtras) {
  // The presenter is installed on the same main controller object, reached through
  // shared_from_this and cast to its subclass.
  std::shared_ptr<Z31647ScreenPresenter> presenter =
      Z31647ScreenPresenter::install(std::static_pointer_cast<Z31647ViewController>(ctl()->shared_from_this()));
  ASSERT_TRUE(presenter);
  // The pushed settings screen: kept, and only five of its controls wired.
  presenter->openSettingScreen();
  pump(0.5);
  SettingScreenController* pushed = presenter->settingController().get();
  EXPECT_EQ(ctl()->navigationController()->topViewController(), pushed);
  const void* target = ctl();
  // In the pushed settings screen, five controls carry one ValueChanged action each on the main
  // controller, and the other three carry none.
  for (platform::Control* c : std::initializer_list<platform::Control*>{pushed->tempoSlider(), pushed->swingSlider(),
                                                                        pushed->lengthSlider(), pushed->lastStepSlider(),
                                                                        pushed->knobModeButton()})
    EXPECT_EQ(c->actionsForTarget(target, CE::ValueChanged).size(), 1u);
  for (platform::Control* c : std::initializer_list<platform::Control*>{
           pushed->gridModeButton(), pushed->tempoLockSwitch(), pushed->backgroundAudioSwitch()})
    EXPECT_TRUE(c->actionsForTarget(target, CE::ValueChanged).empty());
  // Closing pops back to the main controller. The presenter still holds the same settings
  // controller object, compared by pointer.
  pushed->closeButtonPushed();
  pump(0.5);
  EXPECT_EQ(ctl()->navigationController()->topViewController(), ctl());
  EXPECT_EQ(presenter->settingController().get(), pushed);
  // The mail screen comes up full screen.
  presenter->composeMail();
  pump(0.5);
  EXPECT_NE(presented<ComposeMailViewController>(), nullptr);
  // The mail screen is dismissed so that the alert below is not stacked over it.
  ctl()->dismissViewControllerAnimated(false, {});
  pump(0.05);
  // Duplicating an empty iCloud list succeeds at once.
  presenter->execDuplicate();
  pump(0.05);
  ASSERT_TRUE(headlessBackend().alertVisible());
  EXPECT_EQ(headlessBackend().alertTitle(), "Success");
  EXPECT_EQ(headlessBackend().alertMessage(), "Backup files have been duplicated to the document folder.");
  headlessBackend().answerAlert(0);
}

TEST_F(MainScreenPopoversTest, TheInformationScreenOpensTheHelpPagesInTheBrowser) {
  tapView(*bar().helpButton());
  GBXInformationViewController* info = presented<GBXInformationViewController>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->appNameLabel()->text(), "TESK iGROOVEBIX");
  tapView(*info->helpCenterButton());
  pump(0.5);
  auto* nav = dynamic_cast<platform::NavigationController*>(info->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* web = dynamic_cast<GBXHelpWebViewController*>(nav->topViewController());
  ASSERT_NE(web, nullptr);
  // The count is taken first so the check below sees exactly one new URL, however many earlier
  // tests opened.
  const size_t before = headlessBackend().openedURLs().size();
  // The left bar button hands the help centre URL to the system. The right one closes the
  // navigation controller presented from the information screen.
  web->navigationItem().leftBarButtonItem()->trigger();
  ASSERT_EQ(headlessBackend().openedURLs().size(), before + 1);
  EXPECT_EQ(headlessBackend().openedURLs().back(), *GBXInformationViewController::helpCenterURL());
  web->navigationItem().rightBarButtonItem()->trigger();
  pump(0.5);
  EXPECT_EQ(info->presentedViewController(), nullptr);
}

TEST_F(MainScreenPopoversTest, BouncingFromTheExportScreenSavesAndOffersTheFile) {
  // Playing and recording before the bounce.
  tapView(*ctl()->recordButton());
  tapView(*ctl()->playButton());
  ASSERT_TRUE(pumpUntil([&] { return synth()->isPlaying(); }));
  std::string banner;
  // The observer writes the notification's string object into banner, which it captures by
  // reference. It is removed at the end of the test, before banner goes out of scope.
  platform::NotificationCenter::defaultCenter().addObserver(this, "TINotificationMessageArrived",
                                                            [&](const platform::Notification& n) {
                                                              if (const std::string* t = n.objectAs<std::string>()) banner = *t;
                                                            });
  tapView(*bar().exportButton());
  ExportWavScreenController* screen = presented<ExportWavScreenController>();
  ASSERT_NE(screen, nullptr);
  // The length is read before the bounce, because the file size is checked against it later.
  const uint32_t length = synth()->bounceLength();
  tapView(*screen->bounceButton());
  // The popover closed before the bounce; afterwards the transport is at rest.
  EXPECT_EQ(ctl()->presentedViewController(), nullptr);
  EXPECT_FALSE(synth()->isPlaying());
  EXPECT_FALSE(ctl()->recordButton()->isOn());
  EXPECT_EQ(ctl()->recording(), 0u);
  EXPECT_FALSE(ctl()->playButton()->readyToBlink());
  ASSERT_TRUE(pumpUntil([&] { return !banner.empty(); }));
  const std::vector<fs::path> files = wavs(docs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(banner, "Saved as " + files[0].filename().string() + ".");
  // The file is a 44-byte WAV header plus 4 bytes per frame. For example, 44100 frames give 176444
  // bytes.
  EXPECT_EQ(fs::file_size(files[0]), 44 + uint64_t{length} * 4);
  // The pattern sounds in it (the export once wrote silence of this length).
  {
    std::ifstream in(files[0], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    // The data after the 44-byte header is read as 16-bit samples in host byte order. A peak above
    // 3000 out of 32767 shows the file holds sound, not silence.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      peak = std::max(peak, std::abs(int{v}));
    }
    EXPECT_GT(peak, 3000);
  }
  // The Open-In menu hangs from the export button; saving a copy keeps it.
  ASSERT_TRUE(pumpUntil([&] {
    return headlessBackend().findViews([](platform::View& v) {
             auto* b = dynamic_cast<platform::Button*>(&v);
             return b && b->currentTitle().rfind("Save a Copy", 0) == 0;
           }).size() == 1;
  }));
  platform::View* save = headlessBackend().findViews([](platform::View& v) {
    auto* b = dynamic_cast<platform::Button*>(&v);
    return b && b->currentTitle().rfind("Save a Copy", 0) == 0;
  })[0];
  tapView(*save);
  // Saving a copy moves the file: it leaves the documents folder and appears under the test root's
  // export folder with the same name and size.
  EXPECT_FALSE(fs::exists(files[0]));
  const std::vector<fs::path> copies = wavs(root / "export");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename(), files[0].filename());
  EXPECT_EQ(fs::file_size(copies[0]), 44 + uint64_t{length} * 4);
  // The observer is removed here because its callback holds a reference to banner, which is local
  // to this test.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace
