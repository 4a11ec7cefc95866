#include "app/app_delegate.h"

#include "audio/link/abl_link_kit.h"
#include "audio/link/screens/link_screens.h"
#include "engine/midi/midi_clock_tempo_tracker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/gq_flurry.h"
#include "app/state_autosave.h"
#include "app/main_screen_services.h"
#include "app/z31647_view_controller.h"
#include "controls/image_manager.h"
#include "controls/ti_notification_view_controller.h"
#include "audio/gbv_audio_session.h"
#include "audio/iphone_audio_io.h"
#include "engine/observer/synth_observer.h"
#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "engine/voices/drum_data.h"
#include "library/backup/backup_archive.h"
#include "library/backup/backup_creator.h"
#include "library/backup/untold_restore.h"
#include "library/library_writes.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/reserved_note.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

#ifndef IGB_APP_VERSION
#define IGB_APP_VERSION "0.0.0"
#endif
#ifndef IGB_APP_BUILD
#define IGB_APP_BUILD "0"
#endif

namespace fs = std::filesystem;

namespace {

constexpr float kSampleRate = 44100.0f;
// badge | alert
constexpr unsigned kNotificationTypes = 5;
constexpr double kBackupUploadDelay = 30.0;

void logLine(const std::string& line) { std::fprintf(stderr, "igroovebix: %s\n", line.c_str()); }

// What each autosave part is called when the user is told of it.
std::string partTitle(const std::string& part) {
  if (part == kEditBufferPart) return "edit buffer";
  if (part == kGlobalSettingsPart) return "settings";
  if (part == kPatternSetsPart) return "pattern sets";
  if (part == kIndexTablePart) return "pattern order";
  if (part == kPreferencesPart) return "preferences";
  return part;
}

// "The edit buffer could not be saved to <file>: <reason>.", a line for
// each part; the folder the parts share is written one way in each line.
std::string notSavedLines(const std::vector<std::pair<std::string, platform::WriteFailure>>& parts) {
  std::vector<std::filesystem::path> files;
  for (const auto& [part, failure] : parts)
    if (!failure.path.empty()) files.push_back(failure.path);
  const std::vector<std::string> shown = platform::shownPaths(files);
  std::string told;
  size_t next = 0;
  for (const auto& [part, failure] : parts) {
    const std::string where = failure.path.empty() ? "" : " to " + shown[next++];
    told += "The " + partTitle(part) + " could not be saved" + where + ": " + failure.reason + ".\n";
  }
  return told;
}

// How long the banner shows a message at its usual display time (eight
// ticks of its half-second timer, and the two it fades out on).
constexpr double kBannerSeconds = (8 + 2) * 0.5;

// Pattern stores that failed and were not made again, said after the banner
// that says what saved again, as those are not among it ("User A 02 is
// still not saved: save it again."; "... initialized: initialize it
// again." for an initialize); empty when there are none. The patterns are
// named when that fits the banner (`fits`), else counted.
std::string patternsStillNotSaved(const std::function<bool(const std::string&)>& fits) {
  const Z31647PatternStore& store = Z31647PatternStore::getInstance();
  const std::vector<int32_t> numbers = store.patternsNotStored();
  if (numbers.empty()) return "";
  const size_t initialized = store.patternsNotInitialized().size();
  const bool one = numbers.size() == 1;
  const std::string done = initialized == 0 ? "saved" : initialized == numbers.size() ? "initialized" : "saved or initialized";
  const std::string redo = initialized == 0 ? "save" : initialized == numbers.size() ? "initialize" : "save or initialize";
  const std::string rest = std::string(one ? " is" : " are") + " still not " + done + ": " + redo +
                           (one ? " it" : " them") + " again.";
  std::string names;
  for (size_t i = 0; i < numbers.size(); ++i)
    names += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + patternPlaceName(numbers[i]);
  const std::string named = names + rest;
  if (one || !fits || fits(named)) return named;
  return std::to_string(numbers.size()) + " patterns" + rest;
}

// "the edit buffer", "the edit buffer and settings", "the edit buffer,
// settings and pattern sets": short enough for the banner's two lines.
std::string partList(const std::vector<std::string>& parts) {
  std::string list = "the ";
  for (size_t i = 0; i < parts.size(); ++i)
    list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + partTitle(parts[i]);
  return list;
}

std::string infoString(const char* key, const char* fallback) {
  const std::optional<platform::Value> v = platform::Bundle::mainBundle().objectForInfoDictionaryKey(key);
  if (v && v->isString() && !v->string()->empty()) return *v->string();
  return fallback;
}

}  // namespace

