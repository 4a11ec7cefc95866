/*
 * Makes ARGB32 Cairo image surfaces from PNG or JPEG bytes, or from a PNG file whose header alone
 * is read until its pixels are first needed. Named bundle images are cached twice under
 * namedMutex(): by name in namedCache() and by file identity in byFile(), so that hard links to
 * one file share one Image. matchBundleImagesTo() rebinds those shared images in place to the file
 * variant that suits a new drawing scale. Rebinding or destroying an image tells ResampledImages
 * to drop the filtered copies it made of it.
 */
#include "platform/gfx/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/bundle.h"
#include "platform/gfx/graphics_context.h"
#include "platform/gfx/jpeg_decoder.h"
#include "platform/gfx/resampled_images.h"

namespace platform {

namespace {

// Cursor over in-memory bytes, handed to Cairo's PNG stream reader as its closure.
struct ByteReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<ByteReader*>(closure);
  // A request that runs past the end fails rather than returning fewer bytes. For example, with 8
  // bytes left and 16 asked for, it reports a read error and the decode fails.
  if (r->pos + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Sink for Cairo's PNG writer: it grows the vector and never reports failure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// PNGs decode into whatever format suits them (RGB24 for opaque files, A8 for
// masks); every image of the system is ARGB32 so drawing code has one format.
cairo_surface_t* toARGB32(cairo_surface_t* s) {
  // Takes ownership of s. A failed decode still yields an error surface, which is released here,
  // so callers test only for nullptr.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) return s;
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  // Painting onto the new surface converts the pixels; the source is then released, so the
  // caller's reference passes to the result.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

// The named-image tables are never destroyed: a static object that goes at
// exit (a test's bundle, a screen kept by a singleton) may still clear or
// read them after their own destruction would have run.
std::mutex& namedMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, std::shared_ptr<Image>>& namedCache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<Image>>;
  return *cache;
}

}  // namespace

// Adopts one reference to surface and reads its size from it. A scale that is zero or negative
// becomes 1.0.
Image::Image(cairo_surface_t* surface, double scale)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      scale_(scale > 0 ? scale : 1.0) {}

// Lazy form: the size comes from the PNG header, and pixels() decodes the file on first use.
Image::Image(std::filesystem::path lazyPath, int width, int height, double scale)
    : surface_(nullptr), lazyPath_(std::move(lazyPath)), width_(width), height_(height), scale_(scale > 0 ? scale : 1.0) {}

Image::~Image() {
  // Only images that ResampledImages has made copies of are looked up there.
  if (resampled_.load(std::memory_order_relaxed)) ResampledImages::shared().forget(this);
  if (cairo_surface_t* s = surface_.load(std::memory_order_acquire)) cairo_surface_destroy(s);
}

// Double-checked: a decoded surface is returned without the lock. The second load under
// decodeMutex_ catches a decode that another thread finished while this one waited.
cairo_surface_t* Image::pixels() const {
  if (cairo_surface_t* s = surface_.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> lock(decodeMutex_);
  if (cairo_surface_t* s = surface_.load(std::memory_order_acquire)) return s;
  cairo_surface_t* decoded = nullptr;
  if (auto bytes = readFile(lazyPath_)) {
    ByteReader reader{*bytes};
    decoded = toARGB32(cairo_image_surface_create_from_png_stream(readBytes, &reader));
  }
  // Changed or gone since its header was read: what was promised, blank.
  if (decoded && (cairo_image_surface_get_width(decoded) != width_ || cairo_image_surface_get_height(decoded) != height_)) {
    cairo_surface_destroy(decoded);
    decoded = nullptr;
  }
  if (!decoded) decoded = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  surface_.store(decoded, std::memory_order_release);
  return decoded;
}

void Image::rebind(std::filesystem::path lazyPath, int width, int height, double scale) {
  // Copies filtered from the old pixels are of no use with the new ones.
  if (resampled_.exchange(false, std::memory_order_relaxed)) ResampledImages::shared().forget(this);
  std::lock_guard<std::mutex> lock(decodeMutex_);
  if (cairo_surface_t* s = surface_.exchange(nullptr, std::memory_order_acq_rel)) cairo_surface_destroy(s);
  lazyPath_ = std::move(lazyPath);
  width_ = width;
  height_ = height;
  scale_ = scale > 0 ? scale : 1.0;
}

// Only inBundle() sets bundleName_; other images answer an empty path.
std::filesystem::path Image::bundleFile() const { return bundleName_.empty() ? std::filesystem::path() : lazyPath_; }

bool Image::isDecoded() const { return surface_.load(std::memory_order_acquire) != nullptr; }

namespace {
// A PNG file's pixel size from its header; false when it is not a PNG's
// (or larger than Cairo's limit for an image surface).
bool pngSize(const std::filesystem::path& path, int& width, int& height) {
  // The signature, then the header chunk: length 13, "IHDR", width, height.
  static const uint8_t kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 24 bytes: an 8-byte signature, the 4-byte chunk length, the 4-byte "IHDR" type, then width and
  // height.
  uint8_t head[24];
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got != sizeof head || std::memcmp(head, kStart, sizeof kStart) != 0) return false;
  const auto be32 = [&](int at) {
    // Big-endian, as PNG stores it: bytes 00 00 01 00 give 256.
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) | head[at + 3];
  };
  const uint32_t w = be32(16), h = be32(20);
  if (w < 1 || h < 1 || w > 32767 || h > 32767) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}
}  // namespace

// Checks only the header now; a file damaged past it shows up as a blank surface when pixels()
// decodes it.
std::shared_ptr<Image> Image::fromPNGLazily(const std::filesystem::path& path, double scale) {
  int w = 0, h = 0;
  if (!pngSize(path, w, h)) return nullptr;
  return std::shared_ptr<Image>(new Image(path, w, h, scale));
}

std::shared_ptr<Image> Image::create(int pixelWidth, int pixelHeight, double scale) {
  if (pixelWidth < 1 || pixelHeight < 1) return nullptr;
  // Cairo reports failure through the surface's status rather than a null pointer. A new surface's
  // pixels are all zero, that is, transparent.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return std::shared_ptr<Image>(new Image(s, scale));
}

std::shared_ptr<Image> Image::adopt(cairo_surface_t* surface, double scale) {
  if (!surface) return nullptr;
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Flushing lets drawing still pending on the surface reach memory before toARGB32 reads it.
  cairo_surface_flush(surface);
  surface = toARGB32(surface);
  if (!surface) return nullptr;
  return std::shared_ptr<Image>(new Image(surface, scale));
}

std::shared_ptr<Image> Image::fromPNG(const std::filesystem::path& path, double scale) {
  auto bytes = readFile(path);
  if (!bytes) return nullptr;
  return fromPNGData(*bytes, scale);
}

std::shared_ptr<Image> Image::fromPNGData(std::span<const uint8_t> bytes, double scale) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Bytes that are not a PNG are refused before Cairo sees them.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return nullptr;
  ByteReader reader{bytes};
  cairo_surface_t* s = toARGB32(cairo_image_surface_create_from_png_stream(readBytes, &reader));
  if (!s) return nullptr;
  return std::shared_ptr<Image>(new Image(s, scale));
}

