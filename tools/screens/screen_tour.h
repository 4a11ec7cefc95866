#pragma once
// The screen tour: the whole program on the headless back end, in a fresh
// home folder of its own, taken through every screen and popover a user can
// open from the front panel. At each stop the visitor gets the stop's name
// and the back end (to render, check or dump the window).
//
// Stops, in order:
//   tutorial               the guided tutorial over the panel (first start)
//   panel                  the front panel as it starts
//   panel-link             the front panel with Link on (alone), its beat
//                          counter showing
//   menu                   the menu bar slid in
//   settings               the settings popover
//   info                   the information popover
//   export                 the WAV menu (export popover)
//   open-in                after its bounce, the menu that offers the file
//                          (closed again with Escape)
//   backups-no-cloud       the backups popover with its "no cloud" alert,
//                          which came up with it
//   backups                the backups popover, cloud folder present
//   backups-created        the list after "Create Backup"
//   backup-detail          one backup's screen (name, Restore, Delete)
//   browser                the pattern browser (Load)
//   browser-user           its User tab
//   browser-user-editing   the User tab in editing mode
//   browser-user-confirm   a row's delete control touched: its confirmation
//   pattern-info           the Pattern Info screen of a user pattern
//   browser-save           the browser opened to save
//
// Tours may follow one another in a process (each starts the program anew).
// Main thread only.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/headless/headless_backend.h"

namespace screencheck {

class ScreenTour {
 public:
  using Visit = std::function<void(const std::string& stop, platform::HeadlessBackend& backend)>;

  // `scale`: pixels per point of the headless screen (736 x 414 points).
  explicit ScreenTour(double scale);
  ~ScreenTour();
  ScreenTour(const ScreenTour&) = delete;
  ScreenTour& operator=(const ScreenTour&) = delete;

  // Runs the program through every stop; false, with the reason and the
  // stops reached so far visited, when a step does not come about.
  bool run(const Visit& visit, std::string* error);

  static const std::vector<std::string>& stops();

 private:
  double scale_;
  std::filesystem::path root_;
};

}  // namespace screencheck