iGroovebixRAppDelegate::iGroovebixRAppDelegate(AppEnvironment environment)
    : env_(std::move(environment)),
      defaults_(env_.userDefaults ? env_.userDefaults : &platform::UserDefaults::standardUserDefaults()),
      audioDefaults_(std::make_unique<PlatformUserDefaultsAccess>(*defaults_)) {
  if (!env_.preloadImages) env_.preloadImages = [] { ImageManager::instance(); };
}

iGroovebixRAppDelegate::~iGroovebixRAppDelegate() {
  *alive_ = false;
  if (preload_.joinable()) preload_.join();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // The store outlives this delegate; its question reads the user defaults
  // this delegate was given, which may go with it.
  if (olderNumberSet_) Z31647PatternStore::getInstance().setOlderEditBufferNumber({});
  // Ended without shutdown(): the upload is called off all the same.
  if (backupUpload_) backupUpload_->invalidate();
}

void iGroovebixRAppDelegate::step(const std::string& name) {
  if (env_.stepObserver) env_.stepObserver(name);
}

bool iGroovebixRAppDelegate::didFinishLaunching() {
  if (launched_) return true;
  launched_ = true;

  // 1. The image manager finds the panel's images (their pixels are decoded
  // when the first frame draws them) while the engine comes up.
  std::function<void()> preload = env_.preloadImages;
  preload_ = std::thread([preload] {
    if (preload) preload();
  });
  step("preload");

  // 2. Global settings: moves an older settings file in and loads "global.dat".
  const fs::path documents = Utilities::applicationiTunesDocumentsDirectory().value_or(fs::path("."));
  const fs::path data = Utilities::applicationDocumentsDirectory().value_or(documents);
  createGlobalSettings(data, documents);
  step("globalSettings");

  // A restore that a crash interrupted is finished, or undone, before
  // anything reads the library, so that it is wholly the old or the new one.
  // When that fails the library may be half swapped, and the next start
  // tells its items apart by their identity on disk: the recovery refuses
  // library writes until a start finishes it, and the user is told.
  std::string recoveryError;
  if (!BackupArchive::recoverInterruptedRestore(data, &recoveryError)) {
    logLine(recoveryError);
    recoveryFailure_ = recoveryError;
  }
  // A restore the last run's close waited for, and had no window to tell:
  // kept in the settings, or, when their disk was full, in the room kept
  // for it beside them.
  if (const auto untold = defaults_->stringForKey(kUntoldRestoreKey)) {
    platform::addStartNotice(*untold);
    defaults_->removeObjectForKey(kUntoldRestoreKey);
  }
  const fs::path untoldNote = untoldRestoreNotePath(*defaults_);
  if (const auto untold = platform::readReservedNote(untoldNote)) {
    platform::addStartNotice(*untold);
    if (platform::WriteFailure failure; !platform::writeReservedNote(untoldNote, "", failure))
      logLine("cannot clear a restore's notice kept for this start, which the next start says again: " + failure.detail);
  }
  // Taken while there is room: a disk that fills up during this run leaves
  // the close nowhere else to keep a restore's outcome.
  if (platform::WriteFailure failure; !platform::reserveNote(untoldNote, failure))
    logLine("cannot keep room for a restore's notice beside the settings: " + failure.detail);

  // A "Load Factory Presets" that was stopped part-way is settled before the
  // pattern sets load: putting the old library back puts its pattern sets
  // back too, and sets read before that would be the bundle's, which the
  // next save would write over the user's.
  Z31647PatternStore::getInstance().setReporter(logLine);
  Z31647PatternStore::getInstance().settleInterruptedInstall();

  // 3. Pattern sets.
  PatternSetStore& sets = PatternSetStore::sharedInstance();
  sets.setReporter(logLine);
  sets.load();
  step("patternSets");

  // 4. Drum sample memory from the bundle resource "drumdata" "bin".
  createDrumData();
  step("drumData");

  // 5. The engine.
  // The sequencer joins a Link session through the kit; Link stays off
  // until the user switches it on ("ABLLinkEnabledKey" is off at first).
  SeqServices seqServices;
  // The kit's settings screen and in-app banner come with each handle;
  // its settings are the program's own defaults, wherever those are kept.
  // A switch the user defaults could not write is one of the preferences
  // the autosave writes again until they land: it says it, once, truly.
  std::weak_ptr<bool> stillHere = alive_;
  seqServices.makeLink = makeABLLinkKitFactory(
      linkScreensEnvironment(defaults_, [this, stillHere](const platform::WriteFailure& failure) {
        if (auto a = stillHere.lock(); !a || !*a || !autosave_) return false;
        autosave_->failedElsewhere(kPreferencesPart, failure);
        return true;
      }));
  seqServices.makeClockTracker = midiClockTempoTrackerFactory();
  synth_ = Synth::getInstance(kSampleRate, std::move(seqServices));
  // A pattern select from MIDI looks its pattern up in the pattern sets, on
  // the MIDI thread; the store's table is atomics, so no lock is needed.
  synth_->setPatternSetLookup([](int32_t slot, int32_t bank) {
    return static_cast<int32_t>(PatternSetStore::sharedInstance().patternIndex(slot, bank));
  });
  step("engine");

  // 6. The observer: engine events become notifications on the main queue.
  synth_->setListener(SynthObserver::getInstance());
  step("observer");

  // 7. The audio output, opened; it starts after step 8.
  GBVAudioSession::Environment audioEnv;
  audioEnv.drivers = env_.audioDrivers;
  audioEnv.userDefaults = audioDefaults_.get();
  IPhoneAudioIO* io = createAudioIO(kSampleRate, audioEnv);
  io->setListener(synth_);
  io->session().setEngine(synth_);
  io->session().setNoticeQueue([](std::function<void()> notice) { platform::dispatchAsyncMain(std::move(notice)); });
  io->open();
  step("audioOutputOpened");

  // 8. The pattern store becomes the engine's pattern provider and loads.
  Z31647PatternStore& store = Z31647PatternStore::getInstance();
  store.setReporter(logLine);
  store.setNotificationHandler([](const std::string& name, const platform::Dictionary& userInfo) {
    platform::dispatchAsyncMain(
        [name, userInfo] { platform::NotificationCenter::defaultCenter().post(name, {}, userInfo); });
  });
  platform::UserDefaults* defaults = defaults_;
  // An edit buffer saved before its number went into its own file.
  olderNumberSet_ = true;
  store.setOlderEditBufferNumber([defaults]() -> std::optional<int64_t> {
    const std::optional<platform::Value> v = defaults->objectForKey(kEditBufferPatternNumberKey);
    if (!v) return std::nullopt;
    return v->integerValue();
  });
  synth_->setDataProvider(&store);
  // Saves, moves and replacements reach the engine's waiting pattern change
  // and its playing number before the store's notifications go out.
  store.setLibraryObserver(synth_);
  store.load();
  // A backup saves the whole state first, so that the archive holds the
  // library as it is in memory (on a first run nothing is on disk yet).
  std::weak_ptr<bool> living = alive_;
  iGROOVEBIXBackupCreator::sharedInstance()->setStoreData([this, living](platform::WriteFailure* failure) {
    auto a = living.lock();
    if (!a || !*a) return true;
    std::vector<NotSaved> notSaved;
    if (storeData(&notSaved)) return true;
    // Only what the backup is made of can stand for its failure: the
    // library's own parts. The settings and preferences are not in it.
    for (const NotSaved& n : notSaved) {
      const bool library = n.part == std::string(kIndexTablePart) || n.part == std::string(kPatternSetsPart);
      if (library && n.failure.error != 0) {
        if (failure) *failure = n.failure;
        break;
      }
    }
    return false;
  });
  step("patternStore");

  // Sound runs from here on, with a provider to fetch patterns from.
  io->start();
  step("audioOutputStarted");

  // 9.
  if (preload_.joinable()) preload_.join();
  step("preloadJoined");

  // 10-12. The main view controller in its navigation controller and window.
  if (env_.showMainScreen) {
    env_.showMainScreen(synth_);
  } else {
    showMainScreen();
  }
  if (recoveryFailure_) tellRecoveryFailure(*recoveryFailure_);
  // What is audible is said on the main screen's banner.
  io->session().setOutputNoticeHandler([this](const std::string& text) {
    if (viewController_) viewController_->sendNotificationMessage(text);
  });
  step("mainScreen");

  // 13. The second stage runs after this one has returned.
  std::weak_ptr<bool> alive = alive_;
  platform::dispatchAsyncMain([this, alive] {
    if (auto a = alive.lock(); a && *a) delayedInitialization();
  });
  step("secondStageQueued");
  return true;
}

