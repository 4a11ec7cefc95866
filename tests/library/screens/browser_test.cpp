// The pattern browser over a real store: what each category lists, where
// the selection lands, and what loading, saving, initializing and moving
// do to the store and the main screen.

#include "library/screens/browser_table_controller.h"

#include "library/screens/browser_pattern_info_controller.h"
#include "library/screens/browser_table_view_cell.h"
#include "platform/foundation/start_notices.h"
#include "platform/gfx/text.h"
#include "screens_fixture.h"
#include "support/alert_fit.h"

using namespace platform;

namespace {

// Fixture that shows the browser directly, on the engine's current pattern, with the current row
// selected.
class BrowserTest : public ScreensTest {
 protected:
  std::shared_ptr<BrowserTableController> open(int32_t mode, int32_t current) {
    selectPattern(current);
    browser = std::make_shared<BrowserTableController>(store.get());
    browser->setTopController(&host);
    browser->setPatternNumber(synth->currentPatternIndex());
    browser->setSelectCurrentItem(true);
    // The mode comes after the pattern number and the selection flag; the open tests expect the
    // first category and row shown to follow from both.
    browser->setMode(mode);
    show(browser);
    return browser;
  }
  TableView& table() { return *browser->tableView(); }
  // The row is scrolled to the middle and laid out before its cell is asked for, so rows far down
  // a bank can be reached too.
  BrowserTableViewCell* cell(int64_t section, int64_t row) {
    table().scrollToRowAtIndexPath({section, row}, TableView::ScrollPosition::Middle, false);
    table().layoutIfNeeded();
    return dynamic_cast<BrowserTableViewCell*>(table().cellForRowAtIndexPath({section, row}));
  }
  std::shared_ptr<BrowserTableController> browser;
};

// A library that could not be installed shows no rows: in their place the
// browser says that it is empty, why, and how to install the factory
// presets; with patterns, nothing of it shows.
TEST_F(BrowserTest, AnEmptyLibrarySaysWhyAndHowToInstallTheFactoryPresets) {
  // A first start whose install fails: no library in place, and a bundle
  // without its patterns.
  const std::filesystem::path noPatterns = root / "home" / "bundle-without-patterns";
  // The factory install fails because the bundle directory has no patterns in it, and no library
  // or index table is left in place, so the new store loads with no patterns.
  std::filesystem::create_directories(noPatterns);
  std::filesystem::remove_all(*Utilities::applicationPatternDirectory());
  std::filesystem::remove(*Utilities::applicationIndexTablePath());
  Utilities::setBundleResourcePath(noPatterns);
  auto empty = std::make_unique<Z31647PatternStore>();
  empty->load();
  ASSERT_EQ(empty->numberOfPatterns(), 0);
  platform::takeStartNotices();
  // The engine is pointed at the empty store before the swap; swap then leaves the old store in
  // `empty`, and reset destroys it once nothing refers to it.
  synth->setDataProvider(empty.get());
  store.swap(empty);
  empty.reset();

  open(BrowserTableController::kLoad, 0);
  Label* note = browser->emptyLibraryLabel();
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(),
            "The pattern library is empty.\n\nThe factory presets could not be installed: "
            "~/bundle-without-patterns/patterns is missing.\n\nTo install the factory presets, tap MENU, then FILE, "
            "and choose \"Load Factory Presets\".");
  // It shows in every category, in the window.
  for (int category = 0; category < 4; ++category) {
    // Each category is chosen the way its control does it: set the index, then run the control's
    // action.
    browser->bankCategoryControl()->setIndex(category);
    browser->bankCategoryButtonPushed();
    hb.runPass();
    EXPECT_FALSE(note->isHidden()) << category;
    EXPECT_TRUE(table().isHidden()) << category;
  }
  const Rect shown = note->convertRectTo(note->bounds(), nullptr);
  EXPECT_TRUE(window->bounds().intersects(shown));
  TextStyle style;
  style.font = note->font();
  style.lineBreak = LineBreakMode::WordWrap;
  style.numberOfLines = 0;
  // The text is measured with the label's font, word wrap and unlimited lines; a height over the
  // label's own means the last words would be cut off.
  EXPECT_LE(platform::measureText(note->text(), style, note->bounds().size.width).height, note->bounds().size.height)
      << "the word is cut off";
  // Whole at the smallest window's scale and the largest.
  for (const double scale : {0.75, 2.0}) {
    hb.setScale(scale);
    igbtest::expectTextWhole(hb, *note);
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
      char name[64];
      // %g prints the scale without trailing zeros, so the files are named "@0.75x" and "@2x".
      std::snprintf(name, sizeof name, "browser-empty-library@%gx.png", scale);
      EXPECT_TRUE(hb.renderToPNG(std::filesystem::path(dir) / name));
    }
  }

  // The library installed again: the rows show, the word does not.
  Utilities::setBundleResourcePath(bundle);
  std::string why;
  ASSERT_TRUE(store->installFactoryPatterns(&why)) << why;
  browser->updateBankTable(0);
  EXPECT_TRUE(note->isHidden());
  EXPECT_FALSE(table().isHidden());
  EXPECT_EQ(store->whyLibraryIsEmpty(), "");
}

