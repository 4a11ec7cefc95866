/*
 * Tests a table view driven by small controller subclasses in a headless window. Covered are the
 * layout of headers, rows and footers, which rows have cells, and how cells that scroll out are
 * reused. Also covered are selection by taps with a delegate veto, the editing flow of a delete
 * control then a confirmation then reordering by a handle, a cell's own background through a
 * press, and header and footer views that leave on reloadData. Each test sets a controller as the
 * window's root and runs one pass so the table is laid out. It then drives the table by taps and
 * drags and checks geometry, cells and the controller's log.
 */
#include "platform/ui/table_view.h"

#include <gtest/gtest.h>

#include "platform/ui/headless/headless_backend.h"

using namespace platform;

namespace {

// A bank of named patterns in two sections.
class Patterns : public TableViewController {
 public:
  Patterns() {
    // Names 0 to 15 go to section 0 and 16 to 31 to section 1. So row r of section 1 starts as
    // "Pattern " followed by 16 + r.
    for (int i = 0; i < 32; ++i) names[i < 16 ? 0 : 1].push_back("Pattern " + std::to_string(i));
  }
  int64_t numberOfSections(TableView&) override { return 2; }
  int64_t numberOfRowsInSection(TableView&, int64_t s) override { return static_cast<int64_t>(names[s].size()); }
  std::optional<std::string> titleForHeaderInSection(TableView&, int64_t s) override {
    return s == 0 ? std::optional<std::string>("Factory") : std::optional<std::string>("User");
  }
  TableViewCellPtr cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
    // asked counts every cell request and reused counts those answered by a dequeued cell; the
    // scroll test uses reused to show that cells leaving the screen come back.
    ++asked;
    TableViewCellPtr cell = t.dequeueReusableCellWithIdentifier("pattern");
    if (cell) ++reused;
    else cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "pattern");
    cell->textLabel().setText(names[ip.section][static_cast<size_t>(ip.row)]);
    cell->detailTextLabel()->setText("bank " + std::to_string(ip.section));
    return cell;
  }
  // Only section 1 can be edited or moved, so factory rows get no delete control.
  bool canEditRowAtIndexPath(TableView&, const IndexPath& ip) override { return ip.section == 1; }
  bool canMoveRowAtIndexPath(TableView&, const IndexPath& ip) override { return ip.section == 1; }
  void commitEditingStyle(TableView& t, TableViewCellEditingStyle, const IndexPath& ip) override {
    // The name is removed from the model before the table is told, so the model already has one
    // fewer row when the table deletes its row.
    names[ip.section].erase(names[ip.section].begin() + ip.row);
    t.deleteRowsAtIndexPaths({ip}, true);
  }
  void moveRowAtIndexPath(TableView&, const IndexPath& from, const IndexPath& to) override {
    // Takes the name out at from.row and puts it back at to.row of the same list. For example,
    // [16, 17, 19, 20…] moved from 0 to 2 becomes [17, 19, 16, 20…], which the reorder drag
    // checks.
    auto& v = names[from.section];
    std::string n = v[static_cast<size_t>(from.row)];
    v.erase(v.begin() + from.row);
    v.insert(v.begin() + to.row, n);
  }
  std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
    // Returning nullopt refuses the selection. The table then keeps whatever was selected before.
    if (ip.row == 3) return std::nullopt;  // a locked slot
    return ip;
  }
  void didSelectRowAtIndexPath(TableView&, const IndexPath& ip) override { log.push_back("select " + key(ip)); }
  void didDeselectRowAtIndexPath(TableView&, const IndexPath& ip) override { log.push_back("deselect " + key(ip)); }
  // Formats a path as "section.row", so {0, 1} becomes "0.1".
  static std::string key(const IndexPath& ip) { return std::to_string(ip.section) + "." + std::to_string(ip.row); }

  std::vector<std::string> names[2];
  std::vector<std::string> log;
  int asked = 0, reused = 0;
};

// SetUp runs one pass before fetching tableView, so rows and cells are laid out before any test
// reads them.
class TableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = hb.makeWindow();
    vc = std::make_shared<Patterns>();
    window->setRootViewController(vc);
    hb.runPass();
    table = vc->tableView();
  }
  Point rowCentre(const IndexPath& ip) {
    // Uses a point at half the row's midX, which is a quarter of the way across for a row starting
    // at x 0. It converts that point to window coordinates for taps.
    const Rect r = table->rectForRowAtIndexPath(ip);
    return table->convertPointTo({r.midX() / 2, r.midY()}, nullptr);
  }
  HeadlessBackend hb;
  std::shared_ptr<Window> window;
  std::shared_ptr<Patterns> vc;
  TableView* table = nullptr;
};

