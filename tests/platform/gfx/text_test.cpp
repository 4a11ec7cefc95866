/*
 * Checks the text helpers against fixed inputs. It checks that platform font names map onto the
 * sans family with a weight, and that measured sizes grow with text length, weight and point size
 * and stay within a width limit. It checks that layoutLines splits a message holding paths into
 * lines that rejoin to the exact input, and that drawText paints into an image context with the
 * style's colour and alignment.
 */
#include "platform/gfx/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Color;
using platform::Font;
using platform::Image;
using platform::LineBreakMode;
using platform::TextAlignment;
using platform::TextStyle;

namespace {

TEST(FontTest, PlatformNamesMapToTheSansFamilyWithTheirWeight) {
  const Font bold = Font::named("HelveticaNeue-Bold", 64);
  EXPECT_EQ(bold.family, Font::sansFamily());
  EXPECT_EQ(bold.weight, Font::Weight::Bold);
  EXPECT_EQ(bold.pointSize, 64);
  EXPECT_EQ(Font::named("Helvetica-Bold", 12).weight, Font::Weight::Bold);
  EXPECT_EQ(Font::named("HelveticaNeue", 12).weight, Font::Weight::Regular);
  // A trailing blank does not make the lookup fail.
  EXPECT_EQ(Font::named("HelveticaNeue-Medium ", 12).weight, Font::Weight::Medium);
  EXPECT_EQ(Font::boldSystemFont(10).weight, Font::Weight::Bold);
}

TEST(TextTest, MeasureGrowsWithTextSizeAndWeight) {
  TextStyle st;
  st.font = Font::systemFont(14);
  // The tests pass 0 as the width limit and still get widths over 20 points, so 0 puts no cap on
  // the width.
  const auto a = platform::measureText("Loading", st, 0);
  const auto b = platform::measureText("Loading...", st, 0);
  EXPECT_GT(a.width, 20);
  EXPECT_GT(b.width, a.width);
  st.font = Font::boldSystemFont(14);
  EXPECT_GT(platform::measureText("Loading", st, 0).width, a.width);
  st.font = Font::systemFont(28);
  // Doubling the point size from 14 to 28 must roughly double the width, within 4 points.
  EXPECT_NEAR(platform::measureText("Loading", st, 0).width, 2 * a.width, 4);
  EXPECT_EQ(platform::measureText("", st, 0).width, 0);
}

TEST(TextTest, LinesWrapUpToTheLimit) {
  TextStyle st;
  st.font = Font::systemFont(12);
  st.lineBreak = LineBreakMode::WordWrap;
  st.numberOfLines = 0;
  const std::string text = "Are you sure you want to clear the selected part? This cannot be undone.";
  const auto one = platform::measureText("Are", st, 100);
  const auto all = platform::measureText(text, st, 100);
  EXPECT_LE(all.width, 100);
  // At 100 points this sentence needs at least four lines; the minus one allows for line heights
  // that are rounded.
  EXPECT_GE(all.height, 4 * one.height - 1);
  st.numberOfLines = 2;
  st.lineBreak = LineBreakMode::TruncateTail;
  const auto two = platform::measureText(text, st, 100);
  // Two lines with tail truncation cap the height at two single-line heights, within 2 points,
  // however long the text is.
  EXPECT_NEAR(two.height, 2 * one.height, 2);
}

// A path keeps its start ("~/", or the root's "/") with the folder after it
// at every width: no line ends in it, and the lines hold the text as given,
// nothing added or lost.
TEST(TextTest, NoLineEndsInTheStartOfAPath) {
  TextStyle st;
  st.font = Font::systemFont(13);
  st.alignment = TextAlignment::Center;
  st.lineBreak = LineBreakMode::WordWrap;
  st.numberOfLines = 0;
  const std::string text =
      "The settings could not be saved to ~/Documents/.igroovebix.d/global.dat: No space left on device. "
      "The bounce is kept in ~/Music (~/a.wav), the settings in /tmp/x/global.dat.";
  int checked = 0;
  // Sweeps 341 widths, from 60 to 400 points in 1-point steps, so every place a break can fall
  // gets tried.
  for (double width = 60; width <= 400; width += 1) {
    const std::vector<std::string> lines = platform::layoutLines(text, st, width);
    ASSERT_FALSE(lines.empty());
    std::string all;
    for (const std::string& line : lines) {
      all += line;
      std::string end = line;
      while (!end.empty() && (end.back() == ' ' || end.back() == '\n')) end.pop_back();
      // The last word is what follows the last blank or "(" once trailing blanks and newlines are
      // dropped: for the line "kept in ~/Music (~/", that is "~/".
      const std::string lastWord = end.substr(end.find_last_of(" (") == std::string::npos ? 0 : end.find_last_of(" (") + 1);
      EXPECT_FALSE(lastWord == "~/" || lastWord == "/")
          << "at " << width << " points a line ends in the start of a path: \"" << line << "\"";
    }
    // Lines keep their blanks and newlines, so their concatenation must give back the input byte
    // for byte.
    EXPECT_EQ(all, text) << "at " << width << " points";
    // Counts the widths that produced more than one line; over 100 of the 341 must wrap for the
    // sweep to prove anything.
    checked += static_cast<int>(lines.size()) > 1;
  }
  EXPECT_GT(checked, 100) << "the text hardly wrapped";
}

TEST(TextTest, DrawsInsideItsRectangleWithItsColourAndAlignment) {
  const auto render = [](TextAlignment align) {
    // A 120 by 30 image at scale 1.0, so each pixel is one point of the text rectangle.
    platform::beginImageContext({120, 30}, false, 1.0);
    TextStyle st;
    st.font = Font::boldSystemFont(20);
    st.color = Color::rgba(1, 0, 0);
    st.alignment = align;
    platform::drawText(*platform::currentGraphicsContext(), "MUTE", {0, 0, 120, 30}, st);
    auto img = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    return img;
  };
  // Counts the columns in [x0, x1) that hold at least one pixel with alpha over 128.
  const auto inkColumns = [](const Image& img, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < img.pixelHeight(); ++y)
        if (img.pixel(x, y).a > 128) {
          ++n;
          break;
        }
    return n;
  };
  auto left = render(TextAlignment::Left);
  auto right = render(TextAlignment::Right);
  // Left-aligned text inks the first 40 columns and none of the last 40; right alignment must
  // mirror this exactly.
  EXPECT_GT(inkColumns(*left, 0, 40), 10);
  EXPECT_EQ(inkColumns(*left, 80, 120), 0);
  EXPECT_EQ(inkColumns(*right, 0, 40), 0);
  EXPECT_GT(inkColumns(*right, 80, 120), 10);
  // Some fully inked pixel is pure red.
  bool red = false;
  // Searches the left half only, where left-aligned ink lies, for an exact opaque pure red pixel.
  for (int x = 0; x < 60 && !red; ++x)
    for (int y = 0; y < 30 && !red; ++y) red = left->pixel(x, y) == Image::RGBA{255, 0, 0, 255};
  EXPECT_TRUE(red);
}

}  // namespace
