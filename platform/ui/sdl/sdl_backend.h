#pragma once
// The window back end over SDL2: the interface in a real desktop window.
//
// The window shows the screen of the given size in points, first at a
// chosen number of pixels per point. The window can be resized to any size
// down to the screen at kMinimumPixelsPerPoint: the screen is then drawn at
// the largest scale that fits the window, aspect kept and centred, the
// rest of the window black; every view draws itself again at the new scale,
// so text and drawn shapes stay sharp.
//
// Input: the left mouse button is one touch (identifier kMouseTouch),
// finger events of a touch screen are touches of their own, typed text,
// Backspace and Return go to the first responder (Return to a visible
// alert's default button first); Escape is an alert's cancel button or a
// touch outside a popover; the wheel scrolls or turns what is under the
// pointer (Window::scrollWheel).
// Lifecycle: minimising the window sends the application to the background,
// restoring it brings it back; closing the window asks the delegate
// (Application::requestTermination), then sends it to the background (so
// the delegate saves its state) and terminates it, and the run loop stops. Disabling the idle timer disables the screen saver;
// opening an address hands it to xdg-open.
//
// The run loop waits on SDL's event queue, so timers, posted work and input
// share one thread (the main thread) and the thread sleeps while none is due.
// At the end of a run-loop pass the compositor redraws what changed in the
// layer tree (nothing when nothing changed), and while animations run on
// every tick of a timer at the display's frame rate (Screen::kFrameInterval)
// and only then, or at every other frame while the only animations are
// fades; only the rectangles it drew are put on the window's surface and
// sent to the display.
//
// Main thread only; one back end at a time.

#include <SDL2/SDL.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/sdl/x11_presenter.h"
#include "platform/ui/window.h"

namespace platform {

class SdlBackend : public Backend, public RunLoop::EventSource {
 public:
  static constexpr int64_t kMouseTouch = -1;

  static constexpr double kMinimumPixelsPerPoint = 0.75;
  // The frame timer's interval while every running animation only fades.
  static constexpr double kFadeFrameInterval = 2.0 / 60.0;

  struct Options {
    Size points{736, 414};
    // At the start; resizing the window changes it.
    double pixelsPerPoint = 1.0;
    bool resizable = true;
    std::string title = "iGROOVEBIX";
    int x = -1, y = -1;  // window position on the desktop; -1 centres it
  };

  explicit SdlBackend(Options options);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // Opens SDL and the window; false (with the reason) when no display answers.
  bool open(std::string* error = nullptr);

  // Starts SDL's video and events, as SDL_InitSubSystem does (each success
  // is undone by one quitVideo()). When DISPLAY or WAYLAND_DISPLAY names a
  // display and SDL_VIDEODRIVER does not choose a driver, SDL's quiet fall
  // back to a driver that shows nothing (offscreen, dummy) is a failure: it
  // is tried again for a second or two (a loaded X server may refuse a
  // connection for a moment), then refused with the display's name and
  // SDL's reason. A program keeps one hold from start to exit, so that SDL
  // connects to the display once (a second connection made soon after the
  // first was closed is the one a loaded server refuses).
  static bool initVideo(std::string* error = nullptr);
  static void quitVideo();
  bool isOpen() const { return window_ != nullptr; }

  // Sets the delegate and launches the application (returns at once).
  bool launch(std::shared_ptr<ApplicationDelegate> delegate, const Dictionary& options = {});
  // launch, then the main run loop until the window is closed; the exit code.
  int run(std::shared_ptr<ApplicationDelegate> delegate);

  // The interface window shown in the SDL window (the key window).
  Window* interfaceWindow() const;
  SDL_Window* sdlWindow() const { return window_; }
  const Options& options() const { return options_; }
  // Pixels per point now, and where the screen lands in the window (pixels).
  double pixelsPerPoint() const { return scale_; }
  PixelRect screenArea() const { return area_; }
  // The largest scale at which `points` fit in `pixels` (aspect kept).
  static double fittingScale(Size points, int pixelWidth, int pixelHeight);
  // The scale to start at on a desktop whose usable area is `usable`
  // pixels: the largest multiple of a quarter at which the window, with
  // room for its title bar, fits; never below kMinimumPixelsPerPoint.
  static double startingScale(Size points, int usableWidth, int usableHeight);
  // The frame on the screen (the compositor's, drawn on in place).
  ImagePtr lastFrame() const { return compositor_->frame(); }
  const Compositor& compositor() const { return *compositor_; }
  int framesPresented() const { return frames_; }
  // The interval of the frame timer that runs while animations do; 0 when
  // none runs.
  double animationFrameInterval() const { return animationTimer_ ? animationInterval_ : 0.0; }

  // ---- RunLoop::EventSource
  void waitForEvents(double seconds) override;
  void wake() override;
  void dispatchEvents() override;

  // ---- Backend
  bool openURL(const std::string& url) override;
  void setIdleTimerDisabled(bool disabled) override;
  void setNeedsRedraw() override { exposed_ = true; }

  // Handles one SDL event (tests feed events through it too).
  void handleEvent(const SDL_Event& e);

  // Makes SIGINT (Ctrl-C) and SIGTERM close the window as the window
  // manager's close does: background entry (the delegate saves), then
  // termination, and run() returns 0. A signal before the launch ends run()
  // before anything loads; one during the launch closes the program once
  // the launch is done. Further signals while the close is under way change
  // nothing; only when the main thread has not taken the close up for ten
  // seconds (it hangs) does one end the process at once. Call it first in
  // main, before any thread starts: the signals are blocked in the calling
  // thread (and so in every thread it starts) and taken by a thread of
  // their own.
  static void closeOnTerminationSignals();
  // A termination signal has asked the program to close.
  static bool closeWanted();

 private:
  void redrawIfNeeded();
  void present();
  // Takes the window's size as it is now: scale, placement, redraw.
  void windowResized();
  // Window pixels to screen points.
  Point toPoints(double x, double y) const;
  void sendTouch(int64_t id, Point p, TouchPhase phase);
  // Closes the program: background entry, termination, the loop's end.
  void closeRequested();
  // The window's close: asks the delegate first.
  void userClosed();
  static void closeActiveBackend();

  Options options_;
  SDL_Window* window_ = nullptr;
  uint32_t wakeEvent_ = 0;
  // A video driver with no input of its own (dummy, offscreen): SDL would
  // wait for events by polling every millisecond, so the loop waits here,
  // for wake() or its time, instead.
  bool waitsItself_ = false;
  // On X11 the loop waits on the display connection and an event counter
  // of its own (wake() counts), without SDL's wait, which asks the
  // connection for events some twenty times a pass.
  int wakeFd_ = -1;
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  bool wakePending_ = false;
  bool mouseDown_ = false;
  bool minimized_ = false;
  // The whole window must go up again (shown, exposed, restored).
  bool exposed_ = true;
  double scale_ = 1.0;
  PixelRect area_;
  std::unique_ptr<Compositor> compositor_;
  // Small updates on X11, sent without waiting for the server.
  std::unique_ptr<X11Presenter> x11_;
  int frames_ = 0;
  int passObserver_ = 0;
  std::shared_ptr<Timer> animationTimer_;
  double animationInterval_ = 0.0;  // the frame timer's, 0 without one
  // The animation timer ticked since the last frame.
  bool animationTick_ = false;
};

}  // namespace platform
