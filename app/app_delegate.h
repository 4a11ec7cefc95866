#pragma once
// The application delegate: brings the instrument up and down.
//
// Start-up builds the long-lived singletons in a fixed order (global
// settings, pattern sets, drum samples, engine, engine observer, audio
// output, pattern store), shows the main screen, and queues a second stage on
// the main queue that restores the edit state and starts the slower
// services. Every entry to the background saves the whole state; coming back
// re-reads the settings-bundle values. Termination tears the singletons down.
//
// From the restored edit state on, the edit buffer, the global settings and
// the pattern sets are also written a few seconds after each change (see
// StateAutosave), so that a crash or a kill loses no more than that. A save
// that fails (a full disk) is tried again every second until it lands; the
// window says once that saves fail, what, where and why, and says when they
// have all landed again.
//
// Two things differ from the plain order on purpose:
// - the audio output is opened where the order puts it but started only once
//   the pattern store is the engine's pattern provider, so the render thread
//   never runs an engine that cannot fetch a pattern;
// - termination first saves what the background entry saves (unless the
//   program is in the background and saved there already), so closing the
//   window loses no edit. When that save fails, closing the window asks
//   first (quit anyway, or cancel and stay, which is the default); a
//   termination signal cannot ask: it saves what it can and logs the rest.
//
// Before the library loads, start-up finishes (or undoes) a restore that a
// crash interrupted. When it cannot, it says so in an alert over the main
// screen and the library is not written in this run (see LibraryWrites), so
// that a later start can still tell the old items from the new ones.
//
// Main thread only, except the preload thread, which only builds the image
// manager and is joined before the main screen is made.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_services.h"
#include "app/state_autosave.h"
#include "audio/user_defaults_access.h"
#include "library/library_writes.h"
#include "modes/mode_confirmation.h"
#include "platform/audio/audio_output_unit.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"

class Synth;
class Z31647ViewController;
namespace platform {
class AlertView;
class Timer;
}

// The navigation controller the main screen lives in: landscape only.
class DuzaNavigationController : public platform::NavigationController {
 public:
  using platform::NavigationController::NavigationController;
  bool shouldAutorotate() const { return true; }
  unsigned supportedInterfaceOrientations() const override { return 24; }
};

// Settings-bundle keys and the other user defaults the delegate reads/writes.
inline constexpr const char* kEnableNetworkMidiKey = "enable_network_midi";
inline constexpr const char* kDisableAutoLockKey = "disable_auto_lock";
inline constexpr const char* kEnableAnalyticsKey = "enable_analytics";
inline constexpr const char* kApplicationVersionKey = "application_version";
// Where the edit buffer's number was kept before its file held it: read
// for a file of that older layout, no longer written.
inline constexpr const char* kEditBufferPatternNumberKey = "EditBufferPatternNumber";
// What a restore that the last run's close waited for would have said in
// the window; the next start says it and removes it.
inline constexpr const char* kUntoldRestoreKey = "UntoldRestore";
// Where that text goes when the disk of the settings does not take it: a
// note file beside them (reserved_note.h) whose room each start takes.
std::filesystem::path untoldRestoreNotePath(const platform::UserDefaults& defaults);
inline constexpr const char* kRestoreDidFinishNotification = "RestoreItemViewControllerDidRestored";
// The title of the alert a start shows when it cannot finish an interrupted
// restore.
inline constexpr const char* kRecoveryFailedAlertTitle = kRestoreNotFinishedTitle;
// The title of the alert that gives what the start had to say about the
// library and the settings (platform/foundation/start_notices.h).
inline constexpr const char* kStartNoticesAlertTitle = "Before you play";
// The alert that says the working state cannot be saved (once, when the
// saves begin to fail): its title, and what follows the list of what could
// not be saved, where and why.
inline constexpr const char* kSavesFailingAlertTitle = "Not Saved";
inline constexpr const char* kSavesFailingConsequence =
    "Your changes are kept while the program runs and are saved as soon as the disk takes them; "
    "the banner says when.";
