/*
 * Opens the main screen's menu-bar screens and runs the bounce around its panel. install() makes a
 * presenter and binds each menu-bar item to a lambda that holds the presenter by shared_ptr. The
 * presenter holds the controller only by weak_ptr, so most methods do nothing once the controller
 * is gone. Popovers all pass through present(), which closes whatever is shown first. The bounce
 * goes to a WavExporter whose host is this presenter, so its stop, redraw, banner and Open-In
 * anchor calls come back here and on to the controller.
 */
#include "screens/z31647_screen_presenter.h"

#include "app/gbx_menu_bar_view_controller.h"
#include "app/gq_flurry.h"
#include "app/main_screen_services.h"
#include "app/z31647_view_controller.h"
#include "controls/ti_button.h"
#include "controls/ui_slider_with_text_value.h"
#include "engine/synth/synth.h"
#include "library/backup/duplicate_backups.h"
#include "library/backup/icloud_manager.h"
#include "library/pattern_store.h"
#include "library/screens/browser_table_controller.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/utilities.h"
#include "platform/ui/alert_view.h"
#include "screens/compose_mail_view_controller.h"
#include "modes/z31647_state.h"
#include "platform/ui/navigation_controller.h"
#include "screens/gbx_information_view_controller.h"
#include "screens/setting_screen_controller.h"

namespace CE = platform::ControlEvents;

std::shared_ptr<Z31647ScreenPresenter> Z31647ScreenPresenter::install(
    const std::shared_ptr<Z31647ViewController>& controller, AudioFileRecorderEnvironment environment) {
  // A null controller gets no presenter, and its menu bar gets no actions.
  if (!controller) return nullptr;
  auto presenter = std::make_shared<Z31647ScreenPresenter>(controller, std::move(environment));
  using Item = Z31647ViewController::MenuBarItem;
  // The controller owns its actions, the actions own the presenter.
  controller->setMenuBarAction(Item::Settings, [presenter](platform::Button* b) { presenter->openIPhoneSettingsView(b); });
  controller->setMenuBarAction(Item::Export, [presenter](platform::Button* b) { presenter->openExportScreen(b); });
  controller->setMenuBarAction(Item::Help, [presenter](platform::Button* b) { presenter->openHelpMenu(b); });
  controller->setMenuBarAction(Item::File, [presenter](platform::Button* b) { presenter->openRestoreScreen(b); });
  controller->setMenuBarAction(Item::Browser, [presenter](platform::Button* b) { presenter->openIPhoneBrowser(b); });
  return presenter;
}

// The static flag keeps repeated calls from adding the installer twice, so each controller made
// afterwards gets one presenter from it.
void Z31647ScreenPresenter::registerWithMainScreen() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The installer drops install()'s result, so the presenter lives on only through the menu-bar
  // lambdas it installed.
  Z31647MainScreenServices::installers().push_back(
      [](const std::shared_ptr<Z31647ViewController>& controller) { install(controller); });
}

// libraryHost_ is built from controller_, which works because controller_ is declared first and so
// is initialised first; swapping the two members would hand the host an unconstructed pointer.
Z31647ScreenPresenter::Z31647ScreenPresenter(std::weak_ptr<Z31647ViewController> controller,
                                             AudioFileRecorderEnvironment environment)
    : controller_(std::move(controller)), libraryHost_(std::make_unique<MainScreenLibraryHost>(controller_)) {
  Z31647ViewController* c = controller_.lock().get();
  // The exporter's host is this presenter, which owns the exporter, so the host outlives it. The
  // engine may be null here; bounceCurrentPattern sets it again before each bounce.
  exporter_ = std::make_shared<WavExporter>(c ? c->synth() : nullptr, this, std::move(environment));
}

Z31647ScreenPresenter::~Z31647ScreenPresenter() = default;

// The lock is released at the end of the statement, so the raw pointer stays good only while some
// other owner keeps the controller alive. It is null once the controller is gone.
Z31647ViewController* Z31647ScreenPresenter::controller() const { return controller_.lock().get(); }

