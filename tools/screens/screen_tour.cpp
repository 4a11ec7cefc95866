#include "tools/screens/screen_tour.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <memory>
#include <thread>

#include "app/app_delegate.h"
#include "app/desktop_environment.h"
#include "app/gbx_menu_bar_view_controller.h"
#include "app/gbx_seq_count_views.h"
#include "app/z31647_view_controller.h"
#include "audio/link/abl_link.h"
#include "audio/link/abl_link_kit.h"
#include "engine/synth/synth.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/screens/browser_table_controller.h"
#include "screens/export_wav_screen_controller.h"
#include "platform/foundation/scoped_environment.h"
#include "platform/foundation/user_defaults.h"
#include "platform/midi/loopback_midi.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"
#include "tutorial/gbx_tutorial_view_controller.h"

using namespace platform;
namespace fs = std::filesystem;

namespace screencheck {

namespace {

// Moves the interface's virtual clock on in 5 ms steps and lets as much real
// time pass for the engine's own threads.
void pump(HeadlessBackend& b, double seconds) {
  const long steps = std::max(1L, std::lround(seconds / 0.005));
  for (long i = 0; i < steps; ++i) {
    b.advance(0.005);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool pumpUntil(HeadlessBackend& b, const std::function<bool()>& condition, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    b.advance(0.005);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void tapView(HeadlessBackend& b, const View& v) {
  b.tap(v.convertPointTo(v.bounds().center(), nullptr), 0.02);
  pump(b, 0.05);
}

}  // namespace

const std::vector<std::string>& ScreenTour::stops() {
  static const std::vector<std::string> names = {
      "tutorial",       "panel",          "panel-link",   "menu",         "settings",
      "info",           "export",         "open-in",      "backups-no-cloud",
      "backups",        "factory-presets", "backups-created", "backup-detail", "browser",
      "browser-user",   "browser-user-editing", "browser-user-confirm", "pattern-info",
      "browser-save"};
  return names;
}

ScreenTour::ScreenTour(double scale) : scale_(scale) {
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "igb-screens-XXXXXX").string();
  if (!ec && ::mkdtemp(tmpl.data())) root_ = tmpl;
}

ScreenTour::~ScreenTour() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

bool ScreenTour::run(const Visit& visit, std::string* error) {
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (root_.empty()) return fail("no temporary folder");
  // The variables the tour points into its folder are the caller's again
  // when it ends (a test that takes the tour runs on in this process).
  platform::ScopedEnvironment variables;
  // A new user's home: nothing saved yet, no cloud folder yet.
  fs::create_directories(root_ / "Documents");
  variables.set("IGROOVEBIX_HOME", (root_ / "Documents").string());
  variables.set("XDG_CONFIG_HOME", (root_ / "config").string());
  variables.set("XDG_DATA_HOME", (root_ / "share").string());
  variables.set("XDG_CACHE_HOME", (root_ / "cache").string());
  variables.set("IGB_EXPORT_DIR", (root_ / "export").string());
  UserDefaults defaults(root_ / "config" / "igroovebix" / "UserDefaults.plist");

  HeadlessBackend backend({736, 414}, scale_);
  // The program's own services and screens; MIDI devices from a loopback,
  // so that a machine's real ports are left alone.
  LoopbackMidiSystem midi;
  std::shared_ptr<iGroovebixRAppDelegate> delegate;
  Z31647ViewController* ctl = nullptr;
  const auto quit = [&] {
    backend.terminate();
    pump(backend, 0.05);
    Application::sharedApplication().reset();
    delegate.reset();
    ctl = nullptr;
  };
  // Starts the program with its cloud folder at `cloud`.
  const auto launch = [&](const fs::path& cloud) {
    variables.set("IGROOVEBIX_CLOUD_HOME", cloud.string());
    Application::sharedApplication().reset();
    Application::sharedApplication().setBackend(&backend);
    DesktopEnvironmentOptions options;
    options.midiSystem = &midi;
    AppEnvironment env = makeDesktopEnvironment(options);
    env.userDefaults = &defaults;
    env.audioDrivers = std::vector<AudioDriver>{AudioDriver::Null};
    delegate = std::make_shared<iGroovebixRAppDelegate>(env);
    if (!backend.launch(delegate)) return false;
    const bool up = pumpUntil(backend, [&] {
      ctl = delegate->viewController().get();
      return delegate->delayedInitializationDone() && ctl && Synth::instance() &&
             Synth::instance()->currentPatternIndex() < Synth::kNoPattern;
    });
    pump(backend, 0.3);
    return up;
  };
  const auto stop = [&](const std::string& name) {
    pump(backend, 0.1);
    visit(name, backend);
  };
  const auto dismiss = [&] {
    while (backend.alertVisible()) backend.answerAlert(0), pump(backend, 0.05);
    ctl->dismissViewControllerAnimated(false, {});
    pump(backend, 0.5);
  };
  bool ok = true;
  std::string why;
  const auto expect = [&](bool condition, const std::string& what) {
    if (!condition && ok) {
      ok = false;
      why = what;
    }
    return condition;
  };
  const auto openMenu = [&]() -> GBXMenuBarViewController* {
    tapView(backend, *ctl->menuButton());
    pump(backend, 0.4);
    return ctl->menuBarViewController();
  };

  // First start, as a new user: no cloud folder can be made (its parent is
  // a file), so the backups popover comes up with its alert.
  std::error_code ec;
  { std::ofstream(root_ / "file"); }
  if (!launch(root_ / "file" / "cloud")) {
    quit();
    return fail("the program did not come up");
  }
  // A first start lays the tutorial over the panel.
  if (auto* tutorial = dynamic_cast<GBXTutorialViewController*>(ctl->tutorialViewController())) {
    // Its first scene slides in after a pause.
    pump(backend, 4.0);
    stop("tutorial");
    tutorial->quit();
    pump(backend, 1.0);
  }
  expect(ctl->tutorialViewController() == nullptr, "the tutorial did not end");
  stop("panel");
  // Link on: its beat counter shows on the panel. Link's network stays off
  // (the kit takes the program as inactive), so no peer on the machine
  // joins and the counter blinks as it does alone.
  if (ABLLink* link = ABLLinkHandleOf(Synth::instance()->linkHandle())) {
    ABLLinkSetAppActive(link, false);
    ABLLinkUserSetEnabled(link, true);
    GBXSeqCountView* counter = ctl->linkCounterView();
    expect(counter && pumpUntil(backend, [&] { return counter->indicator()->enabled(); }),
           "the Link beat counter did not show");
    // The blink starts over at its brightest, for the picture.
    if (counter) counter->resetAnimation();
    stop("panel-link");
    ABLLinkUserSetEnabled(link, false);
    ABLLinkSetAppActive(link, true);
    pump(backend, 0.3);
  } else {
    expect(false, "the program has no Link session");
  }
  GBXMenuBarViewController* bar = openMenu();
  if (!expect(bar != nullptr, "no menu bar")) {
    quit();
    return fail(why);
  }
  stop("menu");
  ctl->openIPhoneSettingsView(bar->settingButton());
  pump(backend, 0.5);
  if (expect(ctl->presentedViewController(), "the settings popover did not open")) stop("settings");
  dismiss();
  ctl->openHelpMenu(bar->helpButton());
  pump(backend, 0.5);
  if (expect(ctl->presentedViewController(), "the information popover did not open")) stop("info");
  dismiss();
  ctl->openExportScreen(bar->exportButton());
  pump(backend, 0.5);
  if (expect(ctl->presentedViewController(), "the WAV menu did not open")) {
    stop("export");
    // A bounce, then the menu that offers the file.
    if (auto* wav = dynamic_cast<ExportWavScreenController*>(ctl->presentedViewController())) {
      tapView(backend, *wav->bounceButton());
      const auto offer = [&] {
        return backend.findViews([](View& v) {
          auto* b = dynamic_cast<Button*>(&v);
          return b && b->window() && b->currentTitle().rfind("Save a Copy", 0) == 0;
        });
      };
      if (expect(pumpUntil(backend, [&] { return !offer().empty(); }, 30.0), "the bounce offered no file")) {
        pump(backend, 0.5);
        stop("open-in");
        // Escape closes it as a touch beside it would.
        backend.pressEscape();
        pump(backend, 0.5);
        expect(offer().empty(), "Escape did not close the menu that offers the file");
      }
    }
  }
  dismiss();
  ctl->openRestoreScreen(bar->fileButton());
  pump(backend, 0.5);
  pumpUntil(backend, [&] { return backend.alertVisible(); }, 2.0);
  if (expect(ctl->presentedViewController(), "the backups popover did not open")) stop("backups-no-cloud");
  dismiss();
  quit();

  // Second start, with a cloud folder.
  const fs::path cloud = root_ / "cloud";
  fs::create_directories(cloud / "Documents", ec);
  if (!launch(cloud)) {
    quit();
    return fail("the program did not come up again");
  }
  bar = openMenu();
  if (!expect(bar != nullptr, "no menu bar")) {
    quit();
    return fail(why);
  }
  ctl->openRestoreScreen(bar->fileButton());
  pump(backend, 0.5);
  auto* nav = dynamic_cast<NavigationController*>(ctl->presentedViewController());
  auto* list = nav ? dynamic_cast<BackupItemTableViewController*>(nav->topViewController()) : nullptr;
  if (expect(list != nullptr, "the backups list did not open")) {
    while (backend.alertVisible()) backend.answerAlert(0), pump(backend, 0.05);
    stop("backups");
    TableView* table = list->tableView();
    // "Load Factory Presets" below the backups asks first; "Cancel".
    TableViewCell* factory = table->numberOfSections() > 1 ? table->cellForRowAtIndexPath({1, 0}) : nullptr;
    if (expect(factory != nullptr, "the backups list offers no Load Factory Presets")) {
      tapView(backend, *factory);
      if (expect(backend.alertVisible(), "Load Factory Presets did not ask")) stop("factory-presets");
      while (backend.alertVisible()) backend.answerAlert(0), pump(backend, 0.05);
    }
    list->backupButtonPushed();
    const auto rows = [&] { return table->numberOfSections() > 0 ? table->numberOfRowsInSection(0) : 0; };
    pumpUntil(backend, [&] { return rows() > 0; }, 10.0);
    pump(backend, 1.0);
    stop("backups-created");
    if (expect(rows() > 0, "no backup was made")) {
      while (backend.alertVisible()) backend.answerAlert(0), pump(backend, 0.05);
      table->selectRowAtIndexPath(IndexPath{0, 0}, false, TableView::ScrollPosition::None);
      list->didSelectRowAtIndexPath(*table, IndexPath{0, 0});
      pump(backend, 0.6);
      if (expect(nav->viewControllers().size() == 2, "the backup's screen did not open")) stop("backup-detail");
    }
  }
  dismiss();

  // The pattern browser, pushed on the main screen's navigation stack.
  NavigationController* main = ctl->navigationController();
  ctl->openIPhoneBrowser(nullptr);
  pump(backend, 0.6);
  auto* browser = main ? dynamic_cast<BrowserTableController*>(main->topViewController()) : nullptr;
  if (expect(browser != nullptr, "the browser did not open")) {
    stop("browser");
    // The User tab, as a user picks it: its button in the toolbar.
    const auto userTab = backend.findViews([](View& v) {
      auto* b = dynamic_cast<Button*>(&v);
      return b && b->currentTitle() == "User" && b->window();
    });
    if (expect(!userTab.empty(), "no User tab")) tapView(backend, *userTab.front());
    pump(backend, 0.3);
    expect(browser->bankCategory() == 3, "the User tab did not open");
    stop("browser-user");
    browser->editButtonDidPush();
    pump(backend, 0.5);
    stop("browser-user-editing");
    TableView* table = browser->tableView();
    View* control = nullptr;
    if (TableViewCell* cell = table->cellForRowAtIndexPath({0, 0}))
      for (const auto& s : cell->subviews())
        if (auto* b = dynamic_cast<Button*>(s.get()); b && b->currentTitle().empty() && b->frame().minX() == 0) control = b;
    if (expect(control != nullptr, "no delete control on the User tab's first row")) {
      tapView(backend, *control);
      stop("browser-user-confirm");
    }
    browser->editButtonDidPush();
    pump(backend, 0.5);
    browser->accessoryButtonTappedForRowWithIndexPath({0, 0});
    pump(backend, 0.6);
    if (expect(main->viewControllers().size() == 3, "the Pattern Info screen did not open")) stop("pattern-info");
    main->popToRootViewControllerAnimated(false);
    pump(backend, 0.6);
  }
  ctl->openIPhoneBrowser(ctl->saveButton());
  pump(backend, 0.6);
  if (expect(main && dynamic_cast<BrowserTableController*>(main->topViewController()), "the save browser did not open"))
    stop("browser-save");
  if (main) main->popToRootViewControllerAnimated(false);
  pump(backend, 0.6);

  quit();
  delegate.reset();
  if (!ok) return fail(why);
  return true;
}

}  // namespace screencheck
