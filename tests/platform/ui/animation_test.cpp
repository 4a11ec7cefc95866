/*
 * Drives view and layer animations under a headless back end whose clock moves only when the test
 * advances it, and reads what the layer presents at chosen times. View::animate sets the model
 * values at once and lets the layer's presented values catch up over the duration. The completion
 * block reports true only when an animation runs out, and false when it is replaced or removed.
 * Standalone layers animate implicitly, explicit BasicAnimations can autoreverse and repeat, and
 * the timing curves are checked on their own.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

using namespace platform;

namespace {

TEST(ViewAnimationTest, ModelChangesAtOnceAndTheDrawingInterpolates) {
  HeadlessBackend hb({100, 100}, 1.0);
  auto w = hb.makeWindow();
  auto v = std::make_shared<View>(Rect(0, 0, 50, 50));
  w->addSubview(v);
  const double t0 = hb.now();
  bool finished = false;
  int completions = 0;
  // The arguments are duration, delay, options, the block of changes, then the completion.
  View::animate(0.5, 0, AnimationOptions::CurveLinear, [&] {
    v->setAlpha(0.0);
    v->setFrame({50, 50, 50, 50});
  }, [&](bool f) {
    finished = f;
    ++completions;
  });
  EXPECT_EQ(v->alpha(), 0.0);
  EXPECT_EQ(v->frame(), Rect(50, 50, 50, 50));
  // Linear over 0.5 s, so at 0.25 s it is halfway: opacity 1 to 0 gives 0.5, and the position (the
  // centre) goes from 25 to 75, giving 50.
  EXPECT_NEAR(v->layer().presentedOpacity(t0 + 0.25), 0.5, 1e-9);
  EXPECT_NEAR(v->layer().presentedPosition(t0 + 0.25).x, 50, 1e-9);  // centre 25 -> 75
  // At 0.4 s the 0.5 s animation is still running, so nothing has completed.
  hb.advance(0.4);
  EXPECT_EQ(completions, 0);
  // 0.6 s in all, which is past the end, so the completion runs exactly once, finished.
  hb.advance(0.2);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(v->layer().hasAnimations());
  // With the animation gone, the presented value is the model value.
  EXPECT_EQ(v->layer().presentedOpacity(hb.now()), 0.0);
}

TEST(ViewAnimationTest, AReplacedAnimationFinishesUnfinished) {
  HeadlessBackend hb;
  auto v = std::make_shared<View>(Rect(0, 0, 50, 50));
  std::vector<bool> results;
  // The short form takes only a duration, the changes and the completion.
  View::animate(0.6, [&] { v->setAlpha(0.0); }, [&](bool f) { results.push_back(f); });
  hb.advance(0.3);
  const double shown = v->layer().presentedOpacity(hb.now());
  // BeginFromCurrentState starts the new fade from the opacity on screen at 0.3 s, and it cuts the
  // first animation short, whose completion runs at once with false.
  View::animate(0.6, 0, AnimationOptions::BeginFromCurrentState | AnimationOptions::CurveLinear,
                [&] { v->setAlpha(1.0); }, [&](bool f) { results.push_back(f); });
  EXPECT_EQ(results, std::vector<bool>{false});
  // The new one starts from what was on the screen.
  EXPECT_NEAR(v->layer().presentedOpacity(hb.now()), shown, 1e-9);
  // 1.0 s covers the whole of the 0.6 s replacement, so its completion reports true.
  hb.advance(1.0);
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  // Removing animations ends them unfinished; a block that changes nothing
  // still completes, finished.
  View::animate(0.5, [&] { v->setAlpha(0.2); }, [&](bool f) { results.push_back(f); });
  // removeAllAnimations ends the 0.2 fade at once with false. The empty block that follows still
  // completes with true on the next pass.
  v->layer().removeAllAnimations();
  View::animate(0.5, [] {}, [&](bool f) { results.push_back(f); });
  hb.runPass();
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true}));
}

// A block that moves two views (a screen transition sliding one screen in
// and the other out) completes, unfinished, when the rest of it ends, also
// when one of the views is destroyed on the way. Its completion is what
// removes the screen that slid away.
TEST(ViewAnimationTest, ABlockWhoseViewIsDestroyedMidWayStillCompletesUnfinished) {
  HeadlessBackend hb;
  auto w = hb.makeWindow();
  auto in = std::make_shared<View>(Rect(300, 0, 50, 50));
  auto out = std::make_shared<View>(Rect(0, 0, 50, 50));
  w->addSubview(in);
  w->addSubview(out);
  std::vector<bool> results;
  View::animate(0.5, [&] {
    in->setFrame({0, 0, 50, 50});
    out->setFrame({-100, 0, 50, 50});
  }, [&](bool f) { results.push_back(f); });
  hb.advance(0.2);
  // The view that slides out is detached and freed midway. Its block must still wait for the other
  // view's move.
  out->removeFromSuperview();
  out.reset();
  hb.runPass();
  // Nothing is reported while the other view's half of the block is still running.
  EXPECT_TRUE(results.empty());  // the other view still moves
  hb.advance(1.0);
  // Once the rest ends, the block completes, unfinished, because part of it was cut off.
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_FALSE(in->layer().hasAnimations());
}

TEST(ViewAnimationTest, DelayedAnimationShowsTheOldValueUntilItStarts) {
  HeadlessBackend hb;
  auto v = std::make_shared<View>(Rect(0, 0, 50, 50));
  const double t0 = hb.now();
  bool done = false;
  // The delay is 0.6 s and so is the duration. The model is already 0, but the screen keeps 1
  // until t0+0.6. At t0+0.9 the fade is 0.3 s into 0.6 s, which gives 0.5.
  View::animate(0.6, 0.6, AnimationOptions::CurveLinear, [&] { v->setAlpha(0.0); }, [&](bool f) { done = f; });
  EXPECT_EQ(v->alpha(), 0.0);
  EXPECT_EQ(v->layer().presentedOpacity(t0 + 0.3), 1.0);
  EXPECT_NEAR(v->layer().presentedOpacity(t0 + 0.9), 0.5, 1e-9);
  hb.advance(1.1);
  // The animation ends at t0+1.2, so it is not done at 1.1 but is done after 1.3.
  EXPECT_FALSE(done);
  hb.advance(0.2);
  EXPECT_TRUE(done);
}

TEST(LayerAnimationTest, StandaloneLayersAnimateImplicitlyUnlessTheKeyIsOff) {
  HeadlessBackend hb;
  auto host = std::make_shared<View>(Rect(0, 0, 50, 50));
  auto lamp = std::make_shared<Layer>();
  host->layer().addSublayer(lamp);
  lamp->setOpacity(0.0);
  // A sublayer that is not a view's own layer gets an implicit animation under the property's key
  // when a property is set.
  EXPECT_TRUE(lamp->animationForKey("opacity"));
  const double halfway = lamp->presentedOpacity(hb.now() + 0.125);
  EXPECT_GT(halfway, 0.05);
  EXPECT_LT(halfway, 0.95);
  hb.advance(0.3);
  // The implicit fade has ended within the 0.3 s advanced.
  EXPECT_FALSE(lamp->animationForKey("opacity"));
  // Turns off implicit animation for the one key "contents" on this layer only.
  lamp->setActionDisabled("contents");
  lamp->setContents(Image::create(2, 2));
  EXPECT_FALSE(lamp->animationForKey("contents"));
  {
    // Inside this scope no layer gets implicit animations.
    ScopedDisableActions off;
    lamp->setOpacity(1.0);
  }
  EXPECT_FALSE(lamp->animationForKey("opacity"));
  // A view's own layer never animates by itself.
  host->layer().setOpacity(0.5);
  EXPECT_FALSE(host->layer().hasAnimations());
}

TEST(LayerAnimationTest, ExplicitAnimationsAutoreverseRepeatAndStop) {
  HeadlessBackend hb;
  auto layer = std::make_shared<Layer>();
  BasicAnimation blink;
  blink.keyPath = "opacity";
  blink.fromValue = 0.5;
  blink.toValue = 0.0;
  blink.duration = 0.5;
  blink.timing = TimingFunction::Linear;
  blink.autoreverses = true;
  blink.repeatCount = std::numeric_limits<double>::infinity();
  bool stopped = false, finished = true;
  blink.didStop = [&](bool f) {
    stopped = true;
    finished = f;
  };
  const double t0 = hb.now();
  layer->addAnimation(blink, "blink");
  // This is linear 0.5 to 0 over 0.5 s. At 0.25 s it is 0.25, and at 0.75 s it is halfway back,
  // also 0.25. A full cycle is 1 s, so at 10 s it is back at 0.5.
  EXPECT_NEAR(layer->presentedOpacity(t0 + 0.25), 0.25, 1e-9);
  EXPECT_NEAR(layer->presentedOpacity(t0 + 0.75), 0.25, 1e-9);  // on the way back
  EXPECT_NEAR(layer->presentedOpacity(t0 + 10.0), 0.5, 1e-9);
  hb.advance(30);
  // An infinite repeatCount keeps the animation under its key after 30 s.
  EXPECT_TRUE(layer->animationForKey("blink"));  // forever
  layer->removeAnimation("blink");
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(finished);
  // Removing the animation reports it unfinished, and the presented opacity falls back to the
  // layer's model value.
  EXPECT_EQ(layer->presentedOpacity(hb.now()), 1.0);
  // A one-shot scale animation runs once and ends finished.
  BasicAnimation scale;
  scale.keyPath = "transform.scale";
  scale.fromValue = 1.0;
  scale.toValue = 2.0;
  scale.duration = 0.2;
  scale.timing = TimingFunction::Linear;
  bool scaled = false;
  scale.didStop = [&](bool f) { scaled = f; };
  const double t1 = hb.now();
  layer->addAnimation(scale, "scale-layer");
  // The scale goes from 1 to 2, linear over 0.2 s, so at 0.1 s the transform's a is 1.5.
  EXPECT_NEAR(layer->presentedTransform(t1 + 0.1).a, 1.5, 1e-9);
  hb.advance(0.3);
  EXPECT_TRUE(scaled);
  // The model transform was never set, so after the animation the identity transform is presented.
  EXPECT_EQ(layer->presentedTransform(hb.now()), AffineTransform::identity());
}

TEST(TimingTest, CurvesStartAndEndOnTheirEndsAndEaseInTheMiddle) {
  for (TimingFunction f : {TimingFunction::Linear, TimingFunction::EaseIn, TimingFunction::EaseOut,
                           TimingFunction::EaseInEaseOut, TimingFunction::Default}) {
    EXPECT_NEAR(applyTiming(f, 0), 0, 1e-6);
    EXPECT_NEAR(applyTiming(f, 1), 1, 1e-6);
    double prev = 0;
    // The samples run from 0.05 to 0.95 in steps of 0.05. Each must not fall below the one before,
    // within 1e-9.
    for (double t = 0.05; t < 1; t += 0.05) {
      const double v = applyTiming(f, t);
      EXPECT_GE(v, prev - 1e-9);
      prev = v;
    }
  }
  // EaseIn lags the straight line early and EaseOut leads it. EaseInEaseOut crosses it at the
  // midpoint.
  EXPECT_LT(applyTiming(TimingFunction::EaseIn, 0.25), 0.25);
  EXPECT_GT(applyTiming(TimingFunction::EaseOut, 0.25), 0.25);
  EXPECT_NEAR(applyTiming(TimingFunction::EaseInEaseOut, 0.5), 0.5, 1e-6);
}

}  // namespace
