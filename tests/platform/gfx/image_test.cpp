#include "platform/gfx/image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/foundation/bundle.h"
#include "platform/gfx/graphics_context.h"
#include "platform/gfx/resampled_images.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;
using platform::Color;
using platform::Image;
using platform::Rect;

namespace {

class ImageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::Bundle::setMainBundlePath(std::nullopt);
    Image::clearNamedCache();
  }

  // Four 2x2-pixel quadrants: red, green / blue, half-transparent white.
  static std::shared_ptr<Image> quadrants(double scale) {
    platform::beginImageContext({4 / scale, 4 / scale}, false, scale);
    auto* ctx = platform::currentGraphicsContext();
    const double h = 2 / scale;
    ctx->setFillColor(Color::rgba(1, 0, 0));
    ctx->fillRect({0, 0, h, h});
    ctx->setFillColor(Color::rgba(0, 1, 0));
    ctx->fillRect({h, 0, h, h});
    ctx->setFillColor(Color::rgba(0, 0, 1));
    ctx->fillRect({0, h, h, h});
    ctx->setFillColor(Color::white(1, 0.5));
    ctx->fillRect({h, h, h, h});
    auto image = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    return image;
  }

  igbtest::TemporaryFolder folder{"igb-image"};
  const fs::path dir = folder.path();
};

TEST_F(ImageTest, SizeIsPixelsOverScale) {
  auto image = Image::create(69, 124, 2.0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 34.5);
  EXPECT_EQ(image->size().height, 62);
  EXPECT_FALSE(Image::create(0, 5));
}

TEST_F(ImageTest, PngRoundTripKeepsPixelsIncludingPartialAlpha) {
  auto image = quadrants(2.0);
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->writePNG(dir / "q.png"));
  auto back = Image::fromPNG(dir / "q.png", 2.0);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->samePixels(*image));
  EXPECT_EQ(back->pixel(0, 0), (Image::RGBA{255, 0, 0, 255}));
  EXPECT_EQ(back->pixel(3, 0), (Image::RGBA{0, 255, 0, 255}));
  EXPECT_EQ(back->pixel(0, 3), (Image::RGBA{0, 0, 255, 255}));
  const Image::RGBA half = back->pixel(3, 3);
  EXPECT_NEAR(half.a, 128, 1);
  EXPECT_EQ(half.r, 255);
  // Points are scaled to pixels.
  EXPECT_EQ(back->pixelAt({1.5, 0.2}), (Image::RGBA{0, 255, 0, 255}));
}

TEST_F(ImageTest, UnreadableFilesGiveNothing) {
  EXPECT_FALSE(Image::fromPNG(dir / "missing.png"));
  std::ofstream(dir / "bad.png") << "not a png at all";
  EXPECT_FALSE(Image::fromPNG(dir / "bad.png"));
  // A truncated PNG.
  auto image = quadrants(1.0);
  auto bytes = image->pngData();
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(Image::fromPNGData(bytes));
}

TEST_F(ImageTest, CropTakesAPixelRectangleWithTheGivenScale) {
  auto image = quadrants(1.0);
  auto strip = image->cropped(Rect(2, 0, 2, 4), 2.0);
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->pixelWidth(), 2);
  EXPECT_EQ(strip->pixelHeight(), 4);
  EXPECT_EQ(strip->scale(), 2.0);
  EXPECT_EQ(strip->pixel(0, 0), (Image::RGBA{0, 255, 0, 255}));
  EXPECT_NEAR(strip->pixel(1, 3).a, 128, 1);
  // Clipped to the image; nothing inside gives nothing.
  auto clipped = image->cropped(Rect(3, 3, 10, 10), 1.0);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->pixelWidth(), 1);
  EXPECT_FALSE(image->cropped(Rect(4, 0, 2, 2), 1.0));
}

