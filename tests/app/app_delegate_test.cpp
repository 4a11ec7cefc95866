// The application delegate against the real engine, library, settings and
// audio output (null device) in a temporary root: start-up order and what
// exists at each step, the second stage, settings-bundle values, saving on
// background and at termination, restoring after a restart, shutdown order.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_fixture.h"
#include "app/crashed_restore.h"
#include "app/gq_flurry.h"
#include "audio/iphone_audio_io.h"
#include "engine/observer/synth_observer.h"
#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "engine/voices/drum_data.h"
#include "library/backup/backup_archive.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"

namespace fs = std::filesystem;

namespace {

struct FakeMidi : MidiDeviceManagerService {
  std::vector<bool> networkMidi;
  int resends = 0;
  int updates = 0;
  void setNetworkMidiEnabled(bool on) override { networkMidi.push_back(on); }
  void resendControllerSetup() override { ++resends; }
  void updateControllerOutputs() override { ++updates; }
};

// Everything the delegate tells the outside, and what it saw at each step.
struct Probe {
  std::vector<std::string> steps;
  std::map<std::string, std::string> problems;  // step -> what was wrong there
  std::atomic<bool> preloaded{false};
  Synth* shownWith = nullptr;
  int releases = 0;
  int restores = 0;
  FakeMidi* midi = nullptr;
  std::vector<bool> midiNativeModes;
  int iCloudManagers = 0;
  int crashReporting = 0;
  std::vector<unsigned> notificationTypes;
  std::vector<bool> idleTimer;
};

class AppDelegateTest : public AppRootTest {
 protected:
  AppEnvironment environment() {
    AppEnvironment env;
    env.userDefaults = defaults.get();
    env.audioDrivers = std::vector<platform::AudioDriver>{platform::AudioDriver::Null};
    env.preloadImages = [this] { probe.preloaded = true; };
    env.showMainScreen = [this](Synth* s) { probe.shownWith = s; };
    env.releaseMainScreen = [this] { ++probe.releases; };
    env.restoreDidFinish = [this] { ++probe.restores; };
    env.services.createMidiDeviceManager = [this](Synth*, bool native) -> std::unique_ptr<MidiDeviceManagerService> {
      probe.midiNativeModes.push_back(native);
      auto m = std::make_unique<FakeMidi>();
      probe.midi = m.get();
      return m;
    };
    env.services.createICloudManager = [this] { ++probe.iCloudManagers; };
    env.services.configureCrashReporting = [this] { ++probe.crashReporting; };
    env.services.registerForNotifications = [this](unsigned t) { probe.notificationTypes.push_back(t); };
    env.services.setIdleTimerDisabled = [this](bool d) { probe.idleTimer.push_back(d); };
    env.stepObserver = [this](const std::string& s) {
      probe.steps.push_back(s);
      const std::string why = check(s);
      if (!why.empty()) probe.problems[s] = why;
    };
    return env;
  }

  // What must hold right after a step; empty when it does.
  std::string check(const std::string& s) {
    Synth* synth = Synth::instance();
    IPhoneAudioIO* io = audioIO();
    Z31647PatternStore& store = Z31647PatternStore::getInstance();
    if (s == "globalSettings") {
      if (!globalSettings()) return "no global settings";
      if (synth || io) return "engine or audio made too early";
    } else if (s == "patternSets") {
      if (!PatternSetStore::sharedInstance().hasGrid()) return "no pattern-set grid";
      if (drumData()) return "drum data before the pattern sets";
    } else if (s == "drumData") {
      if (!drumData()) return "no drum data";
      if (synth) return "engine before the drum data";
    } else if (s == "engine") {
      if (!synth) return "no engine";
      if (synth->listener()) return "observer attached too early";
    } else if (s == "observer") {
      if (!synth || synth->listener() != SynthObserver::getInstance()) return "observer not attached";
      if (io) return "audio output before the observer";
    } else if (s == "audioOutputOpened") {
      if (!io || !io->isOpened()) return "audio output not open";
      if (io->isRunning()) return "audio output runs before the engine has a pattern provider";
      if (synth->dataProvider()) return "provider set before the audio output";
    } else if (s == "patternStore") {
      if (synth->dataProvider() != &store) return "the store is not the engine's provider";
      if (store.numberOfPatterns() <= 0) return "the store has not loaded";
      if (io->isRunning()) return "audio output started before the store";
    } else if (s == "audioOutputStarted") {
      if (!io->isRunning()) return "audio output not running";
    } else if (s == "preloadJoined") {
      if (!probe.preloaded) return "preload did not run";
      if (probe.shownWith) return "main screen before the preload was joined";
    } else if (s == "mainScreen") {
      if (probe.shownWith != synth) return "main screen not given the engine";
    } else if (s == "audioOutputDestroyed") {
      if (io) return "audio output still there";
      if (!synth) return "engine destroyed before the audio output";
      if (probe.midi && midiDeviceManager()) return "MIDI manager outlives the audio output";
    } else if (s == "engineDestroyed") {
      if (synth) return "engine still there";
      if (!drumData()) return "drum data destroyed before the engine";
    } else if (s == "drumDataDestroyed") {
      if (drumData()) return "drum data still there";
      if (!globalSettings()) return "global settings destroyed before the drum data";
    } else if (s == "globalSettingsDestroyed") {
      if (globalSettings()) return "global settings still there";
    } else if (s == "mainScreenReleased") {
      if (!synth || !io) return "main screen released after the engine went";
    }
    return {};
  }