// Heights used below are 28 for a header and 44 for a row. The content is 2 × 28 + 32 × 44 = 1464
// points tall.
TEST_F(TableViewTest, OnlyVisibleRowsHaveCellsAndScrolledOutOnesAreReused) {
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->numberOfRowsInSection(1), 16);
  // Header 28, then 16 rows of 44, then the second header.
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).origin.y, 28 + 16 * 44 + 28);
  EXPECT_EQ(table->contentSize().height, 2 * 28 + 32 * 44);
  const size_t shown = table->visibleCells().size();
  EXPECT_EQ(shown, 9u);  // 414 points: a header and parts of nine rows
  ASSERT_NE(table->cellForRowAtIndexPath({0, 0}), nullptr);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel().text(), "Pattern 0");
  // Section 0 has only 16 rows, so row 20 has no cell at all.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 20}), nullptr);
  // Scrolling to the last row without animation, followed by a pass, moves section 0's first rows
  // out of view. Their cells go back for reuse.
  table->scrollToRowAtIndexPath({1, 15}, TableView::ScrollPosition::Bottom, false);
  hb.runPass();
  EXPECT_NE(table->cellForRowAtIndexPath({1, 15}), nullptr);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  EXPECT_GT(vc->reused, 0);
  // At the new offset, rows can be cut at both edges, so one more cell than at the top is allowed.
  EXPECT_LE(table->visibleCells().size(), shown + 1);
  // The row rect and the point are both in table coordinates, so looking up the rect's centre
  // gives back the same path.
  EXPECT_EQ(table->indexPathForRowAtPoint(table->rectForRowAtIndexPath({1, 15}).center()), (IndexPath{1, 15}));
}

// Selecting a new row first deselects the old one through the delegate, giving the log order
// select, deselect, select.
TEST_F(TableViewTest, TapsSelectThroughTheDelegateAndDragsScroll) {
  hb.tap(rowCentre({0, 1}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  hb.tap(rowCentre({0, 2}));
  EXPECT_EQ(vc->log, (std::vector<std::string>{"select 0.1", "deselect 0.1", "select 0.2"}));
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  hb.tap(rowCentre({0, 3}));  // refused by willSelect
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
  // A drag scrolls and selects nothing.
  vc->log.clear();
  // From row 6's centre to row 1's centre is five rows of 44 upward, so the offset becomes 220
  // points with no selection.
  hb.drag(rowCentre({0, 6}), rowCentre({0, 1}), 0.2, 5);
  EXPECT_NEAR(table->contentOffset().y, 5 * 44, 1e-9);
  EXPECT_TRUE(vc->log.empty());
  // Showing the screen again clears the selection.
  vc->viewWillAppear(false);
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableViewTest, EditingDeletesAfterAConfirmationOnTheTouchedRowAndReorders) {
  // Editing is turned on without animation. Section 1 is scrolled to the top so its rows, the only
  // editable ones, are on screen.
  vc->setEditing(true, false);
  table->scrollToRowAtIndexPath({1, 0}, TableView::ScrollPosition::Top, false);
  hb.runPass();
  // Searches only a cell's direct subviews for a Button with the given title. Returns nullptr when
  // the row has no cell or no such button.
  const auto titled = [&](const IndexPath& ip, const std::string& title) -> Button* {
    TableViewCell* cell = table->cellForRowAtIndexPath(ip);
    if (!cell) return nullptr;
    for (const auto& s : cell->subviews())
      if (auto* b = dynamic_cast<Button*>(s.get()); b && b->currentTitle() == title) return b;
    return nullptr;
  };
  // The delete control: the untitled button at a deletable row's left.
  const auto control = [&](const IndexPath& ip) -> Button* {
    Button* b = titled(ip, "");
    return b && b->frame().minX() == 0 ? b : nullptr;
  };
  // Counts "Delete" buttons across every visible cell, so it can show that at most one
  // confirmation is on screen.
  const auto confirmations = [&] {
    int n = 0;
    for (TableViewCell* cell : table->visibleCells())
      for (const auto& s : cell->subviews())
        if (auto* b = dynamic_cast<Button*>(s.get()); b && b->currentTitle() == "Delete") ++n;
    return n;
  };
  // Taps the centre of a view's bounds, converted to window coordinates.
  const auto tapOn = [&](View* v) { hb.tap(v->convertPointTo(v->bounds().center(), nullptr)); };
  EXPECT_EQ(control({0, 15}), nullptr);  // factory rows cannot be edited
  ASSERT_NE(control({1, 2}), nullptr);
  ASSERT_NE(control({1, 5}), nullptr);
  // Editing alone offers no delete button: nothing is one touch from gone.
  EXPECT_EQ(confirmations(), 0);
  // The control shows the confirmation on its own row only.
  tapOn(control({1, 2}));
  EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{1, 2}));
  EXPECT_EQ(confirmations(), 1);
  ASSERT_NE(titled({1, 2}, "Delete"), nullptr);
  EXPECT_EQ(vc->names[1].size(), 16u);
  // Another row's control moves it there; a touch elsewhere takes it away.
  tapOn(control({1, 5}));
  EXPECT_EQ(confirmations(), 1);
  EXPECT_NE(titled({1, 5}, "Delete"), nullptr);
  // A tap in the body of another row dismisses the confirmation without deleting.
  hb.tap(rowCentre({1, 8}));
  EXPECT_EQ(confirmations(), 0);
  EXPECT_EQ(vc->names[1].size(), 16u);
  // Control, then confirmation: the row goes.
  tapOn(control({1, 2}));
  tapOn(titled({1, 2}, "Delete"));
  // Deleting row 2 removed "Pattern 18", so row 2 now shows "Pattern 19".
  EXPECT_EQ(vc->names[1].size(), 15u);
  EXPECT_EQ(table->numberOfRowsInSection(1), 15);
  EXPECT_EQ(table->cellForRowAtIndexPath({1, 2})->textLabel().text(), "Pattern 19");
  EXPECT_EQ(confirmations(), 0);
  // While editing, taps select nothing.
  hb.tap(rowCentre({1, 4}));
  EXPECT_FALSE(table->indexPathForSelectedRow());
  // Drag row 0's handle down two rows.
  const Rect r0 = table->rectForRowAtIndexPath({1, 0});
  const Point handle = table->convertPointTo({r0.maxX() - 20, r0.midY()}, nullptr);
  hb.drag(handle, {handle.x, handle.y + 88}, 0.3, 6);
  EXPECT_EQ(vc->names[1][0], "Pattern 17");
  EXPECT_EQ(vc->names[1][2], "Pattern 16");
  EXPECT_TRUE(table->isEditing());
}

