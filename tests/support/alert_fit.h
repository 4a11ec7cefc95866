#pragma once
// Whether an alert on screen fits its window as the user needs it to: its
// panel inside the window's bounds, and each button whole inside them, where
// a click at its centre reaches it (nothing else lies over it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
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

}  // namespace igbtest