// Banks hold 32 patterns: 2 factory, 6 GQ-1 and 1 template bank make 9 banks, so the user banks
// start at 288; of 330 patterns User A takes 288 to 319 and User B the last ten, 320 to 329.
TEST_F(BrowserTest, CategoriesListTheirBanksWithTitlesAndStoredPatternsOnly) {
  open(BrowserTableController::kLoad, 0);
  struct Case {
    int category;
    std::vector<std::string> titles;
    std::vector<int64_t> rows;
  };
  const std::vector<Case> cases = {
      {0, {"Factory A", "Factory B"}, {32, 32}},
      {1, {"GQ-1 A", "GQ-1 B", "GQ-1 C", "GQ-1 D", "GQ-1 E", "GQ-1 F"}, {32, 32, 32, 32, 32, 32}},
      {2, {"Template A"}, {32}},
      // 330 patterns: user bank A full, B holds the last ten; the store has
      // no banks C and D, so they have no title.
      {3, {"User A", "User B", "", ""}, {32, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    browser->bankCategoryControl()->setIndex(c.category);
    browser->bankCategoryButtonPushed();
    ASSERT_EQ(table().numberOfSections(), static_cast<int64_t>(c.titles.size())) << c.category;
    for (size_t s = 0; s < c.titles.size(); ++s) {
      EXPECT_EQ(browser->titleForHeaderInSection(table(), static_cast<int64_t>(s)), c.titles[s]);
      EXPECT_EQ(table().numberOfRowsInSection(static_cast<int64_t>(s)), c.rows[s]) << c.titles[s];
    }
    EXPECT_EQ(browser->navigationItem().rightBarButtonItem() != nullptr, c.category == 3)
        << "Edit only on the user category in Load mode";
  }
  // A section past the category's last gets an empty title rather than failing.
  EXPECT_EQ(browser->titleForHeaderInSection(table(), 4), "");
  // Nine banks before the user category plus the two user banks the store has make 11 titles;
  // banks C and D get none.
  EXPECT_EQ(browser->bankNames().size(), 11u) << "one title per bank the store reports";
  EXPECT_EQ(browser->bankNames()[10], "User B");
}

TEST_F(BrowserTest, TouchingACategoryButtonShowsItsBanks) {
  open(BrowserTableController::kLoad, 0);
  Button* templates = browser->categoryButton(2);
  // The tap lands at a point inside the button, in window coordinates, so the button's own touch
  // handling chooses the category.
  hb.tap(templates->convertPointTo({23, 13}, nullptr));
  EXPECT_EQ(browser->bankCategory(), 2);
  EXPECT_TRUE(templates->isSelected());
  EXPECT_FALSE(browser->categoryButton(0)->isSelected());
  EXPECT_EQ(table().numberOfSections(), 1);
  EXPECT_EQ(browser->titleForHeaderInSection(table(), 0), "Template A");
}

// Category 1 begins after the two factory banks, at pattern 64; 100 minus 64 is 36, which is row 4
// of section 1, shown as slot "05".
TEST_F(BrowserTest, LoadModeOpensOnTheCurrentPatternsBankAndRow) {
  open(BrowserTableController::kLoad, 100);
  EXPECT_EQ(browser->bankCategory(), 1);
  EXPECT_EQ(browser->bankCategoryControl()->current(), 1);
  ASSERT_TRUE(table().indexPathForSelectedRow());
  EXPECT_EQ(*table().indexPathForSelectedRow(), (IndexPath{1, 4}));
  EXPECT_EQ(browser->title(), "Load");
  EXPECT_FALSE(browser->barTintColor());
  BrowserTableViewCell* c = cell(1, 4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nameLabel().text(), "05: Factory100");
  EXPECT_EQ(c->tagsLabel().text(), store->columnText(100, 3));
  EXPECT_EQ(c->tempoLabel().text(), store->columnText(100, 4));
  EXPECT_EQ(c->accessoryType(), TableViewCell::Accessory::DetailDisclosureButton);
  // The spinner only runs while a change of pattern is awaited, and pattern 100 is already
  // current.
  EXPECT_FALSE(c->indicator().isAnimating()) << "the chosen pattern is already current";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(browser->categoryButton(i)->isEnabled());
  // The selected row shows in the selection colour.
  ImagePtr shot = hb.render();
  ASSERT_TRUE(shot);
  const Rect row = c->convertRectTo(c->bounds(), nullptr);
  // A pixel just inside the selected row's left edge must be strongly blue and hardly red, which
  // is the selection colour.
  const Image::RGBA p = shot->pixelAt({row.minX() + 5, row.midY()});
  EXPECT_GT(p.b, 200);
  EXPECT_LT(p.r, 60);
}

// Pattern 40 is a factory pattern, but Save mode only offers the user category, so the row is
// clamped into User A at 40 mod 32 = 8.
TEST_F(BrowserTest, SaveModeShowsTheUserBanksWithTheRowClampedIntoTheFirst) {
  open(BrowserTableController::kSave, 40);
  EXPECT_EQ(browser->bankCategory(), 3);
  ASSERT_TRUE(table().indexPathForSelectedRow());
  EXPECT_EQ(*table().indexPathForSelectedRow(), (IndexPath{0, 8}));
  EXPECT_EQ(browser->title(), "Save");
  EXPECT_EQ(browser->titleControl()->selectedSegmentIndex(), 1);
  ASSERT_TRUE(browser->barTintColor());
  EXPECT_EQ(*browser->barTintColor(), Color::rgba(1, 0, 0));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(browser->categoryButton(i)->isEnabled());
  EXPECT_TRUE(browser->categoryButton(3)->isEnabled());
  EXPECT_EQ(browser->navigationItem().rightBarButtonItem(), nullptr);
  BrowserTableViewCell* c = cell(0, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->accessoryType(), TableViewCell::Accessory::None);

  // Back to Load through the title control: the categories come back.
  browser->titleControl()->setSelectedSegmentIndex(0);
  // Switching the title control back to Load re-enables the other categories, brings back Edit on
  // the user category and removes the red bar tint.
  browser->modeButtonPushed();
  EXPECT_EQ(browser->mode(), BrowserTableController::kLoad);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(browser->categoryButton(i)->isEnabled());
  EXPECT_NE(browser->navigationItem().rightBarButtonItem(), nullptr) << "user category in Load mode";
  EXPECT_FALSE(browser->barTintColor());
}

// Picking the current row only starts playback; picking another row asks for the change and for
// playback to wait for it, and the spinner runs until the engine's patternChanged note arrives.
TEST_F(BrowserTest, PickingAnotherRowChangesPatternAndWaitsPickingTheSameStartsAtOnce) {
  open(BrowserTableController::kLoad, 100);
  // The current row again: no change, playback starts now.
  browser->didSelectRowAtIndexPath(table(), {1, 4});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"play now"}));

  host.calls.clear();
  table().selectRowAtIndexPath(IndexPath{1, 6}, false, TableView::ScrollPosition::None);
  // Row 6 of section 1 in category 1 is 64 + 32 + 6 = 102.
  browser->didSelectRowAtIndexPath(table(), {1, 6});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"changePattern 102", "play wait"}));
  EXPECT_EQ(browser->patternNumber(), 102);
  BrowserTableViewCell* c = cell(1, 6);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->indicator().isAnimating()) << "waiting for the engine to switch";

  // The engine's change arrives: the spinner stops, the edit mode hears of it.
  selectPattern(102);
  host.calls.clear();
  NotificationCenter::defaultCenter().post("patternChanged");
  EXPECT_FALSE(c->indicator().isAnimating());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"modePatternChanged"}));
}

