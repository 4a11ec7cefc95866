// The notification banner: the look, opening on the notification, the
// countdown on its own 0.5 s timer, touches, and the toolbar fade.

#include "controls/ti_notification_view_controller.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "platform/notify/notification_center.h"
#include "platform/ui/headless/headless_backend.h"

using namespace platform;

namespace {

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = hb.makeWindow();
    banner = std::make_shared<TINotificationViewController>();
    banner->observeNotifications();
    window->addSubview(banner->viewPtr());
  }
  void post(const std::string& text, int64_t ticks) {
    NotificationCenter::defaultCenter().post(kTINotificationMessageArrived, std::any(text),
                                             {{kTINotificationMessageArrivedTimeIndex, Value(ticks)}});
  }
  // The tick number at which the banner's model alpha first drops to 0.
  int closingTick(int limit = 30) {
    for (int tick = 1; tick <= limit; ++tick) {
      hb.advance(TINotificationViewController::kTick);
      if (banner->view()->alpha() == 0.0) return tick;
    }
    return -1;
  }

  HeadlessBackend hb;
  std::shared_ptr<Window> window;
  std::shared_ptr<TINotificationViewController> banner;
};

TEST_F(BannerTest, StartsHiddenWithItsLabelInTheBalloon) {
  View* v = banner->view();
  EXPECT_EQ(v->frame(), Rect(500, 0, 500, 200));
  EXPECT_TRUE(v->isHidden());
  Label* l = banner->content();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->frame(), Rect(30, 30, 440, 140));
  EXPECT_EQ(l->numberOfLines(), 5);
  EXPECT_EQ(l->lineBreakMode(), LineBreakMode::Clip) << "cut at the edge, no ellipsis";
  EXPECT_EQ(l->textAlignment(), TextAlignment::Left);
  auto* balloon = banner->notificationView();
  EXPECT_EQ(balloon->shadowSize(), Size(10, 10));
  EXPECT_EQ(balloon->shadowColor(), Color::rgba(6 / 256.0, 11 / 256.0, 31 / 256.0, 0.8));
}

TEST_F(BannerTest, DrawsARoundedGreyBalloonInsetFromItsBounds) {
  banner->view()->setHidden(false);
  ImagePtr shot = hb.renderView(*banner->view());
  ASSERT_TRUE(shot);
  // Grey at 0.8 over its own dark blue shadow.
  const Image::RGBA inside = shot->pixelAt({250, 100});
  EXPECT_GT(inside.a, 220);
  EXPECT_GT(inside.r, 150);
  EXPECT_LT(inside.r, 210);
  EXPECT_NEAR(inside.r, inside.g, 6);
  // The shadow alone, 10 points down and right of the balloon.
  const Image::RGBA shadow = shot->pixelAt({488, 186});
  EXPECT_GT(shadow.a, 0);
  EXPECT_GT(shadow.b, shadow.r);
  EXPECT_EQ(shot->pixelAt({5, 100}).a, 0) << "outside the inset and the shadow";
  EXPECT_EQ(shot->pixelAt({19, 21}).a, 0) << "the corner is rounded";
}

TEST_F(BannerTest, ClosesOnTheTickAfterItsDisplayTimeRunsOut) {
  struct Case {
    int64_t ticks;
    int closesOn;
  };
  for (const Case& c : std::vector<Case>{{0, 2}, {3, 5}, {8, 10}}) {
    post("Saved as a.wav.", c.ticks);
    EXPECT_FALSE(banner->view()->isHidden());
    EXPECT_EQ(banner->content()->text(), "Saved as a.wav.");
    EXPECT_EQ(closingTick(), c.closesOn) << c.ticks;
    hb.advance(0.6);
    EXPECT_DOUBLE_EQ(banner->view()->layer().presentedOpacity(hb.now()), 0.0);
    EXPECT_FALSE(banner->view()->isHidden()) << "closed means transparent, not hidden";
    EXPECT_LT(banner->counter(), 0);
  }
}

