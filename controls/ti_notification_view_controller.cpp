#include "controls/ti_notification_view_controller.h"

#include "platform/gfx/graphics_context.h"
#include "platform/notify/notification_center.h"

using namespace platform;

// ---- the balloon ------------------------------------------------------------------------

TINotificationView::TINotificationView(const Rect& frame) : Control(frame) {
  setDrawsContent(true);
  setBackgroundColor(Color::clear());
}

void TINotificationView::setShadowColor(const Color& c) {
  if (c == shadowColor_) return;
  shadowColor_ = c;
  setNeedsDisplay();
}

void TINotificationView::setShadowSize(Size s) {
  if (s == shadowSize_) return;
  shadowSize_ = s;
  setNeedsDisplay();
}

void TINotificationView::drawRect(const Rect&) {
  GraphicsContext* g = currentGraphicsContext();
  if (!g) return;
  g->saveGState();
  g->setFillColor(Color::rgba(0.8, 0.8, 0.8, 0.8));
  g->setShadow(shadowSize_, 10.0, shadowColor_);
  // The context is not flipped: the platform draws top-down already, and
  // the rounded rectangle is symmetric, so only the shadow's side differs.
  const Rect r = bounds().insetBy(18.0, 20.0);
  g->beginPath();
  g->moveTo(r.minX(), r.midY());
  g->addArcToPoint(r.minX(), r.minY(), r.midX(), r.minY(), 12);
  g->addArcToPoint(r.maxX(), r.minY(), r.maxX(), r.midY(), 12);
  g->addArcToPoint(r.maxX(), r.maxY(), r.midX(), r.maxY(), 12);
  g->addArcToPoint(r.minX(), r.maxY(), r.minX(), r.midY(), 12);
  g->closePath();
  g->fillPath();
  g->restoreGState();
}

// ---- the controller ------------------------------------------------------------------------

TINotificationViewController::TINotificationViewController() {
  // The timer runs for the controller's life; the destructor stops it, so
  // the raw pointer never outlives the controller.
  timer_ = RunLoop::main().scheduleTimer(kTick, true, [this](Timer&) { timerFired(); });
  // A banner shows for seconds: its count may wait a little for another
  // timer's wakeup (the main screen's tick) rather than wake the thread.
  timer_->setTolerance(0.05);
}

TINotificationViewController::~TINotificationViewController() {
  if (timer_) timer_->invalidate();
  if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

void TINotificationViewController::observeNotifications() {
  if (observing_) return;
  observing_ = true;
  NotificationCenter::defaultCenter().addObserver(this, kTINotificationMessageArrived,
                                                  [this](const Notification& n) { messageArrived(n); });
}

void TINotificationViewController::loadView() {
  auto v = std::make_shared<TINotificationView>(Rect(500, 0, 500, 200));
  v->setHidden(true);
  v->addTarget(this, "viewTouched:", [this](Control&) { viewTouched(); }, ControlEvents::TouchDown);
  setView(v);
  content_ = std::make_shared<Label>(Rect(30, 30, 440, 140));
  content_->setBackgroundColor(Color::clear());
  content_->setTextColor(Color::black());
  content_->setFont(Font::systemFont(kFontSizes.front()));
  content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  content_->setTextAlignment(TextAlignment::Left);
  content_->setLineBreakMode(LineBreakMode::Clip);
  content_->setAdjustsFontSizeToFitWidth(false);
  content_->setNumberOfLines(5);
  v->addSubview(content_);
}

void TINotificationViewController::messageArrived(const Notification& n) {
  const Value* ticks = n.info(kTINotificationMessageArrivedTimeIndex);
  Waiting message{std::string(), nullptr, ticks ? ticks->integerValue(0) : 0};
  if (const auto* s = n.objectAs<std::string>()) message.text = *s;
  else if (const auto* c = n.objectAs<const char*>(); c && *c) message.text = *c;
  else if (const auto* f = n.objectAs<std::function<std::string()>>(); f && *f) message.textWhenShown = *f;
  // Held, or playing out what waited: it takes its turn.
  if (held_ || !waiting_.empty()) {
    // The same news twice in a row is told once.
    const bool repeat = !message.textWhenShown && !waiting_.empty() && !waiting_.back().textWhenShown &&
                        waiting_.back().text == message.text;
    if (!repeat) waiting_.push_back(std::move(message));
    return;
  }
  waiting_.push_back(std::move(message));
  openNextWaiting();
}

bool TINotificationViewController::openNextWaiting() {
  while (!waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    const std::string text = w.textWhenShown ? w.textWhenShown() : w.text;
    // News worked out to nothing (it is no longer true) is passed over.
    if (w.textWhenShown && text.empty()) continue;
    setDismissingTime(w.ticks);
    open(text);
    return true;
  }
  return false;
}

void TINotificationViewController::setHeld(bool held) {
  if (held == held_) return;
  held_ = held;
  if (held) {
    View* v = isViewLoaded() ? view() : nullptr;
    if (!v || v->isHidden() || v->alpha() <= 0) return;
    waiting_.push_front(Waiting{content_->text(), nullptr, counter_});
    v->setHidden(true);
    return;
  }
  openNextWaiting();
}

void TINotificationViewController::open(const std::string& text) {
  View* v = view();
  v->setHidden(false);
  // A text too long for the banner's lines at its usual size is set
  // smaller rather than cut.
  content_->setFont(Font::systemFont(fontSizeToFit(text).value_or(kFontSizes.back())));
  content_->setText(text);
  if (View* parent = v->superview()) {
    ViewPtr self = viewPtr();
    v->removeFromSuperview();
    parent->addSubview(self);
  }
  View::animate(0.5, [v] { v->setAlpha(1.0); });
}

std::optional<double> TINotificationViewController::fontSizeToFit(const std::string& text) {
  view();
  Label measure(content_->bounds());
  measure.setNumberOfLines(0);
  measure.setLineBreakMode(LineBreakMode::WordWrap);
  measure.setText(text);
  // Its lines as the banner's label wraps them (it clips, it draws no
  // ellipsis), and no more of them than it has room for.
  for (double size : kFontSizes) {
    measure.setFont(Font::systemFont(size));
    const Size needed = measure.sizeThatFits({content_->bounds().width(), 0});
    if (needed.height <= content_->bounds().height() && needed.width <= content_->bounds().width()) return size;
  }
  return std::nullopt;
}

bool TINotificationViewController::fitsWhole(const std::string& text) { return fontSizeToFit(text).has_value(); }

void TINotificationViewController::dismiss() {
  View* v = view();
  View::animate(0.5, [v] { v->setAlpha(0.0); });
}

void TINotificationViewController::viewTouched() {
  if (held_ || !openNextWaiting()) dismiss();
}

void TINotificationViewController::timerFired() {
  if (!isViewLoaded() || view()->isHidden()) return;
  if (counter_ >= 0) --counter_;
  else if (held_ || !openNextWaiting()) dismiss();
}

void setAlphaAnimated(View& view, double alpha, bool animated) {
  if (!animated) {
    view.setAlpha(alpha);
    return;
  }
  View::animate(alpha > 0.1 ? 0.05 : 0.3, [&view, alpha] { view.setAlpha(alpha); });
}