// ---- popovers ------------------------------------------------------------------------------

void Z31647ScreenPresenter::disposeAllPopover(bool) {
  // The flag is ignored: any presented screen is dismissed animated, with an empty completion.
  if (Z31647ViewController* c = controller()) c->dismissViewControllerAnimated(true, [] {});
}

void Z31647ScreenPresenter::present(std::shared_ptr<platform::ViewController> screen, platform::Size size,
                                    platform::View* sender) {
  Z31647ViewController* c = controller();
  // Without a controller nothing is presented, and the open popover is left as it is.
  if (!c) return;
  // 1. An open popover closes first.
  disposeAllPopover(true);
  // 2.-4.
  screen->setPreferredContentSize(size);
  screen->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
  platform::PopoverPresentationController* p = screen->popoverPresentationController();
  // With this presenter as delegate, adaptivePresentationStyle answers None, so the screen stays a
  // popover on compact widths too.
  p->setDelegate(this);
  p->setPermittedArrowDirections(platform::PopoverArrowDirection::Up);
  p->setSourceView(sender);
  // A null sender leaves the source view empty and sets no source rect.
  if (sender) p->setSourceRect(sender->bounds());
  // 5. The dismissal above let go of the screen shown before at once (its
  // fade only finishes on screen), so this presentation is not refused.
  c->presentViewController(std::move(screen), true, [] {});
}

void Z31647ScreenPresenter::openIPhoneBrowser(platform::View* sender) {
  Z31647ViewController* c = controller();
  platform::NavigationController* nav = c ? c->navigationController() : nullptr;
  if (!nav) return;
  auto browser = std::make_shared<BrowserTableController>(&Z31647PatternStore::getInstance());
  // Loading the view first makes tableView() available before its resizing mask is set.
  browser->view();
  if (platform::TableView* table = browser->tableView()) {
    table->setAutoresizingMask(platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight);
  }
  // Without an engine the browser starts at pattern 0.
  const int32_t current = c->synth() ? static_cast<int32_t>(c->synth()->currentPatternIndex()) : 0;
  browser->setTopController(libraryHost_.get());
  browser->setPatternNumber(current);
  browser->setSelectCurrentItem(true);
  // Only the panel's save button selects Save mode. Any other sender, null included, opens the
  // browser in Load mode.
  if (sender && sender == c->saveButton()) {
    browser->setMode(BrowserTableController::kSave);
    // What is saved is the pattern as edited: it is queued again so that
    // the browser's save and the engine agree on the number.
    c->changePattern(current);
    GQFlurry::sharedInstance().reportEvent("Save");
  } else {
    browser->setMode(BrowserTableController::kLoad);
  }
  nav->pushViewController(browser, true);
}

void Z31647ScreenPresenter::openIPhoneSettingsView(platform::View* sender) {
  auto screen = std::make_shared<SettingScreenController>();
  // If the controller is gone, the synth is null, present() shows nothing and
  // registerSettingActions returns at once.
  screen->setSynth(controller() ? controller()->synth() : nullptr);
  present(screen, kSettingsSize, sender);
  // present() has already made the screen's view, so view() here reads it without reloading a new
  // screen.
  screen->view()->setAutoresizingMask(platform::Autoresizing::FlexibleHeight);
  // 6.
  registerSettingActions(*screen);
}

const std::shared_ptr<SettingScreenController>& Z31647ScreenPresenter::settingController() {
  // Made once and then kept, so the pushed settings screen and its state are reused on every
  // opening.
  if (!settingController_) settingController_ = std::make_shared<SettingScreenController>();
  return settingController_;
}

