/*
 * Implements a navigation bar and a stack-based navigation controller. The bar rebuilds its
 * buttons, title label and title view from a NavigationItem on every showItem call, and in layout
 * shrinks the back button first when space runs short. The controller keeps its child controllers
 * in stack_; push and pop change the stack first, then transition() runs appearance callbacks and
 * the slide animation, and calls showTop to place the top view below the bar and refill the bar.
 * showTop also installs the item's onChange, so later edits to the item refresh the bar while that
 * controller stays on top.
 */
#include "platform/ui/navigation_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/runloop/run_loop.h"

namespace platform {

namespace {
// Inset of the outermost buttons from each bar edge; kBarGap separates a button from the title or
// the other button.
constexpr double kBarMargin = 8.0;
// Space around a bar button's title, and the least width a button gets.
constexpr double kBarButtonPadding = 8.0;
constexpr double kBarButtonMinWidth = 44.0;
constexpr double kBarGap = 8.0;

// The width a bar button needs to show its whole title.
double neededWidth(Button& b) {
  // The title width is rounded up before padding is added, e.g. 60.2 becomes 61 + 16 = 77; a 20.3
  // title gives 37, which is raised to the 44 minimum.
  return std::max(kBarButtonMinWidth, std::ceil(b.sizeThatFits({}).width) + 2 * kBarButtonPadding);
}
}  // namespace

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
  setDrawsContent(true);
  title_ = std::make_shared<Label>();
  title_->setFont(Font::boldSystemFont(17));
  title_->setTextAlignment(TextAlignment::Center);
  title_->setAdjustsFontSizeToFitWidth(true);
  title_->setMinimumScaleFactor(0.5);
  addSubview(title_);
}

// The button joins the bar at once; a null action makes taps do nothing.
std::shared_ptr<Button> NavigationBar::makeButton(const std::string& title, bool bold, std::function<void()> action) {
  auto b = std::make_shared<Button>(Button::Type::System);
  b->setTitle(title, ControlState::Normal);
  b->titleLabel().setFont(bold ? Font::boldSystemFont(17) : Font::systemFont(17));
  b->addTarget(this, "barButtonTapped:", [action](Control&) { if (action) action(); },
               ControlEvents::TouchUpInside);
  addSubview(b);
  return b;
}

