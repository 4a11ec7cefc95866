/*
 * Implements view controllers: the view is loaded lazily, children are kept in a list, appearance
 * callbacks follow whether the view sits in a visible window, and other controllers are presented
 * full screen or as popovers. Each live controller is entered in a registry; refreshAppearance,
 * run through detail::viewTreeChanged, scans the registry, begins every needed transition from the
 * shallowest view down, and then ends them. Presenting adds views to the window at once and ends
 * the appearance transitions on the run loop after the transition duration. Dismissal puts back
 * the covered view and clears the links first, then removes the views and ends the transitions
 * afterwards. Bar button items and navigation items report each change through onChange and
 * changed().
 */
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/runloop/run_loop.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

// Holds raw pointers, ordered by address, so iteration order carries no meaning; refreshAppearance
// sorts what it finds by depth.
std::set<ViewController*>& registry() {
  static std::set<ViewController*> all;
  return all;
}

// Reentrancy guard: a refresh asked for while one runs (a callback changed the tree) only sets
// refreshAgain, and the running call then does another round.
bool refreshing = false;
bool refreshAgain = false;

constexpr double kArrowHeight = 13.0;
constexpr double kPopoverMargin = 10.0;
constexpr double kPopoverCorner = 13.0;

// The panel of a popover: a rounded rectangle with an arrow pointing up at
// the source; the presented view sits inside it.
class PopoverFrameView : public View {
 public:
  // The frame includes the arrow strip at the top; arrowX is in the panel's own coordinates.
  PopoverFrameView(const Rect& frame, double arrowX, Color fill) : View(frame), arrowX_(arrowX), fill_(fill) {
    setDrawsContent(true);
  }
  void drawRect(const Rect&) override {
    GraphicsContext* c = currentGraphicsContext();
    const Rect b = bounds();
    Path p;
    p.addRoundedRect({0, kArrowHeight, b.size.width, b.size.height - kArrowHeight}, kPopoverCorner);
    // The arrow's base sits half a point below the body's top edge, so the two shapes overlap when
    // filled as one path.
    p.moveTo({arrowX_ - kArrowHeight, kArrowHeight + 0.5});
    p.addLineTo({arrowX_, 0});
    p.addLineTo({arrowX_ + kArrowHeight, kArrowHeight + 0.5});
    p.closePath();
    // The shadow applies to the single fill of the combined body-and-arrow path.
    c->setShadow({0, 2}, 12, Color::black().withAlpha(0.35));
    c->setFillColor(fill_);
    c->addPath(p);
    c->fillPath();
  }

 private:
  double arrowX_;
  Color fill_;
};

// Covers the window while a popover is up: a touch outside the popover
// dismisses it.
class PopoverDimmingView : public View {
 public:
  // presented_ does not own the controller; it is cleared once a dismissal has been asked for.
  explicit PopoverDimmingView(const Rect& frame, ViewController* presented) : View(frame), presented_(presented) {}
  void touchesBegan(const TouchSet&, const Event*) override { touchedOutside(); }
  // Answers true even when the delegate refuses the dismissal, because the touch has still been
  // handled.
  bool dismissAsByTouchOutside() override {
    touchedOutside();
    return true;
  }
  // The delegate may veto, and presented_ then stays so a later touch asks again; otherwise
  // presented_ is cleared before dismissing, so a second touch during the fade does nothing.
  void touchedOutside() {
    ViewController* vc = presented_;
    PopoverPresentationController* pop = vc ? vc->popoverPresentationController() : nullptr;
    PopoverPresentationControllerDelegate* d = pop ? pop->delegate() : nullptr;
    if (d && !d->popoverPresentationControllerShouldDismissPopover(*pop)) return;
    presented_ = nullptr;  // one dismissal
    if (!vc || !vc->presentingViewController()) return;
    // d and pop are raw pointers; pop is owned by the presented controller's popover_.
    vc->dismissViewControllerAnimated(true, [d, pop] {
      if (d) d->popoverPresentationControllerDidDismissPopover(*pop);
    });
  }
  // Only the start of a touch acts; its later phases do nothing here.
  void touchesMoved(const TouchSet&, const Event*) override {}
  void touchesEnded(const TouchSet&, const Event*) override {}
  void touchesCancelled(const TouchSet&, const Event*) override {}

