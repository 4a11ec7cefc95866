#pragma once
// The layout check: reads a window's view tree as it stands and reports
// what a person would see as wrong, from the layout alone (no pixels):
//
//   cut       a label's, button title's or text field's text does not fit
//             its frame (too wide for one line, too tall for its lines, or
//             clipped by a view above it that clips), where truncation is
//             not allowed: it is allowed for the rows of tables and for
//             what users type (text fields), nowhere else;
//   small     text shrunk to fit below kMinimumTextSize points;
//   overlap   the drawn text of two visible labels or titles overlaps;
//   edge      text drawn against the window's left or right side (closer
//             than 4 points);
//   faint     (with a picture of the window) a label's or title's colour
//             stands out from what is painted behind its text by a
//             contrast ratio below kMinimumContrast (placeholders and
//             disabled controls, faint on purpose, are left out);
//   outside   a visible control reaches outside the window;
//   alert     a visible alert is not the window's topmost view, or a touch
//             on the window does not reach it.
//
// Visible: not hidden, not transparent, in the window, with every view
// above it the same, and not cut away by a clipping ancestor. Text is
// compared only within one layer of the window (the main screen, a
// popover, an alert), as one such layer covers the others.
//
// Main thread only.

#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/window.h"

namespace screencheck {

inline constexpr double kMinimumTextSize = 9.0;
inline constexpr double kMinimumContrast = 2.0;

struct Finding {
  std::string kind;    // cut, small, overlap, edge, faint, outside, alert
  std::string what;    // the view's class and text
  platform::Rect frame;  // in window points
  std::string detail;

  std::string describe() const;
};

// `shot`: the window as drawn (at any scale), for the contrast rule; the
// rule is skipped without one.
std::vector<Finding> checkLayout(platform::Window& window, const platform::Image* shot = nullptr);

}  // namespace screencheck
