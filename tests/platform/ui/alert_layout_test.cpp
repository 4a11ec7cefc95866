// The alert's panel fits the window whatever it says: at the window's
// smallest size, at any scale, with a message far taller than the window,
// the panel lies inside the window, every button is whole, on screen and
// takes a tap, and the message scrolls (drag or wheel) to its last line.
// A window that changes its size gets the panel laid out anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/headless/headless_backend.h"
#include "support/alert_fit.h"

using namespace platform;

namespace {

class AnswerLog : public AlertViewDelegate {
 public:
  void clickedButtonAtIndex(AlertView&, int i) override { answers.push_back(i); }
  std::vector<int> answers;
};

// What the close says when every part fails under a home folder of 130
// characters, each path written out whole: taller than any window.
std::string everyPartFailing() {
  const std::string home = "/home/" + std::string(60, 'h') + "/" + std::string(63, 'i');
  const std::string data = home + "/.local/share/igroovebix/Documents/.igroovebix.d/";
  std::string told;
  for (const char* part : {"edit buffer", "settings", "pattern sets", "pattern order"})
    told += std::string("The ") + part + " could not be saved to " + data + part + ".dat: No space left on device.\n";
  return told + "\nQuit anyway, and these changes are lost. Cancel keeps the program open with your changes: they "
                "are saved as soon as there is room on the disk, and the banner says when.";
}

struct Kind {
  const char* name;
  std::optional<std::string> cancel;
  std::vector<std::string> others;
};

const Kind kKinds[] = {
    {"cancel_and_quit", std::string("Cancel"), {"Quit anyway"}},
    {"one_button", std::nullopt, {"OK"}},
    {"three_buttons", std::string("Cancel"), {"Save", "Save As"}},
};

struct Shape {
  const char* name;
  Size window;
  double scale;
};

class AlertLayoutTest : public ::testing::TestWithParam<Shape> {};

TEST_P(AlertLayoutTest, ATallMessageScrollsAndEveryButtonStaysWholeAndTakesATap) {
  const Shape shape = GetParam();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    HeadlessBackend hb(shape.window, shape.scale);
    std::shared_ptr<Window> window = hb.makeWindow();
    AnswerLog log;
    auto alert = std::make_shared<AlertView>("Quit without saving?", everyPartFailing(), &log, kind.cancel, kind.others);
    alert->show();
    hb.runPass();
    // Alerts wait in one queue for the whole process: none outlives a case,
    // whatever fails.
    struct Gone {
      AlertView& a;
      ~Gone() {
        if (a.isVisible()) a.dismissWithClickedButtonIndex(0, false);
        a.withdraw();
      }
    } gone{*alert};
    ASSERT_TRUE(alert->isVisible());
    igbtest::expectAlertFitsWindow(*window, *alert);
    ASSERT_EQ(igbtest::alertButtons(*alert).size(), kind.others.size() + (kind.cancel ? 1 : 0));
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR"))
      hb.renderToPNG(std::string(dir) + "/alert-" + shape.name + "-" + kind.name + ".png");

    // The message goes on below what the panel shows: the wheel and a drag
    // bring its end into view, and it stops there.
    ScrollView* text = alert->messageScrollView();
    ASSERT_NE(text, nullptr);
    const double bottom = text->contentSize().height - text->bounds().size.height;
    ASSERT_GT(bottom, 0) << "the message is not taller than its room";
    const Point middle = text->convertRectTo(text->bounds(), nullptr).center();
    hb.scrollWheel(middle, 0, -1);
    EXPECT_GT(text->contentOffset().y, 0) << "the wheel does not scroll the message";
    for (int i = 0; i < 40; ++i) hb.scrollWheel(middle, 0, -1);
    EXPECT_DOUBLE_EQ(text->contentOffset().y, bottom);
    hb.drag(middle, {middle.x, middle.y + 60}, 0.2);
    hb.advance(0.5);
    EXPECT_NEAR(text->contentOffset().y, bottom - 60, 1.0) << "a drag does not scroll the message";

    // Each button answers a tap at its centre: the last one here.
    const std::vector<Button*> buttons = igbtest::alertButtons(*alert);
    const int last = static_cast<int>(buttons.back()->tag());
    hb.tap(igbtest::frameInWindow(*buttons.back()).center());
    EXPECT_EQ(log.answers, std::vector<int>{last});
    EXPECT_FALSE(alert->isVisible());
  }
}

// The window shrinks to its smallest while the alert shows: the panel is
// laid out again for the window it is in now.
TEST_P(AlertLayoutTest, AWindowThatShrinksWhileTheAlertShowsGetsThePanelLaidOutAgain) {
  const Shape shape = GetParam();
  HeadlessBackend hb({736, 414}, shape.scale);
  std::shared_ptr<Window> window = hb.makeWindow();
  const Kind& kind = kKinds[0];
  auto alert = std::make_shared<AlertView>("Quit without saving?", everyPartFailing(), nullptr, kind.cancel, kind.others);
  alert->show();
  hb.runPass();
  window->setFrame({{0, 0}, shape.window});
  hb.runPass();
  igbtest::expectAlertFitsWindow(*window, *alert);
  alert->dismissWithClickedButtonIndex(0, false);
}

// The window's points at its smallest size (three quarters of the panel),
// at scale 1, and the panel's own points drawn at the scales the desktop
// window takes.
INSTANTIATE_TEST_SUITE_P(, AlertLayoutTest,
                         ::testing::Values(Shape{"smallest_at_1x", {552, 310.5}, 1.0},
                                           Shape{"panel_at_0_75x", {736, 414}, 0.75},
                                           Shape{"panel_at_1x", {736, 414}, 1.0},
                                           Shape{"panel_at_2x", {736, 414}, 2.0}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