 private:
  ViewController* presented_;
};

// Counts the views from the controller's view up to the root, inclusive; 0 when the view is not
// loaded, which also keeps view() from loading it. Example: a view whose superview has no
// superview gives 2.
int depthOf(const ViewController* vc) {
  int d = 0;
  if (!vc->isViewLoaded()) return d;
  for (const View* v = const_cast<ViewController*>(vc)->view(); v; v = v->superview()) ++d;
  return d;
}

}  // namespace

// ---------------------------------------------------------------- items

std::shared_ptr<BarButtonItem> BarButtonItem::system(SystemItem item, Action action) {
  auto b = std::make_shared<BarButtonItem>();
  b->system_ = item;
  b->action_ = std::move(action);
  // Only the Done system item gets the Done style automatically.
  if (item == SystemItem::Done) b->style_ = Style::Done;
  return b;
}

std::shared_ptr<BarButtonItem> BarButtonItem::titled(const std::string& title, Style style, Action action) {
  auto b = std::make_shared<BarButtonItem>();
  b->title_ = title;
  b->style_ = style;
  b->action_ = std::move(action);
  return b;
}

std::shared_ptr<BarButtonItem> BarButtonItem::custom(ViewPtr view) {
  auto b = std::make_shared<BarButtonItem>();
  b->custom_ = std::move(view);
  return b;
}

std::string BarButtonItem::title() const {
  // An explicit title wins; otherwise a system item falls back to a fixed label, e.g. Add with no
  // title gives "+", and SystemItem::None gives the empty title_.
  if (!title_.empty() || system_ == SystemItem::None) return title_;
  switch (system_) {
    case SystemItem::Done: return "Done";
    case SystemItem::Cancel: return "Cancel";
    case SystemItem::Edit: return "Edit";
    case SystemItem::Save: return "Save";
    case SystemItem::Add: return "+";
    case SystemItem::Trash: return "Delete";
    case SystemItem::Refresh: return "Reload";
    case SystemItem::Stop: return "Stop";
    default: return "";
  }
}

void BarButtonItem::setTitle(const std::string& t) {
  title_ = t;
  // onChange lets whatever shows the item update after the title or enabled state changes.
  if (onChange) onChange();
}

void BarButtonItem::setEnabled(bool e) {
  enabled_ = e;
  if (onChange) onChange();
}

void BarButtonItem::trigger() {
  if (enabled_ && action_) {
    // The action is copied before the call, so it stays alive even if it replaces action_ on this
    // item.
    Action a = action_;
    a(*this);
  }
}

void NavigationItem::setTitle(const std::string& t) {
  title_ = t;
  changed();
}
void NavigationItem::setTitleView(ViewPtr v) {
  titleView_ = std::move(v);
  changed();
}
void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr item) {
  left_ = std::move(item);
  changed();
}
void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item) {
  right_ = std::move(item);
  changed();
}
void NavigationItem::setHidesBackButton(bool h) {
  hidesBack_ = h;
  changed();
}

void PopoverPresentationController::setSourceView(View* v) {
  // Held weakly, so the popover does not keep its source view alive.
  sourceView_ = v ? v->weak_from_this() : std::weak_ptr<View>();
}

// ---------------------------------------------------------------- controller

ViewController::ViewController() { registry().insert(this); }

