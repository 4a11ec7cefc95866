#include "tools/screens/layout_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <typeinfo>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

using namespace platform;

namespace screencheck {

namespace {

constexpr double kSlack = 0.75;  // points of rounding a layout may have
constexpr double kEdgeMargin = 4.0;

std::string className(const View& v) {
  std::string n = typeid(v).name();
  // Itanium names: a length, then the name; namespaces nest in N...E.
  std::string out;
  size_t i = 0;
  if (i < n.size() && n[i] == 'N') ++i;
  while (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i]))) {
    size_t len = 0;
    while (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i]))) len = len * 10 + static_cast<size_t>(n[i++] - '0');
    if (!out.empty()) out += "::";
    out += n.substr(i, len);
    i += len;
  }
  return out.empty() ? n : out;
}

std::string fmt(const Rect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f x %.1f)", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return buf;
}

bool shown(const View& v) {
  for (const View* p = &v; p; p = p->superview())
    if (p->isHidden() || p->alpha() < 0.02) return false;
  return v.window() != nullptr;
}

// The part of the window a view's drawing can reach: its ancestors that
// clip cut it down.
Rect visibleArea(const View& v) {
  Rect area = v.window()->bounds();
  for (const View* p = v.superview(); p && p != v.window(); p = p->superview())
    if (p->clipsToBounds()) area = area.intersection(p->convertRectTo(p->bounds(), nullptr));
  return area;
}

// The window's subview a view lies in.
const View* layerOf(const View& v) {
  const View* top = &v;
  while (top->superview() && top->superview() != v.window()) top = top->superview();
  // Text right in the window shares the window's own layer.
  return top == &v ? v.window() : top;
}

bool inTableRow(const View& v) {
  for (const View* p = v.superview(); p; p = p->superview())
    if (dynamic_cast<const TableViewCell*>(p)) return true;
  return false;
}

struct Text {
  const View* view;
  std::string text;
  Rect drawn;  // window points
};

// Where a line or lines of `text` in `style` land inside `box` (view
// points): the alignment's side, centred vertically; the width measured
// on one line or wrapped at the box.
Rect drawnRect(const std::string& text, const TextStyle& style, const Rect& box, Size* needed) {
  const bool oneLine = style.numberOfLines == 1;
  TextStyle whole = style;
  whole.lineBreak = oneLine ? LineBreakMode::Clip : LineBreakMode::WordWrap;
  *needed = measureText(text, whole, oneLine ? 0 : box.size.width);
  const double w = std::min(needed->width, box.size.width);
  const double h = std::min(needed->height, box.size.height);
  double x = box.origin.x;
  if (style.alignment == TextAlignment::Center) x += (box.size.width - w) / 2;
  if (style.alignment == TextAlignment::Right) x += box.size.width - w;
  return {x, box.origin.y + (box.size.height - h) / 2, w, h};
}

double textWidth(const std::string& text, const Font& font) {
  TextStyle st;
  st.font = font;
  st.lineBreak = LineBreakMode::Clip;
  return measureText(text, st, 0).width;
}

// The width a navigation bar's buttons and title need side by side, with
// a little room around each.
double barNeeds(NavigationBar& bar) {
  double need = 0;
  for (const auto& s : bar.subviews()) {
    if (s->isHidden()) continue;
    if (auto* b = dynamic_cast<Button*>(s.get()))
      need += textWidth(b->currentTitle(), b->titleLabel().font()) + 16;
    else if (auto* l = dynamic_cast<Label*>(s.get()))
      need += textWidth(l->text(), l->font().withSize(l->font().pointSize * std::max(0.5, l->minimumScaleFactor()))) + 16;
    else
      need += s->bounds().size.width + 16;
  }
  return need;
}