// The browser hears the engine's notes only while it is on top; a store of the current pattern
// makes the engine read the stored record again.
TEST_F(BrowserTest, ObservesTheEngineAndTheStoreOnlyWhileShown) {
  open(BrowserTableController::kLoad, 5);
  NotificationCenter::defaultCenter().post("patternChanged");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"modePatternChanged"}));

  // A store of the current pattern makes the engine read it again.
  PatternRecord edited = *synth->currentPattern();
  std::snprintf(edited.tagParams.name, sizeof edited.tagParams.name, "Stored");
  ASSERT_TRUE(store->storePattern(edited, 5));
  EXPECT_STREQ(synth->currentPattern()->tagParams.name, "Stored");

  // Covered by another screen: nothing reaches it.
  nav->pushViewController(std::make_shared<ViewController>(), false);
  hb.runPass();
  host.calls.clear();
  NotificationCenter::defaultCenter().post("patternChanged");
  EXPECT_TRUE(host.calls.empty());
}

// Pattern 290 opens the user category; row 3 of User A is 288 + 3 = 291, the row initialized here.
TEST_F(BrowserTest, InitializingAUserRowWritesTheInitPatternAndKeepsTheRow) {
  open(BrowserTableController::kLoad, 290);
  ASSERT_EQ(browser->bankCategory(), 3);
  const std::string before = nameOf(291);
  ASSERT_EQ(before, "Factory291");
  browser->editButtonDidPush();
  EXPECT_TRUE(table().isEditing());
  EXPECT_EQ(browser->navigationItem().rightBarButtonItem()->systemItem(), BarButtonItem::SystemItem::Done);
  BrowserTableViewCell* c = cell(0, 3);
  ASSERT_NE(c, nullptr);
  const auto titled = [&](const std::string& title) -> Button* {
    for (const auto& v : cell(0, 3)->subviews())
      if (auto* b = dynamic_cast<Button*>(v.get()); b && b->currentTitle() == title && !b->isHidden()) return b;
    return nullptr;
  };
  const auto tapOn = [&](Button* b) { hb.tap(b->convertPointTo({b->bounds().midX(), b->bounds().midY()}, nullptr)); };
  // Editing shows the row's delete control, not yet its confirmation.
  EXPECT_EQ(titled("Initialize"), nullptr);
  // In editing, the row's delete control is the untitled button at x 0; tapping it shows the
  // "Initialize" confirmation, and only that tap writes.
  Button* control = titled("");  // the untitled button at the row's left
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->frame().minX(), 0);
  tapOn(control);
  // The confirmation reads "Initialize".
  Button* init = titled("Initialize");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(nameOf(291), "Factory291") << "nothing is written before the confirmation";
  tapOn(init);
  EXPECT_EQ(nameOf(291), "Bundle Init");
  // Initializing writes the init pattern into the slot instead of removing it, so the number of
  // patterns stays the same and the following row keeps its pattern.
  EXPECT_EQ(store->numberOfPatterns(), kPatterns);
  c = cell(0, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nameLabel().text(), "04: Bundle Init");
  EXPECT_EQ(nameOf(292), "Factory292") << "the next row is untouched";

  // Done: editing ends and the browser takes the engine's pending pattern.
  browser->editButtonDidPush();
  EXPECT_FALSE(table().isEditing());
  EXPECT_EQ(browser->patternNumber(), synth->pendingPattern());
  EXPECT_EQ(browser->navigationItem().rightBarButtonItem()->systemItem(), BarButtonItem::SystemItem::Edit);
}

