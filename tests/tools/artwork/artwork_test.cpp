/*
 * These tests check the generated artwork against what the controls and the bundle expect. Each
 * table entry must paint at its stated point size and frame count at scale 2, and every
 * image-table and knob name must have exactly one entry. Knob and encoder strips must point where
 * each frame's value maps, and the LCD sheet must follow the dot font dot by dot. Painting must be
 * deterministic, the finer copy must show the same picture, and the built bundle must hard-link
 * files with identical bytes. Entries are fetched by name through entry(), and pixels are sampled
 * in points through at() or pixelAt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "controls/image_table.h"
#include "tools/artwork/artwork_table.h"
#include "tools/artwork/dot_font.h"
#include "tools/artwork/painter.h"

using artwork::Entry;
using artwork::Kind;
using platform::Image;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Looks an entry up by name. A missing name records a test failure and returns one shared
// default-constructed Entry, so callers go on and fail on its fields instead of dereferencing
// null.
const Entry& entry(const char* name) {
  const Entry* e = artwork::find(name);
  EXPECT_NE(e, nullptr) << name;
  static Entry none;
  return e ? *e : none;
}

// The pixel at `radius` points from (cx, cy), `degrees` clockwise from up.
Image::RGBA at(const Image& img, double cx, double cy, double radius, double degrees) {
  // Degrees become radians with 0 meaning up and clockwise positive: x grows with sin and the
  // downward y shrinks with cos. For example, 90 degrees at radius 12 from (26.5, 26.5) samples
  // (38.5, 26.5).
  const double r = degrees * kPi / 180.0;
  return img.pixelAt({cx + radius * std::sin(r), cy - radius * std::cos(r)});
}

// Bright means nearly opaque and nearly white, with every channel above 200 of 255.
bool bright(Image::RGBA p) { return p.a > 200 && p.r > 200 && p.g > 200 && p.b > 200; }
bool near(Image::RGBA p, artwork::RGB c, int tol = 12) {
  // Each RGB component is multiplied by 255 before the compare, so the colour is in fractions
  // while the tolerance is in 0..255 pixel units.
  return std::abs(p.r - c.r * 255) <= tol && std::abs(p.g - c.g * 255) <= tol && std::abs(p.b - c.b * 255) <= tol;
}

TEST(ArtworkTableTest, EveryImageTableNameHasOneEntry) {
  std::set<std::string> names;
  // insert().second is false when the name was already present, so a name that appears twice fails
  // here.
  for (const Entry& e : artwork::table()) EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
  for (const std::string& n : image_table::names()) EXPECT_TRUE(names.count(n)) << n;
  // Every knob name needs both a plain entry and an "_Active" entry.
  for (const std::string& k : artwork::knobNames()) {
    EXPECT_TRUE(names.count(k)) << k;
    EXPECT_TRUE(names.count(k + "_Active")) << k;
  }
  for (const char* n : {"Background_Main_iPhone", "led_Off", "tempoButtonActive_Highlighted", "programIncButton",
                        "arrowLeftButtonActive_Highlighted", "ringModActive", "menuButtonActive"})
    EXPECT_TRUE(names.count(n)) << n;
}

struct SizeCase {
  const char* name;
  double w, h;
  int frames;
};

TEST(ArtworkTableTest, SizesAndStripLayoutsTheControlsBind) {
  const SizeCase cases[] = {
      {"part1Normal", 46, 57, 1},           {"partSDClapActive_Highlighted", 46, 57, 1},
      {"seq64Selected", 34.5, 62, 1},       {"muteButton", 62.5, 48, 1},
      {"playButtonActive", 62.5, 48.5, 1},  {"waveButton", 62, 24, 1},
      {"utilityButtonActive", 62.5, 24, 1}, {"crossModNormal", 61.5, 24, 1},
      {"sourceStep17-32Selected", 46, 57, 1}, {"ledRed", 17, 17, 1},
      {"Encoder", 66, 66, 24},              {"Pitch_Knob", 53, 53, 128},
      {"Fx_Type_Knob_Active", 53, 53, 8},   {"lcdFont", 12, 18, 128},
      {"Background_Main_iPhone", 736, 414, 1},
  };
  // The expected pixel sizes are whole multiples. seq64Selected is 34.5 points wide and paints 69
  // pixels; Pitch_Knob is 53 * 2 * 128 = 13568 pixels tall.
  for (const SizeCase& c : cases) {
    const Entry& e = entry(c.name);
    EXPECT_EQ(e.size.width, c.w) << c.name;
    EXPECT_EQ(e.size.height, c.h) << c.name;
    EXPECT_EQ(e.frames, c.frames) << c.name;
    auto img = artwork::paint(e);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->scale(), 2.0);
    EXPECT_EQ(img->pixelWidth(), std::lround(c.w * 2)) << c.name;
    // Strips are exact multiples of their frame height in pixels.
    EXPECT_EQ(img->pixelHeight(), std::lround(c.h * 2) * c.frames) << c.name;
  }
}

TEST(ArtworkPaintTest, KnobFramesPointWhereTheAbsoluteKnobMapsTheValue) {
  for (const char* name : {"Pitch_Knob", "Fx_Type_Knob"}) {
    const Entry& e = entry(name);
    auto strip = artwork::paint(e);
    // A 128-frame strip is sampled every 21st frame (0, 21, ... 126), while an 8-frame strip is
    // checked at every frame.
    for (int f = 0; f < e.frames; f += (e.frames > 8 ? 21 : 1)) {
      // The pointer sweeps from -150 to +150 degrees over the frames. Frame 21 of 128 gives -150 +
      // 300 * 21 / 127, about -100.4 degrees.
      const double angle = -150.0 + 300.0 * f / (e.frames - 1);
      // Each frame is 53 points tall, so frame f's centre sits at 53f + 26.5.
      const double cy = 53.0 * f + 26.5;
      EXPECT_TRUE(bright(at(*strip, 26.5, cy, 12, angle))) << name << " frame " << f;
      // Nothing bright a quarter turn away.
      EXPECT_FALSE(bright(at(*strip, 26.5, cy, 12, angle + 90))) << name << " frame " << f;
      EXPECT_FALSE(bright(at(*strip, 26.5, cy, 12, angle - 90))) << name << " frame " << f;
    }
  }
  // The touched strip lights its pointer.
  auto active = artwork::paint(entry("Level_Knob_Active"));
  // Frame 64 of 128 lies at -150 + 300 * 64 / 127, about 1.2 degrees, which is almost straight up.
  EXPECT_TRUE(near(at(*active, 26.5, 53.0 * 64 + 26.5, 12, -150 + 300.0 * 64 / 127),
                   artwork::lampColour(artwork::Lamp::Amber), 20));
}

TEST(ArtworkPaintTest, EncoderMarkerTurns15DegreesPerFrameFromStraightDown) {
  auto strip = artwork::paint(entry("Encoder"));
  const auto amber = artwork::lampColour(artwork::Lamp::Amber);
  for (int f = 0; f < 24; ++f) {
    const double cy = 66.0 * f + 33;
    // The marker sits at 28.5 points from the centre at 180 + 15f degrees; frame 4, for example,
    // is at 240. A spot 45 degrees further on must not be amber.
    EXPECT_TRUE(near(at(*strip, 33, cy, 28.5, 180 + 15.0 * f), amber, 25)) << f;
    EXPECT_FALSE(near(at(*strip, 33, cy, 28.5, 180 + 15.0 * f + 45), amber, 25)) << f;
  }
}

TEST(ArtworkPaintTest, LcdSheetHasTheDotFontInItsLeftPitch) {
  auto sheet = artwork::paint(entry("lcdFont"));
  // The sheet is 12 points * 2 = 24 pixels wide, and each of the 128 codes takes 36 pixel rows.
  ASSERT_EQ(sheet->pixelWidth(), 24);
  ASSERT_EQ(sheet->pixelHeight(), 18 * 2 * 128);
  // Counts the pixels with any alpha in one code's 36-row cell, over columns 0..19 on the left or
  // columns 20..23 on the right.
  const auto cellInk = [&](int code, bool rightPart) {
    int n = 0;
    for (int y = code * 36; y < code * 36 + 36; ++y)
      for (int x = rightPart ? 20 : 0; x < (rightPart ? 24 : 20); ++x)
        if (sheet->pixel(x, y).a > 0) ++n;
    return n;
  };
  // The control codes, the space (32) and DEL (127) must leave their cells empty.
  for (int code : {0, 1, 31, 32, 127}) EXPECT_EQ(cellInk(code, false), 0) << code;
  for (int code = 33; code < 127; ++code) {
    EXPECT_GT(cellInk(code, false), 0) << code;
    EXPECT_EQ(cellInk(code, true), 0) << code;  // nothing past the 9.6-point pitch
  }
  // Glyph 'A' dot by dot, sampled at the dot centres.
  const auto rows = artwork::glyphRows('A');
  // The five dot columns are 1.68 points apart.
  const double pitchX = 8.4 / 5;
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 5; ++c) {
      // The sample point is the centre of dot (r, c) in the cell for code 65. For row 0 and column
      // 0 it lands at (1.3, 1172.8).
      const Image::RGBA p = sheet->pixelAt({0.6 + c * pitchX + 0.7, 65 * 18 + 2 + r * 2.0 + 0.8});
      // Column 0 reads the highest of the row's five bits, bit 4.
      const bool lit = rows[static_cast<size_t>(r)] & (1u << (4 - c));
      EXPECT_EQ(p.a > 128, lit) << r << "," << c;
      if (lit) {
        EXPECT_TRUE(near(p, artwork::kLcdInk, 3));
      }
    }
  }
}

TEST(ArtworkPaintTest, FacesLightInTheirLookColours) {
  // The lamp bar of a function key sits at its top centre.
  const auto lampOf = [](const char* name) {
    auto img = artwork::paint(entry(name));
    // 31.25 is half the width of a 62.5-point key.
    return img->pixelAt({31.25, 6.7});
  };
  EXPECT_TRUE(near(lampOf("playButtonActive"), artwork::lampColour(artwork::Lamp::Green), 20));
  EXPECT_TRUE(near(lampOf("recButtonActive"), artwork::lampColour(artwork::Lamp::Red), 20));
  EXPECT_TRUE(near(lampOf("fxSendSelected"), artwork::lampColour(artwork::Lamp::Cyan), 20));
  const Image::RGBA off = lampOf("playButton");
  EXPECT_LT(off.g, 100);  // unlit
  // Pads light all over: the middle of a selected part button is greener
  // than the same spot of its normal face.
  auto normal = artwork::paint(entry("part3Normal"));
  auto selected = artwork::paint(entry("part3Selected"));
  // (5, 50) lies near the lower left corner of the 46 x 57 pad.
  EXPECT_GT(selected->pixelAt({5, 50}).g, normal->pixelAt({5, 50}).g + 30);
  // A pressed key differs from the released one.
  EXPECT_FALSE(artwork::paint(entry("muteButtonActive"))->samePixels(*artwork::paint(entry("muteButtonActive_Highlighted"))));
  // Lamps: a lit lens in its colour on a transparent surround.
  auto red = artwork::paint(entry("ledRed"));
  EXPECT_TRUE(near(red->pixelAt({10.5, 10.5}), artwork::lampColour(artwork::Lamp::Red), 40));
  EXPECT_EQ(red->pixelAt({0.2, 0.2}).a, 0);
}

TEST(ArtworkPaintTest, DrawingIsDeterministic) {
  for (const char* name : {"Background_Main_iPhone", "seq33Active", "Encoder", "lcdFont", "knob_gesture_rotary"}) {
    const Entry& e = entry(name);
    // Two separate paints must encode to byte-identical PNG data.
    EXPECT_EQ(artwork::paint(e)->pngData(), artwork::paint(e)->pngData()) << name;
  }
}

TEST(ArtworkPaintTest, TheFinerCopyIsTheSamePictureInMorePixels) {
  for (const char* name : {"Pitch_Knob", "Encoder", "lcdFont", "seq33Active", "Background_Main_iPhone"}) {
    const Entry& e = entry(name);
    auto coarse = artwork::paint(e);
    auto fine = artwork::paint(e, artwork::highScale(e));
    // At 3x a 34.5-point face would be 103.5 pixels wide; at 4x it is a whole 138.
    EXPECT_EQ(fine->scale(), std::string(name) == "seq33Active" ? 4.0 : 3.0) << name << ": a 34.5-point face takes four";
    EXPECT_EQ(fine->size(), coarse->size()) << name;
    // Whole pixels per frame, so a strip's frames stay on their rows.
    EXPECT_EQ(fine->pixelHeight() % e.frames, 0) << name;
    // Inside shapes (away from edges) the two agree.
    int same = 0, compared = 0;
    const platform::Size s = coarse->size();
    // The grid starts 1.25 points in and takes steps of 1/37 of the height and 1/23 of the width.
    // More than 90% of the samples must match within 40 on every channel.
    for (double y = 1.25; y < s.height; y += s.height / 37)
      for (double x = 1.25; x < s.width; x += s.width / 23) {
        const Image::RGBA a = coarse->pixelAt({x, y}), b = fine->pixelAt({x, y});
        ++compared;
        if (std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40 && std::abs(a.a - b.a) < 40)
          ++same;
      }
    EXPECT_GT(same, compared * 9 / 10) << name;
  }
}

// The bundle holds each picture once: names whose images came out the same
// (every knob but the effect type's shares one look) are hard links of one
// file, which the program then decodes and keeps once for all of them.
TEST(ArtworkBundleTest, IdenticalImagesAreOneFile) {
  // IGB_BUNDLE_DIR is a compile-time definition that gives the built bundle's directory.
  const std::filesystem::path dir = IGB_BUNDLE_DIR;
  const auto contents = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::map<std::string, std::filesystem::path> firstWithBytes;
  int artworkFiles = 0;
  for (const Entry& e : artwork::table()) {
    // Each entry has a base ".png" file and a finer file named with its highSuffix.
    for (const std::string& file : {e.name + ".png", e.name + artwork::highSuffix(e)}) {
      const std::filesystem::path path = dir / file;
      ASSERT_TRUE(std::filesystem::is_regular_file(path)) << file;
      ++artworkFiles;
      // The map is keyed by the whole file contents. A later file with bytes already seen must be
      // the same file on disk, which equivalent checks.
      auto [it, fresh] = firstWithBytes.try_emplace(contents(path), path);
      if (!fresh) {
        EXPECT_TRUE(std::filesystem::equivalent(it->second, path)) << file << " copies " << it->second;
      }
    }
  }
  // There are fewer distinct contents than files, so at least one picture is shared.
  EXPECT_LT(firstWithBytes.size(), static_cast<size_t>(artworkFiles)) << "some pictures are shared";
  // Pitch_Knob and Pan_Knob must share one file at both scales, while the active look must stay a
  // separate file.
  for (const char* suffix : {".png", "@3x.png"}) {
    EXPECT_TRUE(std::filesystem::equivalent(dir / (std::string("Pitch_Knob") + suffix),
                                            dir / (std::string("Pan_Knob") + suffix)));
    EXPECT_FALSE(std::filesystem::equivalent(dir / (std::string("Pitch_Knob") + suffix),
                                             dir / (std::string("Pitch_Knob_Active") + suffix)));
  }
}

TEST(DotFontTest, PrintableAsciiOnly) {
  EXPECT_TRUE(artwork::hasGlyph('A'));
  EXPECT_TRUE(artwork::hasGlyph('~'));
  // 0x7F and 0x1F both lie outside the printable range 0x21..0x7E that the loop below walks.
  EXPECT_FALSE(artwork::hasGlyph(0x7F));
  EXPECT_FALSE(artwork::hasGlyph(0x1F));
  // Every glyph but the space has ink, and distinct letters look different.
  std::set<std::array<uint8_t, 7>> shapes;
  for (char32_t c = 0x21; c <= 0x7E; ++c) {
    const auto rows = artwork::glyphRows(c);
    int ink = 0;
    // __builtin_popcount is a GCC and Clang builtin that counts the set bits of each row.
    for (uint8_t r : rows) ink += __builtin_popcount(r);
    EXPECT_GT(ink, 0) << static_cast<int>(c);
    EXPECT_TRUE(shapes.insert(rows).second) << "same shape twice: " << static_cast<char>(c);
  }
  // 23 equals four glyphs five dots wide plus three one-dot gaps, 4 * 5 + 3.
  EXPECT_EQ(artwork::textWidthInDots("MUTE"), 23);
  EXPECT_EQ(artwork::textWidthInDots(""), 0);
}

}  // namespace