namespace {

// A destructive command row as a screen builds it: white text on red.
class CommandRows : public TableViewController {
 public:
  // There is one section of two rows; only row 1 gets white centred text on its own red
  // background.
  int64_t numberOfRowsInSection(TableView&, int64_t) override { return 2; }
  TableViewCellPtr cellForRowAtIndexPath(TableView&, const IndexPath& ip) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "command");
    cell->textLabel().setText(ip.row == 0 ? "Restore" : "Delete");
    cell->textLabel().setTextAlignment(TextAlignment::Center);
    if (ip.row == 1) {
      cell->textLabel().setTextColor(Color::whiteColor());
      cell->setBackgroundColor(Color::rgba(0.74, 0.08, 0.13, 1.0));
    }
    return cell;
  }
};

}  // namespace

// After a press and a deselect, the row must show its own red again, not the selection colour.
TEST(TableViewCellLook, ACellsOwnBackgroundShowsAndComesBackAfterTheSelection) {
  HeadlessBackend hb;
  auto window = hb.makeWindow();
  auto vc = std::make_shared<CommandRows>();
  window->setRootViewController(vc);
  hb.runPass();
  TableView* table = vc->tableView();
  const auto pixelIn = [&](const IndexPath& ip, double x) {
    // Samples the rendered window x points in from the row's left edge, at the row's middle
    // height.
    const Rect r = table->convertRectTo(table->rectForRowAtIndexPath(ip), nullptr);
    return hb.render()->pixelAt({r.minX() + x, r.midY()});
  };
  // The red row is red, and its white label is drawn on it.
  const Image::RGBA red = pixelIn({0, 1}, 5);
  EXPECT_GT(red.r, 150);
  EXPECT_LT(red.g, 60);
  int white = 0;
  const Rect r = table->convertRectTo(table->rectForRowAtIndexPath({0, 1}), nullptr);
  ImagePtr shot = hb.render();
  // Scans an 80-point band around the row's centre in half-point steps, staying 8 points off the
  // top and bottom. It counts near-white samples as label ink.
  for (double x = r.midX() - 40; x < r.midX() + 40; x += 0.5)
    for (double y = r.minY() + 8; y < r.maxY() - 8; y += 0.5)
      if (const Image::RGBA p = shot->pixelAt({x, y}); p.r > 200 && p.g > 200 && p.b > 200) ++white;
  EXPECT_GT(white, 20) << "the label is drawn";
  // Lit while pressed, red again after.
  hb.touchDown(table->convertPointTo(table->rectForRowAtIndexPath({0, 1}).center(), nullptr));
  EXPECT_NE(pixelIn({0, 1}, 5), red);
  hb.touchUp(table->convertPointTo(table->rectForRowAtIndexPath({0, 1}).center(), nullptr));
  table->deselectRowAtIndexPath({0, 1}, false);
  hb.runPass();
  EXPECT_EQ(pixelIn({0, 1}, 5), red);
}

}  // namespace