TEST_F(BannerTest, ATouchClosesAtOnceWhateverTheCounter) {
  post("Pattern A01", 8);
  hb.advance(0.6);
  ASSERT_EQ(banner->view()->alpha(), 1.0);
  hb.tap({600, 100});
  EXPECT_EQ(banner->view()->alpha(), 0.0);
  EXPECT_GT(banner->counter(), 0);
}

TEST_F(BannerTest, ALaterMessageReplacesTextAndTimeAndComesToTheFront) {
  auto other = std::make_shared<View>(Rect(0, 0, 100, 100));
  post("first", 8);
  window->addSubview(other);
  ASSERT_EQ(window->subviews().back().get(), other.get());
  hb.advance(0.5);
  post("second", 1);
  EXPECT_EQ(banner->content()->text(), "second");
  EXPECT_EQ(banner->counter(), 1);
  EXPECT_EQ(window->subviews().back().get(), banner->view()) << "frontmost again";
  EXPECT_EQ(closingTick(), 3);
}

// A screen over the main one (the first start's questions, the library)
// holds the banner: what arrives then, or was open, waits unseen, and on
// release each opens in turn, in the order it came, with its own display
// time (what was left of it, for one open when held); released with
// nothing waiting, nothing opens. None is lost.
TEST(BannerHoldTest, AHeldBannerShowsWhatCameMeanwhileInTurnOnRelease) {
  struct Case {
    const char* name;
    bool openBefore;
    std::vector<std::string> whileHeld;
    std::vector<std::string> shown;  // in turn after the release; empty: nothing opens
  };
  const std::vector<Case> cases = {
      {"arrives while held", false, {"No sound device"}, {"No sound device"}},
      {"several, in order", false, {"first", "second"}, {"first", "second"}},
      {"the same twice in a row, once", false, {"again", "again", "other"}, {"again", "other"}},
      {"open when held, first", true, {"later"}, {"open before", "later"}},
      {"nothing waiting", false, {}, {}},
  };
  const auto post = [](const std::string& text, int64_t ticks) {
    NotificationCenter::defaultCenter().post(kTINotificationMessageArrived, std::any(text),
                                             {{kTINotificationMessageArrivedTimeIndex, Value(ticks)}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend fresh;
    auto w = fresh.makeWindow();
    auto b = std::make_shared<TINotificationViewController>();
    b->observeNotifications();
    w->addSubview(b->viewPtr());
    if (c.openBefore) {
      post("open before", 3);
      fresh.advance(0.6);
    }
    const int64_t counterAtHold = b->counter();
    b->setHeld(true);
    for (const std::string& text : c.whileHeld) post(text, 3);
    EXPECT_TRUE(b->view()->isHidden());
    fresh.advance(10 * TINotificationViewController::kTick);  // the count waits too
    b->setHeld(false);
    if (c.shown.empty()) {
      EXPECT_TRUE(b->view()->isHidden());
      continue;
    }
    for (size_t i = 0; i < c.shown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(b->view()->isHidden());
      EXPECT_EQ(b->content()->text(), c.shown[i]);
      const int64_t ticks = c.openBefore && i == 0 ? counterAtHold : 3;  // what was left of its time
      EXPECT_EQ(b->counter(), ticks);
      EXPECT_EQ(w->subviews().back().get(), b->view());
      fresh.advance(0.6);
      EXPECT_EQ(b->view()->alpha(), 1.0) << "open in full";
      // Its time runs out: the next one opens in its place, or it closes.
      for (int64_t tick = 0; tick <= ticks; ++tick) fresh.advance(TINotificationViewController::kTick);
    }
    EXPECT_EQ(b->content()->text(), c.shown.back());
    fresh.advance(TINotificationViewController::kTick);
    EXPECT_EQ(b->view()->alpha(), 0.0) << "the last one closes";
  }
}

// What comes while the held news plays out joins the end of the line; a
// touch moves on to the next; a text worked out on opening is worked out
// then, and passed over when it comes out empty.
TEST(BannerHoldTest, TheNewsThatWaitedPlaysOutInTurn) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto b = std::make_shared<TINotificationViewController>();
  b->observeNotifications();
  w->addSubview(b->viewPtr());
  const auto post = [](std::any object) {
    NotificationCenter::defaultCenter().post(kTINotificationMessageArrived, std::move(object),
                                             {{kTINotificationMessageArrivedTimeIndex, Value(int64_t{8})}});
  };
  std::string stillOwed = "owed at the post";
  int workedOut = 0;
  const std::function<std::string()> late = [&] {
    ++workedOut;
    return stillOwed;
  };
  b->setHeld(true);
  post(std::string("Saved again: the edit buffer."));
  post(late);
  post(std::function<std::string()>([] { return std::string(); }));
  EXPECT_EQ(workedOut, 0) << "worked out before it opens";
  stillOwed = "owed at the opening";
  b->setHeld(false);
  EXPECT_EQ(b->content()->text(), "Saved again: the edit buffer.");
  post(std::string("came during the play-out"));
  EXPECT_EQ(b->content()->text(), "Saved again: the edit buffer.") << "it waits its turn";
  hb.tap({600, 100});
  EXPECT_EQ(workedOut, 1);
  EXPECT_EQ(b->content()->text(), "owed at the opening");
  EXPECT_EQ(b->view()->alpha(), 1.0);
  hb.tap({600, 100});
  EXPECT_EQ(b->content()->text(), "came during the play-out") << "the empty one is passed over";
  hb.tap({600, 100});
  EXPECT_EQ(b->view()->alpha(), 0.0) << "nothing more waits: the touch closes it";
  // Not held, with nothing waiting, a later message replaces the open one.
  post(std::string("one"));
  post(std::string("two"));
  EXPECT_EQ(b->content()->text(), "two");
}

TEST_F(BannerTest, ToolbarAlphaComesUpQuicklyAndFadesSlowly) {
  View bar(Rect(0, 0, 736, 44));
  window->addSubview(std::shared_ptr<View>(&bar, [](View*) {}));
  setAlphaAnimated(bar, 0.0, false);
  EXPECT_EQ(bar.alpha(), 0.0);
  setAlphaAnimated(bar, 1.0, true);
  const BasicAnimation* up = bar.layer().animationForKey("opacity");
  ASSERT_NE(up, nullptr);
  EXPECT_DOUBLE_EQ(up->duration, 0.05);
  hb.advance(0.1);
  setAlphaAnimated(bar, 0.0, true);
  const BasicAnimation* down = bar.layer().animationForKey("opacity");
  ASSERT_NE(down, nullptr);
  EXPECT_DOUBLE_EQ(down->duration, 0.3);
  hb.advance(0.4);
  bar.removeFromSuperview();
}

}  // namespace