void iGroovebixRAppDelegate::showMainScreen() {
  viewController_ = std::make_shared<Z31647ViewController>();
  viewController_->setSynth(synth_);
  viewController_->setStoreDataAction([this] { return storeData(); });
  viewController_->setUserDefaults(defaults_);
  viewController_->setImageManager(ImageManager::instance());
  // The screens the menu bar opens hook themselves in.
  Z31647MainScreenServices::install(viewController_);
  rootController_ = std::make_shared<DuzaNavigationController>(viewController_);
  rootController_->setNavigationBarHidden(true, false);
  rootController_->setDelegate(this);
  const platform::Rect bounds = platform::Screen::mainScreen().bounds();
  window = std::make_shared<platform::Window>(bounds);
  window->setRootViewController(rootController_);
  window->makeKeyAndVisible();
  window->setFrame(bounds);
}

void iGroovebixRAppDelegate::tellRecoveryFailure(const std::string& why) {
  // The alert shows over the program's own window; with a stand-in for the
  // main screen there is none, and the log line is all.
  if (!window) return;
  auto alert = std::make_shared<platform::AlertView>(
      kRecoveryFailedAlertTitle,
      "A restore that was interrupted could not be finished: " + why + "\n\n" + kRestoreNotFinishedConsequence,
      nullptr, std::string("OK"), std::vector<std::string>{});
  alert->show();
}

