// screens: the program's every screen and popover as PNG files, each with
// what the layout check finds on it.
//
//   screens [--scale N]... OUTPUT_DIR
//
// Writes OUTPUT_DIR/<stop>@<N>x.png for each stop of the screen tour at
// each scale (1 and 2 unless given) and prints the check's findings, one a
// line; with $SCREENS_DUMP set, each screen's view tree goes to standard
// error. Exit status 0 when the tour went through (findings or not), 1
// when it did not, 2 on bad usage.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/screens/layout_check.h"
#include "tools/screens/screen_tour.h"

int main(int argc, char** argv) {
  std::vector<double> scales;
  std::filesystem::path out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      scales.push_back(std::atof(argv[++i]));
    } else if (out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else {
      std::fprintf(stderr, "usage: screens [--scale N]... OUTPUT_DIR\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: screens [--scale N]... OUTPUT_DIR\n");
    return 2;
  }
  if (scales.empty()) scales = {1.0, 2.0};
  ::setenv("IGB_BUNDLE_DIR", IGB_DEFAULT_BUNDLE_DIR, 0);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  int status = 0;
  for (double scale : scales) {
    screencheck::ScreenTour tour(scale);
    std::string error;
    const bool ok = tour.run(
        [&](const std::string& stop, platform::HeadlessBackend& backend) {
          char name[64];
          std::snprintf(name, sizeof name, "%s@%gx.png", stop.c_str(), scale);
          platform::ImagePtr shot = backend.render();
          if (!shot || !shot->writePNG(out / name)) std::fprintf(stderr, "screens: cannot write %s\n", name);
          // The view tree too, for finding what the check names.
          if (std::getenv("SCREENS_DUMP")) std::fprintf(stderr, "== %s\n%s\n", name, backend.dumpTree().c_str());
          for (const auto& f : screencheck::checkLayout(*backend.window(), shot.get()))
            std::printf("%s@%gx: %s\n", stop.c_str(), scale, f.describe().c_str());
        },
        &error);
    if (!ok) {
      std::fprintf(stderr, "screens: at %gx: %s\n", scale, error.c_str());
      status = 1;
    }
  }
  return status;
}
