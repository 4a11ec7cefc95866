/*
 * Tests for a control that pairs a slider with a numeric text field, checking layout, how set,
 * dragged and typed values are rounded and shown, when ValueChanged fires and how the field edits
 * and fits its text. The fixture builds one row with range 20..600 in a headless window, counts
 * every ValueChanged event and records the float value the row reports at that moment. Tests then
 * drive it through backend touches, taps and typing, or through direct calls.
 */
#include "controls/ui_slider_with_text_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/text_field.h"

namespace {

using platform::Point;
using platform::Rect;

// A row of 240 × 40 points at (100, 100) in the headless window.
class SliderWithTextValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = backend.makeWindow();
    row = std::make_shared<UISliderWithTextValue>();
    // The frame is set and the row laid out before any test, so frame checks and thumbFor see the
    // final slider and field geometry.
    row->setFrame({100, 100, 240, 40});
    row->slider()->setMaximumValue(600);
    row->slider()->setMinimumValue(20);
    row->addTarget(this, "changed", [this](platform::Control& c) {
      ++events;
      // reported starts at -1, so a test can tell a recorded value from no event at all.
      reported = static_cast<UISliderWithTextValue&>(c).valueAsFloat();
    }, platform::ControlEvents::ValueChanged);
    window->addSubview(row);
    window->layoutIfNeeded();
  }
  // The slider's thumb centre in window points for a value.
  Point thumbFor(float v) const {
    platform::Slider& s = *row->slider();
    const double travel = s.bounds().size.width - platform::Slider::kThumbSize;
    // The thumb centre travels across the width minus one thumb, in proportion to the value: v =
    // 100 in 20..600 lies 80 / 580 ≈ 0.138 of the travel.
    const double x = platform::Slider::kThumbSize / 2 + travel * (v - s.minimumValue()) / (s.maximumValue() - s.minimumValue());
    // Backend touches take window points, so the slider-local point is converted out.
    return s.convertPointTo({x, s.bounds().size.height / 2}, nullptr);
  }
  void typeIntoField(const std::string& text) {
    Point field = row->textField()->convertPointTo(row->textField()->bounds().center(), nullptr);
    // Tapping the field's centre starts editing; the assertion leaves only this helper if it
    // fails.
    backend.tap(field);
    ASSERT_TRUE(row->textField()->isEditing());
    // Nothing typed: the selected old text is deleted.
    if (text.empty())
      backend.pressBackspace();
    else
      backend.typeText(text);
    // Return ends editing and commits the text, which each typed case checks with isEditing.
    backend.pressReturn();
  }

  platform::HeadlessBackend backend;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<UISliderWithTextValue> row;
  int events = 0;
  float reported = -1;
};

TEST_F(SliderWithTextValueTest, LayoutSplitsTheRow) {
  // 0.73 × 240 = 175.2 for the slider; the field starts 5 points after it, is 60 wide and inset 5
  // from top and bottom.
  EXPECT_EQ(row->slider()->frame(), (Rect{0, 0, 0.73 * 240, 40}));
  EXPECT_EQ(row->textField()->frame(), (Rect{0.73 * 240 + 5, 5, 0.25 * 240, 30}));
  EXPECT_EQ(row->textField()->keyboardType(), platform::KeyboardType::NumbersAndPunctuation);
  EXPECT_EQ(row->textField()->borderStyle(), platform::TextBorderStyle::RoundedRect);
  EXPECT_EQ(row->textField()->font().pointSize, 16.0);
  EXPECT_EQ(row->valueMode(), 0);
}

TEST_F(SliderWithTextValueTest, SetValueRoundsDownToTenthsAndShowsByMode) {
  const struct {
    int64_t mode;
    float in;
    float stored;
    const char* text;
  } cases[] = {
      {1, 120.37f, 120.3f, "120.3"}, {0, 120.37f, 120.3f, "120"}, {1, 121.5f, 121.5f, "121.5"},
      {0, 87.99f, 87.9f, "87"},      {1, 20.0f, 20.0f, "20.0"},   {1, 650.0f, 650.0f, "600.0"},  // pinned text
      {0, 5.0f, 5.0f, "20"},         {1, -0.05f, -0.1f, "20.0"},
  };
  // Each value is rounded down to tenths, so 120.37 is stored as 120.3 and -0.05 as -0.1. Mode 0
  // shows the whole part and mode 1 one decimal. The text is held to 20..600 while the stored
  // value is not, so 650 shows "600.0".
  for (const auto& c : cases) {
    row->setValueMode(c.mode);
    row->setValue(c.in);
    EXPECT_FLOAT_EQ(row->value(), c.stored) << c.in;
    EXPECT_EQ(row->textField()->text(), c.text) << c.in;
  }
  EXPECT_EQ(events, 0);  // setValue never reports
  row->setValue(120.37f);
  EXPECT_EQ(row->valueAsInt(), 120);
  row->setValueMode(7);
  row->setValue(300);
  // The text still holds "120.3" from the setValue(120.37f) just above.
  EXPECT_EQ(row->textField()->text(), "120.3");  // other modes leave the text alone
}

