/*
 * Keeps resampled copies of images in an LRU list, most recent at the front, with a map from key
 * to list position; every member touches them only under mutex_. copyFor checks the placement and
 * works out the device rectangle the image covers. Its first use of a key records an empty entry
 * and returns nothing; a later use filters the image into a new surface outside the lock and
 * stores it, or hands out the stored one. evict trims from the back to fit the byte budget and
 * kMaxEntries, and forget drops one image's entries through the map's ordering.
 */
#include "platform/gfx/resampled_images.h"

#include <cmath>
#include <limits>

#include "platform/gfx/image.h"

namespace platform {

namespace {

// Placements remembered (copied or seen once) at most; each costs a few
// dozen bytes.
constexpr size_t kMaxEntries = 4096;

// Cairo's own limit for an image surface's side.
constexpr double kMaxSide = 32767;

}  // namespace

ResampledImages& ResampledImages::shared() {
  // Never destroyed: images held by other statics go after it at exit.
  static ResampledImages* const cache = new ResampledImages;
  return *cache;
}

ResampledCopy ResampledImages::copyFor(const Image& image, const DeviceToImage& p) {
  if (!(p.scaleX > 0 && p.scaleY > 0 && std::isfinite(p.scaleX) && std::isfinite(p.scaleY) &&
        std::isfinite(p.offsetX) && std::isfinite(p.offsetY)))
    return {};
  // The device pixels the image covers: from where its column 0 lies to
  // where its last column ends.
  const double left = -p.offsetX / p.scaleX, top = -p.offsetY / p.scaleY;
  // Example: scaleX 2, offsetX -3, width 100 gives left 1.5 and right 51.5, so x0 is 1, w is 51,
  // and phaseX below is 2·1 − 3 = −1.
  const double right = left + image.pixelWidth() / p.scaleX, bottom = top + image.pixelHeight() / p.scaleY;
  if (!(std::fabs(left) < kMaxSide && std::fabs(top) < kMaxSide)) return {};
  const double x0 = std::floor(left), y0 = std::floor(top);
  const double w = std::ceil(right) - x0, h = std::ceil(bottom) - y0;
  if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return {};
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  // The image's coordinates at the copy's first pixel.
  const double phaseX = p.scaleX * x0 + p.offsetX, phaseY = p.scaleY * y0 + p.offsetY;
  // A draw shifted by k whole device pixels moves x0 by k and offsetX by −scaleX·k, so phaseX and
  // the key stay the same.
  const Key key{&image, p.scaleX, p.scaleY, phaseX, phaseY};
  const auto placed = [&](cairo_surface_t* s) {
    return ResampledCopy{cairo_surface_reference(s), static_cast<int>(x0), static_cast<int>(y0)};
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies over a quarter of the budget are refused before anything is recorded, so such
    // placements are never remembered.
    if (bytes > budget_ / 4) return {};
    auto found = index_.find(key);
    if (found == index_.end()) {
      // First use: remembered, drawn directly.
      lru_.push_front(Entry{key, nullptr, 0});
      index_.emplace(key, lru_.begin());
      // Marks the image so that, as Image states, it lets go of what is kept here when it goes.
      image.resampled_.store(true, std::memory_order_relaxed);
      evict(nullptr);
      return {};
    }
    List::iterator it = found->second;
    // splice moves the entry to the front without invalidating the iterator stored in index_.
    lru_.splice(lru_.begin(), lru_, it);
    if (it->surface) {
      ++used_;
      return placed(it->surface);
    }
  }

  // Filtered outside the lock: other threads drawing other images go on.
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return {};
  }
  cairo_t* cr = cairo_create(copy);
  // SOURCE replaces the new surface's pixels outright, alpha included, rather than blending onto
  // them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_pattern_t* source = cairo_pattern_create_for_surface(image.surface());
  cairo_matrix_t toImage;
  // Maps copy pixel (x, y) to image column scaleX·x + phaseX, the direct draw's mapping shifted by
  // (x0, y0).
  cairo_matrix_init(&toImage, p.scaleX, 0, 0, p.scaleY, phaseX, phaseY);
  cairo_pattern_set_matrix(source, &toImage);
  cairo_pattern_set_filter(source, CAIRO_FILTER_GOOD);
  // PAD repeats the edge pixels, so the copy's border matches a direct draw's padded edge.
  cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, source);
  cairo_pattern_destroy(source);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy);

  std::lock_guard<std::mutex> lock(mutex_);
  ++made_;
  ++used_;
  auto found = index_.find(key);
  // The entry may also have been evicted while filtering ran unlocked; it is then made again
  // below.
  if (found != index_.end() && found->second->surface) {
    // Another thread made the same copy meanwhile: one is enough.
    cairo_surface_destroy(copy);
    return placed(found->second->surface);
  }
  List::iterator it;
  if (found == index_.end()) {
    lru_.push_front(Entry{key, nullptr, 0});
    it = lru_.begin();
    index_.emplace(key, it);
    image.resampled_.store(true, std::memory_order_relaxed);
  } else {
    it = found->second;
    lru_.splice(lru_.begin(), lru_, it);
  }
  it->surface = copy;
  it->bytes = bytes;
  bytes_ += bytes;
  ++copies_;
  // Sparing the new copy, evict drops older entries until bytes_ fits the budget again.
  evict(&it);
  return placed(copy);
}

void ResampledImages::erase(List::iterator it) {
  if (it->surface) {
    cairo_surface_destroy(it->surface);
    bytes_ -= it->bytes;
    --copies_;
  }
  index_.erase(it->key);
  lru_.erase(it);
}

void ResampledImages::evict(const List::iterator* keep) {
  auto it = lru_.end();
  // Walks backward from the least recently used end; skipping `keep` lets the loop pass over it to
  // older-used entries.
  while (it != lru_.begin() && (bytes_ > budget_ || lru_.size() > kMaxEntries)) {
    --it;
    if (keep && it == *keep) continue;
    // Steps past the victim before erasing it, so `it` stays valid; the next --it reaches the
    // entry before it.
    auto victim = it++;
    erase(victim);
  }
}

void ResampledImages::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!lru_.empty()) erase(lru_.begin());
}

void ResampledImages::forget(const Image* image) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double lowest = -std::numeric_limits<double>::infinity();
  // Tuples compare in order, so a key with the image and four −∞ doubles sorts before every entry
  // of that image.
  auto it = index_.lower_bound(Key{image, lowest, lowest, lowest, lowest});
  while (it != index_.end() && std::get<0>(it->first) == image) {
    // Advances the map iterator first, since erase removes the node it points at.
    List::iterator entry = (it++)->second;
    erase(entry);
  }
}

void ResampledImages::setByteBudget(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  budget_ = bytes;
  evict(nullptr);
}

size_t ResampledImages::byteBudget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return budget_;
}

size_t ResampledImages::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

size_t ResampledImages::copies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return copies_;
}

uint64_t ResampledImages::copiesMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

uint64_t ResampledImages::copiesUsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

}  // namespace platform
