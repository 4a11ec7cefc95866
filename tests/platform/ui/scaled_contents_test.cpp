// Layer contents drawn scaled come from a copy filtered once for their
// place on the device (ResampledImages); what is drawn must be what drawing
// the image directly gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/resampled_images.h"
#include "platform/ui/compositor.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

using namespace platform;

namespace {

// Artwork as the bundle's is drawn: a shaded disc with a hard rim on a
// partly transparent gradient, stripes with sharp edges.
ImagePtr artwork(int w, int h, uint32_t seed, double scale) {
  ImagePtr img = Image::create(w, h, scale);
  cairo_t* cr = cairo_create(img->surface());
  const double tint = (seed % 7) / 7.0;
  cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgba(ground, 0, 0.1, tint, 0.8, 0.4);
  cairo_pattern_add_color_stop_rgba(ground, 1, 0.9, 0.5, 1 - tint, 1.0);
  cairo_set_source(cr, ground);
  cairo_paint(cr);
  cairo_pattern_destroy(ground);
  for (int x = 0; x < w; x += 7) {
    cairo_rectangle(cr, x, 0, 3, h);
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
  cairo_fill(cr);
  cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) / 3.0, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.9, 0.1 + tint / 2, 0.1, 1);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 3);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(img->surface());
  return img;
}

// Drawn directly, a scaled image itself differs by up to two levels from
// one paint to another where the area painted starts elsewhere (Cairo
// hands the sampler fixed-point positions counted from there, and a
// position on the edge of a filter phase tips to the next); a copy,
// filtered from where it starts, is within the same.
constexpr int kDirectDrawingSpread = 2;

// The largest difference of any byte (premultiplied channels) between two
// frames of one size.
int largestDifference(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixelWidth(), b.pixelWidth());
  EXPECT_EQ(a.pixelHeight(), b.pixelHeight());
  const unsigned char* pa = cairo_image_surface_get_data(a.surface());
  const unsigned char* pb = cairo_image_surface_get_data(b.surface());
  const int stride = cairo_image_surface_get_stride(a.surface());
  int worst = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth() * 4; ++x)
      worst = std::max(worst, std::abs(pa[y * stride + x] - pb[y * stride + x]));
  return worst;
}

int64_t litPixels(const Image& a) {
  int64_t n = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x) n += a.pixel(x, y).a > 0;
  return n;
}

// A panel of artwork made for 3 pixels a point (a backdrop, a lamp, a
// button) drawn at other scales: the backdrop opaque, the others partly
// transparent over it.
class ScaledContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.clear();
    cache.setByteBudget(ResampledImages::kDefaultByteBudget);
    ScopedDisableActions still;
    root = std::make_shared<Layer>();
    root->setFrame(Rect(0, 0, 160, 90));
    root->setBackgroundColor(Color::rgba(0.2, 0.3, 0.4, 1));
    backdrop = contentLayer(Rect(5, 5, 150, 80), artwork(450, 240, 1, 3.0));
    lamp = contentLayer(Rect(40, 30, 17, 17), artwork(51, 51, 2, 3.0));
    button = contentLayer(Rect(90, 20, 31, 24), artwork(93, 72, 3, 3.0));
  }
  void TearDown() override {
    cache.clear();
    cache.setByteBudget(ResampledImages::kDefaultByteBudget);
  }

  LayerPtr contentLayer(const Rect& frame, ImagePtr image) {
    auto l = std::make_shared<Layer>();
    l->setFrame(frame);
    l->setContentsScale(image->scale());
    l->setContents(std::move(image));
    root->addSublayer(l);
    return l;
  }

  // The panel drawn whole at `scale` pixels a point, at time `t`.
  ImagePtr draw(double scale, double t) {
    ImagePtr frame = Image::create(static_cast<int>(std::ceil(160 * scale)), static_cast<int>(std::ceil(90 * scale)));
    cairo_t* cr = cairo_create(frame->surface());
    cairo_scale(cr, scale, scale);
    root->render(cr, t, scale);
    cairo_destroy(cr);
    cairo_surface_flush(frame->surface());
    return frame;
  }

  // Drawn with no copy kept at all: every image filtered as it is drawn.
  ImagePtr drawnDirectly(double scale, double t) {
    const size_t budget = cache.byteBudget();
    cache.setByteBudget(0);
    ImagePtr frame = draw(scale, t);
    cache.setByteBudget(budget);
    return frame;
  }

  HeadlessBackend backend{{160, 90}, 1.0};
  ResampledImages& cache = ResampledImages::shared();
  LayerPtr root, backdrop, lamp, button;
};

