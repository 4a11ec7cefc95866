#include "platform/ui/screen.h"

#include "platform/gfx/graphics_context.h"

namespace platform {

Screen& Screen::mainScreen() {
  static Screen screen = [] {
    Screen s;
    setDefaultImageScale(s.scale_);
    return s;
  }();
  return screen;
}

void Screen::configure(Size points, double scale) {
  size_ = points;
  const double previous = defaultImageScale();
  scale_ = scale > 0 ? scale : 1.0;
  setDefaultImageScale(scale_);
  // The bundle's artwork follows: the set drawn at this scale, sharp and
  // no finer than it shows; the old scale's pixels go.
  if (scale_ != previous) Image::matchBundleImagesTo(scale_);
}

}  // namespace platform
