#pragma once
// The window: the root of a view tree on the screen, the owner of the root
// view controller, the dispatcher of touches and keyboard text, and the
// surface a back end draws.
//
// Touches come from the back end as (identifier, window location, phase)
// with a time stamp. At touch-down the window hit-tests its tree; the touch
// then belongs to that view for its life. A view whose multiple-touch flag
// is off gets only its first touch: further fingers on it go nowhere until
// that one lifts. Touches that hit nothing are tracked but delivered to no
// one. Every delivery names only the touches of that view.
//
// Main thread only.

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class ViewController;

class Window : public View {
 public:
  struct TouchInput {
    int64_t identifier;
    Point location;  // window coordinates
    TouchPhase phase;
  };

  explicit Window(const Rect& frame);
  ~Window() override;

  void setRootViewController(std::shared_ptr<ViewController> vc);
  ViewController* rootViewController() const { return root_.get(); }
  const std::shared_ptr<ViewController>& rootViewControllerPtr() const { return root_; }

  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // Shown on the screen: made visible and not hidden.
  bool isVisible() const { return visible_ && !isHidden(); }
  void setHidden(bool h) override;

  EdgeInsets windowSafeAreaInsets() const { return safeArea_; }
  void setWindowSafeAreaInsets(EdgeInsets e) { safeArea_ = e; }

  // ---- input from the back end
  void sendTouches(const std::vector<TouchInput>& touches, double timestamp);
  // Cancels every touch that is down (the window goes away, the app leaves
  // the foreground).
  void cancelAllTouches(double timestamp);
  size_t activeTouchCount() const { return active_.size(); }

  // The responder that takes keyboard text; null when there is none. A view
  // that leaves the window (or is destroyed) stops being it.
  Responder* firstResponder() const;
  // Text fields become and resign first responder through these.
  bool makeFirstResponder(Responder* r);
  void resignFirstResponderIfCurrent(const Responder* r);
  // `view` (with all it holds) is leaving this window: a first responder
  // among them resigns, and is let go even when it would rather not.
  void viewLeaving(View& view);
  void insertText(const std::string& utf8);
  void deleteBackward();
  // Return: the visible alert's default button (AlertView::
  // defaultButtonIndex: the one drawn bold), else the first responder's
  // return.
  void returnKey();

  // ---- desktop input, as the touch gesture it stands for
  // Escape: the visible alert's cancel button, or its only button
  // (AlertView::escapeButtonIndex); else what a touch outside
  // the topmost popover or menu does (View::dismissAsByTouchOutside).
  // False when it did nothing.
  bool escapeKey();
  // A wheel turned by (dx, dy) notches (positive dy: away from the user)
  // with the pointer at `location`: the innermost scroll view under it that
  // can move scrolls by kWheelScrollStep points a notch, as a drag would
  // move it; else a view that takes the wheel (View::takesWheelAsDrag,
  // the knobs) gets, per notch, a quick drag of kWheelDragLength points,
  // up for a turn away from the user. Under an alert only the alert's
  // message scrolls (when it is taller than the room it has).
  void scrollWheel(Point location, double dx, double dy, double timestamp);
  static constexpr double kWheelScrollStep = 40.0;
  static constexpr double kWheelDragLength = 12.0;
  static constexpr int64_t kWheelTouch = -2;

  // ---- drawing
  // The layout pass and then the display pass of the whole tree.
  void layoutAndDisplay();
  // The window as drawn at time `t` (the main run loop's clock when
  // negative), at the screen's scale unless another is given.
  ImagePtr snapshot(double t = -1.0, double scale = 0.0);
  // Draws the window onto `cr` (user space in device pixels ÷ scale).
  void render(cairo_t* cr, double t, double scale);

  Responder* nextResponder() const override;
  // An alert stays above everything else the window holds: views added
  // after it (a popover, a presented screen) go under it.
  void didAddSubview(View* subview) override;

 private:
  void deliver(const std::vector<std::shared_ptr<Touch>>& touches, TouchPhase phase, const Event& event);

  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
  EdgeInsets safeArea_;
  std::map<int64_t, std::shared_ptr<Touch>> active_;
  // Held weakly when it is a view: a screen that closes takes its text
  // field with it, and the window must not call into the field afterwards.
  Responder* firstResponder_ = nullptr;
  std::weak_ptr<View> firstResponderView_;
  bool firstResponderHeldWeakly_ = false;
  // The last tap, for tap counts.
  Point lastTapLocation_;
  double lastTapTime_ = -1e9;
  int lastTapCount_ = 0;
  // Wheel movement not yet a whole notch (touchpads send fractions).
  double wheelCarry_ = 0;
  uint64_t layoutSeen_ = ~0ull;
  uint64_t displaySeen_ = ~0ull;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace platform