std::shared_ptr<Image> Image::fromJPEGData(std::span<const uint8_t> bytes, double scale, std::string* why) {
  auto pixels = decodeJPEG(bytes, why);
  if (!pixels) return nullptr;
  // decodeJPEG gives rows of width*4 BGRA bytes. They are copied one row at a time because the
  // code does not assume Cairo's stride equals that row length.
  auto image = create(pixels->width, pixels->height, scale);
  if (!image) {
    if (why) *why = "cannot make an image of that size";
    return nullptr;
  }
  // Opaque pixels: premultiplied or not, the bytes are the same.
  cairo_surface_t* s = image->pixels();
  // Direct writes to Cairo's memory are bracketed by a flush before and mark_dirty after.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const size_t row = static_cast<size_t>(pixels->width) * 4;
  for (int y = 0; y < pixels->height; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * stride, pixels->bgra.data() + static_cast<size_t>(y) * row, row);
  cairo_surface_mark_dirty(s);
  return image;
}

std::shared_ptr<Image> Image::fromData(std::span<const uint8_t> bytes, double scale, std::string* why) {
  // Anything that does not look like a JPEG is tried as a PNG; `why` is set only when that also
  // fails.
  if (looksLikeJPEG(bytes)) return fromJPEGData(bytes, scale, why);
  auto image = fromPNGData(bytes, scale);
  if (!image && why) *why = "neither a PNG nor a JPEG image";
  return image;
}