// Clears back-pointers that the view, the children and the presented controller hold to this
// controller.
ViewController::~ViewController() {
  registry().erase(this);
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

const ViewPtr& ViewController::viewPtr() {
  // loading_ stops recursion when loadView reaches viewPtr, which then returns the still-empty
  // view_. If loadView sets no view, a plain screen-sized view without an autoresizing mask is
  // used. viewDidLoad runs only after loading_ is cleared.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    if (!view_) setView(std::make_shared<View>(Screen::mainScreen().bounds()));
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr v) {
  // The old view's back-pointer is cleared only if it still points here.
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(v);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
  auto v = std::make_shared<View>(Screen::mainScreen().bounds());
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  setView(v);
}

// The base methods just record the state; beginAppearanceTransition and endAppearanceTransition
// set it again after calling them, so overrides that skip the base leave the same state.
void ViewController::viewWillAppear(bool) { appearance_ = AppearanceState::Appearing; }
void ViewController::viewDidAppear(bool) { appearance_ = AppearanceState::Appeared; }
void ViewController::viewWillDisappear(bool) { appearance_ = AppearanceState::Disappearing; }
void ViewController::viewDidDisappear(bool) { appearance_ = AppearanceState::Disappeared; }

void ViewController::setTitle(const std::string& t) {
  title_ = t;
  navigationItem_.setTitle(t);
}

NavigationController* ViewController::navigationController() const {
  // Returns the nearest NavigationController among the ancestors, not counting this controller.
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  return nullptr;
}

void ViewController::setEditing(bool editing, bool) {
  editing_ = editing;
  // The edit item's title follows the editing state; the animated flag is not used here.
  if (editItem_) editItem_->setTitle(editing ? "Done" : "Edit");
}

BarButtonItemPtr ViewController::editButtonItem() {
  if (!editItem_) {
    // The weak capture keeps the item's action from owning the controller that owns the item.
    std::weak_ptr<ViewController> weak = weak_from_this();
    editItem_ = BarButtonItem::titled(editing_ ? "Done" : "Edit", BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
      if (auto self = weak.lock()) self->setEditing(!self->isEditing(), true);
    });
  }
  return editItem_;
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  // Ignores null, itself and an existing child; a child of another parent leaves it first. The
  // will-move hook runs before the child is in the list; the child's view is not added here.
  if (!child || child.get() == this) return;
  if (child->parent_ == this) return;
  if (child->parent_) child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
  ViewController* p = parent_;
  if (!p) return;
  // self keeps this controller alive while it is erased from the parent's list, which may hold its
  // last owner; shared_from_this needs the controller to be owned by a shared_ptr.
  auto self = shared_from_this();
  auto& kids = p->children_;
  kids.erase(std::remove(kids.begin(), kids.end(), self), kids.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

Responder* ViewController::nextResponder() const {
  // Responder chain: the view's superview, else the presenting controller, else the parent.
  if (view_ && view_->superview()) return view_->superview();
  if (presenting_) return presenting_;
  return parent_;
}

// ---------------------------------------------------------------- appearance

bool ViewController::onScreen() const {
  if (!view_) return false;
  Window* w = view_->window();
  return w && w->isVisible();
}

void ViewController::forwardToChildren(bool isAppearing, bool animated, bool begin) {
  if (!shouldAutomaticallyForwardAppearanceMethods()) return;
  // Iterates over a copy, so hooks that add or remove children do not break the loop; only
  // children whose views are inside this view are forwarded to.
  const auto kids = children_;
  for (auto& c : kids) {
    if (!c->isViewLoaded() || !view_ || !c->view()->isDescendantOfView(view_.get())) continue;
    if (begin)
      c->beginAppearanceTransition(isAppearing, animated);
    else
      c->endAppearanceTransition();
  }
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  if (isAppearing) {
    // A begin in the direction already under way or finished is ignored, which makes repeated
    // calls harmless. The state is set before the hook so the hook sees Appearing, and again after
    // it in case the hook changed it.
    if (appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing) return;
    appearance_ = AppearanceState::Appearing;
    viewWillAppear(animated);
    appearance_ = AppearanceState::Appearing;
  } else {
    if (appearance_ == AppearanceState::Disappeared || appearance_ == AppearanceState::Disappearing) return;
    appearance_ = AppearanceState::Disappearing;
    viewWillDisappear(animated);
    appearance_ = AppearanceState::Disappearing;
  }
  forwardToChildren(isAppearing, animated, true);
}

void ViewController::endAppearanceTransition() {
  // Does nothing when no transition is pending; the did-hooks always get animated = false.
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    viewDidAppear(false);
    appearance_ = AppearanceState::Appeared;
    forwardToChildren(true, false, false);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    viewDidDisappear(false);
    appearance_ = AppearanceState::Disappeared;
    forwardToChildren(false, false, false);
  }
}

void ViewController::refreshAppearance() {
  if (refreshing) {
    refreshAgain = true;
    return;
  }
  refreshing = true;
  // At most 16 rounds; a round is repeated only when a refresh was asked for during it. Example:
  // parent at depth 2 and child at depth 3 both appearing: the parent begins first and forwards to
  // the child, which is then Appearing and skipped; the parent's end forwards the end, so the
  // child's own end finds Appeared and does nothing.
  for (int round = 0; round < 16; ++round) {
    refreshAgain = false;
    std::vector<std::shared_ptr<ViewController>> appear, disappear;
    for (ViewController* vc : registry()) {
      // Skips controllers not owned by a shared_ptr or already being destroyed, and keeps the rest
      // alive through their callbacks.
      auto keep = vc->weak_from_this().lock();
      if (!keep) continue;
      const bool on = vc->onScreen();
      if (on && vc->appearance_ == AppearanceState::Disappeared) appear.push_back(keep);
      if (!on && vc->appearance_ == AppearanceState::Appeared) disappear.push_back(keep);
    }
    const auto byDepth = [](const ViewControllerPtr& a, const ViewControllerPtr& b) { return depthOf(a.get()) < depthOf(b.get()); };
    std::sort(appear.begin(), appear.end(), byDepth);
    std::sort(disappear.begin(), disappear.end(), byDepth);
    // Children follow their parents inside begin/end; only the outermost
    // controllers of each change start it.
    for (auto& vc : disappear)
      if (vc->appearance_ == AppearanceState::Appeared) vc->beginAppearanceTransition(false, false);
    for (auto& vc : appear)
      if (vc->appearance_ == AppearanceState::Disappeared) vc->beginAppearanceTransition(true, false);
    for (auto& vc : disappear) vc->endAppearanceTransition();
    for (auto& vc : appear) vc->endAppearanceTransition();
    if (!refreshAgain) break;
  }
  refreshing = false;
}

namespace detail {
void viewTreeChanged() { ViewController::refreshAppearance(); }
}  // namespace detail

// ---------------------------------------------------------------- presentation


PopoverPresentationController* ViewController::popoverPresentationController() {
  // For other styles returns whatever exists, possibly null; the controller is created only for
  // the Popover style.
  if (style_ != ModalPresentationStyle::Popover) return popover_.get();
  if (!popover_) {
    popover_ = std::make_unique<PopoverPresentationController>();
    popover_->presented_ = this;
  }
  return popover_.get();
}

ViewController* ViewController::presentationContext() {
  // Presentation state lives on the topmost ancestor, so a child presents and dismisses through
  // its root.
  ViewController* vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                                           std::function<void()> completion) {
  if (!vc || vc.get() == this) return;
  ViewController* presenter = presentationContext();
  // A context presents at most one controller, and a controller is presented by at most one.
  if (presenter->presented_ || vc->presenting_) {
    std::fprintf(stderr, "Warning: attempt to present a view controller while one is already presented\n");
    return;
  }
  Window* window = presenter->isViewLoaded() ? presenter->view()->window() : nullptr;
  if (!window) {
    std::fprintf(stderr, "Warning: attempt to present on a view controller whose view is not in a window\n");
    return;
  }
  presenter->presented_ = vc;
  vc->presenting_ = presenter;

  bool popover = vc->style_ == ModalPresentationStyle::Popover;
  // In a narrow window a popover adapts: with no delegate it becomes full screen, and it stays a
  // popover only when the delegate answers None or Popover.
  if (popover && window->bounds().size.width < kCompactWidth) {
    PopoverPresentationController* pop = vc->popoverPresentationController();
    const ModalPresentationStyle adapted =
        pop->delegate() ? pop->delegate()->adaptivePresentationStyle(*pop) : ModalPresentationStyle::FullScreen;
    popover = adapted == ModalPresentationStyle::None || adapted == ModalPresentationStyle::Popover;
  }
  vc->presentedAsPopover_ = popover;
  ViewPtr content = vc->viewPtr();

  if (popover) {
    PopoverPresentationController* pop = vc->popoverPresentationController();
    const Rect wb = window->bounds();
    Rect source = pop->sourceRect();
    // With no source view the source rect is taken as window coordinates.
    if (View* sv = pop->sourceView()) source = sv->convertRectTo(source, nullptr);
    Size size = vc->preferredContentSize();
    // Defaults to 320×480 when no positive preferred size is given; width is limited to the window
    // less both margins. Height is limited to the room below the source; if that leaves less than
    // the arrow plus 44, the source's room is ignored and the window's height less both margins is
    // used.
    if (size.width <= 0 || size.height <= 0) size = {320, 480};
    size.width = std::min(size.width, wb.size.width - 2 * kPopoverMargin);
    double top = source.maxY();
    double height = std::min(size.height + kArrowHeight, wb.size.height - kPopoverMargin - top);
    if (height < kArrowHeight + 44) height = std::min(size.height + kArrowHeight, wb.size.height - 2 * kPopoverMargin);
    // Centres the panel under the source, kept inside the margins. Example: window width 768,
    // width 320, source midX 100: 100 − 160 = −60 clamps to x = 10.
    const double x = std::clamp(source.midX() - size.width / 2, kPopoverMargin, wb.size.width - kPopoverMargin - size.width);
    const Rect frame{x, top, size.width, height};
    // frame_ is the panel without the arrow strip: where the content sits in window coordinates.
    pop->frame_ = Rect(frame.origin.x, frame.origin.y + kArrowHeight, frame.size.width, frame.size.height - kArrowHeight);

    auto dim = std::make_shared<PopoverDimmingView>(wb, vc.get());
    dim->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // Arrow position within the panel, kept clear of the corners; in the example above, 100 − 10 =
    // 90 lies inside [26, 294] and stays 90.
    const double arrowX = std::clamp(source.midX() - x, kPopoverCorner + kArrowHeight, size.width - kPopoverCorner - kArrowHeight);
    auto panel = std::make_shared<PopoverFrameView>(frame, arrowX, pop->backgroundColor().value_or(Color::white(0.97)));
    content->setAutoresizingMask(Autoresizing::None);
    content->setFrame({0, kArrowHeight, frame.size.width, frame.size.height - kArrowHeight});
    content->layer().setCornerRadius(kPopoverCorner);
    content->setClipsToBounds(true);
    // Begins before the views enter the window, so an appearance refresh during the insert finds
    // it Appearing and leaves it to this code.
    vc->beginAppearanceTransition(true, animated);
    panel->addSubview(content);
    dim->addSubview(panel);
    window->addSubview(dim);
    vc->presentationContainer_ = dim;
    if (animated) {
      dim->setAlpha(0.0);
      View::animate(kTransitionDuration, [&] { dim->setAlpha(1.0); });
    }
  } else {
    // Full screen: the content fills the window and, when animated, slides up from below its final
    // frame.
    content->setFrame(window->bounds());
    content->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // The covered view: the presenter's own view where it stands in the window.
    ViewPtr covered = presenter->viewPtr();
    if (presenter->presentationContainer_) covered = presenter->presentationContainer_;
    vc->beginAppearanceTransition(true, animated);
    presenter->beginAppearanceTransition(false, animated);
    window->addSubview(content);
    vc->presentationContainer_ = content;
    vc->coveredView_ = covered;
    // The superview and index are kept so dismissal can put the covered view back where it was.
    vc->coveredSuperview_ = covered->superview();
    if (vc->coveredSuperview_) {
      const auto& subs = vc->coveredSuperview_->subviews();
      vc->coveredIndex_ = static_cast<size_t>(std::find(subs.begin(), subs.end(), covered) - subs.begin());
    }
    if (animated) {
      const Rect end = content->frame();
      content->setFrame(end.offsetBy(0, end.size.height));
      View::animate(kTransitionDuration, [&] { content->setFrame(end); });
    }
  }

  std::weak_ptr<ViewController> weakVc = vc;
  std::weak_ptr<ViewController> weakPresenter = presenter->weak_from_this();
  const bool full = !popover;
  // Weak pointers keep the pending call from extending lifetimes; if the presented controller is
  // gone, nothing runs, not even the completion. For full screen the covered view leaves the tree
  // only now, after the slide.
  RunLoop::main().performAfter(animated ? kTransitionDuration : 0.0, [weakVc, weakPresenter, full, completion] {
    auto p = weakVc.lock();
    if (!p) return;
    if (full) {
      if (p->coveredView_) p->coveredView_->removeFromSuperview();
      if (auto presenter = weakPresenter.lock()) presenter->endAppearanceTransition();
    }
    p->endAppearanceTransition();
    if (completion) completion();
  });
}

ViewController* ViewController::presentedViewController() const {
  // Presented and presenting controllers are both found through the topmost ancestor, as
  // presentation stores them there.
  const ViewController* vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc->presented_.get();
}

ViewController* ViewController::presentingViewController() const {
  const ViewController* vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc->presenting_;
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Dismisses what the context presents; if it presents nothing, dismisses the context itself when
  // it was presented.
  ViewController* ctx = presentationContext();
  if (ctx->presented_) {
    ctx->presented_->finishDismissal(animated, std::move(completion), false);
    return;
  }
  if (ctx->presenting_) ctx->finishDismissal(animated, std::move(completion), false);
}

void ViewController::finishDismissal(bool animated, std::function<void()> completion, bool) {
  ViewController* presenter = presenting_;
  if (!presenter) return;
  // Whatever this controller presents goes first.
  if (presented_) presented_->finishDismissal(false, nullptr, false);
  auto self = shared_from_this();
  auto presenterKeep = presenter->shared_from_this();
  beginAppearanceTransition(false, animated);
  if (!presentedAsPopover_ && coveredView_ && coveredSuperview_) {
    presenter->beginAppearanceTransition(true, animated);
    // The index is clamped in case the superview lost subviews since presenting.
    const size_t index = std::min(coveredIndex_, coveredSuperview_->subviews().size());
    coveredSuperview_->insertSubview(coveredView_, index);
  }
  // The links are cleared at once, so a new presentation may start before the views are removed.
  presenter->presented_.reset();
  presenting_ = nullptr;
  ViewPtr container = std::move(presentationContainer_);
  coveredView_.reset();
  coveredSuperview_ = nullptr;
  const bool wasPopover = presentedAsPopover_;
  // self and presenterKeep keep both controllers alive until the views are removed and the
  // transitions ended.
  const auto finish = [self, presenterKeep, container, wasPopover, completion](bool) {
    if (container) container->removeFromSuperview();
    if (!wasPopover && self->isViewLoaded()) self->view()->removeFromSuperview();
    self->endAppearanceTransition();
    if (!wasPopover) presenterKeep->endAppearanceTransition();
    if (completion) completion();
  };
  if (animated && container) {
    View::animate(kTransitionDuration, [&] { container->setAlpha(0.0); }, [finish, container](bool f) {
      // Alpha goes back to 1 after the fade, since a full-screen container is the controller's own
      // view and may be shown again.
      container->setAlpha(1.0);
      finish(f);
    });
  } else {
    // Without animation the work still waits for the run loop, so the completion never runs inside
    // this call.
    RunLoop::main().perform([finish] { finish(true); });
  }
}

}  // namespace platform