fs::path untoldRestoreNotePath(const platform::UserDefaults& defaults) {
  return defaults.path().parent_path() / "UntoldRestore.note";
}

void iGroovebixRAppDelegate::keepUntoldRestore() {
  const std::optional<std::string> untold = takeUntoldRestore();
  if (!untold) return;
  logLine("the restore ended as the program closed: " + *untold);
  // The settings file, not the library's folder: that disk may be the one
  // that just refused the restore.
  defaults_->setString(*untold, kUntoldRestoreKey);
  platform::WriteFailure failure;
  if (defaults_->synchronize(&failure)) return;
  // The settings share the disk that refused it: the room taken at the
  // start takes it, and the settings forget it, so that a later write of
  // theirs does not have the next start say it twice.
  defaults_->removeObjectForKey(kUntoldRestoreKey);
  const fs::path note = untoldRestoreNotePath(*defaults_);
  if (platform::WriteFailure noteFailure; !platform::writeReservedNote(note, *untold, noteFailure))
    logLine("cannot keep it for the next start: " + failure.detail + "; " + noteFailure.detail);
  else
    logLine("kept it for the next start in " + note.string() + ": the settings' disk did not take it (" +
            failure.reason + ")");
}

void iGroovebixRAppDelegate::tellStartNotices() {
  // Kept for the window: without one (a stand-in main screen) the log
  // lines they were said in are all.
  if (!window) return;
  const std::vector<std::string> notices = platform::takeStartNotices();
  if (notices.empty()) return;
  std::string text;
  for (const std::string& n : notices) text += (text.empty() ? "" : "\n\n") + n;
  auto alert = std::make_shared<platform::AlertView>(kStartNoticesAlertTitle, text, nullptr, std::string("OK"),
                                                     std::vector<std::string>{});
  alert->show();
}