void Z31647ScreenPresenter::openSettingScreen() {
  Z31647ViewController* c = controller();
  platform::NavigationController* nav = c ? c->navigationController() : nullptr;
  if (!nav) return;
  std::shared_ptr<SettingScreenController> screen = settingController();
  screen->setSynth(c->synth());
  screen->view();
  // Pushing only when the screen has no parent keeps the kept screen from being pushed a second
  // time while it is already shown.
  if (!screen->parentViewController()) nav->pushViewController(screen, true);
  // The pushed screen reaches only the four rows and the knob gesture.
  registerSettingActions(*screen);
  // The three controls just wired are unwired again from the controller for ValueChanged, using an
  // empty action name. Tempo, swing, length, last step and knob mode stay connected.
  for (platform::Control* unwired : std::initializer_list<platform::Control*>{
           screen->gridModeButton(), screen->tempoLockSwitch(), screen->backgroundAudioSwitch()})
    unwired->removeTarget(c, "", CE::ValueChanged);
}

void Z31647ScreenPresenter::composeMail() {
  if (Z31647ViewController* c = controller()) c->presentViewController(std::make_shared<ComposeMailViewController>(), true, {});
}

void Z31647ScreenPresenter::execDuplicate() {
  std::shared_ptr<ICloudManager> manager = ICloudManager::sharedInstance();
  const DuplicateBackupsOutcome outcome =
      duplicateBackups(manager.get(), Utilities::applicationiTunesDocumentsDirectory());
  // The alert shows the outcome's own title and message with a single OK button and no delegate.
  auto alert = std::make_shared<platform::AlertView>(outcome.title, outcome.message, nullptr, std::string("OK"),
                                                     std::vector<std::string>{});
  alert->show();
}

void Z31647ScreenPresenter::registerSettingActions(SettingScreenController& s) {
  // The lambdas capture a weak pointer, so a control does nothing once the controller is gone and
  // does not keep it alive. The raw controller pointer is only the target key that removeTarget
  // later matches.
  std::weak_ptr<Z31647ViewController> weak = controller_;
  const void* target = controller();
  if (!target) return;
  // Each reader casts the control to the type it is expected to be on the settings screen. The
  // slider readers pass the value on as a float, the segmented readers as int64_t and the switch
  // readers as a bool.
  const auto slider = [](platform::Control& c) { return static_cast<UISliderWithTextValue&>(c).valueAsFloat(); };
  const auto segment = [](platform::Control& c) {
    return static_cast<int64_t>(static_cast<platform::SegmentedControl&>(c).selectedSegmentIndex());
  };
  const auto on = [](platform::Control& c) { return static_cast<platform::Switch&>(c).isOn(); };
  s.tempoSlider()->addTarget(target, "changeTempo:", [weak, slider](platform::Control& c) {
    // Tempo is passed with no sender button, only the slider's value.
    if (auto m = weak.lock()) m->changeTempo(nullptr, slider(c));
  }, CE::ValueChanged);
  s.swingSlider()->addTarget(target, "changeSwing:", [weak, slider](platform::Control& c) {
    if (auto m = weak.lock()) m->changeSwing(slider(c));
  }, CE::ValueChanged);
  s.lengthSlider()->addTarget(target, "changeLength:", [weak, slider](platform::Control& c) {
    if (auto m = weak.lock()) m->changeLength(slider(c));
  }, CE::ValueChanged);
  s.lastStepSlider()->addTarget(target, "changeLastStep:", [weak, slider](platform::Control& c) {
    if (auto m = weak.lock()) m->changeLastStep(slider(c));
  }, CE::ValueChanged);
  s.knobModeButton()->addTarget(target, "changeKnobMode:", [weak, segment](platform::Control& c) {
    if (auto m = weak.lock()) m->changeKnobMode(segment(c));
  }, CE::ValueChanged);
  s.gridModeButton()->addTarget(target, "changeGridMode:", [weak, segment](platform::Control& c) {
    if (auto m = weak.lock()) m->changeGridMode(segment(c));
  }, CE::ValueChanged);
  s.tempoLockSwitch()->addTarget(target, "changeTempoLock:", [weak, on](platform::Control& c) {
    if (auto m = weak.lock()) m->changeTempoLock(on(c));
  }, CE::ValueChanged);
  s.backgroundAudioSwitch()->addTarget(target, "changeBackgroundAudioSwitch:", [weak, on](platform::Control& c) {
    if (auto m = weak.lock()) m->changeBackgroundAudioSwitch(on(c));
  }, CE::ValueChanged);
}