  // Launches and runs the queued second stage; waits for the engine's first
  // pattern load (the render thread loads it and the observer reports it).
  std::unique_ptr<iGroovebixRAppDelegate> launch() {
    auto d = std::make_unique<iGroovebixRAppDelegate>(environment());
    patternChanges = 0;
    platform::NotificationCenter::defaultCenter().addObserver(this, "patternChanged",
                                                              [this](const platform::Notification&) { ++patternChanges; });
    EXPECT_TRUE(d->didFinishLaunching());
    EXPECT_FALSE(d->delayedInitializationDone()) << "the second stage is queued, not run";
    EXPECT_TRUE(runUntil([&] { return d->delayedInitializationDone(); }));
    EXPECT_TRUE(runUntil([&] { return patternChanges > 0; })) << "no pattern was loaded";
    return d;
  }

  // As the application ends the program: the delegate is told, then
  // everyone else (the backup and cloud singletons let go of themselves).
  void terminate(std::unique_ptr<iGroovebixRAppDelegate>& d) {
    d->applicationWillTerminate();
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    d.reset();
  }

  void TearDown() override {
    if (delegate) terminate(delegate);
    AppRootTest::TearDown();
  }

  Probe probe;
  int patternChanges = 0;
  std::unique_ptr<iGroovebixRAppDelegate> delegate;
};

const std::vector<std::string> kFirstStage = {
    "preload",      "globalSettings", "patternSets",        "drumData",      "engine",
    "observer",     "audioOutputOpened", "patternStore",    "audioOutputStarted", "preloadJoined",
    "mainScreen",   "secondStageQueued"};
const std::vector<std::string> kSecondStage = {
    "editState",        "iCloudManager",  "restoreObserver", "midiManager",          "settingsBundle",
    "analyticsSession", "crashReporting", "backupUploadScheduled", "notifications"};
const std::vector<std::string> kShutdown = {"mainScreenReleased",   "midiManagerDestroyed", "audioOutputDestroyed",
                                            "engineDestroyed",      "drumDataDestroyed",    "globalSettingsDestroyed"};

}  // namespace

TEST_F(AppDelegateTest, StartsInTheOverviewsOrderAndTearsDownInReverse) {
  delegate = launch();
  std::vector<std::string> expected = kFirstStage;
  expected.insert(expected.end(), kSecondStage.begin(), kSecondStage.end());
  EXPECT_EQ(probe.steps, expected);
  EXPECT_TRUE(probe.problems.empty()) << probe.problems.begin()->first << ": " << probe.problems.begin()->second;
  EXPECT_EQ(probe.iCloudManagers, 1);
  EXPECT_EQ(probe.crashReporting, 1);
  EXPECT_EQ(probe.notificationTypes, std::vector<unsigned>{5});
  EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(), 24u);
  // No edit buffer on a first start: pattern 0 is selected.
  EXPECT_EQ(Synth::instance()->currentPatternIndex(), 0);

  probe.steps.clear();
  terminate(delegate);
  EXPECT_EQ(probe.steps, kShutdown);
  EXPECT_TRUE(probe.problems.empty()) << probe.problems.begin()->first << ": " << probe.problems.begin()->second;
  EXPECT_EQ(probe.releases, 1);
  EXPECT_EQ(Synth::instance(), nullptr);
  EXPECT_EQ(audioIO(), nullptr);
}