void NavigationBar::showItem(NavigationItem* item, const std::string& backTitle, std::function<void()> back) {
  // Every earlier button, custom view and title view is detached and cleared, so repeated calls
  // from onChange never stack views.
  const auto drop = [](auto& v) {
    if (v) v->removeFromSuperview();
    v.reset();
  };
  drop(left_);
  drop(right_);
  drop(leftCustom_);
  drop(rightCustom_);
  drop(titleView_);
  leftIsBack_ = false;
  title_->setText(item ? item->title() : "");
  if (!item) return;
  if (item->titleView()) {
    titleView_ = item->titleView();
    addSubview(titleView_);
  }
  // The label still gets its text but stays hidden while a title view takes its place.
  title_->setHidden(static_cast<bool>(titleView_));
  const auto place = [this](const BarButtonItemPtr& it, std::shared_ptr<Button>& button, ViewPtr& custom) {
    if (!it) return;
    if (it->customView()) {
      custom = it->customView();
      addSubview(custom);
      return;
    }
    // The closure holds the item weakly, so a tap after the item is gone does nothing.
    std::weak_ptr<BarButtonItem> weak = it;
    button = makeButton(it->title(), it->style() == BarButtonItem::Style::Done, [weak] {
      if (auto i = weak.lock()) i->trigger();
    });
    button->setEnabled(it->isEnabled());
  };
  // A left item wins over the back button, which appears only with a back action and when the item
  // does not hide it; an empty back title reads "Back".
  if (item->leftBarButtonItem()) {
    place(item->leftBarButtonItem(), left_, leftCustom_);
  } else if (back && !item->hidesBackButton()) {
    left_ = makeButton("< " + (backTitle.empty() ? std::string("Back") : backTitle), false, back);
    leftIsBack_ = true;
  }
  place(item->rightBarButtonItem(), right_, rightCustom_);
  setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
  // Each button as wide as its title; the title takes what is left between
  // them, centred when it can be. When the buttons do not both fit, the back
  // button gives way (its title ends in an ellipsis); item buttons keep
  // their titles whole.
  const Rect b = bounds();
  const double available = std::max(0.0, b.size.width - 2 * kBarMargin);
  double leftW = left_ ? neededWidth(*left_) : leftCustom_ ? leftCustom_->bounds().size.width : 0;
  double rightW = right_ ? neededWidth(*right_) : rightCustom_ ? rightCustom_->bounds().size.width : 0;
  const double gap = (leftW > 0 && rightW > 0) ? kBarGap : 0;
  if (leftW + rightW + gap > available) {
    // Example: width 320 leaves 304; back needs 200, right 120, gap 8, 328 in all. Back shrinks to
    // max(44, 176) = 176 and fits. If right needed 300, back stays at 44, the total is 352, and
    // both are scaled by 304/352.
    if (left_ && leftIsBack_) leftW = std::max(kBarButtonMinWidth, available - rightW - gap);
    if (leftW + rightW + gap > available) {
      const double k = available / (leftW + rightW + gap);
      leftW *= k;
      rightW *= k;
    }
  }
  if (left_) left_->setFrame({kBarMargin, 0, leftW, b.size.height});
  if (right_) right_->setFrame({b.size.width - kBarMargin - rightW, 0, rightW, b.size.height});
  if (leftCustom_) leftCustom_->setCenter({kBarMargin + leftCustom_->bounds().size.width / 2, b.midY()});
  if (rightCustom_)
    rightCustom_->setCenter({b.size.width - kBarMargin - rightCustom_->bounds().size.width / 2, b.midY()});
  const double leftEdge = kBarMargin + leftW + (leftW > 0 ? kBarGap : 0);
  const double rightEdge = b.size.width - kBarMargin - rightW - (rightW > 0 ? kBarGap : 0);
  // The larger side inset is used on both sides so the title is centred on the bar. With a 60-wide
  // back button, leftEdge is 76 and side 76, so the title centres in 76..244 when it fits in 168;
  // otherwise it fills 76..312.
  const double side = std::max(leftEdge, b.size.width - rightEdge);
  TextStyle st;
  st.font = title_->font();
  const double titleW = std::ceil(measureText(title_->text(), st, 0).width);
  if (titleW <= b.size.width - 2 * side)
    title_->setFrame({side, 0, std::max(0.0, b.size.width - 2 * side), b.size.height});
  else
    title_->setFrame({leftEdge, 0, std::max(0.0, rightEdge - leftEdge), b.size.height});
  if (titleView_) titleView_->setCenter({b.midX(), b.midY()});
}

// A near-white fill with a half-point grey line along the bottom edge as separator.
void NavigationBar::drawRect(const Rect&) {
  GraphicsContext* c = currentGraphicsContext();
  const Rect b = bounds();
  c->setFillColor(Color::white(0.97));
  c->fillRect(b);
  c->setFillColor(Color::white(0.7));
  c->fillRect({0, b.size.height - 0.5, b.size.width, 0.5});
}

// The root is both a child and the bottom of the stack; a null root leaves the stack empty.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(root);
    root->didMoveToParentViewController(this);
  }
}

// Calling view() forces loadView, which creates bar_, before bar_ is dereferenced.
NavigationBar& NavigationController::navigationBar() {
  view();
  return *bar_;
}

// A presented controller counts as visible ahead of the stack's top.
ViewController* NavigationController::visibleViewController() const {
  if (presentedViewController()) return presentedViewController();
  return topViewController();
}

void NavigationController::loadView() {
  auto v = std::make_shared<View>(Rect(0, 0, 320, 480));
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  setView(v);
  bar_ = std::make_shared<NavigationBar>(Rect(0, 0, 320, kBarHeight));
  bar_->setAutoresizingMask(Autoresizing::FlexibleWidth);
  bar_->setHidden(barHidden_);
  v->addSubview(bar_);
  showTop();
}

Rect NavigationController::contentFrame() const {
  // view() is non-const and may load the view. The content area starts below the bar when it
  // shows; its height is clamped at 0.
  const Rect b = const_cast<NavigationController*>(this)->view()->bounds();
  const double top = barHidden_ ? 0 : kBarHeight;
  return {0, top, b.size.width, std::max(0.0, b.size.height - top)};
}

