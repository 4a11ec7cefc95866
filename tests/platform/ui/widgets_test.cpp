/*
 * Tests individual controls in a headless window. These are label fitting and wrapping, button
 * state fallbacks and pressed darkening, image view sizing, slider dragging and clamping, and text
 * field editing through a delegate and the simulated keyboard. Also tested are the segmented
 * control, switch appearance defaults, page control, activity indicator phases, scroll view
 * rubber-banding, the document menu exporting copies, and the web view's browser button. Most
 * tests render the window and read pixels at window points, or count control events through
 * closures added as targets. The document test runs in a temporary directory and points the export
 * environment variable there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/button.h"
#include "platform/ui/document_interaction.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/slider.h"
#include "platform/ui/text_field.h"
#include "platform/ui/web_view.h"
#include "platform/ui/widgets.h"
#include "support/scoped_environment.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Fills an s-sized image at the given scale with one colour. The image is taken before the context
// is ended.
ImagePtr solid(const Color& c, Size s = {10, 10}, double scale = 2.0) {
  beginImageContext(s, false, scale);
  currentGraphicsContext()->setFillColor(c);
  currentGraphicsContext()->fillRect({0, 0, s.width, s.height});
  auto img = imageFromCurrentImageContext();
  endImageContext();
  return img;
}

// Counts the pixel columns in the rect that hold at least one pixel with alpha above 100. The
// break stops each column from counting twice.
int inkColumns(const Image& img, const Rect& pixels) {
  int n = 0;
  for (int x = static_cast<int>(pixels.minX()); x < pixels.maxX(); ++x)
    for (int y = static_cast<int>(pixels.minY()); y < pixels.maxY(); ++y)
      if (img.pixel(x, y).a > 100) {
        ++n;
        break;
      }
  return n;
}

TEST(LabelTest, ShrinksToFitAndDrawsItsText) {
  // The backend scale is 1, so pixel rects given to inkColumns are also window points.
  HeadlessBackend hb({300, 100}, 1.0);
  auto w = hb.makeWindow();
  auto label = std::make_shared<Label>(Rect(10, 10, 100, 40));
  label->setText("Saved as iGROOVEBIX_pattern.wav.");
  label->setFont(Font::boldSystemFont(20));
  w->addSubview(label);
  EXPECT_EQ(label->displayedFontSize(), 20);  // no shrinking unless asked
  label->setAdjustsFontSizeToFitWidth(true);
  // Bold 20-point text of this length does not fit 100 points, so fitting lowers the size.
  EXPECT_LT(label->displayedFontSize(), 20);
  label->setMinimumScaleFactor(0.8);
  EXPECT_EQ(label->displayedFontSize(), 16);  // the floor
  label->setText("OK");
  // A short text fits again, so the full 20 points return.
  EXPECT_EQ(label->displayedFontSize(), 20);
  label->setTextAlignment(TextAlignment::Center);
  label->setTextColor(Color::rgba(1, 0, 0));
  auto shot = hb.render();
  // Centred: ink in the middle of the label, none at its ends.
  EXPECT_GT(inkColumns(*shot, {40, 10, 40, 40}), 5);
  EXPECT_EQ(inkColumns(*shot, {10, 10, 15, 40}), 0);
  EXPECT_EQ(inkColumns(*shot, {95, 10, 15, 40}), 0);
  EXPECT_FALSE(label->isUserInteractionEnabled());
  // More lines need more height.
  label->setText("Are you sure you want to clear motion sequence data for the selected parameter?");
  label->setNumberOfLines(0);
  label->setLineBreakMode(LineBreakMode::WordWrap);
  // Zero lines lets the text wrap to any height, while two lines caps it, so the unlimited size
  // must be taller.
  const Size tall = label->sizeThatFits({100, 0});
  label->setNumberOfLines(2);
  const Size two = label->sizeThatFits({100, 0});
  EXPECT_GT(tall.height, two.height);
}

TEST(ButtonTest, StatesFallBackToNormalAndThePressedLook) {
  HeadlessBackend hb({100, 100}, 1.0);
  auto w = hb.makeWindow();
  auto b = std::make_shared<Button>(Button::Type::Custom, Rect(0, 0, 40, 40));
  b->setBackgroundImage(solid(Color::rgba(0, 1, 0)), ControlState::Normal);
  b->setBackgroundImage(solid(Color::rgba(0, 0, 1)), ControlState::Selected);
  b->setTitle("Save", ControlState::Normal);
  w->addSubview(b);
  // Highlighted has no title or image of its own, so Normal's are used.
  EXPECT_EQ(b->titleForState(ControlState::Highlighted), "Save");
  EXPECT_EQ(b->backgroundImageForState(ControlState::Highlighted), b->backgroundImageForState(ControlState::Normal));
  b->setSelected(true);
  EXPECT_EQ(b->currentBackgroundImage(), b->backgroundImageForState(ControlState::Selected));
  // Selected and highlighted without its own picture shows the Normal one.
  EXPECT_EQ(b->backgroundImageForState(ControlState::Selected | ControlState::Highlighted),
            b->backgroundImageForState(ControlState::Normal));
  b->setSelected(false);
  // Pixel (2, 2) is inside the 40 × 40 button at the window's origin.
  auto released = hb.render()->pixel(2, 2);
  hb.touchDown({20, 20});
  auto pressed = hb.render()->pixel(2, 2);
  hb.touchUp({20, 20});
  EXPECT_EQ(released, (Image::RGBA{0, 255, 0, 255}));
  // Darkened rather than replaced: green stays between 100 and 200.
  EXPECT_LT(pressed.g, 200);  // darkened while held
  EXPECT_GT(pressed.g, 100);
  // With a picture of its own for the pressed state, no darkening.
  b->setBackgroundImage(solid(Color::rgba(1, 0, 0)), ControlState::Highlighted);
  hb.touchDown({20, 20});
  EXPECT_EQ(hb.render()->pixel(2, 2), (Image::RGBA{255, 0, 0, 255}));
  hb.touchUp({20, 20});
  b->setEnabled(false);
  // A disabled button draws at about half alpha, 128 give or take 1.
  EXPECT_NEAR(hb.render()->pixel(2, 2).a, 128, 1);
}

TEST(ImageViewTest, SizedByItsImageAndShowingTheHighlightedOne) {
  HeadlessBackend hb({100, 100}, 2.0);
  auto w = hb.makeWindow();
  // The frame comes from the image's 17 × 17 points, not its pixels. pixelAt reads points at the
  // backend's scale 2.
  auto iv = std::make_shared<ImageView>(solid(Color::rgba(1, 0, 0), {17, 17}));
  EXPECT_EQ(iv->frame(), Rect(0, 0, 17, 17));
  EXPECT_FALSE(iv->isUserInteractionEnabled());
  iv->setHighlightedImage(solid(Color::rgba(0, 0, 1), {17, 17}));
  w->addSubview(iv);
  EXPECT_EQ(hb.render()->pixelAt({8, 8}), (Image::RGBA{255, 0, 0, 255}));
  iv->setHighlighted(true);
  EXPECT_EQ(hb.render()->pixelAt({8, 8}), (Image::RGBA{0, 0, 255, 255}));
  // Centered in 60 × 60, the 17-point image spans 21.5 to 38.5. The centre is blue and the corner
  // is transparent.
  iv->setContentMode(ContentMode::Center);
  iv->setFrame({0, 0, 60, 60});
  auto shot = hb.render();
  EXPECT_EQ(shot->pixelAt({30, 30}), (Image::RGBA{0, 0, 255, 255}));
  EXPECT_EQ(shot->pixelAt({5, 5}).a, 0);
}

TEST(SliderTest, TheThumbDragsTheValueAndTheRangePinsIt) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto s = std::make_shared<Slider>(Rect(100, 100, 228, 40));  // 200 points of travel
  s->setMaximumValue(100);
  s->setMinimumValue(0);
  s->setValue(50);
  int changes = 0;
  s->addTarget(nullptr, "slid", [&](Control&) { ++changes; }, ControlEvents::ValueChanged);
  w->addSubview(s);
  const Point thumb = s->convertPointTo({s->thumbRect().midX(), 20}, nullptr);
  // The thumb centre at value 50 is 100 + 14 + 100 = 214. The 14 is the half of the 28 points
  // beyond the 200 of travel.
  EXPECT_EQ(thumb.x, 214);
  // Moving 50 points is a quarter of the travel, so the value goes 50 to 75. A continuous slider
  // sends one event per move step, five in all.
  hb.drag(thumb, {thumb.x + 50, thumb.y}, 0.2, 5);
  EXPECT_NEAR(s->value(), 75, 1e-4);
  EXPECT_EQ(changes, 5);
  // A touch on the track away from the thumb does not move it.
  hb.tap({110, 120});
  EXPECT_NEAR(s->value(), 75, 1e-4);
  // Dragging past the end stops at the maximum.
  hb.drag({264, 120}, {400, 120}, 0.2, 4);
  EXPECT_EQ(s->value(), 100);
  // setValue clamps to the range, and lowering the maximum pulls the value down with it.
  s->setValue(140);
  EXPECT_EQ(s->value(), 100);
  s->setMaximumValue(40);
  EXPECT_EQ(s->value(), 40);
  // Not continuous: one event when the finger lifts.
  s->setContinuous(false);
  s->setMaximumValue(100);
  s->setValue(0);
  changes = 0;
  const Point start = s->convertPointTo({s->thumbRect().midX(), 20}, nullptr);
  // From value 0, moving 100 of the 200 points gives 50, with a single event at the lift.
  hb.drag(start, {start.x + 100, start.y}, 0.2, 5);
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(s->value(), 50, 1e-4);
}

// Logs each delegate call. It selects all text on begin so the first key replaces it, refuses the
// string "x", and ends editing on return.
class FieldDelegate : public TextFieldDelegate {
 public:
  void textFieldDidBeginEditing(TextField& f) override {
    log.push_back("begin");
    f.selectAll();
  }
  bool shouldChangeCharacters(TextField&, size_t, size_t, const std::string& s) override {
    log.push_back("change '" + s + "'");
    return s != "x";
  }
  bool textFieldShouldReturn(TextField& f) override {
    log.push_back("return");
    f.resignFirstResponder();
    return true;
  }
  void textFieldDidEndEditing(TextField&) override { log.push_back("end"); }
  std::vector<std::string> log;
};

TEST(TextFieldTest, EditingThroughTheDelegateAndTheKeyboard) {
  FieldDelegate d;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto f = std::make_shared<TextField>(Rect(100, 100, 120, 30));
  f->setBorderStyle(TextBorderStyle::RoundedRect);
  f->setText("120.0");
  f->setDelegate(&d);
  std::vector<std::string> events;
  f->addTarget(nullptr, "e", [&](Control&) { events.push_back("changed"); }, ControlEvents::EditingChanged);
  f->addTarget(nullptr, "b", [&](Control&) { events.push_back("didBegin"); }, ControlEvents::EditingDidBegin);
  f->addTarget(nullptr, "x", [&](Control&) { events.push_back("endOnExit"); }, ControlEvents::EditingDidEndOnExit);
  w->addSubview(f);
  // Keys typed before the field is first responder must not change its text.
  hb.typeText("9");  // not editing: ignored
  EXPECT_EQ(f->text(), "120.0");
  hb.tap({150, 115});
  EXPECT_TRUE(f->isEditing());
  EXPECT_EQ(w->firstResponder(), f.get());
  // Five is the length of "120.0", selected whole by the delegate on begin.
  EXPECT_EQ(f->selectionLength(), 5u);
  hb.typeText("9");  // replaces the selection
  EXPECT_EQ(f->text(), "9");
  hb.typeText("x");  // refused by the delegate
  hb.typeText("5.5");
  EXPECT_EQ(f->text(), "95.5");
  hb.pressBackspace();
  EXPECT_EQ(f->text(), "95.");
  hb.typeText("\xC3\xA9");  // é, two bytes
  // Backspace removes the whole two-byte character, leaving "95." as it was.
  hb.pressBackspace();
  EXPECT_EQ(f->text(), "95.");
  hb.pressReturn();
  EXPECT_FALSE(f->isEditing());
  EXPECT_EQ(w->firstResponder(), nullptr);
  EXPECT_EQ(d.log, (std::vector<std::string>{"begin", "change '9'", "change 'x'", "change '5.5'", "change ''",
                                             "change '\xC3\xA9'", "change ''", "return", "end"}));
  // "changed" fires for each accepted edit: "9", "5.5", two backspaces and the two-byte character.
  // The refused "x" sends none.
  EXPECT_EQ(events, (std::vector<std::string>{"didBegin", "changed", "changed", "changed", "changed", "changed",
                                              "endOnExit"}));
  // Setting the text from code sends nothing.
  f->setText("20");
  EXPECT_EQ(events.size(), 7u);
  MenuController::sharedMenuController().setMenuVisible(false);
  EXPECT_FALSE(MenuController::sharedMenuController().isMenuVisible());
}

// A field that leaves the window while it takes keys (its screen closes,
// its cell is reused) ends its editing and the window lets go of it, also
// when its delegate would rather keep editing; keys then go nowhere, and
// another field takes them as usual, also after the first is destroyed.
TEST(TextFieldTest, AFieldThatLeavesTheWindowStopsTakingKeys) {
  // Refuses to end editing, which tests that removal from the window still takes the field out of
  // the responder chain.
  class Stubborn : public FieldDelegate {
   public:
    bool textFieldShouldEndEditing(TextField&) override { return false; }
  };
  struct Case {
    const char* name;
    bool stubborn;
    bool removeScreenOnly;  // the field's superview goes, not the field
  };
  // Each case gets its own backend and window, so no focus state carries over between them.
  for (const Case c : {Case{"field removed", false, false}, Case{"screen removed", false, true},
                       Case{"delegate refuses", true, true}}) {
    SCOPED_TRACE(c.name);
    FieldDelegate plain;
    Stubborn stubborn;
    FieldDelegate& d = c.stubborn ? stubborn : plain;
    HeadlessBackend hb;
    auto w = hb.makeWindow();
    auto screen = std::make_shared<View>(Rect(0, 0, 400, 300));
    auto f = std::make_shared<TextField>(Rect(100, 100, 120, 30));
    f->setDelegate(&d);
    screen->addSubview(f);
    w->addSubview(screen);
    hb.tap({150, 115});
    ASSERT_EQ(w->firstResponder(), f.get());
    if (c.removeScreenOnly) {
      screen->removeFromSuperview();
    } else {
      f->removeFromSuperview();
    }
    // The window must drop the field as first responder even when the delegate refuses to end.
    EXPECT_EQ(w->firstResponder(), nullptr);
    // With a refusing delegate, the field's own editing flag is left unchecked; only the window's
    // release is required.
    if (!c.stubborn) {
      EXPECT_FALSE(f->isEditing());
      EXPECT_EQ(d.log.back(), "end");
    }
    screen.reset();
    f->setDelegate(nullptr);
    f.reset();  // gone for good
    // Keys sent with no first responder must go nowhere, even though the field they last went to
    // is destroyed.
    hb.typeText("9");
    hb.pressReturn();

    // A new field must still become first responder and take text, showing the window's focus was
    // left usable.
    auto other = std::make_shared<TextField>(Rect(100, 200, 120, 30));
    w->addSubview(other);
    hb.tap({150, 215});
    EXPECT_EQ(w->firstResponder(), other.get());
    hb.typeText("42");
    EXPECT_EQ(other->text(), "42");
  }
}

TEST(TextFieldTest, ATextTooLongEndsInAnEllipsisAtRestAndRunsOnWhileEdited) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto f = std::make_shared<TextField>(Rect(100, 100, 120, 30));
  f->setBorderStyle(TextBorderStyle::RoundedRect);  // white behind the text
  f->setText("house techno dub minimal electro");
  w->addSubview(f);
  // Ink in the upper half of the line, in the last 12 points of the text
  // area: letters reach up there, the dots of an ellipsis do not.
  const auto inkHigh = [&] {
    ImagePtr shot = hb.render();
    int n = 0;
    // The scan is the 12 points ending 7 points in from the field's right edge, over the top 10
    // points of its 30-point height. Dark red below 128 on the white border style counts as ink.
    for (double x = 100 + 120 - 7 - 12; x < 100 + 120 - 7; x += 0.5)
      for (double y = 105; y < 115; y += 0.5)
        if (shot->pixelAt({x, y}).r < 128) ++n;
    return n;
  };
  EXPECT_EQ(inkHigh(), 0) << "at rest: \"house techno…\"";
  hb.tap({150, 115});
  ASSERT_TRUE(f->isEditing());
  EXPECT_GT(inkHigh(), 0) << "while edited the letters run on to the edge";
}

TEST(SegmentedControlTest, TouchesSelectAndReportOnlyChanges) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto seg = std::make_shared<SegmentedControl>(Rect(0, 0, 300, 30));
  // Three segments are appended at the end and then "Bar" is put first, giving four segments of 75
  // points each across 300.
  for (const char* t : {"Off", "1/2", "1/1"}) seg->insertSegmentWithTitle(t, seg->numberOfSegments());
  seg->insertSegmentWithTitle("Bar", 0);
  EXPECT_EQ(seg->titleForSegmentAtIndex(0), "Bar");
  EXPECT_EQ(seg->numberOfSegments(), 4);
  int changes = 0;
  seg->addTarget(nullptr, "c", [&](Control&) { ++changes; }, ControlEvents::ValueChanged);
  w->addSubview(seg);
  hb.tap({100, 15});
  EXPECT_EQ(seg->selectedSegmentIndex(), 1);
  // 110 is still in segment 1, and re-selecting the current segment sends no event.
  hb.tap({110, 15});
  EXPECT_EQ(changes, 1);  // the same segment again: no event
  hb.tap({290, 15});
  EXPECT_EQ(seg->selectedSegmentIndex(), 3);
  EXPECT_EQ(changes, 2);
  // An index out of range leaves no segment selected.
  seg->setSelectedSegmentIndex(9);
  EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::kNoSegment);
  seg->setMomentary(true);
  int seen = -2;
  seg->addTarget(nullptr, "m", [&](Control& c) { seen = static_cast<SegmentedControl&>(c).selectedSegmentIndex(); },
                 ControlEvents::ValueChanged);
  // In momentary mode every tap fires, and selection is back to none afterwards. Seen shows index
  // 0 was selected during the event. Changes goes from 2 to 4.
  hb.tap({10, 15});
  hb.tap({10, 15});
  EXPECT_EQ(changes, 4);  // momentary: every touch
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::kNoSegment);
}

TEST(SwitchTest, TapsToggleAndCodeChangesAreSilent) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  // Appearance values set here apply to switches created while they are set. Resetting them makes
  // new switches use the default tint.
  Switch::appearance().setOnTintColor(Color::rgba(1, 0.4, 0.2));
  Switch::appearance().setTintColor(Color::white(0.5));
  auto sw = std::make_shared<Switch>(Rect(10, 10, 100, 100));
  // The switch ignores the requested 100 × 100 and takes its fixed size.
  EXPECT_EQ(sw->frame().size, Switch::kSize);
  EXPECT_EQ(sw->onTintColor(), Color::rgba(1, 0.4, 0.2));
  EXPECT_EQ(sw->tintColor(), Color::white(0.5));
  Switch::appearance().onTintColor.reset();
  Switch::appearance().tintColor.reset();
  EXPECT_EQ(Switch().tintColor(), Switch::defaultTintColor());
  int changes = 0;
  sw->addTarget(nullptr, "s", [&](Control&) { ++changes; }, ControlEvents::ValueChanged);
  w->addSubview(sw);
  hb.tap({30, 25});
  EXPECT_TRUE(sw->isOn());
  hb.tap({30, 25});
  EXPECT_FALSE(sw->isOn());
  // A change from code sends no ValueChanged, so the count stays at the two taps.
  sw->setOn(true, true);
  EXPECT_EQ(changes, 2);
}

TEST(PageControlTest, PagesStayInRangeAndTapsStepOnePage) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto pc = std::make_shared<PageControl>(Rect(0, 0, 200, 20));
  pc->setNumberOfPages(4);
  // The page is clamped to 0 through numberOfPages − 1: 7 becomes 3 and −1 becomes 0.
  pc->setCurrentPage(7);
  EXPECT_EQ(pc->currentPage(), 3);
  pc->setCurrentPage(-1);
  EXPECT_EQ(pc->currentPage(), 0);
  int changes = 0;
  pc->addTarget(nullptr, "p", [&](Control&) { ++changes; }, ControlEvents::ValueChanged);
  w->addSubview(pc);
  // A tap right of centre steps forward one page, 0 then 1 then 2. A tap on the left steps back to
  // 1. Each step sends one event.
  hb.tap({150, 10});
  hb.tap({150, 10});
  EXPECT_EQ(pc->currentPage(), 2);
  hb.tap({20, 10});
  EXPECT_EQ(pc->currentPage(), 1);
  EXPECT_EQ(changes, 3);
  // It hides only once there is a single page.
  pc->setHidesForSinglePage(true);
  EXPECT_FALSE(pc->isHidden());
  pc->setNumberOfPages(1);
  EXPECT_TRUE(pc->isHidden());
}

TEST(ActivityIndicatorTest, TurnsWhileAnimatingAndHidesWhenStopped) {
  HeadlessBackend hb;
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
  EXPECT_EQ(spinner->frame().size, (Size{37, 37}));
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  const int before = spinner->phase();
  // 0.26 seconds moves the spinner three of its twelve phases.
  hb.advance(0.26);
  EXPECT_EQ(spinner->phase(), (before + 3) % 12);
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
  // Once stopped, time no longer changes the phase.
  hb.advance(0.5);
  EXPECT_EQ(spinner->phase(), (before + 3) % 12);
  spinner->setHidesWhenStopped(false);
  EXPECT_FALSE(spinner->isHidden());
}

class ScrollLog : public ScrollViewDelegate {
 public:
  void scrollViewDidScroll(ScrollView& s) override { offsets.push_back(s.contentOffset().y); }
  std::vector<double> offsets;
};

TEST(ScrollViewTest, DraggingScrollsTheContentWithinItsSize) {
  ScrollLog log;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto sv = std::make_shared<ScrollView>(Rect(0, 0, 280, 200));
  sv->setContentSize({280, 500});
  sv->setDelegate(&log);
  auto row = std::make_shared<View>(Rect(0, 300, 280, 40));
  sv->addSubview(row);
  w->addSubview(sv);
  // A 100-point upward drag scrolls down by 100, inside the 300 points of overscroll room (500 −
  // 200).
  hb.drag({100, 180}, {100, 80}, 0.2, 4);
  EXPECT_NEAR(sv->contentOffset().y, 100, 1e-9);
  EXPECT_FALSE(log.offsets.empty());
  // The content moved: the row is 100 points higher in the window.
  EXPECT_NEAR(row->convertPointTo({0, 0}, nullptr).y, 200, 1e-9);
  // Past the end it follows at half speed and settles back on lift.
  hb.touchDown({100, 190});
  // The finger travels 390 points from 190 to −200. Past the maximum of 300, the offset moves less
  // than the finger, so it ends between 300 and 490.
  for (double y = 140; y >= -200; y -= 50) {
    hb.advance(0.02);
    hb.touchMove({100, y});
  }
  EXPECT_GT(sv->contentOffset().y, 300);
  EXPECT_LT(sv->contentOffset().y, 100 + 390);  // less than the finger's travel
  hb.touchUp({100, -200});
  // After lifting, one second is enough for the offset to settle exactly on the maximum of 300.
  hb.advance(1.0);
  EXPECT_NEAR(sv->contentOffset().y, 300, 1e-9);
  // With content shorter than the view, the only valid offset is 0, so the negative offset is
  // clamped.
  sv->setContentOffset({0, -50});
  sv->setContentSize({280, 100});
  EXPECT_EQ(sv->contentOffset().y, 0);
}

class TempDir : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's with a unique name. The export variable points copies into this
  // directory, and TearDown restores the environment before removing it.
  void SetUp() override {
    char tmpl[] = "/tmp/igb-ui-docs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "Documents");
    env.set("IGB_EXPORT_DIR", (dir / "Export").string());
  }
  void TearDown() override {
    env.restore();
    fs::remove_all(dir);
  }
  fs::path dir;
  igbtest::ScopedEnvironment env;
};

class DocumentDelegate : public DocumentInteractionControllerDelegate {
 public:
  // The owner deletes the file as soon as the menu is gone, as the bounce does.
  void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController& c) override {
    ++dismissals;
    copyExistedAtDismissal = c.lastCopy() && fs::exists(*c.lastCopy());
    fs::remove(c.url());
  }
  int dismissals = 0;
  bool copyExistedAtDismissal = false;
};

TEST_F(TempDir, OpenInSavesACopyBeforeItReportsTheDismissal) {
  DocumentDelegate d;
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto anchor = std::make_shared<View>(Rect(300, 100, 60, 30));
  w->addSubview(anchor);
  const fs::path wav = dir / "Documents" / "Deep House_120.0.wav";
  std::ofstream(wav) << "RIFF....WAVE";
  auto open = DocumentInteractionController::interactionControllerWithURL(wav);
  open->setDelegate(&d);
  ASSERT_TRUE(open->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), true));
  EXPECT_TRUE(open->isMenuVisible());
  EXPECT_FALSE(open->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), true));  // one menu at a time
  // Tap "Save a Copy".
  auto items = hb.findViews([](View& v) { return dynamic_cast<Button*>(&v) && v.tag() == 0 && v.window(); });
  ASSERT_EQ(items.size(), 1u);
  hb.tap(items.front()->convertPointTo({20, 20}, nullptr));
  EXPECT_EQ(d.dismissals, 1);
  EXPECT_TRUE(d.copyExistedAtDismissal);
  // The source is gone because the delegate deleted it on dismissal. The copy remains in the
  // export directory.
  EXPECT_FALSE(fs::exists(wav));
  ASSERT_TRUE(open->lastCopy());
  EXPECT_EQ(*open->lastCopy(), dir / "Export" / "Deep House_120.0.wav");
  // A second export of the same name does not overwrite the first copy,
  // and "open" hands a copy to the desktop.
  std::ofstream(wav) << "RIFF....WAVE";
  auto again = DocumentInteractionController::interactionControllerWithURL(wav);
  again->setDelegate(&d);
  ASSERT_TRUE(again->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), false));
  again->selectItem(DocumentInteractionController::kOpen);
  // A name already taken in the export directory gets " 2" before the extension.
  EXPECT_EQ(*again->lastCopy(), dir / "Export" / "Deep House_120.0 2.wav");
  ASSERT_EQ(hb.openedURLs().size(), 1u);
  // Opening hands the desktop a file URL of the copy's path.
  EXPECT_EQ(hb.openedURLs()[0], "file://" + again->lastCopy()->string());
  // Cancel copies nothing; a missing file shows no menu.
  std::ofstream(wav) << "x";
  auto cancel = DocumentInteractionController::interactionControllerWithURL(wav);
  ASSERT_TRUE(cancel->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), false));
  hb.tap({5, 5});  // outside the menu
  EXPECT_FALSE(cancel->isMenuVisible());
  EXPECT_FALSE(cancel->lastCopy());
  // Escape is that touch too.
  auto escaped = DocumentInteractionController::interactionControllerWithURL(wav);
  ASSERT_TRUE(escaped->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), false));
  hb.pressEscape();
  EXPECT_FALSE(escaped->isMenuVisible());
  EXPECT_FALSE(escaped->lastCopy());
  // A file that does not exist gets no menu, so presenting returns false.
  EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(dir / "none.wav")
                   ->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), false));
}

TEST(WebViewTest, ShowsTheAddressAndOpensItInTheBrowser) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto web = std::make_shared<WebView>(Rect(0, 0, 400, 300));
  w->addSubview(web);
  // With nothing loaded there is no address to open, so this returns false.
  EXPECT_FALSE(web->openInBrowser());
  web->loadRequest("https://example.org/igroovebix/help/index.html");
  EXPECT_EQ(web->url(), "https://example.org/igroovebix/help/index.html");
  hb.runPass();
  // A pass runs first so the open button is laid out before it is tapped; the loaded address is
  // then the only URL opened.
  hb.tap(web->openButton().convertPointTo({80, 18}, nullptr));
  EXPECT_EQ(hb.openedURLs(), std::vector<std::string>{"https://example.org/igroovebix/help/index.html"});
}

}  // namespace