// The same, when the disk does not take them by itself (it is read-only, or
// the folder may not be written), whatever room is made.
inline constexpr const char* kSavesBlockedConsequence =
    "Your changes are kept only while the program runs: this disk does not take them until it can be written "
    "again (a read-only disk made writable, the folder's permissions put right). They are tried again every "
    "second, and the banner says when they are saved.";
// The question a window close asks when the last save fails: its title and
// the answer that quits (Cancel stays).
inline constexpr const char* kQuitWithoutSavingTitle = "Quit without saving?";
inline constexpr const char* kQuitAnywayButton = "Quit anyway";
// The names of the autosave's parts (StateAutosave).
inline constexpr const char* kEditBufferPart = "editBuffer";
inline constexpr const char* kGlobalSettingsPart = "globalSettings";
inline constexpr const char* kPatternSetsPart = "patternSets";
// The user defaults (audio, Link, the program's own keys).
inline constexpr const char* kPreferencesPart = "preferences";
// Not an autosave part: the pattern order, saved with the rest.
inline constexpr const char* kIndexTablePart = "indexTable";

// Landscape left | landscape right.
inline constexpr unsigned kLandscapeOrientations = 24;

struct AppEnvironment {
  // The user defaults every part of the program uses; the standard ones when null.
  platform::UserDefaults* userDefaults = nullptr;
  // The sound drivers to try; the configured ones when empty.
  std::optional<std::vector<platform::AudioDriver>> audioDrivers;
  AppServices services;
  // Runs on the preload thread; builds the image manager when empty.
  std::function<void()> preloadImages;
  // For tests without an interface: replaces the main screen (steps 10 to
  // 12 of the start-up), its release before the engine goes, and what a
  // finished restore does to it. Empty: the real main view controller in
  // its navigation controller and window.
  std::function<void(Synth* synth)> showMainScreen;
  std::function<void()> releaseMainScreen;
  std::function<void()> restoreDidFinish;
  // Called after each step of the start-up and the shutdown with the step's
  // name, so that a test can look at what exists at that moment.
  std::function<void(const std::string& step)> stepObserver;
};