void NavigationController::viewDidLayoutSubviews() {
  if (bar_) bar_->setFrame({0, 0, view()->bounds().size.width, kBarHeight});
  if (ViewController* top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
}

Size NavigationController::preferredContentSize() const {
  const ViewController* top = topViewController();
  Size s = top ? top->preferredContentSize() : ViewController::preferredContentSize();
  // A zero or negative size on either axis falls back to the base value; otherwise the bar's
  // height is added, e.g. 320×400 becomes 320×444.
  if (s.width <= 0 || s.height <= 0) return ViewController::preferredContentSize();
  if (!barHidden_) s.height += kBarHeight;
  return s;
}

void NavigationController::showTop() {
  ViewController* top = topViewController();
  // Does nothing until loadView has made the bar.
  if (!top || !bar_) return;
  ViewPtr v = top->viewPtr();
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  v->setFrame(contentFrame());
  // Inserted below the bar so the bar stays in front of every content view.
  if (v->superview() != view()) view()->insertSubviewBelow(v, bar_.get());
  std::string backTitle;
  std::function<void()> back;
  if (stack_.size() > 1) {
    backTitle = stack_[stack_.size() - 2]->title();
    std::weak_ptr<ViewController> weak = weak_from_this();
    back = [weak] {
      if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) self->popViewControllerAnimated(true);
    };
  }
  NavigationItem* item = &top->navigationItem();
  bar_->showItem(item, backTitle, back);
  std::weak_ptr<ViewController> weakTop = top->weak_from_this();
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // Replaced on each showTop; the top check stops a controller that has been covered from
  // redrawing the bar.
  item->onChange = [weakTop, weakSelf] {
    auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
    auto t = weakTop.lock();
    if (self && t && self->topViewController() == t.get()) self->showTop();
  };
}

void NavigationController::transition(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, bool animated, bool forward) {
  if (delegate_ && to) delegate_->willShowViewController(*this, *to, animated);
  // The stack has already changed when this runs. Without a loaded view only the delegate hears of
  // it; no views move and no appearance callbacks run.
  if (!isViewLoaded()) {
    if (delegate_ && to) delegate_->didShowViewController(*this, *to, animated);
    return;
  }
  const bool visible = appearanceState() == AppearanceState::Appeared;
  if (visible && from) from->beginAppearanceTransition(false, animated);
  if (visible && to) to->beginAppearanceTransition(true, animated);
  showTop();
  auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
  const auto finish = [self, from, to, visible, animated](bool) {
    // The old view stays in place if it is again the top controller.
    if (from && from->isViewLoaded() && from.get() != self->topViewController()) from->view()->removeFromSuperview();
    if (visible && from) from->endAppearanceTransition();
    if (visible && to) to->endAppearanceTransition();
    if (self->delegate_ && to) self->delegate_->didShowViewController(*self, *to, animated);
  };
  if (animated && to && to->isViewLoaded()) {
    const Rect end = contentFrame();
    const double w = end.size.width;
    // The incoming view starts one width to the right on push or to the left on pop; on push the
    // outgoing view moves a third of a width left, on pop a full width right.
    to->view()->setFrame(end.offsetBy(forward ? w : -w, 0));
    View::animate(kTransitionDuration, 0, AnimationOptions::CurveEaseOut, [&] {
      to->view()->setFrame(end);
      if (from && from->isViewLoaded()) from->view()->setFrame(end.offsetBy(forward ? -w / 3 : w, 0));
    }, finish);
  } else {
    finish(true);
  }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
  // Null controllers and ones already on the stack are ignored. addChild, push, transition, then
  // didMove: that order lets showTop see the new top.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
  addChildViewController(vc);
  stack_.push_back(vc);
  transition(from, vc, animated, true);
  vc->didMoveToParentViewController(this);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  // The root is never popped; a stack of one or none gives null.
  if (stack_.size() < 2) return nullptr;
  std::shared_ptr<ViewController> from = stack_.back();
  stack_.pop_back();
  std::shared_ptr<ViewController> to = stack_.back();
  from->willMoveToParentViewController(nullptr);
  transition(from, to, animated, false);
  from->removeFromParentViewController();
  return from;
}

void NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return;
  std::shared_ptr<ViewController> from = stack_.back();
  // Everything above the root is removed, but only the old top takes part in the transition; the
  // ones between it and the root never appear.
  std::vector<std::shared_ptr<ViewController>> removed(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  for (auto& vc : removed) vc->willMoveToParentViewController(nullptr);
  transition(from, stack_.front(), animated, false);
  for (auto& vc : removed) vc->removeFromParentViewController();
}

// The animation flag is ignored; the bar and the top view's frame change at once.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  if (bar_) bar_->setHidden(hidden);
  if (isViewLoaded()) {
    if (ViewController* top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
  }
}

}  // namespace platform