TEST_F(ScaledContentsTest, DrawingFromCopiesGivesWhatDirectDrawingGives) {
  struct Case {
    std::string name;
    double scale;
    std::function<void()> setUp;  // the panel's state for this case
    bool copied;                  // whether anything is drawn from a copy
  };
  const auto lampAt = [&](const Rect& frame, double opacity) {
    ScopedDisableActions still;
    lamp->setFrame(frame);
    lamp->setOpacity(opacity);
  };
  const Rect whole(40, 30, 17, 17), fractional(40.3, 30.7, 17.1, 16.9);
  std::vector<Case> cases;
  for (double scale : {1.0, 1.5, 2.0, 2.25, 3.0}) {
    const std::string s = std::to_string(scale);
    // At 3 the artwork lands on whole pixels at its own size: no filtering
    // at all, no copy.
    const bool scaled = scale != 3.0;
    cases.push_back({"whole points at " + s, scale, [&] { lampAt(whole, 1.0); }, scaled});
    // A fraction of a pixel at every scale.
    cases.push_back({"fractional place at " + s, scale, [&] { lampAt(fractional, 1.0); }, true});
    // Drawn into a group painted with the layer's opacity.
    cases.push_back({"half transparent at " + s, scale, [&] { lampAt(whole, 0.45); }, scaled});
    cases.push_back({"half transparent, fractional place at " + s, scale, [&] { lampAt(fractional, 0.3); }, true});
  }

  // Every reference first, so that the cases run one after another with
  // the copies of the earlier scales still kept.
  std::vector<ImagePtr> references;
  for (const Case& c : cases) {
    c.setUp();
    references.push_back(drawnDirectly(c.scale, backend.now()));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    c.setUp();
    const uint64_t used = cache.copiesUsed();
    // The first use of a place is drawn directly, the second makes the
    // copy, the third reuses it.
    for (int pass = 0; pass < 3; ++pass) {
      ImagePtr frame = draw(c.scale, backend.now());
      EXPECT_LE(largestDifference(*frame, *references[i]), kDirectDrawingSpread) << c.name << " pass " << pass;
    }
    if (c.copied) {
      EXPECT_GT(cache.copiesUsed(), used) << c.name;
    } else {
      EXPECT_EQ(cache.copiesUsed(), used) << c.name;
    }
    EXPECT_GT(litPixels(*references[i]), 0) << c.name;
  }
  EXPECT_GT(cache.copies(), 0u);
}

TEST_F(ScaledContentsTest, ACrossFadeOfScaledContentsDrawsBothImagesAsDirectDrawingDoes) {
  // The lamp changes image: its layer fades from the old to the new, each
  // drawn with a part of the alpha.
  const double t0 = backend.now();
  lamp->setContents(artwork(51, 51, 9, 3.0));
  ASSERT_NE(lamp->animationForKey("contents"), nullptr);
  for (double scale : {1.5, 2.25}) {
    for (double into : {0.05, 0.1, 0.2}) {
      ImagePtr reference = drawnDirectly(scale, t0 + into);
      for (int pass = 0; pass < 3; ++pass)
        EXPECT_LE(largestDifference(*draw(scale, t0 + into), *reference), kDirectDrawingSpread) << scale << " at " << into;
    }
  }
  EXPECT_GT(cache.copies(), 0u);
}

TEST_F(ScaledContentsTest, TurnedOrMirroredContentsAreDrawnDirectly) {
  const AffineTransform turns[] = {AffineTransform::makeRotation(0.3), AffineTransform::makeScale(-1, 1),
                                   AffineTransform::makeScale(1, -1)};
  for (const AffineTransform& turn : turns) {
    cache.clear();
    const uint64_t used = cache.copiesUsed();
    {
      ScopedDisableActions still;
      for (const LayerPtr& l : {backdrop, lamp, button}) l->setTransform(turn);
    }
    ImagePtr reference = drawnDirectly(1.5, backend.now());
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(largestDifference(*draw(1.5, backend.now()), *reference), 0);
    EXPECT_EQ(cache.copiesUsed(), used);
  }
}

// With copies, a frame redrawn only where a lamp fades is the same, byte
// for byte, as the whole frame drawn anew: both paint the same copies.
TEST(ScaledContentsRedrawTest, PartialRedrawsOfScaledArtworkMatchAFullRedraw) {
  ResampledImages::shared().clear();
  HeadlessBackend views{{160, 90}, 2.25};
  auto window = views.makeWindow();
  const auto add = [&](View* parent, const Rect& frame, ImagePtr image) {
    auto v = std::make_shared<View>(frame);
    v->layer().setContentsScale(image->scale());
    v->layer().setContents(std::move(image));
    parent->addSubview(v);
    return v;
  };
  auto panel = add(window.get(), Rect(0, 0, 160, 90), artwork(480, 270, 4, 3.0));
  auto lampView = add(panel.get(), Rect(40.5, 30.5, 17, 17), artwork(51, 51, 5, 3.0));
  Compositor compositor(2.25);
  // Drawn twice, so that every placement has its copy.
  compositor.update(*window, views.now(), true);
  compositor.update(*window, views.now(), true);
  BasicAnimation fade;
  fade.keyPath = "opacity";
  fade.fromValue = 1.0;
  fade.toValue = 0.1;
  fade.duration = 0.25;
  lampView->layer().addAnimation(fade, "fade");
  for (int frame = 0; frame < 10; ++frame) {
    views.advance(1.0 / 60.0);
    const std::vector<PixelRect>& drawn = compositor.update(*window, views.now());
    ASSERT_FALSE(drawn.empty()) << frame;
    EXPECT_LT(drawn[0].width, 50) << frame;
    EXPECT_EQ(largestDifference(*compositor.frame(), *window->snapshot(views.now(), 2.25)), 0) << frame;
  }
}

}  // namespace