// Pattern 10 opens the factory category, where rows get no editing style, cannot move and ignore a
// delete; the same row in the user category can be initialized and moved.
TEST_F(BrowserTest, OnlyUserRowsCanBeInitializedOrMoved) {
  open(BrowserTableController::kLoad, 10);
  EXPECT_EQ(browser->editingStyleForRowAtIndexPath(table(), {0, 1}), TableViewCellEditingStyle::None);
  EXPECT_FALSE(browser->canMoveRowAtIndexPath(table(), {0, 1}));
  browser->commitEditingStyle(table(), TableViewCellEditingStyle::Delete, {0, 1});
  EXPECT_EQ(nameOf(1), "Factory1");
  browser->bankCategoryControl()->setIndex(3);
  browser->bankCategoryButtonPushed();
  EXPECT_EQ(browser->editingStyleForRowAtIndexPath(table(), {0, 1}), TableViewCellEditingStyle::Delete);
  EXPECT_TRUE(browser->canMoveRowAtIndexPath(table(), {0, 1}));
}

// The move takes 290 out of section 0 and drops it at row 5 of section 1; the store renumbers at
// once, so 291 becomes 290, while the table reloads only when the queued note is delivered.
TEST_F(BrowserTest, MovingARowAcrossUserBanksReordersTheStoreAndReloadsOnceQueued) {
  open(BrowserTableController::kLoad, 288);
  const std::string moved = nameOf(290);
  browser->moveRowAtIndexPath(table(), {0, 2}, {1, 5});
  // The store has the new order at once; the table reloads on the queued note.
  EXPECT_EQ(nameOf(290), "Factory291");
  // Row 5 of User B would be 325, but with 290 taken out first every later pattern moves up one,
  // so the moved pattern lands at 324.
  EXPECT_EQ(nameOf(324), moved) << "below row 5 of the second bank (the store counts the removed row)";
  EXPECT_EQ(NotificationQueue::defaultQueue().pendingCount(), 1u);
  // Before the queued note runs, the row is still asked for from the table that has not reloaded;
  // only after the pass does row 2 show the pattern now numbered 290.
  BrowserTableViewCell* c = cell(0, 2);
  ASSERT_NE(c, nullptr);
  hb.runPass();
  EXPECT_EQ(NotificationQueue::defaultQueue().pendingCount(), 0u);
  c = cell(0, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nameLabel().text(), "03: Factory291");
}