// As the main screen places it (324 by 100 points, two lines of text at
// its usual size), the banner sets a text too long for its lines smaller,
// so that it shows whole, and says when a text fits at no size.
TEST_F(BannerTest, SetsATextTooLongForItsLinesSmallerAndSaysWhichFitNowhere) {
  banner->view()->setFrame({412, 15, 324, 100});
  const struct {
    std::string text;
    bool usualSize;  // fits at 17 points
    bool fits;       // fits at some size
  } cases[] = {
      {"Saved again: the edit buffer.", true, true},
      {"User A 02 is still not saved: save it again.", true, true},
      {"Not saved either: the edit buffer, the settings and the pattern sets.", false, true},
      {"A01 House 1 is a name long enough for one line, and this text goes on past a third line and a fourth "
       "line of its own, which no size of the banner holds.",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> size = banner->fontSizeToFit(c.text);
    EXPECT_EQ(banner->fitsWhole(c.text), c.fits);
    EXPECT_EQ(size == TINotificationViewController::kFontSizes.front(), c.usualSize);
    post(c.text, 1);
    Label& label = *banner->content();
    EXPECT_DOUBLE_EQ(label.font().pointSize, size.value_or(TINotificationViewController::kFontSizes.back()));
    // What it answers is what the label shows: the text's lines within it.
    EXPECT_EQ(label.sizeThatFits({label.bounds().width(), 0}).height <= label.bounds().height(), c.fits);
  }
}