TEST_F(AppDelegateTest, MidiManagerNativeModeFollowsGlobalSetting7) {
  // "Quilla2 Native Mode" is read from the global settings file at start-up.
  for (int native : {0, 1}) {
    {
      fs::create_directories(data());
      GlobalSettings g(data(), docs);
      g.set(GlobalSettings::kNativeMode, native);
      ASSERT_TRUE(g.saveGlobalSettings());
    }
    probe.midiNativeModes.clear();
    delegate = launch();
    EXPECT_EQ(probe.midiNativeModes, std::vector<bool>{native == 1});
    terminate(delegate);
  }
}

TEST_F(AppDelegateTest, AbsentSettingsBundleKeysCountAsYes) {
  delegate = launch();
  ASSERT_NE(probe.midi, nullptr);
  EXPECT_EQ(probe.midi->networkMidi, std::vector<bool>{true});
  EXPECT_EQ(probe.idleTimer, std::vector<bool>{true});
  EXPECT_TRUE(GQFlurry::sharedInstance().isEnabled());
  EXPECT_EQ(defaults->stringForKey(kApplicationVersionKey), "0.1.0 (1)");
}

TEST_F(AppDelegateTest, StoredSettingsBundleValuesAreAppliedAndReReadInTheForeground) {
  defaults->setBool(false, kEnableNetworkMidiKey);
  defaults->setBool(false, kDisableAutoLockKey);
  defaults->setBool(false, kEnableAnalyticsKey);
  delegate = launch();
  ASSERT_NE(probe.midi, nullptr);
  EXPECT_EQ(probe.midi->networkMidi, std::vector<bool>{false});
  EXPECT_EQ(probe.idleTimer, std::vector<bool>{false});
  EXPECT_FALSE(GQFlurry::sharedInstance().isEnabled());

  delegate->applicationDidEnterBackground();
  defaults->setBool(true, kEnableAnalyticsKey);
  defaults->setString("stale", kApplicationVersionKey);
  delegate->applicationWillEnterForeground();
  EXPECT_TRUE(GQFlurry::sharedInstance().isEnabled());
  EXPECT_EQ(probe.midi->networkMidi, (std::vector<bool>{false, false}));
  EXPECT_EQ(probe.midi->resends, 1) << "the controllers' set-up is sent again";
  EXPECT_EQ(defaults->stringForKey(kApplicationVersionKey), "0.1.0 (1)") << "rewritten on every read";
}

TEST_F(AppDelegateTest, BackgroundWritesEditBufferIndexTablePatternSetsAndGlobalSettings) {
  delegate = launch();
  Synth* synth = Synth::instance();
  const fs::path editBuffer = *Utilities::editBufferFilePath();
  const fs::path indexTable = *Utilities::applicationIndexTablePath();
  const fs::path sets = *PatternSetStore::patternSetDataPath();
  const fs::path global = data() / "global.dat";
  for (const fs::path& p : {editBuffer, sets, global}) fs::remove(p);
  fs::remove(indexTable);
  ASSERT_FALSE(fs::exists(indexTable));

  synth->setStep(2, 37, true);
  synth->setPartParameter(1, 0, 99);
  globalSettings()->set(GlobalSettings::kKnobMode, 1);
  PatternSetStore::sharedInstance().replace(int64_t{5}, 42);

  delegate->applicationDidEnterBackground();
  EXPECT_TRUE(delegate->isInBackground());
  for (const fs::path& p : {editBuffer, indexTable, sets, global}) EXPECT_TRUE(fs::exists(p)) << p;

  // The edit buffer holds the edited record and its number.
  auto bytes = platform::readFile(editBuffer);
  ASSERT_TRUE(bytes);
  const std::optional<EditBufferFile> file = EditBufferFile::read(*bytes);
  ASSERT_TRUE(file && file->number);
  EXPECT_EQ(*file->number, synth->currentPatternIndex());
  const PatternRecord& saved = file->record;
  EXPECT_EQ(saved.sequencerParams.trigger[2][37], 1);
  EXPECT_EQ(saved.synthParams[1].pitch, 99);
  // The pattern sets and the settings as files others can read.
  PatternSetStore reread;
  ASSERT_TRUE(reread.loadFromPath(sets));
  EXPECT_EQ(reread.patternIndex(5, 0), 42u);
  GlobalSettings g(data(), docs);
  EXPECT_EQ(g.get(GlobalSettings::kKnobMode), 1);
  EXPECT_TRUE(platform::readPropertyList(indexTable).has_value());
}