// The browser is pushed over a root so that a finished save has somewhere to return; the engine's
// current pattern is edited beforehand, and the save must store those edits.
TEST_F(BrowserTest, SaveStoresTheEnginesRecordAtTheRowAndReturnsToTheRoot) {
  auto root = std::make_shared<ViewController>();
  selectPattern(3);
  PatternRecord& rec = *synth->currentPattern();
  std::snprintf(rec.tagParams.name, sizeof rec.tagParams.name, "Edited");
  rec.sequencerParams.tempo = 1333;
  show(root);
  browser = std::make_shared<BrowserTableController>(store.get());
  browser->setTopController(&host);
  browser->setPatternNumber(3);
  browser->setMode(BrowserTableController::kSave);
  nav->pushViewController(browser, false);
  hb.runPass();
  ASSERT_EQ(browser->bankCategory(), 3);

  table().selectRowAtIndexPath(IndexPath{1, 2}, false, TableView::ScrollPosition::None);
  browser->didSelectRowAtIndexPath(table(), {1, 2});
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "SAVE");
  EXPECT_EQ(hb.alertMessage(), "Are you sure you want to save the current pattern at 03: Factory322?");
  EXPECT_EQ(hb.alertButtons(), (std::vector<std::string>{"Cancel", "Save", "Save As"}));
  // Answer 0 is Cancel: nothing is stored and the browser stays on top; answer 1 is Save.
  ASSERT_TRUE(hb.answerAlert(0));
  EXPECT_EQ(nameOf(322), "Factory322") << "Cancel stores nothing";
  EXPECT_EQ(nav->topViewController(), browser.get());

  browser->didSelectRowAtIndexPath(table(), {1, 2});
  ASSERT_TRUE(hb.answerAlert(1));
  hb.runPass();
  EXPECT_EQ(nameOf(322), "Edited");
  EXPECT_EQ(store->patternAt(322).sequencerParams.tempo, 1333);
  // The expected calls hold only the change of pattern, with no playback call, as the engine is
  // stopped.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"changePattern 322"})) << "stopped: no playback call";
  EXPECT_EQ(nav->topViewController(), root.get());
}

