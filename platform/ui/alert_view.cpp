/*
 * Shows modal alerts one at a time over the key window. show() appends the alert to a process-wide
 * queue whose shared pointers keep it alive, and presents it at once only when nothing is visible
 * and it heads the queue. present() stretches the alert over the window, and buildPanel() builds a
 * panel sized to that window; layoutSubviews rebuilds the panel when the window's size changes. A
 * button tap goes through dismissWithClickedButtonIndex, which tells the delegate, leaves the
 * queue and schedules the next waiting alert on the main run loop.
 */
#include "platform/ui/alert_view.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/widgets.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

// Panel width when the window has room; narrower windows get their width less twice the margin,
// but never less than kMinimumPanelWidth.
constexpr double kPanelWidth = 270.0;
constexpr double kButtonHeight = 44.0;
// Kept free between the panel and the window's edges.
constexpr double kPanelMargin = 10.0;
constexpr double kMinimumPanelWidth = 120.0;
constexpr double kTextInset = 16.0;

// Alerts shown and not yet dismissed or withdrawn, in show order. The visible one is found by
// scanning, not by its position.
std::deque<std::shared_ptr<AlertView>>& queue() {
  static std::deque<std::shared_ptr<AlertView>> q;
  return q;
}

// The rounded near-white card drawn behind the text and buttons.
class AlertPanel : public View {
 public:
  explicit AlertPanel(const Rect& f) : View(f) { setDrawsContent(true); }
  void drawRect(const Rect&) override {
    GraphicsContext* c = currentGraphicsContext();
    c->setFillColor(Color::white(0.96));
    c->addPath(Path::roundedRect(bounds(), 13));
    c->fillPath();
  }
};

}  // namespace

// The cancel title, when given, takes index 0 and the others follow it. The translucent black
// background dims the window under the alert.
AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
  if (cancelButtonTitle) {
    buttons_.push_back(*cancelButtonTitle);
    cancelIndex_ = 0;
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
  setBackgroundColor(Color::black().withAlpha(0.4));
}

// Returns the new button's index, one past the previous last.
int AlertView::addButtonWithTitle(const std::string& title) {
  buttons_.push_back(title);
  return static_cast<int>(buttons_.size()) - 1;
}

// An out-of-range index gives an empty string rather than failing.
std::string AlertView::buttonTitleAtIndex(int index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<size_t>(index)];
}

// The lowest index that is not the cancel index. With cancel at 0 and three buttons this is 1;
// without a cancel button it is 0; it is -1 when no button qualifies.
int AlertView::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_) return i;
  return -1;
}

// A cancel index set out of range counts as no cancel button.
int AlertView::defaultButtonIndex() const {
  if (cancelIndex_ >= 0 && cancelIndex_ < numberOfButtons()) return cancelIndex_;
  return numberOfButtons() == 1 ? 0 : -1;
}

int AlertView::escapeButtonIndex() const {
  // The answer that changes nothing, which Return gives too.
  return defaultButtonIndex();
}

AlertView* AlertView::visibleAlert() {
  for (auto& a : queue())
    if (a->visible_) return a.get();
  return nullptr;
}

size_t AlertView::pendingAlertCount() { return queue().size(); }

// A second show is ignored. An alert shown while another is visible waits in the queue until that
// one is dismissed.
void AlertView::show() {
  if (visible_ || queued_) return;
  queued_ = true;
  queue().push_back(std::static_pointer_cast<AlertView>(shared_from_this()));
  if (!visibleAlert() && queue().front().get() == this) present();
}

// Without a key window nothing is added, and the alert stays queued but not visible.
void AlertView::present() {
  Window* w = Application::sharedApplication().keyWindow();
  if (!w) return;
  setFrame(w->bounds());
  setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  buildPanel();
  visible_ = true;
  w->addSubview(shared_from_this());
}