TEST_F(ImageTest, NamedImagesComeFromTheBundleAtTwoPixelsPerPoint) {
  platform::Bundle::setMainBundlePath(dir);
  Image::clearNamedCache();
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "ledRed.png"));
  auto led = Image::named("ledRed");
  ASSERT_TRUE(led);
  EXPECT_EQ(led->scale(), platform::kBundleImageScale);
  EXPECT_EQ(led->size().width, 2);
  EXPECT_EQ(Image::named("ledRed.png"), Image::named("ledRed.png"));  // cached
  EXPECT_FALSE(Image::named("ledBlue"));
  // A file that appears later is found: misses are not cached.
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "ledBlue.png"));
  EXPECT_TRUE(Image::named("ledBlue"));
}

// The set is chosen for the scale the interface is drawn at: the coarsest
// that is not blown up, so the image has at least as many pixels as it
// covers and no more than it needs.
TEST_F(ImageTest, TheBundleSetIsTheCoarsestNotDrawnLargerThanItsPixels) {
  platform::Bundle::setMainBundlePath(dir);
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "face.png"));          // 4 x 4 pixels: 2 x 2 points at 2x
  ASSERT_TRUE(Image::create(6, 6)->writePNG(dir / "face@3x.png"));  // 6 x 6 pixels: 2 x 2 points at 3x
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "plain.png"));
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "half.png"));
  ASSERT_TRUE(Image::create(8, 8)->writePNG(dir / "half@4x.png"));  // where three would split a pixel
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "both.png"));
  ASSERT_TRUE(Image::create(6, 6)->writePNG(dir / "both@3x.png"));
  ASSERT_TRUE(Image::create(8, 8)->writePNG(dir / "both@4x.png"));
  const struct {
    double drawn;
    const char* name;
    double scale;
  } cases[] = {{1.0, "face", 2.0},  {1.5, "face", 2.0},  {2.0, "face", 2.0},  {2.25, "face", 3.0},
               {3.0, "face", 3.0},  {5.0, "face", 3.0},  {5.0, "plain", 2.0}, {2.25, "half", 4.0},
               {1.5, "half", 2.0},  {2.25, "both", 3.0}, {3.0, "both", 3.0},  {3.25, "both", 4.0},
               {8.0, "both", 4.0}};
  const double before = platform::defaultImageScale();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.drawn));
    platform::setDefaultImageScale(c.drawn);
    Image::clearNamedCache();
    auto image = Image::named(c.name);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), c.scale);
    EXPECT_EQ(image->size(), (platform::Size{2, 2})) << "the same size in points";
    EXPECT_EQ(platform::bundleImageFile(dir, c.name, c.drawn).scale, c.scale);
  }
  platform::setDefaultImageScale(before);
}

