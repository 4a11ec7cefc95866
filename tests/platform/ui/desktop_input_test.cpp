// Desktop input as the touch gestures it stands for: Escape, Return and the
// mouse wheel; and the alert's place above every popover.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/alert_view.h"
#include "platform/ui/control.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

class AnswerLog : public AlertViewDelegate {
 public:
  void didDismissWithButtonIndex(AlertView&, int i) override { answers.push_back(i); }
  std::vector<int> answers;
};

class DismissLog : public PopoverPresentationControllerDelegate {
 public:
  bool popoverPresentationControllerShouldDismissPopover(PopoverPresentationController&) override { return allow; }
  void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) override { ++dismissed; }
  bool allow = true;
  int dismissed = 0;
};

// A window with a root screen, a popover presented on it and counters of
// touches that reach the screen or the popover.
class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = hb.makeWindow();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    under = std::make_shared<Control>(Rect(0, 0, 736, 414));
    under->addTarget(nullptr, "d", [this](Control&) { ++rootTouches; }, ControlEvents::TouchDown);
    root->view()->addSubview(under);
  }
  void presentPopover() {
    popover = std::make_shared<ViewController>();
    popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
    popover->setPreferredContentSize({300, 200});
    popover->popoverPresentationController()->setDelegate(&popoverLog);
    popover->popoverPresentationController()->setSourceView(root->view());
    popover->popoverPresentationController()->setSourceRect({300, 10, 40, 30});
    auto inside = std::make_shared<Control>(Rect(0, 0, 300, 200));
    inside->addTarget(nullptr, "d", [this](Control&) { ++popoverTouches; }, ControlEvents::TouchDown);
    popover->view()->addSubview(inside);
    root->presentViewController(popover, false, nullptr);
    hb.runPass();
  }
  std::shared_ptr<AlertView> alert(std::optional<std::string> cancel, std::vector<std::string> others) {
    auto a = std::make_shared<AlertView>("Backups", "iCloud is disabled", &alertLog, std::move(cancel), std::move(others));
    a->show();
    hb.runPass();
    return a;
  }
  // The window's subview on top at a point: whatever takes a touch there.
  View* topmostAt(Point p) { return window->hitTest(p, nullptr); }

  HeadlessBackend hb;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<ViewController> popover;
  std::shared_ptr<Control> under;
  AnswerLog alertLog;
  DismissLog popoverLog;
  int rootTouches = 0;
  int popoverTouches = 0;
};

TEST_F(DeskTest, AnAlertStaysAboveAPopoverPresentedAfterItAndTakesItsTouches) {
  // The order in which a screen may bring them up: alert first, popover next.
  auto a = alert(std::string("OK"), {});
  presentPopover();
  ASSERT_TRUE(a->isVisible());
  // The alert is the window's last subview and is drawn last.
  ASSERT_FALSE(window->subviews().empty());
  EXPECT_EQ(window->subviews().back().get(), a.get());
  const Rect pop = popover->popoverPresentationController()->popoverFrame();
  // A touch on the popover's area is the alert's: the popover gets nothing.
  View* hit = topmostAt(pop.center());
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit == a.get() || hit->isDescendantOfView(a.get()));
  hb.tap({pop.minX() + 5, pop.maxY() - 5});
  EXPECT_EQ(popoverTouches, 0);
  // The alert's dimming lies over the popover: beside the alert's panel the
  // popover's white shows darkened.
  const Point besidePanel{pop.minX() + 10, pop.minY() + 10};
  ASSERT_FALSE(a->subviews().front()->convertRectTo(a->subviews().front()->bounds(), nullptr).contains(besidePanel));
  EXPECT_LT(hb.render()->pixelAt(besidePanel).r, 200);
  // Once answered, the popover takes touches again.
  ASSERT_TRUE(hb.answerAlert(0));
  hb.tap({pop.minX() + 5, pop.maxY() - 5});
  EXPECT_EQ(popoverTouches, 1);
}

TEST_F(DeskTest, EscapeCancelsAnAlertThenClosesThePopoverAsATouchOutsideDoes) {
  presentPopover();
  auto a = alert(std::string("Cancel"), {"OK"});
  EXPECT_TRUE(window->escapeKey());
  EXPECT_EQ(alertLog.answers, (std::vector<int>{0}));
  EXPECT_EQ(root->presentedViewController(), popover.get()) << "one Escape, one step back";
  // The popover's delegate is asked as for a touch outside.
  popoverLog.allow = false;
  window->escapeKey();
  hb.advance(1.0);
  EXPECT_EQ(root->presentedViewController(), popover.get());
  popoverLog.allow = true;
  hb.pressEscape();
  hb.advance(1.0);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(popoverLog.dismissed, 1);
  EXPECT_EQ(rootTouches, 0) << "Escape touches nothing under the popover";
  // Nothing up: Escape does nothing.
  EXPECT_FALSE(window->escapeKey());
}