void iGroovebixRAppDelegate::delayedInitialization() {
  if (delayedDone_ || !synth_) return;
  delayedDone_ = true;

  // 1. The saved edit state, or pattern 0. With no library (a first start
  // that could not install it, a pattern folder on a disk not mounted)
  // there is no pattern 0, and a read edit buffer no number to be saved
  // with: the state is saved only once the user has changed it. Without
  // an edit buffer the init pattern stands in: the record the engine was
  // made with is no pattern, and goes on changing by itself (the render
  // side settles its tempo), which would pass for a change of the user's.
  const bool library = synth_->dataProvider() && synth_->dataProvider()->numberOfPatterns() > 0;
  const bool read = synth_->restoreEditBuffer();
  if (!read && library) synth_->changePatternSilently(0);
  if (library) {
    editStateRead_ = true;
  } else {
    if (!read) synth_->initializePattern();
    unmadeEditState_ = editStateFingerprint();
  }
  startAutosave();
  step("editState");
  // The start's notices, now that the edit buffer has been read (it may
  // have had to be kept aside too), all in one alert.
  tellStartNotices();

  // 2.
  if (env_.services.createICloudManager) env_.services.createICloudManager();
  step("iCloudManager");

  // 3.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kRestoreDidFinishNotification, [this](const platform::Notification&) { restoreDidFinished(); });
  step("restoreObserver");

  // 4. Native controller mode exactly when "Quilla2 Native Mode" is 1.
  const GlobalSettings* settings = globalSettings();
  const bool native = settings && settings->get(GlobalSettings::kNativeMode) == 1;
  createMidiDeviceManager(env_.services, synth_, native);
  step("midiManager");

  // 5-7.
  loadSettingsBundle();
  step("settingsBundle");
  GQFlurry::sharedInstance().startSession();
  step("analyticsSession");
  if (env_.services.configureCrashReporting) env_.services.configureCrashReporting();
  step("crashReporting");

  // 8. Local backups move to the iCloud container a little later.
  std::weak_ptr<bool> alive = alive_;
  std::function<void()> upload = env_.services.uploadLocalBackupFile;
  backupUpload_ = platform::RunLoop::main().scheduleTimer(kBackupUploadDelay, false, [alive, upload](platform::Timer&) {
    if (auto a = alive.lock(); a && *a && upload) upload();
  });
  step("backupUploadScheduled");

  // 9.
  if (env_.services.registerForNotifications) env_.services.registerForNotifications(kNotificationTypes);
  step("notifications");
}

void iGroovebixRAppDelegate::startAutosave() {
  PatternSetStore& sets = PatternSetStore::sharedInstance();
  Synth* synth = synth_;
  const auto notBeingReplaced = [] { return !BackupRestorer::libraryBeingReplaced(); };
  std::vector<StateAutosave::Part> parts;
  parts.push_back({kEditBufferPart, [this] { return editStateFingerprint(); },
                   // The record with the number it goes with, in one file.
                   [synth](platform::WriteFailure& failure) { return synth->storeEditBuffer(&failure); },
                   notBeingReplaced});
  parts.push_back({kGlobalSettingsPart,
                   [] {
                     std::array<int32_t, GlobalSettings::kCount> values{};
                     if (const GlobalSettings* g = globalSettings())
                       for (uint32_t i = 0; i < GlobalSettings::kCount; ++i) values[i] = g->get(static_cast<int32_t>(i));
                     return StateAutosave::digest(values.data(), sizeof values);
                   },
                   [](platform::WriteFailure& failure) {
                     GlobalSettings* g = globalSettings();
                     return !g || g->saveGlobalSettings(&failure);
                   },
                   notBeingReplaced});
  parts.push_back({kPatternSetsPart,
                   [&sets] {
                     std::array<uint32_t, PatternSetStore::kNumberOfElements> grid{};
                     for (size_t i = 0; i < grid.size(); ++i)
                       grid[i] = sets.patternIndex(static_cast<int32_t>(i % PatternSetStore::kNumberOfSlotsPerBank),
                                                   static_cast<int32_t>(i / PatternSetStore::kNumberOfSlotsPerBank));
                     return StateAutosave::digest(grid.data(), sizeof grid);
                   },
                   [&sets](platform::WriteFailure& failure) { return sets.store(&failure); },
                   // Refused writes are said once, by the save on the way out.
                   [] { return !BackupRestorer::libraryBeingReplaced() && !LibraryWrites::refusal(); }});
  // The user defaults write each change through at once; one the disk
  // refused stays owed there, and is said and tried again as the others.
  platform::UserDefaults* defaults = defaults_;
  parts.push_back({kPreferencesPart,
                   [defaults] {
                     const std::string xml =
                         platform::propertyListToXML(platform::Value(defaults->dictionaryRepresentation())).value_or("");
                     return StateAutosave::digest(xml.data(), xml.size());
                   },
                   [defaults](platform::WriteFailure& failure) { return defaults->synchronize(&failure); },
                   [] { return true; }});
  autosave_ = std::make_unique<StateAutosave>(std::move(parts),
                                              [this](const StateAutosave::News& news) { tellSaveNews(news); });
}