// A resize to another scale changes the set under the images already
// handed out: the same objects, the new scale's file, the old pixels let
// go (decoded again only when drawn), and copies filtered from them gone.
TEST_F(ImageTest, BundleImagesFollowTheScaleAndLetTheOldSetGo) {
  platform::Bundle::setMainBundlePath(dir);
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "face.png"));
  auto fine = Image::create(6, 6);
  platform::beginImageContext({2, 2}, false, 3.0);
  platform::currentGraphicsContext()->setFillColor(Color::rgba(0, 1, 0));
  platform::currentGraphicsContext()->fillRect({0, 0, 2, 2});
  fine = platform::imageFromCurrentImageContext();
  platform::endImageContext();
  ASSERT_TRUE(fine->writePNG(dir / "face@3x.png"));
  const double before = platform::defaultImageScale();
  platform::setDefaultImageScale(1.5);
  Image::clearNamedCache();
  auto held = Image::named("face");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->pixel(0, 0), (Image::RGBA{255, 0, 0, 255}));
  ASSERT_TRUE(held->isDecoded());
  platform::ResampledImages& copies = platform::ResampledImages::shared();
  copies.clear();
  const platform::DeviceToImage placement{2.0 / 1.5, 2.0 / 1.5, 0, 0};
  copies.copyFor(*held, placement);  // the first use is drawn directly
  const platform::ResampledCopy copy = copies.copyFor(*held, placement);
  ASSERT_NE(copy.surface, nullptr);
  cairo_surface_destroy(copy.surface);
  EXPECT_EQ(copies.copies(), 1u);

  platform::setDefaultImageScale(2.25);
  Image::matchBundleImagesTo(2.25);
  EXPECT_EQ(Image::named("face"), held) << "the holders keep their image";
  EXPECT_FALSE(held->isDecoded()) << "the 2x pixels are let go";
  EXPECT_EQ(copies.copies(), 0u) << "and what was filtered from them";
  EXPECT_EQ(held->scale(), 3.0);
  EXPECT_EQ(held->pixelWidth(), 6);
  EXPECT_EQ(held->size(), (platform::Size{2, 2}));
  EXPECT_EQ(held->bundleFile(), dir / "face@3x.png");
  EXPECT_EQ(held->pixel(5, 5), (Image::RGBA{0, 255, 0, 255}));

  // A scale the same set serves keeps the pixels; the way back lets go.
  Image::matchBundleImagesTo(3.0);
  EXPECT_TRUE(held->isDecoded());
  Image::matchBundleImagesTo(1.5);
  EXPECT_FALSE(held->isDecoded());
  EXPECT_EQ(held->scale(), 2.0);
  EXPECT_EQ(held->pixel(0, 0), (Image::RGBA{255, 0, 0, 255}));
  EXPECT_TRUE(Image::fromPNG(dir / "face.png")->bundleFile().empty()) << "only the bundle's images follow";
  platform::setDefaultImageScale(before);
}

// The artwork writes identical pictures once, under hard links: all their
// names share one image and one decoding. A copy with the same bytes is
// another file and stays another image.
TEST_F(ImageTest, NamesOfOneFileShareOneImage) {
  platform::Bundle::setMainBundlePath(dir);
  Image::clearNamedCache();
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "Pitch_Knob.png"));
  fs::create_hard_link(dir / "Pitch_Knob.png", dir / "Pan_Knob.png");
  fs::copy_file(dir / "Pitch_Knob.png", dir / "Copied_Knob.png");
  ASSERT_TRUE(Image::create(6, 6)->writePNG(dir / "Pitch_Knob@3x.png"));
  fs::create_hard_link(dir / "Pitch_Knob@3x.png", dir / "Pan_Knob@3x.png");
  auto pitch = Image::named("Pitch_Knob");
  auto pan = Image::named("Pan_Knob");
  auto copied = Image::named("Copied_Knob");
  ASSERT_TRUE(pitch && pan && copied);
  EXPECT_EQ(pitch, pan);
  EXPECT_NE(pitch, copied);
  (void)pan->surface();
  EXPECT_TRUE(pitch->isDecoded());
  // Still one after the set changed.
  Image::matchBundleImagesTo(2.25);
  EXPECT_EQ(pitch->scale(), 3.0);
  EXPECT_EQ(Image::named("Pan_Knob"), pitch);
  EXPECT_EQ(copied->scale(), 2.0) << "no finer file: the finest there is";
  Image::matchBundleImagesTo(1.0);
}

