// How the screens around the panel look: each is opened the way the user
// opens it, rendered through the headless back end (to PNG files in
// $IGB_SCREEN_PNG_DIR when set, for people to look at) and checked for the
// faults a person at the desk saw: text over text, text cut off or too
// small to read, a button that does not stand out from what is under it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "controls/ti_button.h"
#include "controls/ti_part_view.h"
#include "controls/ti_seq_view.h"
#include "library/screens/browser_pattern_info_controller.h"
#include "library/screens/browser_table_controller.h"
#include "main_screen_menu_fixture.h"
#include "platform/gfx/image.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/text_field.h"
#include "screens/export_wav_screen_controller.h"
#include "screens/gbx_information_view_controller.h"

namespace {

using platform::Image;
using platform::ImagePtr;
using platform::Rect;
using screentest::MainScreenMenuTest;
namespace fs = std::filesystem;

int luma(const Image::RGBA& c) { return (c.r * 299 + c.g * 587 + c.b * 114) / 1000; }

std::string str(const Rect& r) {
  return "(" + std::to_string(r.minX()) + ", " + std::to_string(r.minY()) + ", " + std::to_string(r.size.width) +
         " x " + std::to_string(r.size.height) + ")";
}

class MainScreenLooksTest : public MainScreenMenuTest {
 protected:
  // The window as the user sees it, kept as <name>.png when asked.
  ImagePtr shot(const std::string& name) {
    const char* dir = std::getenv("IGB_SCREEN_PNG_DIR");
    const fs::path png = (dir && *dir ? fs::path(dir) : root) / (name + ".png");
    ImagePtr img = headlessBackend().render();
    EXPECT_TRUE(img && img->writePNG(png));
    return img;
  }
  static Rect inWindow(const platform::View& v) { return v.convertRectTo(v.bounds(), nullptr); }
  // Where a label's text is drawn, in window points: its lines, centred
  // vertically in its frame and aligned horizontally (left here).
  static Rect drawnText(const platform::Label& l) {
    const Rect f = inWindow(l);
    const platform::Size s = l.sizeThatFits({f.size.width, 10000});
    return {f.origin.x, f.midY() - s.height / 2, std::min(s.width, f.size.width), s.height};
  }
  // The rows of pixels (at the image's scale) in a window rectangle that hold
  // a pixel for which `ink` holds: the top and bottom one, or -1, -1.
  static std::pair<int, int> inkRows(const ImagePtr& img, const Rect& r, const std::function<bool(Image::RGBA)>& ink) {
    const double s = img->scale();
    int top = -1, bottom = -1;
    for (int y = static_cast<int>(r.minY() * s); y < static_cast<int>(r.maxY() * s); ++y)
      for (int x = static_cast<int>(r.minX() * s); x < static_cast<int>(r.maxX() * s); ++x)
        if (ink(img->pixel(x, y))) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
    return {top, bottom};
  }
};

TEST_F(MainScreenLooksTest, TheMenuBarsLabelsAreReadableAndTheNamePlateIsNotUnderThem) {
  const ImagePtr img = shot("menu-bar");
  ASSERT_TRUE(img);
  const auto bright = [](Image::RGBA c) { return luma(c) > 150; };
  for (platform::Button* b : {bar().browserButton(), bar().settingButton(), bar().fileButton(), bar().exportButton(),
                              bar().abletonLinkButton(), bar().helpButton()}) {
    if (b->isHidden()) continue;
    const auto [top, bottom] = inkRows(img, inWindow(*b), bright);
    ASSERT_GE(top, 0) << "a label on " << str(inWindow(*b));
    // Eleven pixels at two per point: a caption of the panel's own size.
    EXPECT_GE(bottom - top + 1, 11) << "label height at " << str(inWindow(*b));
  }
  // Between the buttons the strip shows the panel dimmed, and there is no
  // lettering of the panel under it.
  tapView(*ctl()->menuButton());
  pump(0.5);
  const ImagePtr panel = shot("panel");
  ASSERT_TRUE(panel);
  const auto [top, bottom] = inkRows(panel, {14, 3, 300, 29}, [](Image::RGBA c) { return luma(c) > 110; });
  EXPECT_EQ(top, -1) << "lettering under the menu bar, rows " << top << "-" << bottom;
  // The master knob's caption stands clear of its scale and of the MENU
  // button: nothing is printed between the lowest ticks and the button.
  const auto [gapTop, gapBottom] = inkRows(panel, {31, 120, 25, 4.5}, [](Image::RGBA c) { return luma(c) > 110; });
  EXPECT_EQ(gapTop, -1) << "printing between the master knob and MENU, rows " << gapTop << "-" << gapBottom;
  EXPECT_GE(inkRows(panel, {25, 47, 37, 10}, [](Image::RGBA c) { return luma(c) > 110; }).first, 0)
      << "the MASTER caption above the knob";
}

TEST_F(MainScreenLooksTest, TheInformationPopoversVersionAndCopyrightDoNotOverlapAndFit) {
  tapView(*bar().helpButton());
  pump(0.5);
  auto* info = presented<GBXInformationViewController>();
  ASSERT_NE(info, nullptr);
  shot("info-popover");
  const platform::Label& version = *info->appVersionLabel();
  const platform::Label& copyright = *info->appCopyrightLabel();
  const Rect v = drawnText(version), c = drawnText(copyright);
  EXPECT_FALSE(v.intersects(c)) << "version text " << str(v) << " over copyright text " << str(c);
  EXPECT_LE(copyright.sizeThatFits({copyright.bounds().size.width, 10000}).height, copyright.bounds().size.height)
      << "the copyright is cut";
  const Rect popover = info->popoverPresentationController()->popoverFrame();
  EXPECT_LE(c.maxY(), popover.maxY());
}

TEST_F(MainScreenLooksTest, TheBounceButtonStandsOutFromItsPopover) {
  ctl()->openExportScreen(bar().exportButton());
  pump(0.5);
  auto* screen = presented<ExportWavScreenController>();
  ASSERT_NE(screen, nullptr);
  const ImagePtr img = shot("export-popover");
  ASSERT_TRUE(img);
  const Rect button = inWindow(*screen->bounceButton());
  // Inside the button left of its title, and the popover just above it.
  const int inside = luma(img->pixelAt({button.minX() + 8, button.midY()}));
  const int around = luma(img->pixelAt({button.minX() + 8, button.minY() - 4}));
  EXPECT_GE(inside - around, 10) << "button " << inside << " on popover " << around;
}

TEST_F(MainScreenLooksTest, PatternInfoTitlesStandOffTheEdgeAndLongTagsEndInAnEllipsis) {
  tapView(*bar().browserButton());
  pump(0.5);
  auto* browser = dynamic_cast<BrowserTableController*>(ctl()->navigationController()->topViewController());
  ASSERT_NE(browser, nullptr);
  shot("browser");
  browser->accessoryButtonTappedForRowWithIndexPath(platform::IndexPath{0, 0});
  pump(0.5);
  auto* editor = dynamic_cast<BrowserPatternInfoController*>(ctl()->navigationController()->topViewController());
  ASSERT_NE(editor, nullptr);
  shot("pattern-info");
  for (int row = 0; row < 3; ++row) {
    ASSERT_NE(editor->cellAt(row), nullptr);
    EXPECT_GE(inWindow(editor->cellAt(row)->titleLabel()).minX(), 12) << "row " << row;
  }
  // The factory tags are longer than the field: at rest they end in an
  // ellipsis. The last ink of the field is then the ellipsis's dots, which
  // sit low on the line; a letter cut in half reaches up to its x-height.
  platform::TextField& tags = editor->cellAt(2)->textField();
  ASSERT_FALSE(tags.isEditing());
  ASSERT_GT(platform::measureText(tags.text(), {tags.font()}, 0).width, tags.bounds().size.width);
  const ImagePtr field = headlessBackend().renderView(tags);
  ASSERT_TRUE(field);
  const auto dark = [](Image::RGBA c) { return c.a > 0 && luma(c) < 110; };
  int right = -1;
  for (int x = field->pixelWidth() - 1; x >= 0 && right < 0; --x)
    for (int y = 0; y < field->pixelHeight(); ++y)
      if (dark(field->pixel(x, y))) {
        right = x;
        break;
      }
  ASSERT_GT(right, 0);
  int highest = field->pixelHeight();
  const int dotWidth = static_cast<int>(2.5 * field->scale());
  for (int x = right - dotWidth; x <= right; ++x)
    for (int y = 0; y < field->pixelHeight(); ++y)
      if (dark(field->pixel(x, y))) highest = std::min(highest, y);
  EXPECT_GT(highest, field->pixelHeight() / 2) << "the text ends in a cut letter, not an ellipsis";
}

}  // namespace

