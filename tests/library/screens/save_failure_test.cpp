// Saving a pattern on a disk that takes no writes (full, or read-only):
// "Save" in the browser and "Save" on the Save As screen say where the user
// asked what was not saved, where and the system's reason; no file of the
// library changes by a byte; the pattern being edited stays in the engine
// as it was, and the screen stays, so that the same Save lands once the
// disk takes writes again.
//
// The disk is made to fail through atomic_file.h's fault hook (ENOSPC or
// EROFS half way through the bytes of each write into the library), or is
// really read-only: the data folder bound read-only over itself, where this
// machine lets the test mount.

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "library/pattern_file.h"
#include "library/screens/browser_pattern_info_controller.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "library/screens/browser_table_controller.h"
#include "library/screens/restore_data_screen_controller.h"
#include "platform/foundation/shown_path.h"
#include "failing_disk_fixture.h"
#include "support/alert_fit.h"

using namespace platform;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class SaveOnFailingDiskTest : public FailingDiskTest {
 protected:
  // The browser in Save mode on pattern 3, over the main screen, with the
  // engine's pattern edited (to `tempo`).
  void openBrowser(int32_t tempo = 1333) {
    selectPattern(3);
    PatternRecord& rec = *synth->currentPattern();
    std::snprintf(rec.tagParams.name, sizeof rec.tagParams.name, "Edited");
    rec.sequencerParams.tempo = tempo;
    rec.sequencerParams.trigger[1][7] = 1;
    edited = rec;
    root = std::make_shared<ViewController>();
    show(root);
    browser = std::make_shared<BrowserTableController>(store.get());
    browser->setTopController(&host);
    browser->setPatternNumber(3);
    browser->setMode(BrowserTableController::kSave);
    nav->pushViewController(browser, false);
    hb.runPass();
  }
  // Row 2 of the second user bank (User B 03, number 322) chosen, and the
  // "SAVE" alert answered with `button`.
  void chooseTarget(int button) {
    TableView& table = *browser->tableView();
    table.selectRowAtIndexPath(IndexPath{1, 2}, false, TableView::ScrollPosition::None);
    browser->didSelectRowAtIndexPath(table, {1, 2});
    ASSERT_EQ(hb.alertTitle(), "SAVE");
    ASSERT_TRUE(hb.answerAlert(button));
    hb.runPass();
  }
  BrowserPatternInfoController* editor() const {
    return dynamic_cast<BrowserPatternInfoController*>(nav->topViewController());
  }
  void retypeName(const std::string& text) {
    TextField& f = editor()->cellAt(0)->textField();
    ASSERT_TRUE(f.becomeFirstResponder());
    f.selectAll();
    hb.pressBackspace();
    hb.typeText(text);
    hb.pressReturn();
  }
  fs::path fileOf(int32_t number) const { return patterns() / store->indicesTable().patternId(static_cast<uint64_t>(number)); }

  // The engine holds the pattern as it was edited, as the current one.
  void expectTheEditKept() {
    EXPECT_TRUE(*synth->currentPattern() == edited) << "the edit is gone from the engine";
    EXPECT_EQ(synth->currentPatternIndex(), 3);
    EXPECT_THAT(host.calls, ::testing::IsEmpty()) << "the main screen was told the save landed";
  }
  PatternRecord edited = PatternRecord::zeroed();
  std::shared_ptr<ViewController> root;
  std::shared_ptr<BrowserTableController> browser;
};

