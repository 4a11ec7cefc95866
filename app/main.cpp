// The program: the groovebox in a desktop window. The application delegate
// brings the instrument up when the window back end launches it; closing
// the window (or Ctrl-C, or SIGTERM) sends it to the background, where it saves, and
// terminates it.
//
// One copy runs per library: a second start on the same documents folder
// says so (standard error, and a dialog when there is a display) and exits
// with status 3 before anything reads or writes the library.
//
// The panel is 736 × 414 points. The window starts at the largest scale (a
// multiple of a quarter pixel per point) at which it fits the desktop;
// "--scale N" or $IGROOVEBIX_SCALE choose the starting factor instead. The
// window can then be resized: the panel follows, aspect kept.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/already_running_dialog.h"
#include "app/desktop_environment.h"
#include "app/one_copy_lock.h"
#include "library/leftovers.h"
#include "library/utilities.h"
#include "platform/foundation/start_notices.h"
#include "platform/foundation/user_defaults.h"
#include "platform/gfx/image.h"
#include "platform/ui/sdl/sdl_backend.h"

namespace {

// The starting scale; `largest` gets the largest the display allows (the
// window maximised), for which the artwork is chosen.
double pixelsPerPoint(int argc, char** argv, double* largest) {
  double scale = 1.0;
  *largest = 0.0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    SDL_Rect display;
    if (SDL_GetDisplayBounds(0, &display) == 0)
      *largest = platform::SdlBackend::fittingScale({736, 414}, display.w, display.h);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
      scale = platform::SdlBackend::startingScale({736, 414}, usable.w, usable.h);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0) return std::atof(argv[i + 1]);
  }
  if (const char* env = std::getenv("IGROOVEBIX_SCALE"); env && *env) return std::atof(env);
  return scale;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// Exit status of a start that found the library in use.
constexpr int kAlreadyRunning = 3;

}  // namespace

int main(int argc, char** argv) {
  const std::time_t started = std::time(nullptr);
  // Before anything starts a thread.
  platform::SdlBackend::closeOnTerminationSignals();
  // Before the window, the engine or the library: a second copy must not
  // read a half-saved library, let alone write one.
  OneCopyLock lock;
  if (const auto documents = Utilities::applicationiTunesDocumentsDirectory()) {
    std::string lockError;
    switch (lock.acquire(*documents, &lockError)) {
      case OneCopyLock::Result::Acquired:
        // What writes killed part-way left goes before anything reads the
        // library (or a backup takes it in); with the lock held, no other
        // copy is writing.
        leftovers::removeStale({*documents, *documents / OneCopyLock::kDataFolderName,
                                platform::UserDefaults::standardPath().parent_path()},
                               started);
        break;
      case OneCopyLock::Result::HeldByAnotherCopy: {
        const std::string message = OneCopyLock::alreadyRunningMessage(*documents, lock.holderPid());
        std::fprintf(stderr, "igroovebix: iGROOVEBIX is already running. %s\n", message.c_str());
        std::fflush(stderr);
        if (hasDisplay()) {
          double largest = 0.0;
          const double scale = pixelsPerPoint(argc, argv, &largest);
          showAlreadyRunningDialog(message, scale > 0.0 && scale <= 4.0 ? scale : 1.0);
        }
        return kAlreadyRunning;
      }
      case OneCopyLock::Result::Failed: {
        // A folder that cannot hold the lock file will not hold the library
        // either; the program says so itself when it saves. It runs, and
        // says in its window what that risks.
        std::fprintf(stderr, "igroovebix: running without the one-copy guard: %s\n", lockError.c_str());
        platform::addStartNotice(
            "This copy runs without its guard against a second copy (" + lockError +
            "). Two copies on the library in " + documents->string() +
            " would save over each other's patterns: start no other copy until this one is closed.");
        break;
      }
    }
  }
  platform::SdlBackend::Options options;
  double largest = 0.0;
  options.pixelsPerPoint = pixelsPerPoint(argc, argv, &largest);
  if (!(options.pixelsPerPoint >= platform::SdlBackend::kMinimumPixelsPerPoint && options.pixelsPerPoint <= 8.0))
    options.pixelsPerPoint = 1.0;
  platform::setLargestDrawingScale(std::max(largest, options.pixelsPerPoint));
  platform::SdlBackend backend(options);
  std::string error;
  if (!backend.open(&error)) {
    std::fprintf(stderr, "igroovebix: cannot open the window: %s\n", error.c_str());
    return 1;
  }
  // Every service of the program, and the screens above the main screen.
  return backend.run(std::make_shared<iGroovebixRAppDelegate>(makeDesktopEnvironment()));
}
