// The screen check: the whole program taken through every screen and
// popover (the screen tour's stops) at one and at two pixels a point, each
// screen's layout read by the layout check. A screen passes when the check
// finds nothing on it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "support/program_singletons.h"
#include "support/scoped_environment.h"
#include "tools/screens/layout_check.h"
#include "tools/screens/screen_tour.h"

namespace {

class ScreenCheck : public ::testing::TestWithParam<double> {};

TEST_P(ScreenCheck, EveryScreenFitsItsTextAndControlsAndKeepsAlertsOnTop) {
  const igbtest::ProgramSingletonsReset reset;
  igbtest::ScopedEnvironment env;
  env.setDefault("IGB_BUNDLE_DIR", IGB_BUNDLE_DIR);
  const double scale = GetParam();
  std::vector<std::string> visited;
  bool alertOverPopover = false;
  screencheck::ScreenTour tour(scale);
  std::string error;
  const bool ok = tour.run(
      [&](const std::string& stop, platform::HeadlessBackend& backend) {
        visited.push_back(stop);
        if (stop == "backups-no-cloud") {
          // The alert came up with the popover: the case the check must judge.
          alertOverPopover = backend.alertVisible();
        }
        platform::ImagePtr shot = backend.render();
        for (const screencheck::Finding& f : screencheck::checkLayout(*backend.window(), shot.get()))
          ADD_FAILURE() << stop << " at " << scale << "x: " << f.describe();
      },
      &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(visited, screencheck::ScreenTour::stops());
  EXPECT_TRUE(alertOverPopover) << "the backups popover came up without its alert: the alert case went unchecked";
}

// 2.25 (a 1920 x 1080 desktop) draws the finer artwork set, scaled down.
INSTANTIATE_TEST_SUITE_P(AtOneTwoAndTwoAQuarterPixelsAPoint, ScreenCheck, ::testing::Values(1.0, 2.0, 2.25),
                         [](const ::testing::TestParamInfo<double>& p) {
                           return p.param == 1.0 ? "At1x" : p.param == 2.0 ? "At2x" : "At2_25x";
                         });

// The check itself, on a window made to show each fault.
TEST(LayoutCheck, FindsCutOverlappingEdgeBoundFaintAndOutsideTextAndAnAlertBelowAPopover) {
  platform::HeadlessBackend hb;
  auto w = hb.makeWindow();
  w->setBackgroundColor(platform::Color::white(0.9));
  const auto label = [&](const std::string& text, platform::Rect frame) {
    auto l = std::make_shared<platform::Label>(frame);
    l->setText(text);
    w->addSubview(l);
    return l;
  };
  label("Backups on iCloud", {100, 10, 60, 20});          // cut: too narrow
  label("Version 0.1.0", {100, 100, 200, 20});
  label("Copyright", {100, 108, 200, 20});               // overlaps the version
  label("Name:", {0, 200, 100, 20});                     // against the side
  auto fits = label("Fits", {100, 300, 100, 20});        // nothing to say
  // Near-white on white, as a button's title once was.
  auto sheet = std::make_shared<platform::View>(platform::Rect(300, 200, 200, 60));
  sheet->setBackgroundColor(platform::Color::white(1.0));
  // (Grey on light grey below is a reading text: 0.2 on 0.9.)
  w->addSubview(sheet);
  auto pale = std::make_shared<platform::Button>(platform::Button::Type::Custom, platform::Rect(10, 10, 180, 40));
  pale->setTitle("Bounce Pattern", platform::ControlState::Normal);
  pale->setTitleColor(platform::Color::white(0.93), platform::ControlState::Normal);
  sheet->addSubview(pale);
  auto dark = std::make_shared<platform::Label>(platform::Rect(300, 270, 200, 20));
  dark->setText("Readable");
  dark->setTextColor(platform::Color::white(0.2));
  w->addSubview(dark);
  auto button = std::make_shared<platform::Button>(platform::Button::Type::System, platform::Rect(600, 350, 200, 30));
  button->setTitle("Go", platform::ControlState::Normal);
  w->addSubview(button);  // reaches outside the window; its title does not
  std::map<std::string, int> kinds;
  platform::ImagePtr shot = hb.render();
  for (const auto& f : screencheck::checkLayout(*w, shot.get())) {
    ++kinds[f.kind];
    EXPECT_EQ(f.describe().find("\"Fits\""), std::string::npos) << f.describe();
  }
  EXPECT_EQ(kinds["cut"], 1);
  EXPECT_EQ(kinds["overlap"], 1);
  EXPECT_EQ(kinds["edge"], 1);
  EXPECT_EQ(kinds["outside"], 1);
  EXPECT_EQ(kinds["faint"], 1) << "only the pale title";
  EXPECT_EQ(kinds["alert"], 0);
  // An alert put under a view added later (as a popover once could be).
  auto alert = std::make_shared<platform::AlertView>("Backups", "", nullptr, std::string("OK"), std::vector<std::string>{});
  alert->show();
  hb.runPass();
  auto cover = std::make_shared<platform::View>(w->bounds());
  w->View::insertSubview(cover, w->subviews().size());
  w->bringSubviewToFront(cover.get());
  kinds.clear();
  for (const auto& f : screencheck::checkLayout(*w)) ++kinds[f.kind];
  EXPECT_GE(kinds["alert"], 1);
  hb.answerAlert(0);
}

}  // namespace