// What each save says, and where the user is left, for the two ways of
// saving; each lands when tried again once the disk takes writes.
TEST_P(SaveOnFailingDiskTest, AFailedSaveIsSaidKeepsTheEditAndLandsWhenTriedAgain) {
  struct Case {
    const char* name;
    // Makes the save; returns what stays on top while it fails.
    std::function<ViewController*()> save;
    // The same save again.
    std::function<void()> again;
    std::string consequence;
    int32_t tempo;  // of the edit: each case saves other bytes
  };
  const Case cases[] = {
      {"browser_save",
       [this] {
         chooseTarget(1);
         return browser.get();
       },
       [this] { chooseTarget(1); }, "The pattern stays as you edited it: save it again ", 1333},
      {"save_as",
       [this]() -> ViewController* {
         chooseTarget(2);
         if (!editor()) return nullptr;
         retypeName("Kept Name");
         editor()->navigationItem().rightBarButtonItem()->trigger();
         hb.runPass();
         return editor();
       },
       [this] {
         editor()->navigationItem().rightBarButtonItem()->trigger();
         hb.runPass();
       },
       "The pattern stays as you edited it, and the texts stay here: save again ", 1414},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openBrowser(c.tempo);
    const auto before = tree(data());
    const fs::path target = fileOf(322);
    const std::string before322Tempo = store->columnText(322, 4);
    breakDisk();
    if (IsSkipped()) return;
    storeNotes.clear();
    ViewController* onTop = c.save();
    ASSERT_NE(onTop, nullptr);

    ASSERT_TRUE(hb.alertVisible()) << "the failed save is not said";
    EXPECT_EQ(hb.alertTitle(), kLibraryNotSavedAlertTitle);
    EXPECT_EQ(hb.alertMessage(), "The pattern could not be saved to User B 03 (in " + shownPath(patterns()) + "): " + reason() +
                                     ".\n\n" + c.consequence + when() + ".");
    EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
    writePicture(std::string("not-saved-") + c.name);
    ASSERT_TRUE(hb.answerAlert(0));
    hb.runPass();
    EXPECT_EQ(nav->topViewController(), onTop) << "the screen closed as if it had saved";
    expectTheEditKept();
    EXPECT_TRUE(tree(data()) == before) << "a file of the library changed";
    EXPECT_THAT(storeNotes, ::testing::IsEmpty());
    EXPECT_EQ(store->patternsNotStored(), std::vector<int32_t>{322});
    EXPECT_THAT(store->patternsNotInitialized(), ::testing::IsEmpty()) << "a failed save is to be saved again";
    EXPECT_EQ(store->columnText(322, 4), before322Tempo);

    // The disk takes writes again: the same Save lands.
    healDisk();
    c.again();
    EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"changePattern 322"}));
    PatternRecord onDisk = PatternRecord::zeroed();
    ASSERT_EQ(readPatternRecord(readBytes(target), &onDisk), kPatternFileCurrent);
    EXPECT_EQ(onDisk.sequencerParams.tempo, c.tempo);
    EXPECT_EQ(onDisk.sequencerParams.trigger[1][7], 1);
    EXPECT_STREQ(onDisk.tagParams.name, std::string(c.name) == "save_as" ? "Kept Name" : "Edited");
    EXPECT_THAT(store->patternsNotStored(), ::testing::IsEmpty());
    host.calls.clear();
  }
}

// On the Save As screen the pattern may land and its new texts not: that is
// said too, the screen keeps the texts, and Save writes them once it can.
// The pattern and its texts go to one file: only a made-up disk fails the
// second write and not the first.
using SaveAsTextsOnFailingDiskTest = SaveOnFailingDiskTest;

TEST_P(SaveAsTextsOnFailingDiskTest, SaveAsWhoseTextsFailSaysSoAndWritesThemWhenTriedAgain) {
  openBrowser();
  chooseTarget(2);
  ASSERT_NE(editor(), nullptr);
  retypeName("Second Try");
  const fs::path target = fileOf(322);
  breakDisk(1);
  editor()->navigationItem().rightBarButtonItem()->trigger();
  hb.runPass();
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertMessage(), "The name, author and tags could not be saved to User B 03 (in " +
                                   shownPath(patterns()) + "): " + reason() +
                                   ".\n\nThe pattern was saved there with the name it had; the texts stay here: save "
                                   "again " +
                                   when() + ".");
  writePicture("not-saved-texts");
  ASSERT_TRUE(hb.answerAlert(0));
  ASSERT_NE(editor(), nullptr) << "the texts were dropped with the screen";
  EXPECT_EQ(editor()->cellAt(0)->textField().text(), "Second Try");
  EXPECT_EQ(nameOf(322), "Edited") << "the pattern's own name";
  healDisk();
  editor()->navigationItem().rightBarButtonItem()->trigger();
  hb.runPass();
  EXPECT_FALSE(hb.alertVisible());
  EXPECT_EQ(nameOf(322), "Second Try");
  PatternRecord onDisk = PatternRecord::zeroed();
  ASSERT_EQ(readPatternRecord(readBytes(target), &onDisk), kPatternFileCurrent);
  EXPECT_STREQ(onDisk.tagParams.name, "Second Try");
  EXPECT_EQ(nav->topViewController(), root.get());
}

