/*
 * Implements View geometry, the subview tree, layout, drawing, hit testing, coordinate conversion
 * and implicit animation. Each View owns a Layer whose delegate is the view. Geometry and
 * appearance setters write the layer, and inside an animation block they add a BasicAnimation that
 * starts from the value on screen. animate pushes a context on a static stack, runs the block and
 * pops it. Every animation added in the block counts into one AnimationGroup, whose completion
 * runs once they have all stopped. Subview insertion keeps subviews_ and the sublayer order in
 * step and passes the window down the tree.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/runloop/run_loop.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

// pending counts the animations added in one block. The completion runs once, when the last of
// them stops after the block has closed, with true only if every one finished.
struct AnimationGroup {
  int pending = 0;
  bool allFinished = true;
  bool closed = false;
  std::function<void(bool)> completion;
  void done(bool finished) {
    allFinished = allFinished && finished;
    if (--pending == 0 && closed && completion) {
      // Moved out and cleared before the call, so a re-entrant done cannot run it twice.
      auto c = std::move(completion);
      completion = nullptr;
      c(allFinished);
    }
  }
};

// One entry for each enclosing animate or performWithoutAnimation call; disabled marks the latter.
struct AnimationContext {
  double duration;
  double delay;
  unsigned options;
  std::shared_ptr<AnimationGroup> group;
  bool disabled;
  std::optional<SpringTiming> spring = std::nullopt;
};

// Shared by all views; back() is the innermost block.
std::vector<AnimationContext>& contexts() {
  static std::vector<AnimationContext> stack;
  return stack;
}

TimingFunction curveOf(unsigned options) {
  // Bits 16 to 19 of options choose the curve; 0 or any unlisted value gives ease-in-ease-out.
  switch ((options >> 16) & 0xF) {
    case 1: return TimingFunction::EaseIn;
    case 2: return TimingFunction::EaseOut;
    case 3: return TimingFunction::Linear;
    default: return TimingFunction::EaseInEaseOut;
  }
}

Layer::Gravity gravityOf(ContentMode m) {
  switch (m) {
    case ContentMode::ScaleAspectFit: return Layer::Gravity::ResizeAspect;
    case ContentMode::ScaleAspectFill: return Layer::Gravity::ResizeAspectFill;
    case ContentMode::Center: return Layer::Gravity::Center;
    case ContentMode::TopLeft: return Layer::Gravity::TopLeft;
    // Redraw and any other unlisted mode stretch the contents to the bounds.
    default: return Layer::Gravity::Resize;
  }
}

// Springs and struts along one axis: the flexible parts among margin-before,
// size and margin-after share `delta` in proportion to their sizes (equally
// when all are zero).
void distribute(double& before, double& size, double& after, bool flexBefore, bool flexSize, bool flexAfter,
                double delta) {
  // Example: before 10, size 100 and after 10, all flexible, with delta 60. sum is 120 and the
  // shares are 5, 50 and 5, giving 15, 150 and 15.
  const int n = flexBefore + flexSize + flexAfter;
  // With no flexible part, delta is absorbed by nothing and the frame is left as it was.
  if (n == 0 || delta == 0) return;
  const double sum = (flexBefore ? before : 0) + (flexSize ? size : 0) + (flexAfter ? after : 0);
  const auto share = [&](double part) { return sum > 0 ? delta * part / sum : delta / n; };
  const double db = flexBefore ? share(before) : 0;
  const double ds = flexSize ? share(size) : 0;
  const double da = flexAfter ? share(after) : 0;
  before += db;
  size += ds;
  after += da;
}

}  // namespace

// Implicit animations are off, so only animateChange animates. The view is the layer's delegate,
// which routes display through displayLayer.
View::View(const Rect& frame) : layer_(std::make_shared<Layer>()) {
  layer_->setDelegate(this);
  layer_->setImplicitAnimationsEnabled(false);
  layer_->setContentsScale(Screen::mainScreen().scale());
  layer_->setFrame(frame);
}

View::~View() {
  for (auto& s : subviews_) {
    // Detaches children that other owners may keep alive, so they point to no superview or window.
    s->superview_ = nullptr;
    s->setWindowRecursively(nullptr);
  }
  // Clears the delegate so the layer cannot call back into the destroyed view.
  layer_->setDelegate(nullptr);
}

// ---------------------------------------------------------------- geometry

void View::setFrame(const Rect& f) {
  const Rect oldBounds = layer_->bounds();
  const Point oldPosition = layer_->position();
  // Taken before the change, so an animation starts from what is on screen, even mid-way through
  // an earlier one.
  const AnimationValue shownBounds = shown("bounds", oldBounds);
  const AnimationValue shownPosition = shown("position", oldPosition);
  layer_->setFrame(f);
  if (layer_->bounds() != oldBounds) animateChange("bounds", shownBounds);
  if (layer_->position() != oldPosition) animateChange("position", shownPosition);
  // Subviews are resized only when the size changes; a pure move only animates the position.
  if (layer_->bounds().size != oldBounds.size) resizeSubviews(oldBounds.size);
}

void View::setBounds(const Rect& b) {
  const Rect old = layer_->bounds();
  // Setting equal bounds is a no-op, so nothing animates and no layout is requested.
  if (b == old) return;
  const AnimationValue from = shown("bounds", old);
  layer_->setBounds(b);
  animateChange("bounds", from);
  if (b.size != old.size) resizeSubviews(old.size);
}

void View::setCenter(Point c) {
  const Point old = layer_->position();
  if (c == old) return;
  const AnimationValue from = shown("position", old);
  layer_->setPosition(c);
  animateChange("position", from);
}

void View::setTransform(const AffineTransform& t) {
  const AffineTransform old = layer_->transform();
  if (t == old) return;
  const AnimationValue from = shown("transform", old);
  layer_->setTransform(t);
  animateChange("transform", from);
}

void View::resizeSubviews(Size oldSize) {
  setNeedsLayout();
  if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
  // Layout is marked and Redraw views redrawn even when subviews do not autoresize.
  if (!autoresizesSubviews_) return;
  const Size newSize = bounds().size;
  for (auto& s : subviews_) s->autoresize(oldSize, newSize);
}

void View::autoresize(Size oldSuper, Size newSuper) {
  if (autoresizing_ == Autoresizing::None) return;
  Rect f = frame();
  // Margins are measured in the old superview size. Example: width 320, frame x 20 and width 280
  // give right 20. FlexibleWidth alone at a new width of 360 gives width 320.
  double left = f.origin.x, width = f.size.width, right = oldSuper.width - f.maxX();
  double top = f.origin.y, height = f.size.height, bottom = oldSuper.height - f.maxY();
  distribute(left, width, right, autoresizing_ & Autoresizing::FlexibleLeftMargin,
             autoresizing_ & Autoresizing::FlexibleWidth, autoresizing_ & Autoresizing::FlexibleRightMargin,
             newSuper.width - oldSuper.width);
  distribute(top, height, bottom, autoresizing_ & Autoresizing::FlexibleTopMargin,
             autoresizing_ & Autoresizing::FlexibleHeight, autoresizing_ & Autoresizing::FlexibleBottomMargin,
             newSuper.height - oldSuper.height);
  // A size that would go negative is clamped to 0; the origin keeps the computed left and top.
  setFrame({left, top, std::max(0.0, width), std::max(0.0, height)});
}

// ---------------------------------------------------------------- appearance

void View::setAlpha(double a) {
  const double old = layer_->opacity();
  if (a == old) return;
  const AnimationValue from = shown("opacity", old);
  layer_->setOpacity(a);
  animateChange("opacity", from);
}

void View::setHidden(bool h) { layer_->setHidden(h); }

void View::setBackgroundColor(std::optional<Color> c) {
  // A view with no colour animates from clear.
  const AnimationValue from = shown("backgroundColor", background_.value_or(Color::clear()));
  background_ = c;
  layer_->setBackgroundColor(c);
  animateChange("backgroundColor", from);
}

void View::setContentMode(ContentMode m) {
  contentMode_ = m;
  layer_->setContentsGravity(gravityOf(m));
}

// ---------------------------------------------------------------- tree

void View::matchScreenScaleRecursively() {
  const double scale = Screen::mainScreen().scale();
  // Redraws only views that draw content and were drawn at another scale.
  if (drawsContent_ && layer_->contentsScale() != scale) {
    layer_->setContentsScale(scale);
    layer_->setNeedsDisplay();
  }
  for (auto& s : subviews_) s->matchScreenScaleRecursively();
}

void View::setWindowRecursively(Window* w) {
  if (window_ == w) return;
  // A text field that goes with its screen stops taking keys first.
  if (window_ && window_ != this) window_->viewLeaving(*this);
  // willMoveToWindow still sees the old window_.
  willMoveToWindow(w);
  window_ = w;
  // Drawn while away at another scale (a cell from the reuse pool, a
  // covered screen): drawn again at the one in use.
  if (w && drawsContent_ && layer_->contentsScale() != Screen::mainScreen().scale()) {
    layer_->setContentsScale(Screen::mainScreen().scale());
    layer_->setNeedsDisplay();
  }
  // Subviews move first, so they are already in the new window when didMoveToWindow runs.
  for (auto& s : subviews_) s->setWindowRecursively(w);
  didMoveToWindow();
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
  // Refuses null, the view itself and any ancestor, each of which would make a cycle.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  if (view->superview_ == this) {
    // A move among this view's subviews.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    // The index is clamped after the erase: moving the last of 3 subviews to index 5 leaves it
    // last.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  } else {
    view->willMoveToSuperview(this);
    // Taken from its old superview directly rather than through removeFromSuperview, so the window
    // is not cleared in between; setWindowRecursively below moves it straight to the new one.
    if (view->superview_) {
      View* old = view->superview_;
      old->willRemoveSubview(view.get());
      auto& subs = old->subviews_;
      subs.erase(std::remove(subs.begin(), subs.end(), view), subs.end());
      view->layer_->removeFromSuperlayer();
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
  }
  // The layer goes where the view's neighbours are: above the previous
  // subview's layer, or below the next one's, or on top.
  if (index > 0) {
    layer_->insertSublayerAbove(view->layer_, subviews_[index - 1]->layer_.get());
  } else if (subviews_.size() > 1) {
    layer_->insertSublayerBelow(view->layer_, subviews_[1]->layer_.get());
  } else {
    layer_->addSublayer(view->layer_);
  }
  view->setWindowRecursively(window_);
  view->didMoveToSuperview();
  didAddSubview(view.get());
  // The newly placed view lays itself out on the next pass.
  view->setNeedsLayout();
  detail::viewTreeChanged();
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  if (it == subviews_.end()) return addSubview(std::move(view));
  // Example: [A, V, B] with V put above B. B is at 2, giving index 3. V sits before B, so the
  // erase shifts B down and index becomes 2, giving [A, B, V].
  size_t index = static_cast<size_t>(it - subviews_.begin()) + 1;
  if (view && view->superview_ == this) {
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    if (self < it) --index;
  }
  insertSubview(std::move(view), index);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  // An unknown sibling sends the view to the back.
  if (it == subviews_.end()) return insertSubview(std::move(view), 0);
  size_t index = static_cast<size_t>(it - subviews_.begin());
  if (view && view->superview_ == this) {
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    if (self < it) --index;
  }
  insertSubview(std::move(view), index);
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // Keeps the view alive during removal, since the parent's list may hold the last reference; the
  // view must be owned by a shared_ptr.
  auto self = shared_from_this();
  willMoveToSuperview(nullptr);
  parent->willRemoveSubview(this);
  auto& subs = parent->subviews_;
  subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
  superview_ = nullptr;
  layer_->removeFromSuperlayer();
  setWindowRecursively(nullptr);
  didMoveToSuperview();
  detail::viewTreeChanged();
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.push_back(v);
  layer_->addSublayer(v->layer_);
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), v);
  layer_->insertSublayer(v->layer_, 0);
}

View* View::viewWithTag(int64_t tag) {
  // Depth first: this view, then subviews in order; the first match wins.
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* v = s->viewWithTag(tag)) return v;
  return nullptr;
}

bool View::isDescendantOfView(const View* view) const {
  // A view counts as its own descendant.
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

// ---------------------------------------------------------------- layout

namespace {
uint64_t gLayoutRequests = 0;
}  // namespace

uint64_t View::layoutRequests() { return gLayoutRequests; }

void View::setNeedsLayout() {
  // Counted also when already set: a view that has never been laid out
  // comes into a window this way.
  ++gLayoutRequests;
  // The flag is set once; only the first request notes a change.
  if (needsLayout_) return;
  needsLayout_ = true;
  Layer::noteChange();
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before layoutSubviews, so a setNeedsLayout during layout marks the view again. The
    // controller's hooks bracket the layout.
    needsLayout_ = false;
    ViewController* vc = controller_;
    if (vc) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc) vc->viewDidLayoutSubviews();
  }
  // A copy, so subviews added or removed during layout do not break the loop.
  const auto subs = subviews_;
  for (auto& s : subs) s->layoutIfNeeded();
}

void View::sizeToFit() {
  // Asks for the size that fits the current bounds; the origin is kept.
  const Size s = sizeThatFits(bounds().size);
  Rect f = frame();
  f.size = s;
  setFrame(f);
}

// ---------------------------------------------------------------- drawing

void View::setDrawsContent(bool draws) {
  drawsContent_ = draws;
  // Turning drawing off leaves the existing contents in place.
  if (draws) layer_->setNeedsDisplay();
}

void View::setNeedsDisplay() {
  if (drawsContent_) layer_->setNeedsDisplay();
}

void View::displayLayer(Layer& layer) {
  if (!drawsContent_) return;
  const Rect b = bounds();
  // Zero or negative size: the contents are dropped and drawRect is not called.
  if (b.size.width <= 0 || b.size.height <= 0) {
    layer.setContents(nullptr);
    return;
  }
  beginImageContext(b.size, false, layer.contentsScale());
  GraphicsContext* ctx = currentGraphicsContext();
  // Moves the bounds origin to the image origin, so drawRect draws in bounds coordinates even when
  // the bounds are scrolled.
  ctx->translateCTM(-b.origin.x, -b.origin.y);
  drawRect(b);
  ImagePtr image = imageFromCurrentImageContext();
  endImageContext();
  layer.setContents(std::move(image));
}

// ---------------------------------------------------------------- hit testing

View* View::hitTest(Point point, const Event* event) {
  // A hidden view, one without interaction, or one with alpha at most 0.01 hides its whole subtree
  // from touches.
  if (isHidden() || !interaction_ || alpha() <= 0.01) return nullptr;
  if (!pointInside(point, event)) return nullptr;
  // The last subview is on top, so it is tried first; the point is converted into each subview's
  // coordinates.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* sub = it->get();
    const Point q = sub->layer_->convertFromSuperlayer(point);
    if (View* hit = sub->hitTest(q, event)) return hit;
  }
  return this;
}

bool View::pointInside(Point point, const Event*) const { return bounds().contains(point); }

namespace {
AffineTransform toWindowTransform(const View* v) {
  AffineTransform t;
  for (; v; v = v->superview()) {
    // Stops below the root window so its own frame is not applied; a view in no window goes up to
    // its topmost ancestor.
    if (!v->superview() && dynamic_cast<const Window*>(v)) break;  // a window's own space is window space
    t = t.concat(v->layer().transformToSuperlayer());
  }
  return t;
}
}  // namespace

Point View::convertPointTo(Point p, const View* view) const {
  const Point w = toWindowTransform(this).apply(p);
  // A null target means window coordinates.
  if (!view) return w;
  return toWindowTransform(view).inverted().apply(w);
}

Point View::convertPointFrom(Point p, const View* view) const {
  const Point w = view ? toWindowTransform(view).apply(p) : p;
  return toWindowTransform(this).inverted().apply(w);
}

Rect View::convertRectTo(const Rect& r, const View* view) const {
  // Into window space from this view, then out of window space into the target.
  const AffineTransform t = toWindowTransform(this).concat(view ? toWindowTransform(view).inverted() : AffineTransform{});
  return t.apply(r);
}

Rect View::convertRectFrom(const Rect& r, const View* view) const {
  const AffineTransform t = (view ? toWindowTransform(view) : AffineTransform{}).concat(toWindowTransform(this).inverted());
  return t.apply(r);
}

EdgeInsets View::safeAreaInsets() const {
  if (!window_) return {};
  const EdgeInsets w = window_->windowSafeAreaInsets();
  const Rect inWindow = convertRectTo(bounds(), nullptr);
  const Rect wb = window_->bounds();
  // Each inset is what the window's inset leaves uncovered. Example: a window top inset of 44 and
  // the view's top at y 20 give 24; at y 60 they give 0.
  return {std::max(0.0, w.top - (inWindow.minY() - wb.minY())), std::max(0.0, w.left - (inWindow.minX() - wb.minX())),
          std::max(0.0, w.bottom - (wb.maxY() - inWindow.maxY())), std::max(0.0, w.right - (wb.maxX() - inWindow.maxX()))};
}

Responder* View::nextResponder() const {
  // The controller comes before the superview in the responder chain.
  if (controller_) return controller_;
  return superview_;
}

// ---------------------------------------------------------------- animation

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
  animateBlock(duration, delay, options, std::nullopt, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                             unsigned options, const std::function<void()>& animations,
                             std::function<void(bool)> completion) {
  animateBlock(duration, delay, options, SpringTiming{dampingRatio, initialVelocity}, animations,
               std::move(completion));
}

void View::animateBlock(double duration, double delay, unsigned options, std::optional<SpringTiming> spring,
                        const std::function<void()>& animations, std::function<void(bool)> completion) {
  auto group = std::make_shared<AnimationGroup>();
  group->completion = std::move(completion);
  contexts().push_back({duration, delay, options, group, false, spring});
  if (animations) animations();
  contexts().pop_back();
  group->closed = true;
  // Nothing was added: the completion still runs with true, after the delay through the run loop,
  // never from inside this call.
  if (group->pending == 0 && group->completion) {
    // Nothing animates: the completion still comes, after this event.
    auto c = std::move(group->completion);
    group->completion = nullptr;
    RunLoop::main().performAfter(delay, [c] { c(true); });
  }
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
  // Inside, isInAnimationBlock is false; a nested animate pushes its own context and animates
  // again.
  contexts().push_back({0, 0, 0, nullptr, true});
  if (changes) changes();
  contexts().pop_back();
}

bool View::isInAnimationBlock() { return !contexts().empty() && !contexts().back().disabled; }

AnimationValue View::shown(const std::string& keyPath, const AnimationValue& model) const {
  // What is on screen: mid-way through a running animation, or the model.
  if (!layer_->animationForKey(keyPath)) return model;
  const double now = RunLoop::main().now();
  if (keyPath == "opacity") return layer_->presentedOpacity(now);
  if (keyPath == "position") return layer_->presentedPosition(now);
  if (keyPath == "bounds") return layer_->presentedBounds(now);
  if (keyPath == "transform") return layer_->presentedTransform(now);
  if (keyPath == "backgroundColor") return layer_->presentedBackgroundColor(now).value_or(Color::clear());
  return model;
}

void View::animateChange(const std::string& keyPath, const AnimationValue& from) {
  if (!isInAnimationBlock()) return;
  const AnimationContext& ctx = contexts().back();
  // A zero duration gives an instant change, and the group gains no pending count.
  if (ctx.duration <= 0) return;
  BasicAnimation a;
  a.keyPath = keyPath;
  a.fromValue = from;
  a.duration = ctx.duration;
  a.delay = ctx.delay;
  // With a delay, the from value stays on screen until the animation begins.
  a.fillBackwards = ctx.delay > 0;
  a.timing = curveOf(ctx.options);
  a.spring = ctx.spring;
  a.autoreverses = (ctx.options & AnimationOptions::Autoreverse) != 0;
  // Repeat runs forever, so the group's completion waits until the animation is stopped.
  if (ctx.options & AnimationOptions::Repeat) a.repeatCount = std::numeric_limits<double>::infinity();
  std::shared_ptr<AnimationGroup> group = ctx.group;
  ++group->pending;
  // The shared_ptr keeps the group alive after the block's context is popped.
  a.didStop = [group](bool finished) { group->done(finished); };
  layer_->addAnimation(std::move(a), keyPath);
}

}  // namespace platform