void iGroovebixRAppDelegate::tellSaveNews(const StateAutosave::News& news) {
  if (!news.failed.empty()) {
    const bool first = savesNotDone_.empty();
    std::vector<std::string> names;
    std::vector<std::pair<std::string, platform::WriteFailure>> parts;
    bool forRoom = true;
    for (const StateAutosave::News::Failed& f : news.failed) {
      forRoom = forRoom && platform::failedForWantOfRoom(f.failure);
      logLine("cannot save the " + partTitle(f.name) + " (tried again every second): " + f.failure.detail);
      names.push_back(f.name);
      // A part that landed and fails again, while another kept failing, is
      // in the list once.
      if (std::find(savesNotDone_.begin(), savesNotDone_.end(), f.name) == savesNotDone_.end())
        savesNotDone_.push_back(f.name);
      parts.emplace_back(f.name, f.failure);
    }
    const std::string told = notSavedLines(parts);
    if (first && window) {
      // Once for the run of failures: the saves go on by themselves, and
      // the banner says when they land. Room made on a full disk lets them
      // land; a read-only one never takes them by itself.
      const char* consequence = forRoom ? kSavesFailingConsequence : kSavesBlockedConsequence;
      auto alert = std::make_shared<platform::AlertView>(kSavesFailingAlertTitle, told + "\n" + consequence, nullptr,
                                                         std::string("OK"), std::vector<std::string>{});
      alert->show();
      savesAlert_ = alert;
    } else if (!first && viewController_) {
      // The alert gave the reason; the log has this one's.
      viewController_->sendNotificationMessage("Not saved either: " + partList(names) + ".");
    }
  }
  if (news.anyFailing || savesNotDone_.empty()) return;
  const std::string saved = partList(savesNotDone_);
  savesNotDone_.clear();
  logLine("saved again: " + saved);
  // What the alert says is over; the banner tells what landed.
  // One still waiting behind another alert is withdrawn: shown after the
  // banner, it would say saves fail when they have landed.
  if (auto alert = savesAlert_.lock()) {
    if (alert->isVisible()) alert->dismissWithClickedButtonIndex(0, false);
    else alert->withdraw();
  }
  savesAlert_.reset();
  if (!viewController_) return;
  viewController_->sendNotificationMessage("Saved again: " + saved + ".");
  // The banner holds two lines: what is still not saved follows it.
  if (Z31647PatternStore::getInstance().patternsNotStored().empty()) return;
  std::weak_ptr<bool> alive = alive_;
  platform::dispatchAfterMain(kBannerSeconds, [this, alive] {
    if (auto a = alive.lock(); !a || !*a || !viewController_) return;
    // Worked out when the banner opens it: behind the library, where the
    // user saves, it waits, and a pattern saved meanwhile is not named.
    std::weak_ptr<Z31647ViewController> weakController = viewController_;
    viewController_->sendNotificationMessageAsShown([weakController] {
      auto controller = weakController.lock();
      if (!controller || Z31647PatternStore::getInstance().patternsNotStored().empty()) return std::string();
      TINotificationViewController* banner = controller->notificationController();
      return patternsStillNotSaved([banner](const std::string& text) { return !banner || banner->fitsWhole(text); });
    });
  });
}

void iGroovebixRAppDelegate::applicationDidEnterBackground() {
  if (!launched_ || inBackground_) return;
  inBackground_ = true;
  // What this save could not write the autosave tries again.
  storeData();
  if (IPhoneAudioIO* io = audioIO()) io->session().appHasGoneInBackground();
}

void iGroovebixRAppDelegate::applicationWillEnterForeground() {
  if (!launched_ || !inBackground_) return;
  inBackground_ = false;
  if (IPhoneAudioIO* io = audioIO()) io->session().appHasGoneForeground();
  loadSettingsBundle();
  if (MidiDeviceManagerService* midi = midiDeviceManager()) midi->resendControllerSetup();
}

