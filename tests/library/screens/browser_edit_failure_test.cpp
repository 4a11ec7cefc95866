// Editing the library in the browser on a disk that takes no writes (full,
// or read-only): "Initialize" on a user row, a row dragged to another place
// and a sort each say, where the user acted, what was not saved, where and
// the system's reason; no file of the library changes by a byte, the rows
// show what the disk holds, the engine and the store's observers hear of
// nothing, and the same action lands once the disk takes writes again.

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "failing_disk_fixture.h"
#include "library/pattern_file.h"
#include "library/screens/browser_table_controller.h"
#include "library/screens/browser_table_view_cell.h"
#include "platform/foundation/shown_path.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class BrowserEditOnFailingDiskTest : public FailingDiskTest {
 protected:
  void SetUp() override {
    FailingDiskTest::SetUp();
    // As the program starts: the engine follows its pattern when the
    // library renumbers.
    store->setLibraryObserver(synth);
  }
  void TearDown() override {
    store->setLibraryObserver(nullptr);
    FailingDiskTest::TearDown();
  }

  // The browser in Load mode on pattern 290 (User A 03), in editing.
  void openEditing() {
    selectPattern(290);
    browser = std::make_shared<BrowserTableController>(store.get());
    browser->setTopController(&host);
    browser->setPatternNumber(290);
    browser->setMode(BrowserTableController::kLoad);
    show(browser);
    ASSERT_EQ(browser->bankCategory(), 3);
    browser->navigationItem().rightBarButtonItem()->trigger();
    ASSERT_TRUE(table().isEditing());
  }
  TableView& table() { return *browser->tableView(); }
  BrowserTableViewCell* cell(int64_t row) {
    table().layoutIfNeeded();
    return dynamic_cast<BrowserTableViewCell*>(table().cellForRowAtIndexPath({0, row}));
  }
  // What a row of the first user bank shows: name, tags and tempo.
  std::vector<std::string> rowTexts(int64_t row) {
    BrowserTableViewCell* c = cell(row);
    if (!c) return {};
    return {c->nameLabel().text(), c->tagsLabel().text(), c->tempoLabel().text()};
  }
  void tapOn(View* v) { hb.tap(v->convertPointTo({v->bounds().midX(), v->bounds().midY()}, nullptr)); }
  // The row's delete control, then its "Initialize" confirmation.
  void initializeRow(int64_t row) {
    const auto titled = [&](const std::string& title) -> Button* {
      for (const auto& v : cell(row)->subviews())
        if (auto* b = dynamic_cast<Button*>(v.get()); b && b->currentTitle() == title && !b->isHidden()) return b;
      return nullptr;
    };
    Button* control = titled("");
    ASSERT_NE(control, nullptr);
    tapOn(control);
    Button* confirmation = titled("Initialize");
    ASSERT_NE(confirmation, nullptr);
    tapOn(confirmation);
    hb.runPass();
  }
  // Drags the row by its handle `rows` rows down.
  void dragRow(int64_t row, int rows) {
    const Rect r = table().rectForRowAtIndexPath({0, row});
    const Point handle = table().convertPointTo({r.maxX() - 20, r.midY()}, nullptr);
    hb.drag(handle, {handle.x, handle.y + rows * BrowserTableController::kRowHeight}, 0.3, 6);
    hb.runPass();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int32_t n = 0; n < store->numberOfPatterns(); ++n) out.push_back(nameOf(n));
    return out;
  }
  void expectNotSaved(const std::string& message) {
    ASSERT_TRUE(hb.alertVisible()) << "the failed write is not said";
    EXPECT_EQ(hb.alertTitle(), kLibraryNotSavedAlertTitle);
    EXPECT_EQ(hb.alertMessage(), message);
    EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
  }

  std::shared_ptr<BrowserTableController> browser;
};