TEST_F(AppDelegateTest, ARestartRestoresTheEditBufferAndKeepsItOnDisk) {
  delegate = launch();
  Synth* synth = Synth::instance();
  // Some pattern other than 0, edited.
  const int target = 3;
  patternChanges = 0;
  ASSERT_EQ(synth->changePatternSilently(target), target);
  ASSERT_TRUE(runUntil([&] { return synth->currentPatternIndex() == target && patternChanges > 0; }));
  synth->setStep(5, 9, !synth->step(5, 9));
  const bool edited = synth->step(5, 9);
  synth->setPartParameter(4, 6, 17);
  const PatternRecord before = *synth->currentPattern();
  delegate->applicationDidEnterBackground();
  terminate(delegate);

  delegate = launch();
  synth = Synth::instance();
  EXPECT_EQ(synth->currentPatternIndex(), target);
  EXPECT_EQ(synth->step(5, 9), edited);
  EXPECT_EQ(synth->currentPattern()->synthParams[4].level, 17);
  EXPECT_TRUE(*synth->currentPattern() == before);
  // Kept until a newer save replaces it: a crash before then comes back here.
  const std::optional<std::vector<uint8_t>> kept = platform::readFile(*Utilities::editBufferFilePath());
  ASSERT_TRUE(kept) << "the edit buffer stays on disk";
  EXPECT_EQ(*kept, EditBufferFile::bytes(before, target));
}

TEST_F(AppDelegateTest, TerminationWithoutBackgroundStillSavesTheEdits) {
  delegate = launch();
  Synth* synth = Synth::instance();
  synth->setStep(0, 1, !synth->step(0, 1));
  const bool edited = synth->step(0, 1);
  terminate(delegate);  // the window closed: no background entry came first
  ASSERT_TRUE(fs::exists(*Utilities::editBufferFilePath()));

  delegate = launch();
  EXPECT_EQ(Synth::instance()->step(0, 1), edited);
}

// The engine observer outlives a launch; the main loop's timers need not (a
// window back end made anew resets the loop). A launch after that still
// hears the engine: launch() waits for the first pattern's notification.
TEST_F(AppDelegateTest, ARelaunchAfterTheMainLoopWasResetStillHearsTheEngine) {
  delegate = launch();
  terminate(delegate);
  platform::RunLoop::main().reset();
  delegate = launch();
  ASSERT_NE(Synth::instance(), nullptr);
}

// What waits on the main loop: its timers (but the engine observer's,
// which is there for the whole run) and delayed blocks.
namespace {
std::vector<std::string> dueOnTheMainLoop() {
  const platform::RunLoop& loop = platform::RunLoop::main();
  std::vector<std::string> due;
  for (const auto& timer : loop.scheduledTimers())
    if (!SynthObserver::isDrainTimerOfTheOne(*timer)) due.push_back("a timer after " + std::to_string(timer->timeInterval()) + " s");
  for (size_t i = 0; i < loop.delayedBlockCount(); ++i) due.push_back("a delayed block");
  std::sort(due.begin(), due.end());
  return due;
}
}  // namespace

// The program's end calls off what it scheduled: the local backups' move
// to the cloud, due a while after the second stage, no longer waits on the
// main loop for a program that is gone (the next start schedules its own).
TEST_F(AppDelegateTest, TerminationLeavesNothingDueOnTheMainLoop) {
  const std::vector<std::string> before = dueOnTheMainLoop();
  delegate = launch();
  EXPECT_NE(dueOnTheMainLoop(), before) << "the backups' move is scheduled";
  terminate(delegate);
  EXPECT_EQ(dueOnTheMainLoop(), before);
}