// The library under a home folder of more than 120 characters, on a full
// disk: the Not Saved alert names the slot and the folder (written from ~),
// never the pattern's file; it and the restore's and the backup's Error
// alerts, their paths long as the program builds them, fit the window at
// its scales and at its smallest size, their button whole and taking a
// click, and Escape closes each.
class LongHomeAlertsTest : public SaveOnFailingDiskTest {
 protected:
  void SetUp() override {
    SaveOnFailingDiskTest::SetUp();
    home = LibraryTest::root / ("home-of-someone-with-a-long-name-" + std::string(100, 'h'));
    fs::create_directories(home);
    // The same library, reached through the long home.
    fs::create_directory_symlink(docs, home / "Documents");
    // Both put back with the fixture's.
    LibraryTest::env.set("HOME", home.string());
    LibraryTest::env.set("IGROOVEBIX_HOME", (home / "Documents").string());
  }
  void TearDown() override {
    igbtest::DiskFault::heal();
    LibraryTest::env.set("IGROOVEBIX_HOME", docs.string());
    SaveOnFailingDiskTest::TearDown();
  }
  // The visible alert fits at the scales of the desktop window and in a
  // window of three quarters of the panel's points; pictures of each go to
  // IGB_SCREENSHOT_DIR when set.
  void expectFitsEverywhere(const std::string& name) {
    AlertView* alert = AlertView::visibleAlert();
    ASSERT_NE(alert, nullptr);
    const char* dir = std::getenv("IGB_SCREENSHOT_DIR");
    for (double scale : {1.0, 0.75}) {
      SCOPED_TRACE(scale);
      hb.setScale(scale);
      hb.runPass();
      igbtest::expectAlertFitsWindow(*window, *alert);
      if (dir) hb.renderToPNG(std::string(dir) + "/" + name + (scale == 1.0 ? "@1x" : "@0.75x") + ".png");
    }
    hb.setScale(1.0);
    const Rect full = window->frame();
    window->setFrame({full.origin, {full.size.width * 0.75, full.size.height * 0.75}});
    hb.runPass();
    SCOPED_TRACE("three quarters of the panel");
    igbtest::expectAlertFitsWindow(*window, *alert);
    if (dir) hb.renderToPNG(std::string(dir) + "/" + name + "-smallest-window@1x.png");
    window->setFrame(full);
    hb.setScale(2.0);
    hb.runPass();
  }
  fs::path home;
};

TEST_P(LongHomeAlertsTest, TheLibrarysFailureAlertsFitTheWindowAndNameTheSlot) {
  openBrowser();
  igbtest::DiskFault::fail(home / "Documents" / ".igroovebix.d", ENOSPC);
  const std::string file = store->indicesTable().patternId(322);
  chooseTarget(1);
  ASSERT_EQ(hb.alertTitle(), kLibraryNotSavedAlertTitle);
  EXPECT_EQ(hb.alertMessage(), "The pattern could not be saved to User B 03 (in ~/Documents/.igroovebix.d/patterns): " +
                                   std::string(std::strerror(ENOSPC)) +
                                   ".\n\nThe pattern stays as you edited it: save it again once there is room on "
                                   "the disk.");
  EXPECT_THAT(hb.alertMessage(), ::testing::Not(HasSubstr(file))) << "the pattern's file is named";
  expectFitsEverywhere("library-not-saved-long-home");
  hb.pressEscape();
  EXPECT_FALSE(hb.alertVisible()) << "Escape left the library's alert up";
  igbtest::DiskFault::heal();

  // The restore's and the backup's alerts, with the paths the program puts
  // in them: the library under the long home, a cloud folder elsewhere.
  const fs::path cloud = LibraryTest::root / ("cloud-of-someone-with-a-long-name-" + std::string(100, 'c')) / "Mobile Documents" /
                         "iCloud~com~igroovebix";
  WriteFailure refused;
  refused.path = cloud;
  refused.error = ENOSPC;
  refused.reason = std::strerror(ENOSPC);
  const struct {
    const char* name;
    std::string message;
  } errors[] = {
      {"restore-not-written-long-home",
       restoreNotWrittenMessage(home / "Documents" / ".igroovebix.d", std::strerror(ENOSPC))},
      {"backup-not-made-long-path", backupNotMadeMessage(refused, "")},
      {"backup-not-moved-long-path", backupNotMovedMessage(refused, home / "Documents" / "Backup 2026-12-14.gbd")},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    EXPECT_THAT(e.message, ::testing::Not(HasSubstr(home.string())));
    EXPECT_THAT(e.message, ::testing::Not(HasSubstr(cloud.parent_path().parent_path().string())));
    showLibraryAlert("Error", e.message);
    hb.runPass();
    expectFitsEverywhere(e.name);
    hb.pressEscape();
    EXPECT_FALSE(hb.alertVisible()) << "Escape left the alert up";
  }
}

INSTANTIATE_TEST_SUITE_P(, LongHomeAlertsTest, ::testing::Values(Disk::Full), diskName);

INSTANTIATE_TEST_SUITE_P(, SaveOnFailingDiskTest, ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::ReadOnlyMount),
                         diskName);
INSTANTIATE_TEST_SUITE_P(, SaveAsTextsOnFailingDiskTest, ::testing::Values(Disk::Full, Disk::ReadOnly), diskName);

}  // namespace