TEST_P(BrowserEditOnFailingDiskTest, InitializeThatCannotWriteIsSaidAndLeavesTheSlotAsOnDisk) {
  openEditing();
  const auto before = tree(data());
  const std::vector<std::string> shown = rowTexts(3);
  ASSERT_EQ(shown.at(0), "04: Factory291");
  const fs::path file = patterns() / store->indicesTable().patternId(291);
  breakDisk();
  if (IsSkipped()) return;
  storeNotes.clear();
  initializeRow(3);

  // Said as what the user asked for: an initialize, not a save.
  expectNotSaved("User A 04 could not be initialized (in " + shownPath(patterns()) + "): " + reason() +
                 ".\n\nIt still holds \"Factory291\" as it was: initialize it again " + when() + ".");
  writePicture("not-initialized");
  ASSERT_TRUE(hb.answerAlert(0));
  hb.runPass();
  EXPECT_EQ(rowTexts(3), shown) << "the row shows what the disk does not hold";
  EXPECT_EQ(nameOf(291), "Factory291");
  EXPECT_TRUE(tree(data()) == before) << "a file of the library changed";
  EXPECT_THAT(storeNotes, ::testing::IsEmpty()) << "observers heard of an init that was not written";
  EXPECT_EQ(store->patternsNotStored(), std::vector<int32_t>{291});
  EXPECT_EQ(store->patternsNotInitialized(), std::vector<int32_t>{291}) << "to be saved rather than initialized";
  EXPECT_EQ(nameOf(292), "Factory292") << "the next row is untouched";

  // The disk takes writes again: the same Initialize lands, and is heard
  // twice.
  healDisk();
  initializeRow(3);
  EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
  EXPECT_EQ(rowTexts(3).at(0), "04: Bundle Init");
  PatternRecord onDisk = PatternRecord::zeroed();
  ASSERT_EQ(readPatternRecord(readBytes(file), &onDisk), kPatternFileCurrent);
  EXPECT_STREQ(onDisk.tagParams.name, "Bundle Init");
  EXPECT_EQ(storeNotes, (std::vector<std::string>{kPatternStorePatternStored, kPatternStorePatternStored}));
  EXPECT_THAT(store->patternsNotStored(), ::testing::IsEmpty());
  EXPECT_THAT(store->patternsNotInitialized(), ::testing::IsEmpty());
}

// A drag and a sort renumber the library through its index table: one that
// cannot be saved leaves the order as the disk has it, for the table, the
// rows and the engine's current pattern alike.
TEST_P(BrowserEditOnFailingDiskTest, ReorderThatCannotBeSavedIsSaidAndKeepsTheOrderOnDisk) {
  struct Case {
    const char* name;
    std::function<void()> reorder;
    std::string again;
    // Which pattern takes number 290 (row 2) once the reorder lands, from
    // the names in the order before.
    std::function<std::string(std::vector<std::string>)> landed;
  };
  const Case cases[] = {
      {"drag", [this] { dragRow(2, 4); }, "move the pattern again",
       [](std::vector<std::string> order) { return order[291]; }},
      // No control of the screen sorts; the browser's sort is still one.
      {"sort", [this] { browser->sortTargetChanged(1); }, "sort them again",
       [](std::vector<std::string> order) {
         std::sort(order.begin(), order.end());
         return order[290];
       }},
  };
  const fs::path tableFile = data() / "patternIndicesTable.plist";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openEditing();
    ASSERT_TRUE(fs::exists(tableFile));
    const auto before = tree(data());
    const std::vector<std::string> order = names();
    const std::vector<std::string> shown = rowTexts(2);
    ASSERT_EQ(shown.at(0), "03: " + order[290]);
    breakDisk();
    if (IsSkipped()) return;
    storeNotes.clear();
    c.reorder();

    expectNotSaved("The pattern order could not be saved to the pattern library (" + shownPath(tableFile) +
                   "): " + reason() + ".\n\nThe patterns stay in the order they had: " + c.again + " " + when() + ".");
    writePicture(std::string("order-not-saved-") + c.name);
    ASSERT_TRUE(hb.answerAlert(0));
    hb.runPass();
    EXPECT_TRUE(names() == order) << "the order in memory is not the one on disk";
    EXPECT_EQ(rowTexts(2), shown);
    EXPECT_TRUE(tree(data()) == before) << "a file of the library changed";
    EXPECT_THAT(storeNotes, ::testing::IsEmpty()) << "observers heard of a move that was not saved";
    EXPECT_EQ(synth->currentPatternIndex(), 290) << "the engine followed a move that was not saved";
    EXPECT_EQ(synth->currentPattern()->tagParams.name, order[290]);

    // The disk takes writes again: the same reorder lands, on disk too, and
    // the engine follows its pattern to its new number.
    healDisk();
    // Nothing had kept the undone order to save it now.
    ASSERT_TRUE(store->storeIndexTable());
    EXPECT_TRUE(tree(data()) == before);
    c.reorder();
    EXPECT_FALSE(hb.alertVisible()) << hb.alertMessage();
    EXPECT_EQ(rowTexts(2).at(0), "03: " + c.landed(order));
    EXPECT_EQ(readBytes(tableFile), store->indicesTable().archivedBytes());
    EXPECT_EQ(synth->currentPattern()->tagParams.name, order[290]);
    EXPECT_EQ(nameOf(synth->currentPatternIndex()), order[290]) << "the engine lost its pattern";
  }
}

INSTANTIATE_TEST_SUITE_P(, BrowserEditOnFailingDiskTest,
                         ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::ReadOnlyMount), diskName);

}  // namespace
