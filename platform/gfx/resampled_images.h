#pragma once
// Copies of images resampled once to the device pixels they land on.
//
// Drawn scaled, an image is filtered anew for every pixel of every paint:
// the panel's artwork, loaded finer than the scale it is shown at, would be
// downsampled each time a frame touches it (a lamp fading over the
// backdrop redraws the backdrop under it sixty times a second). An image
// drawn axis-aligned at the same scale and the same fraction of a pixel
// again is instead filtered once into a copy on the device's pixel grid;
// painting that copy is a plain composite. The copy holds what drawing the
// image there would give (the same filter, edges padded), so a paint from
// it equals a direct paint, within a level of rounding.
//
// A placement is kept from its second use on: the first is drawn directly,
// so a layer that moves (a new fraction of a pixel every frame) or is shown
// once costs no copy. Memory is bounded: copies go least recently used
// first beyond a budget in bytes, with the image they were made from, and
// all at once when the display's scale changes (clear()).
//
// Thread-safe, as images are: any thread may ask while others do. A copy
// handed out holds its own reference, so it stays valid while the cache
// lets go of it. Not real-time-safe.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace platform {

class Image;

// How an axis-aligned draw maps device pixels onto an image's pixels:
// image column u = scaleX × device x + offsetX (and so for rows), the
// inverse of the drawing's transformation exactly as Cairo holds it, so that
// a copy is filtered as the direct draw would be (Cairo chooses its filter's
// kernel from this scale; a last bit of difference can tip it).
struct DeviceToImage {
  double scaleX = 1.0, scaleY = 1.0;
  double offsetX = 0.0, offsetY = 0.0;
};

// A copy on the device's pixel grid and the device pixel its pixel (0, 0)
// lies on. The surface is a reference of the holder's own.
struct ResampledCopy {
  cairo_surface_t* surface = nullptr;
  int x = 0, y = 0;
};

class ResampledImages {
 public:
  static constexpr size_t kDefaultByteBudget = size_t{96} << 20;

  // The one cache of the process.
  static ResampledImages& shared();

  // The image filtered as drawing it with `placement` would (Cairo's GOOD
  // filter, edges padded), unclipped, covering every device pixel the
  // image touches. Its surface is a new reference (destroy it when done);
  // null when no copy is kept for it: its first use, a placement that is
  // not a positive scale, or a copy larger than a quarter of the budget.
  ResampledCopy copyFor(const Image& image, const DeviceToImage& placement);

  // Drops every copy and remembered placement (the display's scale changed:
  // none will be asked for again).
  void clear();
  // Drops what was kept for `image` (it is going).
  void forget(const Image* image);

  void setByteBudget(size_t bytes);
  size_t byteBudget() const;
  // What is kept now: the copies' pixel bytes, and how many copies.
  size_t bytes() const;
  size_t copies() const;
  // Since the start: copies made (each costs one filtering of the image),
  // and copies handed out (each a draw that filtered nothing).
  uint64_t copiesMade() const;
  uint64_t copiesUsed() const;

 private:
  ResampledImages() = default;

  // The image, the scale, and where on the image the copy's first pixel
  // starts (the fraction of a device pixel the draw lies at): a draw
  // whole device pixels away uses the same copy.
  using Key = std::tuple<const Image*, double, double, double, double>;
  struct Entry {
    Key key;
    cairo_surface_t* surface = nullptr;  // null: seen once, not copied yet
    size_t bytes = 0;
  };
  using List = std::list<Entry>;

  // Under mutex_: drops entries from the least recently used end until the
  // copies fit the budget and the entries their count limit, sparing `keep`.
  void evict(const List::iterator* keep);
  void erase(List::iterator it);

  mutable std::mutex mutex_;
  List lru_;  // most recently used first
  std::map<Key, List::iterator> index_;
  size_t budget_ = kDefaultByteBudget;
  size_t bytes_ = 0;
  size_t copies_ = 0;
  uint64_t made_ = 0;
  uint64_t used_ = 0;
};

}  // namespace platform