TEST_F(SliderWithTextValueTest, DraggingGivesWholeNumbersAndOneEventPerChange) {
  row->setValueMode(1);
  row->setValue(100);
  const Point from = thumbFor(100);
  backend.touchDown(from);
  // One move 37 points right is enough to change the value and give exactly one event, with a
  // whole number.
  backend.touchMove({from.x + 37, from.y});
  EXPECT_EQ(events, 1);
  EXPECT_EQ(reported, std::floor(reported));
  EXPECT_GT(reported, 100);
  EXPECT_EQ(row->value(), reported);
  EXPECT_EQ(row->textField()->text(), std::to_string(static_cast<int>(reported)) + ".0");
  backend.touchUp({from.x + 37, from.y});
  EXPECT_EQ(events, 1);
  // The slider's own fractional value becomes a whole number.
  row->slider()->setValue(87.9f);
  // Calling the slider's handler directly stands for a slider change; 87.9 is cut to 87 and
  // reported.
  row->sliderValueChanged(*row->slider());
  EXPECT_FLOAT_EQ(row->value(), 87.0f);
  EXPECT_EQ(events, 2);
}

TEST_F(SliderWithTextValueTest, TypedNumbersKeepTheirTenthAndStayInRange) {
  row->setValueMode(1);
  row->setValue(120);
  const struct {
    const char* typed;
    float stored;
    const char* text;
    bool reports;
  } cases[] = {{"121.5", 121.5f, "121.5", true}, {"99.99", 99.9f, "99.9", true}, {"5000", 600.0f, "600.0", true},
               {"3", 20.0f, "20.0", true},        {" 42 ", 42.0f, "42.0", true},
               // Text that is no number keeps the value before it.
               {"abc", 42.0f, "42.0", false},     {"42x", 42.0f, "42.0", false}, {"", 42.0f, "42.0", false},
               {"1e99", 42.0f, "42.0", false},    {"nan", 42.0f, "42.0", false}, {"-", 42.0f, "42.0", false},
               {"77", 77.0f, "77.0", true}};
  // Only cases that report add to the count; rejected text leaves both the value and reported at
  // 42 from the " 42 " case.
  int expected = 0;
  for (const auto& c : cases) {
    typeIntoField(c.typed);
    if (c.reports) ++expected;
    EXPECT_FALSE(row->textField()->isEditing()) << c.typed;
    EXPECT_EQ(events, expected) << c.typed;
    EXPECT_FLOAT_EQ(reported, c.stored) << c.typed;
    EXPECT_FLOAT_EQ(row->value(), c.stored) << c.typed;
    EXPECT_EQ(row->textField()->text(), c.text) << c.typed;
    EXPECT_FLOAT_EQ(row->slider()->value(), c.stored) << c.typed;
  }
}

TEST_F(SliderWithTextValueTest, EditingSelectsAllAndHidesTheEditMenu) {
  row->setValue(300);
  // The menu is shown first so that the tap's hiding of it can be seen.
  platform::MenuController::sharedMenuController().setMenuVisible(true);
  backend.tap(row->textField()->convertPointTo(row->textField()->bounds().center(), nullptr));
  EXPECT_TRUE(row->textField()->isEditing());
  EXPECT_EQ(row->textField()->selectionStart(), 0u);
  EXPECT_EQ(row->textField()->selectionLength(), row->textField()->text().size());
  EXPECT_FALSE(platform::MenuController::sharedMenuController().isMenuVisible());
  // Typing replaces the whole selection.
  backend.typeText("250");
  EXPECT_EQ(row->textField()->text(), "250");
  EXPECT_EQ(events, 0);
}

TEST_F(SliderWithTextValueTest, NumberFieldShrinksItsFontToFit) {
  // At 200 wide the field is only 50 points, too narrow for "99999.0" at 16 points once fitting is
  // switched on.
  row->setFrame({100, 100, 200, 40});
  window->layoutIfNeeded();
  row->slider()->setMaximumValue(99999);
  row->setValueMode(1);
  row->setValue(99999);
  EXPECT_EQ(row->textField()->font().pointSize, 16.0);
  row->setAdjustsFontSizeToFitWidth(true);
  EXPECT_LT(row->textField()->font().pointSize, 16.0);
  EXPECT_GE(row->textField()->font().pointSize, 8.0);
  // With "1.0" the text fits again and the font goes back to its full 16 points.
  row->setValue(1);
  EXPECT_EQ(row->textField()->font().pointSize, 16.0);
}

}  // namespace