class iGroovebixRAppDelegate : public platform::ApplicationDelegate,
                               public platform::NavigationControllerDelegate {
 public:
  explicit iGroovebixRAppDelegate(AppEnvironment environment = {});
  ~iGroovebixRAppDelegate() override;
  iGroovebixRAppDelegate(const iGroovebixRAppDelegate&) = delete;
  iGroovebixRAppDelegate& operator=(const iGroovebixRAppDelegate&) = delete;

  // application:didFinishLaunchingWithOptions: -> YES. The first stage.
  bool didFinishLaunching();
  // The second stage; runs once, from the block the first stage queues.
  void delayedInitialization();
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  // The platform's lifecycle calls.
  bool didFinishLaunching(platform::Application&, const platform::Dictionary&) override { return didFinishLaunching(); }
  void didEnterBackground(platform::Application&) override { applicationDidEnterBackground(); }
  void willEnterForeground(platform::Application&) override { applicationWillEnterForeground(); }
  void willTerminate(platform::Application&) override { applicationWillTerminate(); }
  // The window's close: saves; when something could not be saved, asks
  // whether to quit all the same (Cancel, the default, stays).
  bool shouldTerminate(platform::Application&, std::function<void()> close) override;
  void willResignActive(platform::Application&) override {}
  void didBecomeActive(platform::Application&) override {}

  void applicationWillResignActive() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate();
  unsigned supportedInterfaceOrientationsForWindow() const { return kLandscapeOrientations; }

  // Saves everything that outlives the process: edit buffer, index table,
  // pattern sets, global settings. True when every part reached the disk;
  // each part that did not is logged, and given in `notSaved`.
  struct NotSaved {
    std::string part;
    platform::WriteFailure failure;
  };
  bool storeData(std::vector<NotSaved>* notSaved = nullptr);
  void loadSettingsBundle();
  void loadNetworkMidiSetting();
  void loadDisableAutoLockSetting();
  void loadAnalyticsSetting();
  // The observer of "RestoreItemViewControllerDidRestored": the main
  // screen leaves a function mode and reloads the restored pattern.
  void restoreDidFinished();

  // Never invoked: the rating prompt is not shown.
  void initializeAppirater();

  // A settings-bundle value: YES when the key is absent.
  bool settingsBundleValue(const char* key) const;
  // The short version followed by " (<build>)".
  static std::string applicationVersionText();

  platform::UserDefaults& userDefaults() const { return *defaults_; }
  const std::shared_ptr<Z31647ViewController>& viewController() const { return viewController_; }
  const std::shared_ptr<DuzaNavigationController>& rootController() const { return rootController_; }
  Synth* synth() const { return synth_; }
  bool isLaunched() const { return launched_; }
  bool isInBackground() const { return inBackground_; }
  bool delayedInitializationDone() const { return delayedDone_; }
  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  // Why the start could not finish an interrupted restore; nothing when it
  // did, or there was none. The library is not written meanwhile.
  const std::optional<std::string>& recoveryFailure() const { return recoveryFailure_; }

 private:
  void step(const std::string& name);
  void shutdown();
  void showMainScreen();
  void tellRecoveryFailure(const std::string& why);
  void startAutosave();
  // Says when the autosave's saves begin to fail (an alert: what, where,
  // why) and when they all land again (the banner), not at every try.
  void tellSaveNews(const StateAutosave::News& news);
  void tellStartNotices();
  void keepUntoldRestore();
  // A digest of the engine's edit state: its record and pattern number.
  uint64_t editStateFingerprint() const;
  // Whether the engine's edit state is one to save (editStateRead_).
  bool editStateToSave();

  AppEnvironment env_;
  platform::UserDefaults* defaults_;
  // Whether the pattern store was handed a question that reads defaults_.
  bool olderNumberSet_ = false;
  std::unique_ptr<PlatformUserDefaultsAccess> audioDefaults_;
  std::thread preload_;
  std::shared_ptr<Z31647ViewController> viewController_;
  std::shared_ptr<DuzaNavigationController> rootController_;
  Synth* synth_ = nullptr;
  bool launched_ = false;
  bool inBackground_ = false;
  bool storedInBackground_ = false;
  bool delayedDone_ = false;
  // The engine's edit state is the one read from the saved edit buffer, or
  // one made on purpose (a first start). Until then the engine holds only
  // what it was created with, and writing that would replace the user's
  // saved work: a close or a signal can come before the second stage reads it.
  bool editStateRead_ = false;
  // The engine's state when the second stage found no library (so no
  // pattern 0, nor a number for a read edit buffer): it becomes the edit
  // state to save once the user has changed it (an edit, the factory
  // presets loaded).
  std::optional<uint64_t> unmadeEditState_;
  bool idleTimerDisabled_ = false;
  bool appiraterConfigured_ = false;
  std::optional<std::string> recoveryFailure_;
  // Writes what changed a few seconds after it changed, from the restored
  // edit state on until shutdown.
  std::unique_ptr<StateAutosave> autosave_;
  // The parts whose saves failed since the saves last all landed, in the
  // order they began to fail, and the alert that said so.
  std::vector<std::string> savesNotDone_;
  std::weak_ptr<platform::AlertView> savesAlert_;
  // The question a window close asks when its save fails.
  ModeConfirmation quitQuestion_;
  // The local backups' move to the iCloud container, due a while after the
  // second stage: the program's end calls it off, as a process that ends
  // would, so that nothing of this run waits on the main loop after it.
  std::shared_ptr<platform::Timer> backupUpload_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