// Row 7 of User A is 288 + 7 = 295: answer 2 of the SAVE alert, Save As, pushes the editor for it
// in Save mode and marks that row as the one to reload.
TEST_F(BrowserTest, SaveAsAndTheDetailButtonOpenTheInformationEditor) {
  open(BrowserTableController::kSave, 3);
  table().selectRowAtIndexPath(IndexPath{0, 7}, false, TableView::ScrollPosition::None);
  browser->didSelectRowAtIndexPath(table(), {0, 7});
  ASSERT_TRUE(hb.answerAlert(2));
  hb.runPass();
  auto* editor = dynamic_cast<BrowserPatternInfoController*>(nav->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->patternNumber(), 295);
  EXPECT_EQ(editor->mode(), BrowserTableController::kSave);
  EXPECT_EQ(browser->attentionedItem(), (IndexPath{0, 7}));
  nav->popViewControllerAnimated(false);
  hb.runPass();

  // In Load mode the rows show their detail button; the one on row 9 opens the editor for 297 in
  // Load mode.
  browser->titleControl()->setSelectedSegmentIndex(0);
  browser->modeButtonPushed();
  BrowserTableViewCell* c = cell(0, 9);
  ASSERT_NE(c, nullptr);
  c->layoutIfNeeded();
  ASSERT_FALSE(c->detailButton().isHidden());
  const Point p = c->detailButton().convertPointTo(
      {c->detailButton().bounds().midX(), c->detailButton().bounds().midY()}, nullptr);
  hb.tap(p);
  editor = dynamic_cast<BrowserPatternInfoController*>(nav->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->patternNumber(), 297);
  EXPECT_EQ(editor->mode(), BrowserTableController::kLoad);
}

// Categories have 2, 6, 1 and 4 sections, so their first sections are the running sums 0, 2, 8 and
// 9; a category outside 0 to 3 has none.
TEST_F(BrowserTest, CategoryGeometry) {
  struct Case {
    int64_t category, sections, start;
  };
  for (const Case& c : std::vector<Case>{{0, 2, 0}, {1, 6, 2}, {2, 1, 8}, {3, 4, 9}, {4, 0, 13}, {-1, 0, 0}}) {
    EXPECT_EQ(BrowserTableController::numberOfSection(c.category), c.sections) << c.category;
    if (c.category >= 0 && c.category < 4) {
      EXPECT_EQ(BrowserTableController::retrieveStartSection(c.category), c.start) << c.category;
    }
  }
  // A cell is available only when its section lies inside the category: category 1 has sections 0
  // to 5, so 5 is, 6 is not, and a negative section never is.
  EXPECT_EQ(BrowserTableController::isCellAvailable(1, {5, 0}), 1.0);
  EXPECT_EQ(BrowserTableController::isCellAvailable(1, {6, 0}), 0.0);
  EXPECT_EQ(BrowserTableController::isCellAvailable(3, {-1, 0}), 0.0);
}

// The slot string is the number within its 32-pattern bank, from one, in two digits: 0 gives 01,
// 290 (288 + 2) gives 03 and 31 gives 32.
TEST(BrowserCellTest, NumberStringIsTheSlotFromOne) {
  EXPECT_EQ(BrowserTableViewCell::patternNumberString(0), "01");
  EXPECT_EQ(BrowserTableViewCell::patternNumberString(290), "03");
  EXPECT_EQ(BrowserTableViewCell::patternNumberString(31), "32");
  BrowserTableViewCell cell;
  cell.setPatternName("Groove", 290);
  EXPECT_EQ(cell.nameLabel().text(), "03: Groove");
  cell.setFrame({0, 0, 320, 39});
  cell.layoutIfNeeded();
  // The tempo label takes half the name label's height, and the tags label sits directly below it,
  // starting at the same x.
  EXPECT_DOUBLE_EQ(cell.tempoLabel().frame().size.height, cell.nameLabel().frame().size.height / 2);
  EXPECT_DOUBLE_EQ(cell.tagsLabel().frame().minY(), cell.tempoLabel().frame().maxY());
  EXPECT_DOUBLE_EQ(cell.tagsLabel().frame().minX(), cell.tempoLabel().frame().minX());
  // Selecting a cell leaves a running spinner running, while deselecting it stops the spinner.
  cell.indicator().startAnimating();
  cell.setSelected(true, false);
  EXPECT_TRUE(cell.indicator().isAnimating());
  cell.setSelected(false, false);
  EXPECT_FALSE(cell.indicator().isAnimating());
}

}  // namespace
