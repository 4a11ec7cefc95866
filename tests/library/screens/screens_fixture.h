#pragma once
// The library's screens over a real pattern store in a fresh documents
// folder (a 330-pattern factory library: banks 0-9 full, user bank 10
// partly filled), a real engine that plays no audio, a main screen that
// records what the screens ask of it, and a headless window.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "library/backup/backup_archive.h"
#include "library/library_fixture.h"
#include "library/pattern_store.h"
#include "library/screens/library_screen_host.h"
#include "platform/notify/notification_center.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "support/left_alerts.h"
#include "support/state_check/state_check.h"
#include "support/temporary_folder.h"

// The main screen as the library's screens see it: every call is logged.
class RecordingHost : public LibraryScreenHost {
 public:
  Synth* synth() const override { return synth_; }
  void changePattern(int32_t number) override {
    calls.push_back("changePattern " + std::to_string(number));
  }
  void playButWaitUntilCurrentPatternFinished(bool wait) override {
    calls.push_back(wait ? "play wait" : "play now");
  }
  void currentModePatternChanged() override { calls.push_back("modePatternChanged"); }
  int32_t currentStateIndex() const override { return stateIndex; }
  void changeFunction(int64_t key) override { calls.push_back("changeFunction " + std::to_string(key)); }
  void reloadPattern() override {
    calls.push_back("reloadPattern");
    if (onReload) onReload();
  }
  void initializeAllPattern() override { calls.push_back("initializeAllPattern"); }
  bool storeData() override {
    calls.push_back("storeData");
    return true;
  }

  Synth* synth_ = nullptr;
  int32_t stateIndex = 0;
  std::vector<std::string> calls;
  // What the main screen's reload does, where a test needs it done.
  std::function<void()> onReload;
};

class ScreensTest : public LibraryTest {
 protected:
  static constexpr int kPatterns = 330;

  void SetUp() override {
    LibraryTest::SetUp();
    createGlobalSettings(root, root);
    // One factory library for the whole run: making it is the slow part.
    struct SharedBundle {
      std::filesystem::path dir;
      ~SharedBundle() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    };
    static SharedBundle shared;
    if (shared.dir.empty()) {
      std::string tmpl = igbtest::temporaryTemplate("igb-screens-bundle");
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      igbtest::keepForTheProgram(tmpl);
      shared.dir = tmpl;
      bundle = shared.dir;
      makeBundle(kPatterns);
      ASSERT_TRUE(platform::writePropertyList(
          bundle / "Info.plist", platform::Value(platform::Dictionary{{"TSBackupFileExtension", platform::Value("gbd")}})));
    }
    bundle = shared.dir;
    Utilities::setBundleResourcePath(bundle);
    store = std::make_unique<Z31647PatternStore>();
    store->setNotificationHandler([this](const std::string& name, const platform::Dictionary& info) {
      storeNotes.push_back(name);
      platform::NotificationCenter::defaultCenter().post(name, {}, info);
    });
    store->load();
    ASSERT_EQ(store->numberOfPatterns(), kPatterns);
    synth = Synth::getInstance(44100.0f);
    synth->setDataProvider(store.get());
    host.synth_ = synth;
    window = hb.makeWindow();
  }
  void TearDown() override {
    // No alert may outlive its test. Then what answering them started, and
    // every other transition and fade, comes to its end: an unfinished one
    // holds its screens.
    igbtest::answerLeftAlerts(hb);
    hb.advance(2.0);
    // The screens go first: leaving the window may still reach the store.
    window->setRootViewController(nullptr);
    hb.runPass();
    nav.reset();
    window.reset();
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(kPatternStorePatternStored), 0u)
        << "a screen outlived its test";
    Synth::destroyInstance();
    store.reset();
    destroyGlobalSettings();
    LibraryTest::TearDown();
  }

  // Makes `number` the engine's current pattern.
  void selectPattern(int32_t number) {
    synth->changePatternSilently(number);
    render();
  }
  // One block: the sequencer runs its queued commands.
  void render() {
    std::vector<int16_t> l(256), r(256);
    int16_t* ch[2] = {l.data(), r.data()};
    synth->render(nullptr, ch, 256);
    (void)synth->currentPattern();
  }
  std::string nameOf(int32_t number) { return store->columnText(number, 1); }

  // Every regular file below `dir` with its bytes.
  static std::map<std::string, std::vector<uint8_t>> tree(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = *platform::readFile(e.path());
    return out;
  }

  // Pattern 300 renamed and the index table saved: a library that is not
  // the one backed up before.
  void changeTheLibrary() {
    PatternRecord r = store->patternAt(300);
    std::snprintf(r.tagParams.name, sizeof r.tagParams.name, "Changed");
    ASSERT_TRUE(store->storePattern(r, 300));
    ASSERT_TRUE(store->storeIndexTable());
  }

  // After a restore that stopped half way: a save of a pattern or of the
  // index table is refused and no file of the library changes, until the
  // next start finishes the restore, to the library `expected` (the
  // backup's when `newLibrary`, else the one before), and says which.
  void expectNothingWrittenTillAStartFinishes(const std::map<std::string, std::vector<uint8_t>>& expected,
                                              bool newLibrary) {
    ASSERT_TRUE(LibraryWrites::refusal()) << "the half-swapped library may be written";
    const auto halfSwapped = tree(data());
    PatternRecord r = store->patternAt(301);
    std::snprintf(r.tagParams.name, sizeof r.tagParams.name, "Meanwhile");
    EXPECT_FALSE(store->storePattern(r, 301));
    EXPECT_FALSE(store->storeIndexTable());
    EXPECT_TRUE(tree(data()) == halfSwapped) << "the half-swapped library was written";
    std::string error;
    ASSERT_TRUE(BackupArchive::recoverInterruptedRestore(data(), &error)) << error;
    EXPECT_TRUE(tree(data()) == expected) << "the next start did not finish the restore";
    EXPECT_FALSE(LibraryWrites::refusal());
    // What that start says of the restore is for its window.
    const std::vector<std::string> notices = platform::takeStartNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("A restore was under way when the program last stopped. ", 0), 0u) << notices[0];
    const std::string outcome = newLibrary ? "is now the backup's." : "is as it was before.";
    EXPECT_NE(notices[0].find(outcome), std::string::npos) << notices[0];
  }

  std::shared_ptr<platform::NavigationController> show(std::shared_ptr<platform::ViewController> vc) {
    nav = std::make_shared<platform::NavigationController>(vc);
    window->setRootViewController(nav);
    hb.runPass();
    return nav;
  }

  platform::HeadlessBackend hb;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<Z31647PatternStore> store;
  std::vector<std::string> storeNotes;
  Synth* synth = nullptr;
  RecordingHost host;
};