namespace {

std::string helpCenter() {
  std::ifstream in(fs::path(IGB_SOURCE_DIR) / "resources" / "help" / "help-center.html");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The help page's words against the panel as it is built: where the part
// buttons are, which layer TEMPO is on, and that backups are explained.
TEST_F(MainScreenLooksTest, TheHelpPagesFactsMatchThePanel) {
  const std::string help = helpCenter();
  ASSERT_FALSE(help.empty());
  tapView(*ctl()->menuButton());  // the strip away
  pump(0.5);
  // "PART buttons (eight, bottom right, above the step buttons)".
  EXPECT_NE(help.find("PART buttons (eight, bottom right, above the step buttons)"), std::string::npos);
  const Rect panel = inWindow(*ctl()->view());
  const Rect parts = inWindow(*ctl()->partView());
  EXPECT_GT(parts.minX(), panel.midX() - 100);
  EXPECT_GT(parts.minY(), panel.midY());
  EXPECT_LT(parts.maxY(), inWindow(*ctl()->seqView()).minY() + 1);
  // The backups hold what a backup archive holds, the library alone, and
  // the factory presets are found where they are.
  EXPECT_EQ(help.find("pattern sets and settings"), std::string::npos) << "backups hold no settings";
  EXPECT_NE(help.find("A backup does not hold the settings kept for the whole program"), std::string::npos);
  EXPECT_NE(help.find("<strong>Load Factory Presets</strong>, below the backups"), std::string::npos);
  // "TEMPO is only on this layer", in place of TAP.
  EXPECT_NE(help.find("TEMPO is only on this layer"), std::string::npos);
  EXPECT_TRUE(ctl()->tempoButton()->isHidden());
  EXPECT_FALSE(ctl()->tapTempoButton()->isHidden());
  const Rect tap = inWindow(*ctl()->tapTempoButton());
  tapView(*ctl()->shiftButton());
  pump(0.2);
  shot("panel-shift");
  EXPECT_FALSE(ctl()->tempoButton()->isHidden());
  EXPECT_TRUE(ctl()->tapTempoButton()->isHidden());
  EXPECT_EQ(inWindow(*ctl()->tempoButton()), tap);
  // LOOP in place of REC on the same layer.
  EXPECT_NE(help.find("<td>REC</td><td>LOOP"), std::string::npos);
  EXPECT_FALSE(ctl()->loopButton()->isHidden());
  EXPECT_EQ(inWindow(*ctl()->loopButton()), inWindow(*ctl()->recordButton()));
  tapView(*ctl()->shiftButton());
  pump(0.2);
  // Backups have their section, with the folder and how to move it.
  EXPECT_NE(help.find("<h2 id=\"backups\">Backups</h2>"), std::string::npos);
  EXPECT_NE(help.find("~/.local/share/igroovebix/iCloud/Documents"), std::string::npos);
  EXPECT_NE(help.find("IGROOVEBIX_CLOUD_HOME"), std::string::npos);
  EXPECT_EQ(help.find("eight, right of the LCD"), std::string::npos);
}

}  // namespace
