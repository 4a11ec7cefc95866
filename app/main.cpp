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
#include "platform/runloop/run_loop.h"
#include "platform/ui/document_interaction.h"
#include "platform/ui/sdl/sdl_backend.h"

namespace {

// SDL's video for the life of the program: the display's size is read
// from the same connection the window is made on.
class VideoHold {
 public:
  bool open(std::string* error) { return held_ = platform::SdlBackend::initVideo(error); }
  ~VideoHold() {
    if (held_) platform::SdlBackend::quitVideo();
  }

 private:
  bool held_ = false;
};

// The starting scale. SDL's video is open.
double pixelsPerPoint(int argc, char** argv) {
  double scale = 1.0;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
    scale = platform::SdlBackend::startingScale({736, 414}, usable.w, usable.h);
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
        // copy is writing, but in the export folder, which the lock does
        // not hold: there only what processes now gone left goes.
        leftovers::removeStale({*documents, *documents / OneCopyLock::kDataFolderName,
                                platform::UserDefaults::standardPath().parent_path(),
                                platform::DocumentInteractionController::exportDirectory()},
                               started);
        break;
      case OneCopyLock::Result::HeldByAnotherCopy: {
        const std::string message = OneCopyLock::alreadyRunningMessage(*documents, lock.holderPid());
        std::fprintf(stderr, "igroovebix: iGROOVEBIX is already running. %s\n", message.c_str());
        std::fflush(stderr);
        VideoHold video;
        if (hasDisplay() && video.open(nullptr)) {
          const double scale = pixelsPerPoint(argc, argv);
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
  VideoHold video;
  std::string error;
  if (!video.open(&error)) {
    // Never a program that runs on with no window to show it: it would
    // hold the library's lock where nobody can reach it.
    std::fprintf(stderr, "igroovebix: cannot open the window: %s\n", error.c_str());
    return 1;
  }
  platform::SdlBackend::Options options;
  options.pixelsPerPoint = pixelsPerPoint(argc, argv);
  if (!(options.pixelsPerPoint >= platform::SdlBackend::kMinimumPixelsPerPoint && options.pixelsPerPoint <= 8.0))
    options.pixelsPerPoint = 1.0;
  platform::SdlBackend backend(options);
  if (!backend.open(&error)) {
    std::fprintf(stderr, "igroovebix: cannot open the window: %s\n", error.c_str());
    return 1;
  }
  // Every service of the program, and the screens above the main screen.
  const int status = backend.run(std::make_shared<iGroovebixRAppDelegate>(makeDesktopEnvironment()));
  // No worker of the global queue outlives main(): what exit() destroys
  // (the statics made after the queue, first) is then used by no thread.
  platform::closeGlobalQueue();
  return status;
}