// Nor does the store of the whole process keep the ended program's library
// or hooks (its reporter, its notification handler posting to the main
// queue) for the next start in the same process: that start finds the
// store as a new process does.
TEST_F(AppDelegateTest, TerminationLetsGoOfTheLibraryAndTheHooks) {
  delegate = launch();
  EXPECT_FALSE(Z31647PatternStore::getInstance().stateForTesting().empty());
  terminate(delegate);
  EXPECT_EQ(Z31647PatternStore::getInstance().stateForTesting(), std::vector<std::string>{});
}

// What the engine reported just before it went is posted while the program
// shuts down, not into the next launch.
TEST_F(AppDelegateTest, TheEnginesLastReportsArePostedAtShutdown) {
  delegate = launch();
  const int before = patternChanges;
  SynthObserver::getInstance()->patternChanged();  // as the render thread's last load would
  delegate->applicationWillTerminate();
  EXPECT_GT(patternChanges, before);
}

TEST_F(AppDelegateTest, RestoreNotificationReachesTheMainScreenOnlyWhileRunning) {
  delegate = launch();
  platform::NotificationCenter::defaultCenter().post(kRestoreDidFinishNotification);
  EXPECT_EQ(probe.restores, 1);
  terminate(delegate);
  platform::NotificationCenter::defaultCenter().post(kRestoreDidFinishNotification);
  EXPECT_EQ(probe.restores, 1);
}

TEST_F(AppDelegateTest, ForegroundWithoutBackgroundAndSecondBackgroundDoNothing) {
  delegate = launch();
  delegate->applicationWillEnterForeground();
  EXPECT_EQ(probe.midi->resends, 0);
  const fs::path global = data() / "global.dat";
  delegate->applicationDidEnterBackground();
  ASSERT_TRUE(fs::exists(global));
  fs::remove(global);
  delegate->applicationDidEnterBackground();
  EXPECT_FALSE(fs::exists(global)) << "a second background entry saves nothing more";
}

// A restore that died between its exchanges left the new index table beside
// the old pattern sets; the next launch finishes it before anything reads
// the library.
TEST_F(AppDelegateTest, ALaunchFinishesARestoreThatACrashInterrupted) {
  delegate = launch();
  delegate->applicationDidEnterBackground();
  terminate(delegate);
  const fs::path sets = *PatternSetStore::patternSetDataPath();
  const fs::path archive = root / "library.gbd";
  std::string error;
  ASSERT_TRUE(BackupArchive::write(data(), archive, Utilities::createDataPassword(), {}, &error)) << error;
  const auto archivedSets = platform::readFile(sets);
  ASSERT_TRUE(archivedSets);
  ASSERT_TRUE(platform::writePropertyList(sets, platform::Value(platform::Array(64, platform::Value(7)))));

  ASSERT_TRUE(restoreDyingAfterTheFirstExchange(archive, data())) << "the restore did not stop half-way";
  ASSERT_TRUE(fs::exists(data() / ".restore.journal"));

  delegate = launch();
  EXPECT_EQ(platform::readFile(sets), archivedSets);
  EXPECT_EQ(PatternSetStore::sharedInstance().patternIndex(0, 0), (*platform::readPropertyList(sets)->array())[0].integerValue());
  EXPECT_NE(PatternSetStore::sharedInstance().patternIndex(0, 0), 7u);
  for (const auto& e : fs::directory_iterator(data())) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name.rfind(".restore", 0), 0u) << name << " left behind";
  }
  // The window will say what this start did, and only that.
  const std::vector<std::string> notices = platform::takeStartNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("A restore was under way"), std::string::npos) << notices[0];
  // As the window shows it: shortened where the folder's path is long.
  EXPECT_NE(notices[0].find(platform::shownPath(data())), std::string::npos) << notices[0];
}