BundleImageFile bundleImageFile(const std::filesystem::path& dir, const std::string& name, double drawingScale) {
  BundleImageFile chosen{dir / (name + ".png"), kBundleImageScale};
  // At or below kBundleImageScale the plain file is returned without checking that it exists.
  if (drawingScale <= kBundleImageScale) return chosen;
  for (const auto& [suffix, scale] : {std::pair{"@3x.png", 3.0}, std::pair{"@4x.png", 4.0}}) {
    std::filesystem::path finer = dir / (name + suffix);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(finer, ec)) continue;
    chosen = {std::move(finer), scale};
    // Stops at the first variant as fine as drawingScale, or keeps the finest one found. For
    // example, at 3.5 with both files present: @3x is chosen, 3 < 3.5, then @4x is chosen and 4 >=
    // 3.5 stops the loop.
    if (scale >= drawingScale) break;
  }
  return chosen;
}

namespace {

// Which file a path is, hard links told apart from copies.
using FileId = std::pair<dev_t, ino_t>;
std::optional<FileId> fileId(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link and its target get one id.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Under namedMutex(): the named images by the file they hold now.
std::map<FileId, std::shared_ptr<Image>>& byFile() {
  static auto* images = new std::map<FileId, std::shared_ptr<Image>>;
  return *images;
}

}  // namespace

std::shared_ptr<Image> Image::named(const std::string& name) {
  return inBundle(Bundle::mainBundle().resourcePath(), name);
}

std::shared_ptr<Image> Image::inBundle(const std::filesystem::path& dir, const std::string& name) {
  if (name.empty()) return nullptr;
  // "knob.png" and "knob" share one key, and so one cache entry.
  std::string base = name;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
  const std::string key = (dir / base).string();
  std::lock_guard<std::mutex> lock(namedMutex());
  auto& cache = namedCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const BundleImageFile file = bundleImageFile(dir, base, defaultImageScale());
  const std::optional<FileId> id = fileId(file.path);
  // Missing images are not cached: a bundle that is still being written (or
  // a test's copy) may gain the file later.
  if (!id) return nullptr;
  // The same file under another name; a file deleted since may have left
  // its number to this one, which is then no link of it.
  if (auto same = byFile().find(*id); same != byFile().end()) {
    // A hit whose stored path no longer has this id is stale: it is erased, and a new Image is
    // made below.
    if (fileId(same->second->lazyPath_) == id) return cache[key] = same->second;
    byFile().erase(same);
  }
  // A file with no PNG header is not cached either.
  auto image = fromPNGLazily(file.path, file.scale);
  if (!image) return nullptr;
  // The key is kept so that matchBundleImagesTo() can choose this image's variant again.
  image->bundleName_ = key;
  cache[key] = image;
  byFile()[*id] = image;
  return image;
}

void Image::clearNamedCache() {
  std::lock_guard<std::mutex> lock(namedMutex());
  // Images already handed out stay valid through their shared_ptrs; later lookups make new ones.
  namedCache().clear();
  byFile().clear();
}

// Rebinds each shared image in place, so every holder sees the new variant, and the name cache
// needs no change because it holds the same objects. byFile() is keyed again by the file each
// image now holds, keeping the old id when stat fails.
void Image::matchBundleImagesTo(double drawingScale) {
  std::lock_guard<std::mutex> lock(namedMutex());
  std::map<FileId, std::shared_ptr<Image>> rebound;
  for (const auto& [id, image] : byFile()) {
    const std::filesystem::path base = image->bundleName_;
    const BundleImageFile file = bundleImageFile(base.parent_path(), base.filename().string(), drawingScale);
    int w = 0, h = 0;
    // A variant that is missing or not a PNG leaves the image bound as it was.
    if (file.path != image->lazyPath_ && pngSize(file.path, w, h)) image->rebind(file.path, w, h, file.scale);
    rebound[fileId(image->lazyPath_).value_or(id)] = image;
  }
  byFile() = std::move(rebound);
}

// Shares the decoded surface through one more reference, so drawing into either image shows in
// both.
std::shared_ptr<Image> Image::withScale(double scale) const {
  cairo_surface_t* s = pixels();
  cairo_surface_reference(s);
  return std::shared_ptr<Image>(new Image(s, scale));
}

std::shared_ptr<Image> Image::cropped(const Rect& pixelRect, double scale) const {
  // Fractional edges widen outward: (1.5, 0.5, 2, 2) gives x 1 to 4 and y 0 to 3, a 3x3 copy.
  const Rect r = pixelRect.standardized().intersection(Rect(0, 0, width_, height_));
  if (r.isEmpty()) return nullptr;
  const int x0 = static_cast<int>(std::floor(r.minX()));
  const int y0 = static_cast<int>(std::floor(r.minY()));
  const int x1 = static_cast<int>(std::ceil(r.maxX()));
  const int y1 = static_cast<int>(std::ceil(r.maxY()));
  auto out = create(x1 - x0, y1 - y0, scale);
  if (!out) return nullptr;
  cairo_t* cr = cairo_create(out->pixels());
  // SOURCE copies the pixels, alpha included, rather than blending them over the cleared surface.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, pixels(), -x0, -y0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out->pixels());
  return out;
}

std::shared_ptr<Image> Image::resized(Size points, double scale) const {
  // For example, 20x10 points at scale 2 give 40x20 pixels; a size that rounds to zero makes
  // create() return nullptr.
  const int w = static_cast<int>(std::lround(points.width * scale));
  const int h = static_cast<int>(std::lround(points.height * scale));
  auto out = create(w, h, scale);
  if (!out) return nullptr;
  cairo_t* cr = cairo_create(out->pixels());
  cairo_scale(cr, static_cast<double>(w) / width_, static_cast<double>(h) / height_);
  cairo_set_source_surface(cr, pixels(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // PAD makes samples past the edge repeat the edge pixel, so borders do not fade to transparent.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out->pixels());
  return out;
}

std::vector<uint8_t> Image::pngData() const {
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(pixels(), appendBytes, &out);
  return out;
}

bool Image::writePNG(const std::filesystem::path& path, std::string* error) const {
  const std::vector<uint8_t> bytes = pngData();
  // An empty result is taken as a failed encode, and nothing is written.
  if (bytes.empty()) {
    if (error) *error = "PNG encoding failed";
    return false;
  }
  return writeFileAtomically(path, bytes, error);
}

Image::RGBA Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const unsigned char* data = cairo_image_surface_get_data(pixels());
  const int stride = cairo_image_surface_get_stride(pixels());
  uint32_t v;
  // Reads the pixel as Cairo stores it, as one native-endian ARGB word.
  std::memcpy(&v, data + y * stride + x * 4, 4);
  const uint8_t a = v >> 24;
  if (a == 0) return {};
  // Undoes premultiplication with rounding: alpha 128 with a stored 64 gives (64*255+64)/128 =
  // 128. The result is capped at 255.
  const auto un = [a](uint32_t c) { return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
  return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a};
}

Image::RGBA Image::pixelAt(Point p) const {
  // Points become pixels by scale, rounded down: (1.6, 0.4) at scale 2 gives (3, 0).
  return pixel(static_cast<int>(std::floor(p.x * scale_)), static_cast<int>(std::floor(p.y * scale_)));
}

bool Image::samePixels(const Image& o) const {
  if (width_ != o.width_ || height_ != o.height_) return false;
  const unsigned char* a = cairo_image_surface_get_data(pixels());
  const unsigned char* b = cairo_image_surface_get_data(o.pixels());
  const int sa = cairo_image_surface_get_stride(pixels());
  const int sb = cairo_image_surface_get_stride(o.pixels());
  for (int y = 0; y < height_; ++y) {
    // Only width*4 bytes of each row are compared, so padding past a row's end never counts. The
    // comparison is of premultiplied bytes, exactly.
    if (std::memcmp(a + y * sa, b + y * sb, static_cast<size_t>(width_) * 4) != 0) return false;
  }
  return true;
}

}  // namespace platform