// Return answers with the button drawn as the default (bold), and Escape
// with the same: Cancel where there is one, so that neither key ever
// restores over the library or clears a part; a lone button, so that every
// alert that only tells something closes with either key (the library's
// "Not Saved" and the restore's "Error" have an OK that is no Cancel); and
// nothing when several answers have none drawn so.
TEST_F(DeskTest, ReturnAndEscapeAnswerWithTheButtonDrawnAsTheDefault) {
  const struct {
    std::optional<std::string> cancel;
    std::vector<std::string> others;
    std::optional<int> expected;
  } cases[] = {{std::string("Cancel"), {"Restore"}, 0},
               {std::string("Cancel"), {"Save", "Save As"}, 0},
               {std::string("OK"), {}, 0},
               {std::nullopt, {"OK"}, 0},
               {std::nullopt, {"Save", "Save As"}, std::nullopt}};
  const struct {
    const char* name;
    std::function<void()> press;
  } keys[] = {{"Return", [this] { hb.pressReturn(); }}, {"Escape", [this] { hb.pressEscape(); }}};
  for (const auto& k : keys)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.cancel.value_or("no cancel") + " + " +
                   std::to_string(c.others.size()));
      alertLog.answers.clear();
      auto a = alert(c.cancel, c.others);
      k.press();
      if (c.expected) {
        EXPECT_EQ(alertLog.answers, (std::vector<int>{*c.expected}));
        EXPECT_FALSE(a->isVisible());
        // The answer is the button drawn bold.
        EXPECT_EQ(a->defaultButtonIndex(), *c.expected);
        EXPECT_EQ(a->escapeButtonIndex(), *c.expected);
      } else {
        EXPECT_TRUE(alertLog.answers.empty());
        EXPECT_TRUE(a->isVisible()) << "no answer is the default";
        EXPECT_FALSE(window->escapeKey());
      }
      // Alerts wait in one queue for the whole process: none may stay up.
      if (a->isVisible()) hb.answerAlert(0);
    }
}

// A view that takes the wheel as a finger's stroke and logs the strokes.
class Knob : public Control {
 public:
  using Control::Control;
  bool takesWheelAsDrag() const override { return true; }
  void touchesBegan(const TouchSet& t, const Event* e) override {
    start = t.front()->locationInView(this);
    began = e->timestamp();
  }
  void touchesEnded(const TouchSet& t, const Event* e) override {
    const Point end = t.front()->locationInView(this);
    strokes.push_back({end.x - start.x, end.y - start.y});
    durations.push_back(e->timestamp() - began);
  }
  Point start;
  double began = 0;
  std::vector<Point> strokes;
  std::vector<double> durations;
};

TEST_F(DeskTest, TheWheelTurnsTheKnobUnderThePointerAsAStrokeOfFixedLength) {
  auto knob = std::make_shared<Knob>(Rect(100, 100, 50, 50));
  root->view()->addSubview(knob);
  const Point over{125, 125};
  window->scrollWheel(over, 0, 1, hb.now());  // away from the user: up
  window->scrollWheel(over, 0, -2, hb.now());
  window->scrollWheel(over, 1, 0, hb.now());  // right
  const double L = Window::kWheelDragLength;
  EXPECT_EQ(knob->strokes, (std::vector<Point>{{0, -L}, {0, L}, {0, L}, {L, 0}}));
  for (double d : knob->durations) EXPECT_LT(d, 0.12) << "a quick stroke: one step";
  // A touchpad's fractions add up to whole notches.
  knob->strokes.clear();
  for (int i = 0; i < 4; ++i) window->scrollWheel(over, 0, 0.25, hb.now());
  EXPECT_EQ(knob->strokes, (std::vector<Point>{{0, -L}}));
  // Beside the knob, and on a view that does not take the wheel: nothing.
  knob->strokes.clear();
  window->scrollWheel({300, 300}, 0, 1, hb.now());
  EXPECT_TRUE(knob->strokes.empty());
  EXPECT_EQ(rootTouches, 0) << "the wheel is no tap on a button";
}

class Rows : public TableViewController {
 public:
  int64_t numberOfRowsInSection(TableView&, int64_t) override { return 40; }
  TableViewCellPtr cellForRowAtIndexPath(TableView&, const IndexPath& ip) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
    cell->textLabel().setText("Row " + std::to_string(ip.row));
    return cell;
  }
};

TEST_F(DeskTest, TheWheelScrollsTheListUnderThePointerWithinItsEnds) {
  auto list = std::make_shared<Rows>();
  root->addChildViewController(list);
  list->view()->setFrame({0, 0, 368, 414});
  root->view()->addSubview(list->viewPtr());
  hb.runPass();
  TableView* table = list->tableView();
  const Point over{100, 200};
  hb.scrollWheel(over, 0, -3);  // toward the user: the list moves up
  EXPECT_DOUBLE_EQ(table->contentOffset().y, 3 * Window::kWheelScrollStep);
  hb.runPass();
  EXPECT_NE(table->cellForRowAtIndexPath({0, 5}), nullptr) << "rows scrolled in get cells";
  window->scrollWheel(over, 0, 10, hb.now());
  EXPECT_DOUBLE_EQ(table->contentOffset().y, 0.0) << "not past the top";
  window->scrollWheel(over, 0, -1000, hb.now());
  EXPECT_DOUBLE_EQ(table->contentOffset().y, table->contentSize().height - table->bounds().size.height);
  // Beside the list nothing scrolls; under an alert nothing moves at all.
  const double y = table->contentOffset().y;
  window->scrollWheel({600, 200}, 0, 3, hb.now());
  auto a = alert(std::string("OK"), {});
  window->scrollWheel(over, 0, 3, hb.now());
  EXPECT_DOUBLE_EQ(table->contentOffset().y, y);
  hb.answerAlert(0);
}

}  // namespace
