#include "platform/gfx/resampled_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/gfx/image.h"

using platform::DeviceToImage;
using platform::Image;
using platform::ImagePtr;
using platform::ResampledCopy;
using platform::ResampledImages;

namespace {

// Every pixel different and partly transparent.
ImagePtr noise(int w, int h, uint32_t seed) {
  ImagePtr img = Image::create(w, h, 3.0);
  cairo_surface_t* s = img->surface();
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u) ^ seed;
      const uint32_t a = 64 + (v >> 24) % 192;
      const auto c = [&](int shift) { return ((v >> shift) & 0xFF) * a / 255; };
      row[x] = (a << 24) | (c(16) << 16) | (c(8) << 8) | c(0);
    }
  }
  cairo_surface_mark_dirty(s);
  return img;
}

// Drawn `scale` device pixels a pixel with its pixel (0, 0) at device (x, y).
DeviceToImage at(double scale, double x, double y) { return {1 / scale, 1 / scale, -x / scale, -y / scale}; }

class ResampledImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.clear();
    cache.setByteBudget(ResampledImages::kDefaultByteBudget);
  }
  void TearDown() override {
    cache.clear();
    cache.setByteBudget(ResampledImages::kDefaultByteBudget);
  }
  // Asks twice (the first use is only remembered) and gives the copy.
  ResampledCopy copied(const Image& image, const DeviceToImage& p) {
    if (ResampledCopy c = cache.copyFor(image, p); c.surface) return c;
    return cache.copyFor(image, p);
  }

  ResampledImages& cache = ResampledImages::shared();
};

TEST_F(ResampledImagesTest, APlacementIsCopiedOnItsSecondUseAndTheCopyIsReused) {
  ImagePtr lamp = noise(51, 51, 1);
  const DeviceToImage p = at(2.0 / 3.0, 80.25, 60.5);
  const uint64_t made = cache.copiesMade();
  EXPECT_EQ(cache.copyFor(*lamp, p).surface, nullptr);
  EXPECT_EQ(cache.copies(), 0u);
  const ResampledCopy first = cache.copyFor(*lamp, p);
  ASSERT_NE(first.surface, nullptr);
  // On whole device pixels, covering every pixel the image touches: 80.25
  // to 114.25 across, 60.5 to 94.5 down.
  EXPECT_EQ(first.x, 80);
  EXPECT_EQ(first.y, 60);
  EXPECT_EQ(cairo_image_surface_get_width(first.surface), 35);
  EXPECT_EQ(cairo_image_surface_get_height(first.surface), 35);
  EXPECT_EQ(cache.bytes(), 35u * 35u * 4u);
  // Whole device pixels away: the same copy, placed there.
  const ResampledCopy moved = cache.copyFor(*lamp, at(2.0 / 3.0, 10.25, -3.5));
  EXPECT_EQ(moved.surface, first.surface);
  EXPECT_EQ(moved.x, 10);
  EXPECT_EQ(moved.y, -4);
  EXPECT_EQ(cache.copiesMade(), made + 1);
  // Another fraction of a pixel or another scale is a placement of its own.
  EXPECT_EQ(cache.copyFor(*lamp, at(2.0 / 3.0, 80.5, 60.5)).surface, nullptr);
  EXPECT_EQ(cache.copyFor(*lamp, at(0.75, 80.25, 60.5)).surface, nullptr);
  cairo_surface_destroy(first.surface);
  cairo_surface_destroy(moved.surface);
}