void AlertView::buildPanel() {
  if (panel_) panel_->removeFromSuperview();
  builtFor_ = bounds().size;
  // However small the window, the panel stays inside it with its buttons
  // whole; what the title and message need beyond that scrolls.
  const double width = std::max(kMinimumPanelWidth, std::min(kPanelWidth, builtFor_.width - 2 * kPanelMargin));
  const double textWidth = width - 2 * kTextInset;
  auto text = std::make_shared<ScrollView>(Rect(0, 0, width, 100));
  text->setBounces(false);
  double y = 18;
  const auto addLabel = [&](const std::string& s, const Font& font, double minimum) {
    auto l = std::make_shared<Label>(Rect(kTextInset, y, textWidth, minimum));
    l->setText(s);
    l->setFont(font);
    l->setTextAlignment(TextAlignment::Center);
    l->setNumberOfLines(0);
    l->setLineBreakMode(LineBreakMode::WordWrap);
    // Measured with height 0, so the label reports the height its wrapped text needs.
    const Size fits = l->sizeThatFits({textWidth, 0});
    // Drawn at the smallest window's scale (0.75) the lines take a little
    // more height than they measure: half a point more a line keeps the
    // last one whole there.
    const double lines = std::max(1.0, std::round(fits.height / font.lineHeight()));
    // Example: a measured 40 points at a 20-point line height is 2 lines, so the frame takes
    // ceil(40 + 1) = 41 points, or the minimum if that is larger.
    l->setFrame({kTextInset, y, textWidth, std::max(minimum, std::ceil(fits.height + 0.5 * lines))});
    text->addSubview(l);
    y += l->frame().size.height;
  };
  if (!title_.empty()) {
    addLabel(title_, Font::boldSystemFont(17), 22);
    // The gap between title and message; the 16 added below is padding under the text.
    y += 4;
  }
  if (!message_.empty()) addLabel(message_, Font::systemFont(13), 20);
  y += 16;

  const int n = numberOfButtons();
  // Exactly two buttons share one row; any other count stacks them one per row.
  const bool sideBySide = n == 2;
  const double buttonsHeight = sideBySide ? kButtonHeight : n * kButtonHeight;
  // Example: a 300-point window with three stacked buttons leaves 300 - 20 - 132 = 148 points, so
  // text totalling 200 shows 148 and scrolls.
  const double room = std::max(0.0, builtFor_.height - 2 * kPanelMargin - buttonsHeight);
  const double textHeight = std::min(y, room);
  text->setFrame({0, 0, width, textHeight});
  text->setContentSize({width, y});
  text->setScrollEnabled(y > textHeight);

  // The panel is the text area plus the buttons, with no outer padding of its own.
  auto panel = std::make_shared<AlertPanel>(Rect(0, 0, width, textHeight + buttonsHeight));
  panel->addSubview(text);
  if (y > textHeight) {
    // The text goes on below the line: a rule shows where it is cut.
    auto rule = std::make_shared<View>(Rect(0, textHeight - 1, width, 1));
    rule->setBackgroundColor(Color::white(0.75));
    rule->setUserInteractionEnabled(false);
    panel->addSubview(rule);
  }
  const auto addButton = [&](int index, const Rect& f) {
    auto b = std::make_shared<Button>(Button::Type::System, f);
    b->setTitle(buttons_[static_cast<size_t>(index)], ControlState::Normal);
    b->titleLabel().setFont(index == cancelIndex_ ? Font::boldSystemFont(17) : Font::systemFont(17));
    b->setTag(index);
    // The closure captures the alert weakly so it does not keep the alert alive; a tap after the
    // alert is gone does nothing.
    std::weak_ptr<View> weak = weak_from_this();
    b->addTarget(this, "buttonTapped:", [weak, index](Control&) {
      if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->dismissWithClickedButtonIndex(index, true);
    }, ControlEvents::TouchUpInside);
    panel->addSubview(b);
  };
  double by = textHeight;
  if (sideBySide) {
    addButton(0, {0, by, width / 2, kButtonHeight});
    addButton(1, {width / 2, by, width / 2, kButtonHeight});
  } else {
    for (int i = 0; i < n; ++i) {
      addButton(i, {0, by, width, kButtonHeight});
      by += kButtonHeight;
    }
  }
  // Replaced on each build; the previous panel was removed at the start.
  panel_ = panel;
  messageScroll_ = text;
  addSubview(panel);
  // Asks for layoutSubviews, which centres the new panel.
  setNeedsLayout();
}

void AlertView::layoutSubviews() {
  if (!panel_) return;
  // A window that changed its size gets the panel laid out for it anew.
  if (bounds().size != builtFor_) buildPanel();
  // Centred on each layout pass, so a rebuilt panel stays in the middle of the alert.
  panel_->setCenter({bounds().midX(), bounds().midY()});
}

// The delegate hears clicked, then willDismiss while the alert is still on screen, then didDismiss
// once the alert has left the window and the queue.
void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  if (!visible_) return;
  // Keeps the alert alive through the erase below, which may drop the queue's last reference, and
  // through didDismiss.
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (delegate_) delegate_->clickedButtonAtIndex(*this, index);
  if (delegate_) delegate_->willDismissWithButtonIndex(*this, index);
  visible_ = false;
  queued_ = false;
  removeFromSuperview();
  auto& q = queue();
  q.erase(std::remove(q.begin(), q.end(), self), q.end());
  if (delegate_) delegate_->didDismissWithButtonIndex(*this, index);
  // The next waiting alert shows after this one's handlers are done.
  if (!q.empty()) {
    // Held weakly, so a waiting alert that is released before the task runs is not revived. The
    // check also passes it over when another alert has become visible.
    std::weak_ptr<AlertView> next = q.front();
    RunLoop::main().perform([next] {
      if (auto a = next.lock(); a && !a->visible_ && !AlertView::visibleAlert()) a->present();
    });
  }
}

void AlertView::withdraw() {
  // Only a waiting alert can be withdrawn; a visible one must be dismissed.
  if (visible_ || !queued_) return;
  queued_ = false;
  auto& q = queue();
  // The shared pointer in the queue may be the last: the erase is the last
  // thing done with this alert.
  const auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  q.erase(std::remove(q.begin(), q.end(), self), q.end());
}

}  // namespace platform