void iGroovebixRAppDelegate::applicationWillTerminate() {
  // Work on the global queue (a restore above all) is over before the exit
  // saves and takes down what it may use: a restore is finished, not cut
  // off, so the library the next start finds is the one it leaves.
  platform::endGlobalWork();
  // A restore it waited for told no window how it went: the next start does.
  keepUntoldRestore();
  if (!launched_) return;
  // Whatever the way out, the state on disk is the state of the moment.
  storeData();
  shutdown();
}

bool iGroovebixRAppDelegate::shouldTerminate(platform::Application&, std::function<void()> close) {
  // Nothing to ask on: no window, or nothing of the user's read yet.
  if (!launched_ || !window || !editStateRead_) return true;
  // Asked already: that question answers this close too.
  if (quitQuestion_.isOpen()) return false;
  std::vector<NotSaved> notSaved;
  storeData(&notSaved);
  // Writes refused while a restore is left unfinished stay refused whatever
  // the user does in this run, as the start said: no question changes that.
  const std::optional<std::string> refusal = LibraryWrites::refusal();
  std::erase_if(notSaved, [&](const NotSaved& n) { return refusal && n.failure.reason == *refusal; });
  if (notSaved.empty()) return true;
  std::vector<std::pair<std::string, platform::WriteFailure>> parts;
  bool forRoom = true;
  for (const NotSaved& n : notSaved) {
    parts.emplace_back(n.part, n.failure);
    forRoom = forRoom && platform::failedForWantOfRoom(n.failure);
  }
  const std::string told = notSavedLines(parts);
  const std::string when = forRoom ? "as soon as there is room on the disk" : "once the disk can be written again";
  std::weak_ptr<bool> alive = alive_;
  quitQuestion_.ask(kQuitWithoutSavingTitle,
                    told + "\nQuit anyway, and these changes are lost. Cancel keeps the program open with your "
                           "changes: they are saved " + when + ", and the banner says when.",
                    [alive, close](bool quit) {
                      if (auto a = alive.lock(); a && *a && quit) close();
                    },
                    kQuitAnywayButton);
  return false;
}

void iGroovebixRAppDelegate::shutdown() {
  *alive_ = false;
  // A close that no longer waits for an answer (a signal closed it).
  quitQuestion_.cancel();
  if (backupUpload_) backupUpload_->invalidate();
  backupUpload_.reset();
  // The exit save has just run; nothing writes after it.
  autosave_.reset();
  platform::NotificationCenter::defaultCenter().removeObserver(this, kRestoreDidFinishNotification);
  // The panel's timers and observers read the engine: they go first.
  if (env_.releaseMainScreen) env_.releaseMainScreen();
  if (viewController_) viewController_->releaseEngine();
  viewController_.reset();
  rootController_.reset();
  window.reset();
  step("mainScreenReleased");
  destroyMidiDeviceManager();
  step("midiManagerDestroyed");
  destroyAudioIO();
  step("audioOutputDestroyed");
  Z31647PatternStore::getInstance().setLibraryObserver(nullptr);
  // The observer outlives the engine: what the engine told it last is
  // posted now, while the engine that screens still open read lives (a
  // settings popover open at the quit read it after it was gone), and not
  // into the next launch's main screen. What the engine's last moments add
  // goes with it.
  SynthObserver::getInstance()->drain();
  Synth::destroyInstance();
  synth_ = nullptr;
  SynthObserver::getInstance()->discardPending();
  // Nothing of this run reads or writes the library after the exit save and
  // the engine: the store lets go of the library and of this run's hooks,
  // as the end of the process would.
  Z31647PatternStore::getInstance().close();
  // close() let go of this delegate's question too: a later end of this
  // delegate must not take a newer program's.
  olderNumberSet_ = false;
  step("engineDestroyed");
  destroyDrumData();
  step("drumDataDestroyed");
  destroyGlobalSettings();
  step("globalSettingsDestroyed");
  launched_ = false;
  inBackground_ = false;
  editStateRead_ = false;
  unmadeEditState_.reset();
}

uint64_t iGroovebixRAppDelegate::editStateFingerprint() const {
  std::array<uint8_t, PatternRecord::kSize> bytes;
  synth_->currentPattern()->toBytes(bytes);
  const int32_t index = synth_->currentPatternIndex();
  return StateAutosave::digest(&index, sizeof index, StateAutosave::digest(bytes.data(), bytes.size()));
}