// A lazy image knows its size from the file's header and reads the pixels
// only when something wants them; they are then those of the file.
TEST_F(ImageTest, ALazyImageDecodesOnFirstUseOnly) {
  auto image = quadrants(1.0);
  ASSERT_TRUE(image->writePNG(dir / "q.png"));
  auto lazy = Image::fromPNGLazily(dir / "q.png", 2.0);
  ASSERT_TRUE(lazy);
  EXPECT_FALSE(lazy->isDecoded());
  EXPECT_EQ(lazy->pixelWidth(), 4);
  EXPECT_EQ(lazy->pixelHeight(), 4);
  EXPECT_EQ(lazy->size().width, 2);
  EXPECT_FALSE(lazy->isDecoded()) << "asking for the size decodes nothing";
  EXPECT_TRUE(lazy->samePixels(*image));
  EXPECT_TRUE(lazy->isDecoded());

  // Every way in to the pixels decodes them.
  const std::pair<const char*, std::function<void(const Image&)>> uses[] = {
      {"surface", [](const Image& i) { (void)i.surface(); }},
      {"pixel", [](const Image& i) { (void)i.pixel(0, 0); }},
      {"cropped", [](const Image& i) { EXPECT_EQ(i.cropped(Rect(2, 0, 2, 2), 1.0)->pixel(0, 0).g, 255); }},
      {"withScale", [](const Image& i) { EXPECT_EQ(i.withScale(1.0)->pixel(0, 3).b, 255); }},
      {"pngData", [](const Image& i) { EXPECT_FALSE(i.pngData().empty()); }},
  };
  for (const auto& [name, use] : uses) {
    auto fresh = Image::fromPNGLazily(dir / "q.png", 1.0);
    ASSERT_TRUE(fresh) << name;
    use(*fresh);
    EXPECT_TRUE(fresh->isDecoded()) << name;
    EXPECT_EQ(fresh->pixel(0, 0), (Image::RGBA{255, 0, 0, 255})) << name;
  }

  // Nothing that is not a PNG header is taken.
  EXPECT_FALSE(Image::fromPNGLazily(dir / "missing.png"));
  std::ofstream(dir / "bad.png") << "not a png at all, though long enough";
  EXPECT_FALSE(Image::fromPNGLazily(dir / "bad.png"));
}

// The file may change between the header and the pixels: the image keeps
// the size it promised and shows nothing rather than failing its users.
TEST_F(ImageTest, ALazyImageWhoseFileWentBadIsBlankAtItsSize) {
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "q.png"));
  auto gone = Image::fromPNGLazily(dir / "q.png");
  auto resized = Image::fromPNGLazily(dir / "q.png");
  ASSERT_TRUE(gone && resized);
  fs::remove(dir / "q.png");
  EXPECT_EQ(gone->pixel(0, 0), Image::RGBA{});
  ASSERT_NE(gone->surface(), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(gone->surface()), 4);
  ASSERT_TRUE(Image::create(9, 9)->writePNG(dir / "q.png"));
  EXPECT_EQ(cairo_image_surface_get_height(resized->surface()), 4);
  EXPECT_EQ(resized->pixel(1, 1), Image::RGBA{});
}

TEST_F(ImageTest, NamedImagesAreDecodedOnlyWhenDrawn) {
  platform::Bundle::setMainBundlePath(dir);
  Image::clearNamedCache();
  ASSERT_TRUE(quadrants(1.0)->writePNG(dir / "Knob_Active.png"));
  auto held = Image::named("Knob_Active");
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->isDecoded());
  platform::beginImageContext({4, 4}, false, 1.0);
  platform::currentGraphicsContext()->drawImage(*Image::named("Knob_Active"), Rect(0, 0, 4, 4));
  auto drawn = platform::imageFromCurrentImageContext();
  platform::endImageContext();
  EXPECT_TRUE(held->isDecoded()) << "one shared image, decoded by its first drawing";
  EXPECT_EQ(drawn->pixel(0, 3), (Image::RGBA{0, 0, 255, 255}));
}

TEST_F(ImageTest, ResizedRedrawsAtTheNewScale) {
  auto image = quadrants(1.0);
  auto big = image->resized({4, 4}, 2.0);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pixelWidth(), 8);
  EXPECT_EQ(big->pixel(1, 1), (Image::RGBA{255, 0, 0, 255}));
  EXPECT_EQ(big->pixel(6, 1), (Image::RGBA{0, 255, 0, 255}));
}

}  // namespace
