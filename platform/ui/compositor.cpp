/*
 * Finds what changed in a window's layer tree since the last frame and repaints only those pixels
 * of a cached image. Each walk records, per layer serial, the device transform, opacity, clip,
 * change stamp and covered box, and comparing these with the previous record yields damage boxes.
 * damagedPixels turns the damage into a short list of pixel boxes. update() clears those boxes and
 * renders the window clipped to them, while skips() lets layers pass over subtrees that miss every
 * box. When only animations run, walkAnimated re-walks just the animated subtrees saved by the
 * last full walk.
 */
#include "platform/ui/compositor.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/device_box.h"
#include "platform/ui/layer.h"
#include "platform/ui/screen.h"

namespace platform {

// The default animation frame interval must equal the screen's.
static_assert(Compositor::kDefaultFrameInterval == Screen::kFrameInterval);

namespace {

// The smallest box holding both.
PixelRect bounding(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The tests are inclusive, so boxes that only share an edge count: {0,0,10,10} and {10,0,5,10}
// touch.
bool touching(const PixelRect& a, const PixelRect& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// More rectangles than this are drawn as their bounding box.
constexpr size_t kMaxRects = 24;

}  // namespace

// Empty boxes are dropped.
void Compositor::damage(const Rect& r) {
  if (!r.isEmpty()) damage_.push_back(r);
}

// Returns whether this layer or anything below it changed, and the device box of the whole
// subtree, which shadows and culling use.
Compositor::Walked Compositor::walk(const Layer& layer, const cairo_matrix_t& parent, double opacity, const Rect& clip,
                                    double t) {
  Walked out;
  // Only the outermost animated layer of a tree: walking it walks the
  // animated layers below it too, with what it now passes down; their own
  // entries would carry what it passed down before it moved.
  const bool outermost = collecting_ && layer.hasAnimations();
  if (outermost) animated_.push_back({&layer, parent, opacity, clip});
  struct Inside {
    bool& collecting;
    bool was;
    ~Inside() { collecting = was; }
  } inside{collecting_, collecting_};
  if (outermost) collecting_ = false;
  // An undrawn layer keeps its old record and pass, so a full walk's sweep in update damages its
  // last covered area and drops the record.
  if (!layer.isDrawn(t)) return out;
  const cairo_matrix_t local = layer.presentedMatrix(t);
  cairo_matrix_t ctm;
  cairo_matrix_multiply(&ctm, &local, &parent);
  // Opacity multiplies down the tree, with each layer's own value clamped to 0..1.
  const double inherited = opacity * std::clamp(layer.presentedOpacity(t), 0.0, 1.0);
  const Rect own = deviceBox(ctm, layer.paintedRect(t)).intersection(clip);
  auto found = records_.find(layer.serial());
  const Record* before = found == records_.end() ? nullptr : &found->second;
  // An animation shows something new only when time has moved.
  const bool animating = layer.hasAnimations() && t != lastWalkTime_;
  const bool changed = !before || before->stamp != layer.changeStamp() || !sameMatrix(before->ctm, ctm) ||
                       before->opacity != inherited || before->clip != clip || animating;
  const Rect previous = before ? before->covered : Rect::null();

  Rect subClip = clip;
  // Clipping children to the layer's bounds narrows what they may damage.
  if (layer.masksToBounds()) subClip = clip.intersection(deviceBox(ctm, layer.presentedBounds(t)));
  bool below = false;
  Rect extent = own;
  if (!subClip.isEmpty()) {
    for (const auto& sub : layer.sublayers()) {
      const Walked w = walk(*sub, ctm, inherited, subClip, t);
      below = below || w.changed;
      extent = uniteBoxes(extent, w.extent);
    }
  }

  Rect covered = own;
  if (layer.hasShadow()) {
    // The shadow follows everything below: any change there redraws the
    // whole shadowed tree.
    if (!extent.isEmpty()) {
      const Point off = layer.shadowDeviceOffset(ctm);
      const double reach = layer.shadowReach(ctm);
      // Example: an extent {10,10,20,20} with offset (0,4) and reach 6 becomes {10,10,20,24}, then
      // {4,4,32,36}, and is then clipped.
      extent = extent.unionWith(extent.offsetBy(off.x, off.y)).insetBy(-reach, -reach).intersection(clip);
    }
    covered = extent.isEmpty() ? Rect::null() : extent;
    if (changed || below) {
      damage(previous);
      damage(covered);
    }
  } else if (changed) {
    damage(previous);
    damage(covered);
  }
  // Stamped with the current pass so update can tell visited layers from the rest, and skips can
  // trust the extent.
  records_[layer.serial()] = Record{covered, extent, layer.changeStamp(), ctm, inherited, clip, pass_};
  out.changed = changed || below;
  out.extent = extent;
  return out;
}

bool Compositor::skips(const Layer& layer) const {
  const auto found = records_.find(layer.serial());
  // A tree the walk did not place (new since, or under an empty clip) is
  // left to the clip.
  if (found == records_.end() || found->second.pass != pass_) return false;
  const Rect& extent = found->second.extent;
  // A placed tree that covers nothing is always skipped.
  if (extent.isEmpty()) return true;
  // The tests are strict, so a tree that only touches the edge of a drawing box is skipped.
  for (const Rect& r : drawing_)
    if (extent.minX() < r.maxX() && r.minX() < extent.maxX() && extent.minY() < r.maxY() && r.minY() < extent.maxY())
      return false;
  return true;
}

bool Compositor::walkAnimated(double t) {
  // An ancestor's shadow depends on the whole tree below it, so any shadowed ancestor sends the
  // caller back to a full walk (false).
  for (const Animated& a : animated_)
    for (const Layer* up = a.layer->superlayer(); up; up = up->superlayer())
      if (up->hasShadow()) return false;
  for (const Animated& a : animated_) {
    // Re-walked with the parent transform, opacity and clip saved by the last full walk, under the
    // same pass number.
    const Walked w = walk(*a.layer, a.parent, a.opacity, a.clip, t);
    // The trees above now reach wherever this one went, so that drawing
    // does not pass them by.
    for (const Layer* up = a.layer->superlayer(); up && !w.extent.isEmpty(); up = up->superlayer()) {
      auto found = records_.find(up->serial());
      if (found == records_.end()) break;
      // Extents only grow here until the next full walk.
      found->second.extent = uniteBoxes(found->second.extent, w.extent);
    }
  }
  return true;
}

std::vector<PixelRect> Compositor::damagedPixels() const {
  const int w = frame_->pixelWidth(), h = frame_->pixelHeight();
  std::vector<PixelRect> rects;
  for (const Rect& r : damage_) {
    // Anti-aliased edges reach into the pixels the box only touches.
    const int x0 = std::max(0, static_cast<int>(std::floor(r.minX())) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(r.minY())) - 1);
    const int x1 = std::min(w, static_cast<int>(std::ceil(r.maxX())) + 1);
    const int y1 = std::min(h, static_cast<int>(std::ceil(r.maxY())) + 1);
    if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  // Overlapping or touching rectangles become their bounding box when that
  // costs little more than drawing both.
  bool merged = true;
  // Each merge restarts the scan, since the grown box may now meet earlier ones.
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const PixelRect box = bounding(rects[i], rects[j]);
        // An integer cost test: two touching 10x10 boxes side by side make a 200-pixel box, which
        // is under (100+100)*5/4 = 250, so they merge.
        if (touching(rects[i], rects[j]) && box.area() <= (rects[i].area() + rects[j].area()) * 5 / 4) {
          rects[i] = box;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  // Overlaps left over would be drawn twice; their boxes instead.
  merged = true;
  // Here any real overlap merges whatever the cost; boxes whose edges only touch stay apart.
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const PixelRect& a = rects[i];
        const PixelRect& b = rects[j];
        if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
          rects[i] = bounding(a, b);
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  // Past kMaxRects, the whole list becomes one box.
  if (rects.size() > kMaxRects) {
    PixelRect box = rects[0];
    for (const PixelRect& r : rects) box = bounding(box, r);
    rects = {box};
  }
  return rects;
}

// Returns the pixel boxes drawn by this call, empty when nothing was drawn; `all` forces the whole
// frame. When frames follow ticks, an animation-only frame is drawn only on a call with `tick`
// set.
const std::vector<PixelRect>& Compositor::update(Window& window, double t, bool all, bool tick) {
  drawn_.clear();
  window.layoutAndDisplay();
  const Size s = window.bounds().size;
  // The pixel size is the window size times the scale, rounded.
  const int w = static_cast<int>(std::lround(s.width * scale_));
  const int h = static_cast<int>(std::lround(s.height * scale_));
  if (w <= 0 || h <= 0) return drawn_;
  if (!frame_ || frame_->pixelWidth() != w || frame_->pixelHeight() != h) {
    frame_ = Image::create(w, h, scale_);
    if (!frame_) return drawn_;
    // A new image holds nothing, so it is drawn whole.
    all = true;
  }
  // No layer changed since the last frame, so only running animations can need drawing.
  const bool onlyAnimations = !all && Layer::changeCount() == lastChange_;
  if (onlyAnimations) {
    if (!Layer::anyAnimationRunning()) return drawn_;
    // Without ticks, frames are spaced by the animation interval with a small tolerance: at an
    // interval of 1/60 s, a call 0.0166 s after the last is skipped.
    if (framesOnTicks_ ? !tick : t - lastDrawTime_ < animationInterval_ - 1e-9) return drawn_;
  }
  lastChange_ = Layer::changeCount();
  lastDrawTime_ = t;

  // What changed since the last frame, as Window::render places the tree.
  damage_.clear();
  if (!onlyAnimations || !walkAnimated(t)) {
    // A new pass number marks which records this walk visits.
    ++pass_;
    cairo_matrix_t root;
    cairo_matrix_init_scale(&root, scale_, scale_);
    // Device pixels are window points scaled, with the window's origin at 0,0.
    cairo_matrix_translate(&root, -window.frame().origin.x, -window.frame().origin.y);
    const Rect frameRect(0, 0, w, h);
    animated_.clear();
    collecting_ = true;
    walk(window.layer(), root, 1.0, frameRect, t);
    collecting_ = false;
    // Records the walk did not visit belong to layers that are gone or undrawn; their last area is
    // damaged and the record dropped.
    for (auto it = records_.begin(); it != records_.end();) {
      if (it->second.pass != pass_) {
        damage(it->second.covered);
        it = records_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Lets the next walk tell whether time has moved for animating layers.
  lastWalkTime_ = t;
  std::vector<PixelRect> rects = all ? std::vector<PixelRect>{{0, 0, w, h}} : damagedPixels();
  if (rects.empty()) return drawn_;

  cairo_surface_t* surface = frame_->surface();
  cairo_t* cr = cairo_create(surface);
  // Clears just the damaged boxes to transparent, then draws over them; the clip stays in place
  // for the render.
  for (const PixelRect& r : rects) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  drawing_.clear();
  // The same boxes in device coordinates, for skips().
  for (const PixelRect& r : rects) drawing_.push_back(Rect(r.x, r.y, r.width, r.height));
  // Layers consult skips() only during this render.
  Layer::setRenderCull(this);
  window.render(cr, t, scale_);
  Layer::setRenderCull(nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  drawn_ = std::move(rects);
  ++frames_;
  // Running totals of frames and pixels drawn.
  for (const PixelRect& r : drawn_) pixels_ += static_cast<uint64_t>(r.area());
  return drawn_;
}

}  // namespace platform