TEST_F(ResampledImagesTest, ACopyHoldsTheImageFilteredAtItsPlacement) {
  // Four 4x4 blocks of one colour each, halved exactly onto whole pixels:
  // each block is a 2x2 block of its colour, not shifted or blurred into
  // its neighbours.
  ImagePtr blocks = Image::create(8, 8, 2.0);
  cairo_t* cr = cairo_create(blocks->surface());
  for (int i = 0; i < 4; ++i) {
    cairo_set_source_rgba(cr, (i & 1) ? 1 : 0, (i & 2) ? 1 : 0, 0.5, 1);
    cairo_rectangle(cr, (i & 1) * 4, (i & 2) * 2, 4, 4);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(blocks->surface());
  const ResampledCopy half = copied(*blocks, at(0.5, 7, 3));
  ASSERT_NE(half.surface, nullptr);
  ASSERT_EQ(cairo_image_surface_get_width(half.surface), 4);
  ASSERT_EQ(cairo_image_surface_get_height(half.surface), 4);
  ImagePtr seen = Image::adopt(half.surface, 1.0);
  const Image::RGBA expected[4] = {{0, 0, 128, 255}, {255, 0, 128, 255}, {0, 255, 128, 255}, {255, 255, 128, 255}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(seen->pixel(x, y), expected[(x / 2) + 2 * (y / 2)]) << x << "," << y;
}

TEST_F(ResampledImagesTest, MemoryStaysWithinTheBudgetLeastRecentlyUsedGoingFirst) {
  std::vector<ImagePtr> images;
  for (uint32_t i = 0; i < 5; ++i) images.push_back(noise(60, 60, i));
  // Each copy 40x40 pixels, 6,400 bytes: room for four.
  cache.setByteBudget(4 * 6400 + 100);
  const DeviceToImage p = at(2.0 / 3.0, 0, 0);
  for (size_t i = 0; i < 4; ++i) cairo_surface_destroy(copied(*images[i], p).surface);
  EXPECT_EQ(cache.copies(), 4u);
  // The first is used again: the second is now the least recently used.
  const ResampledCopy kept = cache.copyFor(*images[0], p);
  ASSERT_NE(kept.surface, nullptr);
  cairo_surface_destroy(copied(*images[4], p).surface);
  EXPECT_EQ(cache.copies(), 4u);
  EXPECT_LE(cache.bytes(), cache.byteBudget());
  const uint64_t made = cache.copiesMade();
  const ResampledCopy again = cache.copyFor(*images[0], p);
  EXPECT_EQ(again.surface, kept.surface);
  EXPECT_EQ(cache.copiesMade(), made);
  // The second went: asked again, it is made again.
  cairo_surface_destroy(copied(*images[1], p).surface);
  EXPECT_EQ(cache.copiesMade(), made + 1);
  // A copy handed out outlives its eviction.
  cache.setByteBudget(0);
  EXPECT_EQ(cache.copies(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cairo_image_surface_get_width(kept.surface), 40);
  EXPECT_EQ(Image::adopt(cairo_surface_reference(kept.surface), 1.0)->pixel(39, 39).a > 0, true);
  cairo_surface_destroy(kept.surface);
  cairo_surface_destroy(again.surface);
  // Nothing is kept that would take more than a quarter of the budget.
  cache.setByteBudget(4 * 6400 - 4);
  EXPECT_EQ(copied(*images[0], p).surface, nullptr);
  EXPECT_EQ(cache.copies(), 0u);
}

TEST_F(ResampledImagesTest, CopiesGoWithTheirImageAndAllAtOnceOnClear) {
  ImagePtr kept = noise(60, 60, 1);
  {
    ImagePtr gone = noise(90, 90, 2);
    cairo_surface_destroy(copied(*gone, at(2.0 / 3.0, 0, 0)).surface);
    cairo_surface_destroy(copied(*gone, at(0.75, 0.5, 0)).surface);
    cairo_surface_destroy(copied(*kept, at(2.0 / 3.0, 0, 0)).surface);
    EXPECT_EQ(cache.copies(), 3u);
  }
  EXPECT_EQ(cache.copies(), 1u);
  EXPECT_EQ(cache.bytes(), 40u * 40u * 4u);
  cache.clear();
  EXPECT_EQ(cache.copies(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  // Cleared, a placement is new again: its first use is drawn directly.
  EXPECT_EQ(cache.copyFor(*kept, at(2.0 / 3.0, 0, 0)).surface, nullptr);
}

TEST_F(ResampledImagesTest, PlacementsThatAreNotAPositiveScaleAreNeverCopied) {
  ImagePtr img = noise(30, 30, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const DeviceToImage cases[] = {
      {0.0, 1.0, 0, 0}, {-1.0, 1.0, 0, 0}, {1.0, -0.5, 0, 0}, {1e-9, 1.0, 0, 0}, {1.0, 1.0, inf, 0}, {1.0, 1.0, 0, -inf}};
  const uint64_t made = cache.copiesMade();
  for (const DeviceToImage& p : cases)
    EXPECT_EQ(copied(*img, p).surface, nullptr) << p.scaleX << " " << p.scaleY << " " << p.offsetX << " " << p.offsetY;
  EXPECT_EQ(cache.copiesMade(), made);
}

TEST_F(ResampledImagesTest, ThreadsDrawingTheSameImagesShareOneCopyEach) {
  std::vector<ImagePtr> images;
  for (uint32_t i = 0; i < 4; ++i) images.push_back(noise(48, 48, i));
  const uint64_t before = cache.copiesMade();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const Image& img = *images[static_cast<size_t>((t + round) % 4)];
        if (const ResampledCopy c = cache.copyFor(img, at(0.5, 0.5, 0)); c.surface) {
          if (cairo_image_surface_get_width(c.surface) != 25 || c.x != 0) ++wrong;
          cairo_surface_destroy(c.surface);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.copies(), 4u);
  // Two threads may each filter the same placement at once; one copy stays.
  EXPECT_GE(cache.copiesMade() - before, 4u);
  EXPECT_LE(cache.copiesMade() - before, 16u);
}

}  // namespace
