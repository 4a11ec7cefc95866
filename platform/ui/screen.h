#pragma once
// The screen: its bounds in points and its scale (pixels per point). The
// back end sets them before the interface is built (a headless screen of a
// chosen size, or the real window's size); until then it is a 736 x 414
// point screen at scale 2, the panel's own size.
//
// Main thread only.

#include "platform/gfx/geometry.h"

namespace platform {

class Screen {
 public:
  // The display's frame interval: animations are drawn this often, and
  // work that only shows on the next frame may wait this long for the
  // frame's wakeup (a timer's tolerance) instead of waking the thread.
  static constexpr double kFrameInterval = 1.0 / 60.0;

  static Screen& mainScreen();

  Rect bounds() const { return {0, 0, size_.width, size_.height}; }
  double scale() const { return scale_; }
  // The area an application may use: the whole screen here (no status bar).
  Rect applicationFrame() const { return bounds(); }
  // Also the default scale of image contexts, and the scale the bundle's
  // images are taken for (Image::matchBundleImagesTo).
  void configure(Size points, double scale);

 private:
  Size size_{736, 414};
  double scale_ = 2.0;
};

}  // namespace platform
