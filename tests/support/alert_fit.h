#pragma once
// Whether an alert on screen fits its window as the user needs it to: its
// panel inside the window's bounds, and each button whole inside them, where
// a click at its centre reaches it (nothing else lies over it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

namespace igbtest {

// The alert's buttons, in the panel's order; none before it is shown.
inline std::vector<platform::Button*> alertButtons(const platform::AlertView& alert) {
  std::vector<platform::Button*> out;
  if (!alert.panel()) return out;
  for (const platform::ViewPtr& v : alert.panel()->subviews())
    if (auto* b = dynamic_cast<platform::Button*>(v.get())) out.push_back(b);
  return out;
}

// A button's rectangle in the window's points.
inline platform::Rect frameInWindow(const platform::View& view) { return view.convertRectTo(view.bounds(), nullptr); }

inline bool lies(const platform::Rect& inner, const platform::Rect& outer) {
  constexpr double e = 1e-6;
  return inner.minX() >= outer.minX() - e && inner.minY() >= outer.minY() - e && inner.maxX() <= outer.maxX() + e &&
         inner.maxY() <= outer.maxY() + e;
}

inline void expectAlertFitsWindow(platform::Window& window, const platform::AlertView& alert) {
  ASSERT_NE(alert.panel(), nullptr) << "the alert is not shown";
  const platform::Rect bounds = window.bounds();
  const platform::Rect panel = frameInWindow(*alert.panel());
  EXPECT_TRUE(lies(panel, bounds)) << "the panel (" << panel.minX() << ", " << panel.minY() << ", "
                                   << panel.size.width << " x " << panel.size.height
                                   << ") runs off a window of " << bounds.size.width << " x " << bounds.size.height;
  const std::vector<platform::Button*> buttons = alertButtons(alert);
  EXPECT_EQ(buttons.size(), static_cast<size_t>(alert.numberOfButtons()));
  for (platform::Button* b : buttons) {
    const platform::Rect f = frameInWindow(*b);
    EXPECT_TRUE(lies(f, bounds)) << b->currentTitle() << " is cut off";
    EXPECT_TRUE(lies(f, panel)) << b->currentTitle() << " lies outside the panel";
    platform::View* hit = window.hitTest(f.center(), nullptr);
    EXPECT_TRUE(hit == b || (hit && hit->isDescendantOfView(b))) << b->currentTitle() << " takes no click";
  }
}

// Every line of a label as the screen draws it, at its scale: drawn with
// room to spare below it, the label puts no ink beyond its own height (a
// line that wrapped into one more there than it measured would be cut off).
inline void expectTextWhole(platform::HeadlessBackend& backend, platform::Label& label) {
  const platform::Rect frame = label.frame();
  // The label draws its text centred in its height: with `extra` points
  // more, the text moves down by half of them.
  constexpr double extra = 80;
  label.setFrame({frame.origin, {frame.size.width, frame.size.height + extra}});
  const platform::ImagePtr image = backend.renderView(label);
  label.setFrame(frame);
  ASSERT_TRUE(image);
  int lastInk = -1;
  for (int y = image->pixelHeight() - 1; y >= 0 && lastInk < 0; --y)
    for (int x = 0; x < image->pixelWidth(); ++x)
      if (image->pixel(x, y).a > 96) {
        lastInk = y;
        break;
      }
  ASSERT_GE(lastInk, 0) << label.text() << ": nothing drawn";
  const double scale = image->scale();
  const double inkBottom = (lastInk + 1) / scale - extra / 2;
  EXPECT_LE(inkBottom, frame.size.height + 1 / scale)
      << "at scale " << scale << " the text runs " << inkBottom - frame.size.height << " points below its label of "
      << frame.size.height << ", where it is cut off: \"" << label.text() << "\"";
}

// Every line of the alert's title and message, whole (expectTextWhole),
// and inside what its scroll view reaches.
inline void expectAlertTextWhole(platform::HeadlessBackend& backend, const platform::AlertView& alert) {
  platform::ScrollView* text = alert.messageScrollView();
  ASSERT_NE(text, nullptr) << "the alert is not shown";
  int labels = 0;
  for (const platform::ViewPtr& v : text->subviews()) {
    auto* label = dynamic_cast<platform::Label*>(v.get());
    if (!label) continue;
    ++labels;
    EXPECT_LE(label->frame().maxY(), text->contentSize().height + 1e-6)
        << label->text() << ": below what the scroll reaches";
    expectTextWhole(backend, *label);
  }
  EXPECT_GT(labels, 0) << "the alert shows no text";
}

}  // namespace igbtest
