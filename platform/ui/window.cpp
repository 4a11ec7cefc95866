/*
 * Turns back-end input into responder calls on the view tree this window roots. Touches are
 * hit-tested once at touch-down, tracked by identifier in active_ and delivered phase by phase to
 * the views that own them. Return and Escape go to a visible alert in this window first, and text
 * goes to the first responder. Wheel turns either scroll a scroll view or become made-up touch
 * strokes sent back through sendTouches. The first responder is kept as a raw pointer plus a weak
 * reference when it is a view. Drawing first brings layout and display up to date and then renders
 * the layer tree through cairo.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/widgets.h"

namespace platform {

namespace {
// Taps closer together than this (seconds, points) count up the tap count.
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20.0;
}  // namespace

Touch::Touch(int64_t identifier, Point windowLocation, double timestamp)
    : id_(identifier), location_(windowLocation), previous_(windowLocation), timestamp_(timestamp) {}

// A null view returns the stored window location unchanged.
Point Touch::locationInView(const View* v) const { return v ? v->convertPointFrom(location_, nullptr) : location_; }

Point Touch::previousLocationInView(const View* v) const {
  return v ? v->convertPointFrom(previous_, nullptr) : previous_;
}

// Matches by view identity, so touches that hit nothing match only a null argument.
TouchSet Event::touchesForView(const View* v) const {
  TouchSet out;
  for (const auto& t : touches_)
    if (t->view() == v) out.push_back(t);
  return out;
}

// The default passes each phase up the responder chain; a null next responder ends it silently.
void Responder::touchesBegan(const TouchSet& touches, const Event* event) {
  if (Responder* next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const Event* event) {
  if (Responder* next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event* event) {
  if (Responder* next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event* event) {
  if (Responder* next = nextResponder()) next->touchesCancelled(touches, event);
}

Window::Window(const Rect& frame) : View(frame) {
  // A window is its own window: views added to it learn it from here.
  window_ = this;
  Application::sharedApplication().addWindow(this);
}

Window::~Window() {
  // The views leave while the window is still whole: leaving asks it.
  resignFirstResponderIfCurrent(firstResponder_);
  for (const ViewPtr& v : subviews()) v->setWindowRecursively(nullptr);
  Application::sharedApplication().removeWindow(this);
}

// Setting the same controller again does nothing. The old view is removed only when its controller
// has loaded it. The new view fills the bounds, resizes with the window and goes in at index 0,
// beneath the window's other subviews.
void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  if (vc == root_) return;
  std::shared_ptr<ViewController> old = std::move(root_);
  root_ = std::move(vc);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (root_) {
    ViewPtr v = root_->viewPtr();
    v->setFrame(bounds());
    v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    insertSubview(v, 0);
  }
}

void Window::makeKeyWindow() { Application::sharedApplication().setKeyWindow(this); }

void Window::makeKeyAndVisible() {
  makeKeyWindow();
  visible_ = true;
  setHidden(false);
  detail::viewTreeChanged();
}

bool Window::isKeyWindow() const { return Application::sharedApplication().keyWindow() == this; }

void Window::setHidden(bool h) {
  View::setHidden(h);
  detail::viewTreeChanged();
}

Responder* Window::nextResponder() const { return &Application::sharedApplication(); }

// Adding an alert changes nothing. Adding anything else raises every alert already present, in
// their current order, so they stay above it. The alerts are collected first and raised after the
// scan.
void Window::didAddSubview(View* subview) {
  if (dynamic_cast<AlertView*>(subview)) return;
  std::vector<View*> alerts;
  for (const auto& v : subviews())
    if (dynamic_cast<AlertView*>(v.get())) alerts.push_back(v.get());
  for (View* a : alerts) bringSubviewToFront(a);
}

// A Began whose identifier is already down is ignored, and so is any other phase for an unknown
// identifier. The Event lists every active touch, including ones ending in this batch. Delivery
// runs through the phases in a fixed order, and ended or cancelled touches leave active_ only
// after all delivery.
void Window::sendTouches(const std::vector<TouchInput>& inputs, double timestamp) {
  Event event(timestamp);
  std::vector<std::shared_ptr<Touch>> changed;
  for (const TouchInput& in : inputs) {
    if (in.phase == TouchPhase::Began) {
      if (active_.count(in.identifier)) continue;  // already down
      auto touch = std::make_shared<Touch>(in.identifier, in.location, timestamp);
      touch->window_ = this;
      // Example: a tap ends at t=1.0 with count 1. A touch beginning at t=1.2, 5 points away, gets
      // count 2. One at t=1.5 keeps the Touch's default count.
      if (timestamp - lastTapTime_ < kMultiTapInterval &&
          std::hypot(in.location.x - lastTapLocation_.x, in.location.y - lastTapLocation_.y) < kMultiTapDistance) {
        touch->tapCount_ = lastTapCount_ + 1;
      }
      View* hit = hitTest(in.location, &event);
      // A view without multiple touch that already owns an active touch gets nothing, and the new
      // finger is tracked with no view.
      if (hit && !hit->isMultipleTouchEnabled()) {
        for (const auto& [id, t] : active_)
          if (t->view() == hit) hit = nullptr;
      }
      if (hit) touch->view_ = hit->shared_from_this();
      active_[in.identifier] = touch;
      changed.push_back(touch);
    } else {
      auto it = active_.find(in.identifier);
      if (it == active_.end()) continue;
      Touch& t = *it->second;
      t.previous_ = t.location_;
      t.location_ = in.location;
      t.timestamp_ = timestamp;
      t.phase_ = in.phase;
      changed.push_back(it->second);
    }
  }
  // Built after the batch is applied, so handlers see every finger's current location.
  for (const auto& [id, t] : active_) event.touches_.push_back(t);

  // Phases in their natural order; each view gets its own touches.
  for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Stationary, TouchPhase::Ended,
                           TouchPhase::Cancelled}) {
    std::vector<std::shared_ptr<Touch>> ofPhase;
    for (const auto& t : changed)
      if (t->phase() == phase) ofPhase.push_back(t);
    if (!ofPhase.empty()) deliver(ofPhase, phase, event);
  }
  // Erased only now, so the handlers called above could still find the ending touches in the
  // event.
  for (const auto& t : changed) {
    if (t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled) {
      active_.erase(t->identifier());
      if (t->phase() == TouchPhase::Ended) {
        lastTapLocation_ = t->windowLocation();
        lastTapTime_ = timestamp;
        lastTapCount_ = t->tapCount();
      }
    }
  }
}

// Groups touches by view in the order the views first appear and makes one call per view. Touches
// without a view are skipped, and Stationary is reported as moved.
void Window::deliver(const std::vector<std::shared_ptr<Touch>>& touches, TouchPhase phase, const Event& event) {
  std::vector<std::shared_ptr<View>> views;
  for (const auto& t : touches) {
    if (!t->view_) continue;
    if (std::find(views.begin(), views.end(), t->view_) == views.end()) views.push_back(t->view_);
  }
  for (const auto& v : views) {
    TouchSet mine;
    for (const auto& t : touches)
      if (t->view_ == v) mine.push_back(t);
    switch (phase) {
      case TouchPhase::Began: v->touchesBegan(mine, &event); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary: v->touchesMoved(mine, &event); break;
      case TouchPhase::Ended: v->touchesEnded(mine, &event); break;
      case TouchPhase::Cancelled: v->touchesCancelled(mine, &event); break;
    }
  }
}

// The inputs are collected before sending, because sendTouches erases cancelled touches from
// active_. Each cancel carries the touch's last window location.
void Window::cancelAllTouches(double timestamp) {
  std::vector<TouchInput> inputs;
  for (const auto& [id, t] : active_) inputs.push_back({id, t->windowLocation(), TouchPhase::Cancelled});
  if (!inputs.empty()) sendTouches(inputs, timestamp);
}

Responder* Window::firstResponder() const {
  // A view destroyed without leaving the window first (one made first
  // responder while outside the tree) is no longer anyone's.
  if (firstResponderHeldWeakly_ && firstResponderView_.expired()) return nullptr;
  return firstResponder_;
}

// A stale entry (expired view) is cleared first. Asking for the current responder again returns
// true without resigning it. If the current one refuses to resign, false is returned and nothing
// changes. A null r simply clears after resigning.
bool Window::makeFirstResponder(Responder* r) {
  Responder* current = firstResponder();
  if (!current) resignFirstResponderIfCurrent(firstResponder_);
  if (r == current && r) return true;
  if (current && !current->resignFirstResponder()) return false;
  firstResponder_ = r;
  firstResponderView_.reset();
  if (auto* v = dynamic_cast<View*>(r)) firstResponderView_ = v->weak_from_this();
  // weak_from_this is expired for a view no shared_ptr owns, so such a view is held only by the
  // raw pointer.
  firstResponderHeldWeakly_ = !firstResponderView_.expired();
  return true;
}

// Compares the raw pointer even when its view has expired, so stale entries can be cleared too.
void Window::resignFirstResponderIfCurrent(const Responder* r) {
  if (firstResponder_ == r) {
    firstResponder_ = nullptr;
    firstResponderView_.reset();
    firstResponderHeldWeakly_ = false;
  }
}

// Does nothing unless the first responder is a view inside the leaving subtree.
void Window::viewLeaving(View& view) {
  auto* current = dynamic_cast<View*>(firstResponder());
  if (!current || !current->isDescendantOfView(&view)) return;
  current->resignFirstResponder();
  // Resigned or not, it can take no more keys from here.
  resignFirstResponderIfCurrent(current);
}

// Text is dropped when the first responder is not a TextInput.
void Window::insertText(const std::string& utf8) {
  if (auto* input = dynamic_cast<TextInput*>(firstResponder())) input->insertText(utf8);
}
void Window::deleteBackward() {
  if (auto* input = dynamic_cast<TextInput*>(firstResponder())) input->deleteBackward();
}
namespace {
// The globally visible alert counts only when it sits in this window.
AlertView* alertIn(const Window& w) {
  AlertView* a = AlertView::visibleAlert();
  return a && a->window() == &w ? a : nullptr;
}
}  // namespace

void Window::returnKey() {
  // An alert without a default button still takes Return, so the first responder never sees it.
  if (AlertView* a = alertIn(*this)) {
    const int index = a->defaultButtonIndex();
    if (index >= 0) a->dismissWithClickedButtonIndex(index, true);
    return;
  }
  if (auto* input = dynamic_cast<TextInput*>(firstResponder())) input->returnKey();
}

bool Window::escapeKey() {
  if (AlertView* a = alertIn(*this)) {
    // Cancel, or the only answer an alert with one button has: Escape never
    // picks one of several answers that change something.
    const int index = a->escapeButtonIndex();
    // Returns false without dismissing any popover under the alert.
    if (index < 0) return false;
    a->dismissWithClickedButtonIndex(index, true);
    return true;
  }
  // The topmost popover or menu, as a touch beside it.
  const auto subs = subviews();
  // Walks from the last subview (topmost) down, stopping at the first that dismisses.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (!(*it)->isHidden() && (*it)->dismissAsByTouchOutside()) return true;
  return false;
}

void Window::scrollWheel(Point location, double dx, double dy, double timestamp) {
  if (dx == 0 && dy == 0) return;
  View* hit = hitTest(location, nullptr);
  // Under an alert only the alert's own message scrolls.
  AlertView* alert = alertIn(*this);
  // With an alert up, a wheel over anything outside it is ignored completely.
  if (alert && !(hit && (hit == alert || hit->isDescendantOfView(alert)))) return;
  // Takes the innermost scroll view on the path to the root that can move in this direction.
  // Example: content 800 high in a 300 box gives maxY 500. From offset 480, dy=1 goes to 440 and
  // dy=-1 clamps to 500. Already at 500, dy=-1 leaves to equal to from, so the next scroll view
  // outward is tried.
  for (View* v = hit; v; v = v->superview()) {
    auto* scroll = dynamic_cast<ScrollView*>(v);
    if (!scroll || !scroll->isScrollEnabled()) continue;
    const Size content = scroll->contentSize();
    const Size box = scroll->bounds().size;
    const double maxX = std::max(0.0, content.width - box.width);
    const double maxY = std::max(0.0, content.height - box.height);
    if (maxX <= 0 && maxY <= 0) continue;
    const Point from = scroll->contentOffset();
    const Point to{std::clamp(from.x + dx * kWheelScrollStep, 0.0, maxX),
                   std::clamp(from.y - dy * kWheelScrollStep, 0.0, maxY)};
    if (to == from) continue;
    scroll->setContentOffset(to);
    return;
  }
  // Under an alert there is no drag fallback.
  if (alert) return;
  View* target = nullptr;
  for (View* v = hit; v && !target; v = v->superview())
    if (v->takesWheelAsDrag()) target = v;
  // Skipped while a wheel stroke is still down.
  if (!target || active_.count(kWheelTouch)) return;
  // A quick stroke, as a finger flicks: the knob counts it as one step.
  const bool vertical = std::fabs(dy) >= std::fabs(dx);
  // Away from the user and to the right both raise: a stroke up, or right.
  wheelCarry_ += vertical ? dy : dx;
  // Example: dy of 0.4 three times gives a carry of 0.4, 0.8, then 1.2, so one notch with 0.2
  // kept. trunc rounds toward zero, so negative fractions build up the same way.
  const int notches = static_cast<int>(std::trunc(wheelCarry_));
  wheelCarry_ -= notches;
  // A positive notch gives a vertical step of (0, -12), upward, or a horizontal step of (12, 0),
  // to the right.
  const double along = notches > 0 ? -kWheelDragLength : kWheelDragLength;
  const Point step = vertical ? Point{0, along} : Point{-along, 0};
  // Strokes made up here are not taps: the tap count stays the user's.
  const Point tapLocation = lastTapLocation_;
  const double tapTime = lastTapTime_;
  const int tapCount = lastTapCount_;
  const Point end{location.x + step.x, location.y + step.y};
  // Each notch is a full Began, Moved, Ended stroke at the same timestamp. Their Ended phases
  // overwrite the tap memory, which is restored below.
  for (int i = 0; i < std::abs(notches); ++i) {
    sendTouches({{kWheelTouch, location, TouchPhase::Began}}, timestamp);
    sendTouches({{kWheelTouch, end, TouchPhase::Moved}}, timestamp);
    sendTouches({{kWheelTouch, end, TouchPhase::Ended}}, timestamp);
  }
  lastTapLocation_ = tapLocation;
  lastTapTime_ = tapTime;
  lastTapCount_ = tapCount;
}

void Window::layoutAndDisplay() {
  // Both passes walk the whole tree; most run-loop passes ask for neither.
  // Requests made while they run count for the next time.
  if (layoutSeen_ != View::layoutRequests()) {
    layoutSeen_ = View::layoutRequests();
    layoutIfNeeded();
  }
  if (displaySeen_ != Layer::displayRequests()) {
    displaySeen_ = Layer::displayRequests();
    layer().displayTree();
  }
}

// save and restore leave the caller's transform as it was. Scaling comes before the translation,
// so the offset is in points.
void Window::render(cairo_t* cr, double t, double scale) {
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  // The window's own frame origin is the screen's origin.
  cairo_translate(cr, -frame().origin.x, -frame().origin.y);
  layer().render(cr, t, scale);
  cairo_restore(cr);
}

// Example: 320×480 at scale 2 gives 640×960 pixels, and a width of 100.3 at scale 1.5 rounds to
// 150. A failed image creation yields null.
ImagePtr Window::snapshot(double t, double scale) {
  if (scale <= 0) scale = Screen::mainScreen().scale();
  if (t < 0) t = RunLoop::main().now();
  layoutAndDisplay();
  const Size s = bounds().size;
  auto image = Image::create(static_cast<int>(std::lround(s.width * scale)), static_cast<int>(std::lround(s.height * scale)),
                             scale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  render(cr, t, scale);
  cairo_destroy(cr);
  // Flushed so the drawn pixels are in the surface before the image is handed out.
  cairo_surface_flush(image->surface());
  return image;
}

}  // namespace platform