void Z31647ScreenPresenter::openHelpMenu(platform::View* sender) {
  present(std::make_shared<GBXInformationViewController>(), kInformationSize, sender);
}

void Z31647ScreenPresenter::openExportScreen(platform::View* sender) {
  // shared_from_this needs the presenter to be owned by a shared_ptr, as install() does. If no
  // shared_ptr owns it, this call throws std::bad_weak_ptr.
  std::shared_ptr<ExportWavScreenParent> self = shared_from_this();
  // The export screen keeps the presenter as its parent and calls back into bounceCurrentPattern
  // from there.
  present(std::make_shared<ExportWavScreenController>(self), kExportSize, sender);
}

void Z31647ScreenPresenter::openRestoreScreen(platform::View* sender) {
  if (!controller()) return;
  auto list = std::make_shared<BackupItemTableViewController>();
  list->setRestorer(iGROOVEBIXBackupRestorer::sharedInstance());
  list->setCreator(iGROOVEBIXBackupCreator::sharedInstance());
  list->setItemTextColor(platform::Color::white(0.0, 0.8));
  // "Load Factory Presets" beside the backups.
  list->setParentController(libraryHost_.get());
  list->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
  list->setPreferredContentSize(kRestoreSize);
  auto nav = std::make_shared<platform::NavigationController>(list);
  nav->setNavigationBarHidden(false, false);
  // The navigation controller's size is the list's plus its bar.
  present(nav, nav->preferredContentSize(), sender);
}

// ---- bounce ---------------------------------------------------------------------------------

void Z31647ScreenPresenter::bounceCurrentPattern() {
  Z31647ViewController* c = controller();
  // The engine is read again for each bounce, so a replaced synth or a gone controller (null
  // engine) reaches the exporter before it starts.
  exporter_->setEngine(c ? c->synth() : nullptr);
  exporter_->bounceCurrentPattern();
}

void Z31647ScreenPresenter::prepareToBounce() {
  Z31647ViewController* c = controller();
  if (!c) return;
  // Playback stops before the state's views are redrawn, so the part, synth and effect views show
  // the stopped engine.
  if (Synth* synth = c->synth()) synth->stopPlayback(0);
  Z31647State* mode = c->stateMediator().currentState();
  mode->refreshPartView(c);
  mode->refreshSynthView(c);
  mode->refreshEffectView(c);
  // Recording is cleared and the record and play buttons are shown off, so the panel's transport
  // matches the stopped sequencer.
  c->setRecording(0);
  if (c->recordButton()) c->recordButton()->setOn(false);
  c->refreshPlayButton(false);
}

void Z31647ScreenPresenter::bounceDidFinish() {
  Z31647ViewController* c = controller();
  if (!c) return;
  // After the bounce the same three views are redrawn from the engine and the play button is
  // reset. Recording is not touched again.
  Z31647State* mode = c->stateMediator().currentState();
  mode->refreshPartView(c);
  mode->refreshSynthView(c);
  mode->refreshEffectView(c);
  c->refreshPlayButton(false);
  // closeMenu() does nothing, because the menu bar has no menu of its own to close.
  closeMenu();
}

void Z31647ScreenPresenter::sendNotificationMessage(const std::string& text, uint64_t displayTimeIndex) {
  if (Z31647ViewController* c = controller()) c->sendNotificationMessage(text, displayTimeIndex);
}

platform::View* Z31647ScreenPresenter::openInMenuAnchor() {
  Z31647ViewController* c = controller();
  if (!c) return nullptr;
  // The menu bar's export button is used when there is one; otherwise the panel's menu button is
  // used. There is no anchor at all once the controller is gone.
  if (GBXMenuBarViewController* bar = c->menuBarViewController(); bar && bar->exportButton()) return bar->exportButton();
  // Without a menu bar the menu hangs from the panel's menu button.
  return c->menuButton();
}