bool iGroovebixRAppDelegate::editStateToSave() {
  if (!editStateRead_ && unmadeEditState_ && synth_ && editStateFingerprint() != *unmadeEditState_)
    editStateRead_ = true;
  return editStateRead_;
}

bool iGroovebixRAppDelegate::storeData(std::vector<NotSaved>* notSaved) {
  std::vector<NotSaved> failed;
  // The autosave hears how each of its parts went: one that landed need not
  // be written again; one that failed may have left some of its files
  // written, which the autosave's idea of what is on disk would not know.
  const auto saved = [&](const char* part, bool landed, platform::WriteFailure& failure) {
    if (autosave_ && part != std::string(kIndexTablePart)) autosave_->savedElsewhere(part, landed);
    if (!landed) failed.push_back({part, std::move(failure)});
  };
  platform::WriteFailure failure;
  // (1) The edit buffer: the current record and its number, once the
  // record is the saved one (or a first start's); before the second stage
  // has read it, the file on disk is the newest state there is.
  if (synth_ && editStateToSave()) saved(kEditBufferPart, synth_->storeEditBuffer(&failure), failure);
  if (BackupRestorer::libraryBeingReplaced()) {
    // The library on disk is (or is becoming) the restored one; the copy in
    // memory is the old state until the main screen reads it back.
    logLine("a restore is replacing the library; its index and pattern sets are left alone");
  } else {
    // (2) The index table.
    saved(kIndexTablePart, Z31647PatternStore::getInstance().storeIndexTable(&failure), failure);
    // (3) The pattern sets.
    saved(kPatternSetsPart, PatternSetStore::sharedInstance().store(&failure), failure);
  }
  // (4) The global settings.
  if (GlobalSettings* g = globalSettings()) saved(kGlobalSettingsPart, g->saveGlobalSettings(&failure), failure);
  // (5) The preferences: any change the user defaults could not write.
  saved(kPreferencesPart, defaults_->synchronize(&failure), failure);
  // What could not be saved is in the log whatever the way out: a signal
  // has no window to say it in.
  for (const NotSaved& n : failed) logLine("cannot save the " + partTitle(n.part) + ": " + n.failure.detail);
  const bool ok = failed.empty();
  if (notSaved) *notSaved = std::move(failed);
  return ok;
}

void iGroovebixRAppDelegate::restoreDidFinished() {
  if (env_.restoreDidFinish) env_.restoreDidFinish();
  if (!viewController_) return;
  // A function mode is left (back to the layer's base mode) before the
  // restored library's pattern is reloaded.
  if (viewController_->stateMediator().currentStateIndex() != 0) viewController_->changeFunction(-1);
  viewController_->reloadPattern();
}

bool iGroovebixRAppDelegate::settingsBundleValue(const char* key) const {
  if (!defaults_->objectForKey(key)) return true;
  return defaults_->boolForKey(key);
}

void iGroovebixRAppDelegate::loadNetworkMidiSetting() {
  const bool on = settingsBundleValue(kEnableNetworkMidiKey);
  if (MidiDeviceManagerService* midi = midiDeviceManager()) midi->setNetworkMidiEnabled(on);
}

void iGroovebixRAppDelegate::loadDisableAutoLockSetting() {
  idleTimerDisabled_ = settingsBundleValue(kDisableAutoLockKey);
  if (env_.services.setIdleTimerDisabled) env_.services.setIdleTimerDisabled(idleTimerDisabled_);
}

void iGroovebixRAppDelegate::loadAnalyticsSetting() {
  GQFlurry::sharedInstance().setIsEnabled(settingsBundleValue(kEnableAnalyticsKey));
}

void iGroovebixRAppDelegate::loadSettingsBundle() {
  loadNetworkMidiSetting();
  loadDisableAutoLockSetting();
  loadAnalyticsSetting();
  defaults_->setString(applicationVersionText(), kApplicationVersionKey);
}

std::string iGroovebixRAppDelegate::applicationVersionText() {
  return infoString("CFBundleShortVersionString", IGB_APP_VERSION) + " (" +
         infoString("CFBundleVersion", IGB_APP_BUILD) + ")";
}

void iGroovebixRAppDelegate::initializeAppirater() {
  // The rating prompt library is not part of this program: configuring it
  // once is all there is to do, and nothing calls this.
  appiraterConfigured_ = true;
}