// "Load Factory Presets" stopped once the old library (folder, index table
// and pattern sets) went aside and before the new folder moved in: the next
// launch puts it back before the pattern sets load, so that the sets in
// memory, and those the first save writes, are the user's, not the
// bundle's over them.
TEST_F(AppDelegateTest, ALaunchAfterAnInterruptedFactoryInstallKeepsTheUsersPatternSets) {
  delegate = launch();
  PatternSetStore& sets = PatternSetStore::sharedInstance();
  const uint32_t mine = sets.patternIndex(5, 0) + 1;
  sets.replace(int64_t{5}, mine);
  delegate->applicationDidEnterBackground();
  terminate(delegate);
  const fs::path setsPath = *PatternSetStore::patternSetDataPath();
  const fs::path tablePath = *Utilities::applicationIndexTablePath();
  const auto userSets = platform::readFile(setsPath);
  const auto userTable = platform::readFile(tablePath);
  ASSERT_TRUE(userSets && userTable);
  // As that install leaves the data directory.
  const fs::path aside = data() / ".patterns.old-Ab12Cd";
  fs::create_directory(aside);
  fs::rename(tablePath, aside / tablePath.filename());
  fs::rename(setsPath, aside / setsPath.filename());
  fs::rename(data() / "patterns", aside / "patterns");

  delegate = launch();
  EXPECT_EQ(sets.patternIndex(5, 0), mine);
  EXPECT_FALSE(fs::exists(aside));
  delegate->applicationDidEnterBackground();
  terminate(delegate);
  EXPECT_EQ(platform::readFile(setsPath), userSets);
  EXPECT_EQ(platform::readFile(tablePath), userTable);
  platform::takeStartNotices();
}

namespace {

// Every regular file under `dir`, by path relative to it, with its bytes.
std::map<std::string, std::vector<uint8_t>> filesUnder(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), dir).string()] = platform::readFile(e.path()).value_or(std::vector<uint8_t>{});
  }
  return out;
}

// The names of the files whose bytes differ, or that only one side has.
std::vector<std::string> differences(const std::map<std::string, std::vector<uint8_t>>& a,
                                     const std::map<std::string, std::vector<uint8_t>>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end()) {
      out.push_back(name + " (gone)");
    } else if (it->second != bytes) {
      out.push_back(name + " (changed)");
    }
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) out.push_back(name + " (new)");
  }
  return out;
}

}  // namespace

// A close can come at any moment of a start: a window back end takes it up
// once the launch has returned, which may be before the second stage has
// read the saved edit buffer, or after any number of run-loop passes. Ended
// at each such moment (as a close does: to the background, then
// terminated), a start leaves every file of an edited library as it was.
TEST_F(AppDelegateTest, AStartEndedAtAnyMomentLeavesAnEditedLibraryByteForByte) {
  delegate = launch();
  Synth* synth = Synth::instance();
  patternChanges = 0;
  ASSERT_EQ(synth->changePatternSilently(3), 3);
  ASSERT_TRUE(runUntil([&] { return synth->currentPatternIndex() == 3 && patternChanges > 0; }));
  synth->setStep(1, 5, !synth->step(1, 5));
  synth->setPartParameter(2, 0, 77);
  globalSettings()->set(GlobalSettings::kKnobMode, 1);
  PatternSetStore::sharedInstance().replace(int64_t{4}, 9);
  delegate->applicationDidEnterBackground();
  terminate(delegate);
  const auto before = filesUnder(root);
  ASSERT_TRUE(before.count(fs::relative(*Utilities::editBufferFilePath(), root).string()));

  // 0 passes: the close is taken as the launch returns, before the second
  // stage; then one pass more each time, to well past the second stage.
  bool reachedSecondStage = false;
  for (int passes = 0; passes <= 12; ++passes) {
    SCOPED_TRACE("ended after " + std::to_string(passes) + " run-loop passes");
    auto d = std::make_unique<iGroovebixRAppDelegate>(environment());
    ASSERT_TRUE(d->didFinishLaunching());
    for (int i = 0; i < passes; ++i) platform::RunLoop::main().runOnce(0.005);
    if (passes == 0) {
      EXPECT_FALSE(d->delayedInitializationDone());
    }
    reachedSecondStage = reachedSecondStage || d->delayedInitializationDone();
    d->applicationDidEnterBackground();
    d->applicationWillTerminate();
    d.reset();
    runFor(0.02);
    const std::vector<std::string> changed = differences(before, filesUnder(root));
    EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed);
  }
  EXPECT_TRUE(reachedSecondStage) << "no start got as far as its second stage";

  // What the ended starts left is what the user made.
  delegate = launch();
  EXPECT_EQ(Synth::instance()->currentPatternIndex(), 3);
  EXPECT_EQ(Synth::instance()->currentPattern()->synthParams[2].pitch, 77);
}