double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(double r, double g, double b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); }
double contrast(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

// What is painted behind the text in `rect` (window points): the colour
// most of its pixels have (text strokes are the fewer), as luminance.
std::optional<double> backgroundLuminance(const Image& shot, const Rect& rect) {
  std::map<uint32_t, int> counts;
  const double step = 0.5;
  for (double y = rect.minY() + 0.25; y < rect.maxY(); y += step)
    for (double x = rect.minX() + 0.25; x < rect.maxX(); x += step) {
      const Image::RGBA p = shot.pixelAt({x, y});
      // Near colours count as one.
      ++counts[(static_cast<uint32_t>(p.r / 8) << 16) | (static_cast<uint32_t>(p.g / 8) << 8) | (p.b / 8)];
    }
  if (counts.empty()) return std::nullopt;
  const auto top = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  const auto c = [&](int shift) { return (((top->first >> shift) & 0xFF) * 8 + 4) / 255.0; };
  return luminance(c(16), c(8), c(0));
}

}  // namespace

std::string Finding::describe() const { return kind + ": " + what + " at " + fmt(frame) + (detail.empty() ? "" : " — " + detail); }

std::vector<Finding> checkLayout(Window& window, const Image* shot) {
  window.layoutAndDisplay();
  std::vector<Finding> out;
  std::vector<Text> texts;
  std::vector<View*> all;
  std::vector<View*> stack{&window};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    all.push_back(v);
    for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it) stack.push_back(it->get());
  }
  const Rect wb = window.bounds();
  for (View* v : all) {
    if (v == &window || !shown(*v)) continue;
    const Rect frame = v->convertRectTo(v->bounds(), nullptr);
    const Rect area = visibleArea(*v);
    if (area.isNull() || area.size.width <= 0 || area.size.height <= 0 || !area.intersects(frame)) continue;
    // A strip of pages wider than the window (the step view) brings its
    // pages in one at a time: it is left out.
    const bool pager = frame.size.width > wb.size.width + kSlack;
    if (auto* c = dynamic_cast<Control*>(v); c && c->isUserInteractionEnabled() && frame.size.width > 0 &&
                                              frame.size.height > 0 && !dynamic_cast<AlertView*>(v) && !pager) {
      if (frame.minX() < wb.minX() - kSlack || frame.minY() < wb.minY() - kSlack || frame.maxX() > wb.maxX() + kSlack ||
          frame.maxY() > wb.maxY() + kSlack)
        out.push_back({"outside", className(*v), frame, "reaches past the window " + fmt(wb)});
    }
    std::string text;
    TextStyle style;
    Rect box = v->bounds();
    bool mayTruncate = inTableRow(*v);
    double shownSize = 0;
    std::optional<Color> ink;  // the text's colour, where it is meant to be read
    if (auto* l = dynamic_cast<Label*>(v)) {
      // A button's own label is drawn by the button.
      if (dynamic_cast<Button*>(v->superview())) continue;
      text = l->text();
      if (l->isEnabled()) ink = l->textColor();
      style.font = l->font().withSize(l->displayedFontSize());
      style.alignment = l->textAlignment();
      style.numberOfLines = l->numberOfLines();
      shownSize = l->displayedFontSize();
    } else if (auto* b = dynamic_cast<Button*>(v)) {
      text = b->currentTitle();
      if (b->isEnabled() && !b->isHighlighted()) ink = b->titleColorForState(b->state());
      // A back button gives way to the bar's other items, as on the
      // platform, but only when they would not all fit.
      if (auto* bar = dynamic_cast<NavigationBar*>(v->superview()); bar && text.rfind("< ", 0) == 0)
        mayTruncate = barNeeds(*bar) > bar->bounds().size.width;
      style.font = b->titleLabel().font();
      style.alignment = b->currentImage() ? TextAlignment::Left : TextAlignment::Center;
      style.numberOfLines = b->titleLabel().numberOfLines();
      shownSize = style.font.pointSize;
      if (ImagePtr img = b->currentImage()) box = {box.origin.x + img->size().width, box.origin.y, box.size.width - img->size().width, box.size.height};
    } else if (auto* f = dynamic_cast<TextField*>(v)) {
      text = f->text().empty() ? f->placeholder() : f->text();
      if (!f->text().empty() && f->isEnabled()) ink = f->textColor();
      style.font = f->font();
      style.alignment = f->textAlignment();
      box = box.insetBy(7, 0);
      mayTruncate = true;
      shownSize = style.font.pointSize;
    } else {
      continue;
    }
    if (text.empty()) continue;
    const std::string what = className(*v) + " \"" + text + "\"";
    Size needed;
    const Rect drawnLocal = drawnRect(text, style, box, &needed);
    const Rect drawn = v->convertRectTo(drawnLocal, nullptr);
    if (shownSize > 0 && shownSize < kMinimumTextSize)
      out.push_back({"small", what, frame, "drawn at " + std::to_string(shownSize).substr(0, 4) + " points"});
    if (!mayTruncate) {
      if (needed.width > box.size.width + kSlack && style.numberOfLines == 1)
        out.push_back({"cut", what, frame, "needs " + std::to_string(static_cast<int>(std::ceil(needed.width))) + " points of width"});
      else if (needed.height > box.size.height + kSlack)
        out.push_back({"cut", what, frame, "needs " + std::to_string(static_cast<int>(std::ceil(needed.height))) + " points of height"});
      else if (const Rect seen = drawn.intersection(area);
               seen.isNull() || seen.size.width < drawn.size.width - kSlack || seen.size.height < drawn.size.height - kSlack)
        out.push_back({"cut", what, frame, "clipped to " + fmt(area)});
    }
    // Under a visible alert everything else is dimmed on purpose.
    const bool underAlert = AlertView::visibleAlert() && AlertView::visibleAlert()->window() == &window &&
                            layerOf(*v) != AlertView::visibleAlert();
    if (shot && ink && ink->alpha() > 0.05 && !underAlert) {
      const Rect seen = drawn.intersection(area);
      if (!seen.isNull() && seen.size.width > 1 && seen.size.height > 1)
        if (const std::optional<double> behind = backgroundLuminance(*shot, seen)) {
          // A colour that is partly transparent shows some of what is behind.
          const double a = ink->alpha();
          const double l = a * luminance(ink->red(), ink->green(), ink->blue()) + (1 - a) * *behind;
          const double ratio = contrast(l, *behind);
          if (ratio < kMinimumContrast) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "contrast %.2f:1 with what is behind it", ratio);
            out.push_back({"faint", what, frame, buf});
          }
        }
    }
    // Text needs a margin from the window's sides to be read as text.
    if (drawn.minX() < wb.minX() + kEdgeMargin - 0.01 || drawn.maxX() > wb.maxX() - kEdgeMargin + 0.01)
      out.push_back({"edge", what, frame, "its text starts or ends at the window's side"});
    texts.push_back({v, text, drawn.intersection(area)});
  }
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j) {
      const Text& a = texts[i];
      const Text& b = texts[j];
      if (layerOf(*a.view) != layerOf(*b.view)) continue;
      if (a.view->isDescendantOfView(b.view) || b.view->isDescendantOfView(a.view)) continue;
      const Rect o = a.drawn.intersection(b.drawn);
      if (o.isNull() || o.size.width <= 1.0 || o.size.height <= 1.0) continue;
      out.push_back({"overlap", className(*a.view) + " \"" + a.text + "\" and " + className(*b.view) + " \"" + b.text + "\"",
                     o, "their drawn text overlaps"});
    }
  if (AlertView* alert = AlertView::visibleAlert(); alert && alert->window() == &window) {
    if (window.subviews().empty() || window.subviews().back().get() != alert)
      out.push_back({"alert", "AlertView \"" + alert->title() + "\"", alert->frame(), "is not the window's topmost view"});
    for (const Point p : {Point{wb.midX(), wb.midY()}, Point{wb.minX() + 2, wb.minY() + 2},
                          Point{wb.maxX() - 2, wb.maxY() - 2}, Point{wb.midX(), wb.minY() + 60}}) {
      View* hit = window.hitTest(p, nullptr);
      if (!hit || !(hit == alert || hit->isDescendantOfView(alert))) {
        out.push_back({"alert", "AlertView \"" + alert->title() + "\"", {p, {0, 0}},
                       "a touch here reaches " + (hit ? className(*hit) : std::string("nothing"))});
        break;
      }
    }
  }
  return out;
}

}  // namespace screencheck