namespace {

// Two sections of two rows; the first has a footer while `footer` is set.
class Footered : public TableViewController {
 public:
  // Uses the grouped style. The footer view is kept in a field, so the test can check the view's
  // superview after the controller drops it.
  Footered() : TableViewController(TableView::Style::Grouped) {}
  int64_t numberOfSections(TableView&) override { return 2; }
  int64_t numberOfRowsInSection(TableView&, int64_t) override { return 2; }
  TableViewCellPtr cellForRowAtIndexPath(TableView&, const IndexPath&) override {
    return std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
  }
  ViewPtr viewForFooterInSection(TableView&, int64_t s) override { return s == 0 ? footer : nullptr; }
  // The footer is 30 high for section 0 only while a footer is set, and 0 otherwise.
  double heightForFooterInSection(TableView&, int64_t s) override { return s == 0 && footer ? 30 : 0; }
  ViewPtr footer = std::make_shared<View>();
};

}  // namespace

TEST(TableViewFooters, AFooterSitsUnderItsSectionsRowsAndGoesWithAReload) {
  HeadlessBackend hb;
  auto window = hb.makeWindow();
  auto vc = std::make_shared<Footered>();
  window->setRootViewController(vc);
  hb.runPass();
  TableView* table = vc->tableView();
  std::shared_ptr<View> footer = vc->footer;
  EXPECT_EQ(footer->superview(), table);
  // The footer sits right under section 0's two rows, at 2 × 44 = 88, across the table's width.
  // This pushes section 1 down to 118.
  EXPECT_EQ(footer->frame(), (Rect{0, 88, table->bounds().size.width, 30}));
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).origin.y, 2 * 44 + 30);
  EXPECT_EQ(table->contentSize().height, 4 * 44 + 30);
  // With the footer gone, reloadData removes the view from the table and section 1 closes up to
  // 88.
  vc->footer = nullptr;
  table->reloadData();
  hb.runPass();
  EXPECT_EQ(footer->superview(), nullptr);
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).origin.y, 2 * 44);
  EXPECT_EQ(table->contentSize().height, 4 * 44);
}

namespace {

// One section of two rows with a title; a header view takes the title's
// place while `header` is set.
class Headered : public TableViewController {
 public:
  // There is one section of two rows. The title header is replaced by a 35-high view while header
  // is set.
  int64_t numberOfRowsInSection(TableView&, int64_t) override { return 2; }
  TableViewCellPtr cellForRowAtIndexPath(TableView&, const IndexPath&) override {
    return std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
  }
  std::optional<std::string> titleForHeaderInSection(TableView&, int64_t) override { return "Title"; }
  ViewPtr viewForHeaderInSection(TableView&, int64_t) override { return header; }
  double heightForHeaderInSection(TableView&, int64_t) override { return header ? 35 : 0; }
  ViewPtr header = std::make_shared<View>();
};

}  // namespace

TEST(TableViewHeaders, AHeaderViewStandsOverItsRowsInPlaceOfTheTitleAndGoesWithAReload) {
  HeadlessBackend hb;
  auto window = hb.makeWindow();
  auto vc = std::make_shared<Headered>();
  window->setRootViewController(vc);
  hb.runPass();
  TableView* table = vc->tableView();
  std::shared_ptr<View> header = vc->header;
  EXPECT_EQ(header->superview(), table);
  // The header view takes the title's place at the top, so row 0 starts at 35.
  EXPECT_EQ(header->frame(), (Rect{0, 0, table->bounds().size.width, 35}));
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, 35);
  EXPECT_EQ(table->contentSize().height, 2 * 44 + 35);
  vc->header = nullptr;
  table->reloadData();
  hb.runPass();
  EXPECT_EQ(header->superview(), nullptr);
  // The title's own header comes back at the table's header height.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, table->sectionHeaderHeight());
}
