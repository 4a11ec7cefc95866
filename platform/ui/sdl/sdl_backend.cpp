#include "platform/ui/sdl/sdl_backend.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/gfx/resampled_images.h"
#include "platform/ui/desktop_opener.h"
#include "platform/ui/screen.h"

extern char** environ;

namespace platform {

namespace {
// The open back end; only the main thread reads or writes it.
SdlBackend* gActive = nullptr;
// Main thread: the delegate's launch is under way (a close must wait for
// it: ending the program from inside its own start would tear down what
// the start is still building).
bool gLaunching = false;
// A termination signal asked to close; the main thread took that up.
std::atomic<bool> gCloseWanted{false};
std::atomic<bool> gCloseTaken{false};
// A close not taken up for this long means a hung main thread.
constexpr auto kHungClose = std::chrono::seconds(10);

constexpr Uint32 kVideo = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

bool showsNothing(const char* driver) {
  return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// SDL's error text; SDL 2.26 leaves it unprintable after some failures.
std::string sdlReason() {
  std::string reason;
  for (const char* c = SDL_GetError(); c && *c; ++c)
    if (static_cast<unsigned char>(*c) >= 0x20 && static_cast<unsigned char>(*c) < 0x7F) reason += *c;
    else return "no reason given";
  return reason.empty() ? "no reason given" : reason;
}
}  // namespace

bool SdlBackend::initVideo(std::string* error) {
  const bool driverChosen = !environment("SDL_VIDEODRIVER").empty();
  const std::string x11 = environment("DISPLAY"), wayland = environment("WAYLAND_DISPLAY");
  const std::string display = !x11.empty() ? x11 : wayland;
  std::string reason;
  // 0.05 + 0.1 + ... + 1.6 s: a server that is only busy answers within
  // that; one that is gone is said to be gone within a few seconds.
  int delayMs = 50;
  for (int attempt = 0;; ++attempt) {
    if (SDL_InitSubSystem(kVideo) == 0) {
      const char* driver = SDL_GetCurrentVideoDriver();
      if (driverChosen || display.empty() || !showsNothing(driver)) return true;
      SDL_QuitSubSystem(kVideo);
      reason = std::string("SDL offered only its ") + driver + " driver";
    } else {
      reason = sdlReason();
    }
    if (display.empty() || attempt == 5) break;
    // From the second try on, the display's own driver only: it either
    // shows the window or gives SDL's reason for not reaching the display.
    if (!driverChosen) SDL_SetHint(SDL_HINT_VIDEODRIVER, !x11.empty() ? "x11" : "wayland");
    SDL_Delay(static_cast<Uint32>(delayMs));
    delayMs *= 2;
  }
  if (error) {
    if (display.empty()) *error = reason;
    else *error = "cannot reach the display \"" + display + "\" (" + reason + ")";
  }
  return false;
}

void SdlBackend::quitVideo() { SDL_QuitSubSystem(kVideo); }

void SdlBackend::closeOnTerminationSignals() {
  // SDL's own handlers would leave a signal that the shell set to be
  // ignored (a job started in the background) without effect.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The main loop belongs to this thread, not to the signals' one.
  RunLoop::main();
  std::thread([set] {
    std::chrono::steady_clock::time_point first;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (!gCloseWanted.exchange(true)) {
        first = std::chrono::steady_clock::now();
        RunLoop::main().perform([] { closeActiveBackend(); });
        continue;
      }
      // Another one while the close is under way changes nothing: the
      // shutdown saves and ends the program by itself. Only a close that
      // the main thread never took up (it hangs) ends it from here.
      if (!gCloseTaken.load() && std::chrono::steady_clock::now() - first > kHungClose) std::_Exit(128 + sig);
    }
  }).detach();
}

bool SdlBackend::closeWanted() { return gCloseWanted.load(); }

void SdlBackend::closeActiveBackend() {
  // Before the window or during the launch: run() and launch() take it up
  // once they can.
  if (!gActive || gLaunching) return;
  gCloseTaken = true;
  if (!Application::sharedApplication().isTerminated()) gActive->closeRequested();
}

SdlBackend::SdlBackend(Options options)
    : options_(std::move(options)),
      scale_(options_.pixelsPerPoint > 0 ? options_.pixelsPerPoint : 1.0),
      compositor_(std::make_unique<Compositor>(scale_)) {
  compositor_->setAnimationFramesOnTicks(true);
  area_ = {0, 0, static_cast<int>(std::lround(options_.points.width * scale_)),
           static_cast<int>(std::lround(options_.points.height * scale_))};
}

double SdlBackend::fittingScale(Size points, int pixelWidth, int pixelHeight) {
  if (points.width <= 0 || points.height <= 0) return 1.0;
  return std::min(pixelWidth / points.width, pixelHeight / points.height);
}

double SdlBackend::startingScale(Size points, int usableWidth, int usableHeight) {
  // Room for the window manager's title bar and borders.
  constexpr int kDecorationWidth = 16, kDecorationHeight = 48;
  const double fit = fittingScale(points, usableWidth - kDecorationWidth, usableHeight - kDecorationHeight);
  return std::max(kMinimumPixelsPerPoint, std::floor(fit * 4.0) / 4.0);
}

SdlBackend::~SdlBackend() {
  if (gActive == this) gActive = nullptr;
  RunLoop& loop = RunLoop::main();
  loop.setEventSource(nullptr);
  if (passObserver_) loop.removePassObserver(passObserver_);
  if (animationTimer_) animationTimer_->invalidate();
  if (Application::sharedApplication().backend() == this) Application::sharedApplication().setBackend(nullptr);
  x11_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (window_) {
    SDL_DestroyWindow(window_);
    quitVideo();
  }
}

bool SdlBackend::open(std::string* error) {
  if (window_) return true;
  // Touch and mouse stay apart: each finger is a touch, the mouse is one.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // The screen saver runs unless the application switches its idle timer off.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The window's surface as the video driver's own (shared memory on X11),
  // which puts up only the rectangles given; through a GL texture every
  // frame would go up whole (and, without a GPU, be drawn by software GL
  // on every core).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!initVideo(error)) return false;
  const int w = static_cast<int>(std::lround(options_.points.width * scale_));
  const int h = static_cast<int>(std::lround(options_.points.height * scale_));
  const int x = options_.x < 0 ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : options_.x;
  const int y = options_.y < 0 ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : options_.y;
  window_ = SDL_CreateWindow(options_.title.c_str(), x, y, w, h,
                             SDL_WINDOW_SHOWN | (options_.resizable ? SDL_WINDOW_RESIZABLE : 0));
  if (!window_) {
    if (error) *error = SDL_GetError();
    quitVideo();
    return false;
  }
  // Frames go to the window's own surface, which can put up parts of
  // itself (a renderer presents whole frames only).
  if (!SDL_GetWindowSurface(window_)) {
    if (error) *error = SDL_GetError();
    return false;
  }
  x11_ = X11Presenter::forWindow(window_);
  if (x11_) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeEvent_ = SDL_RegisterEvents(1);
  if (options_.resizable)
    SDL_SetWindowMinimumSize(window_,
                             static_cast<int>(std::ceil(options_.points.width * kMinimumPixelsPerPoint)),
                             static_cast<int>(std::ceil(options_.points.height * kMinimumPixelsPerPoint)));
  // The drivers that can wait for input block in the display connection
  // until an event comes; SDL has the others poll, a wakeup a millisecond.
  // Those without input of their own have nothing to poll for.
  const char* driver = SDL_GetCurrentVideoDriver();
  waitsItself_ = driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);

  Screen::mainScreen().configure(options_.points, scale_);
  // The window manager may have given another size than asked for.
  windowResized();
  RunLoop& loop = RunLoop::main();
  loop.bindToCurrentThread();
  loop.setEventSource(this);
  // Lay out, draw and present at the end of each pass, as the display does.
  passObserver_ = loop.addPassObserver([this] { redrawIfNeeded(); }, 100);
  Application::sharedApplication().setBackend(this);
  gActive = this;
  return true;
}

bool SdlBackend::launch(std::shared_ptr<ApplicationDelegate> delegate, const Dictionary& options) {
  if (!open()) return false;
  Application& app = Application::sharedApplication();
  app.setDelegate(std::move(delegate));
  gLaunching = true;
  const bool ok = app.launch(options);
  gLaunching = false;
  exposed_ = true;
  // A signal that came while the program started closes it now that it can.
  if (gCloseWanted.load() && !gCloseTaken.load()) RunLoop::main().perform([] { closeActiveBackend(); });
  return ok;
}

int SdlBackend::run(std::shared_ptr<ApplicationDelegate> delegate) {
  // Asked to close before anything was loaded: there is nothing to save.
  if (closeWanted()) return 0;
  std::string error;
  if (!open(&error)) {
    std::fprintf(stderr, "Cannot open the window: %s\n", error.c_str());
    return 1;
  }
  if (!launch(std::move(delegate))) return 1;
  RunLoop::main().run();
  return 0;
}

Window* SdlBackend::interfaceWindow() const {
  if (Window* key = Application::sharedApplication().keyWindow()) return key;
  const auto& all = Application::sharedApplication().windows();
  return all.empty() ? nullptr : all.back();
}

void SdlBackend::waitForEvents(double seconds) {
  if (!window_) return;
  if (waitsItself_) {
    // Events the pass itself raised (a window event from a present) end
    // the wait at once, as SDL's own wait would.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0)));
    wakeCondition_.wait_until(lock, until, [this] { return wakePending_; });
    wakePending_ = false;
    return;
  }
  const double ms = std::min(seconds * 1000.0, 1e9);
  if (x11_ && wakeFd_ >= 0) {
    // Events SDL or Xlib already hold end the wait at once.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || x11_->hasQueuedEvents()) return;
    x11_->flush();
    pollfd fds[2] = {{x11_->connectionFd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::ceil(std::max(0.0, ms))));
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    return;
  }
  SDL_WaitEventTimeout(nullptr, static_cast<int>(std::ceil(std::max(0.0, ms))));
}

void SdlBackend::wake() {
  if (!window_) return;
  if (waitsItself_) {
    {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      wakePending_ = true;
    }
    wakeCondition_.notify_one();
    return;
  }
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    return;
  }
  if (wakeEvent_ == static_cast<uint32_t>(-1)) return;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = wakeEvent_;
  SDL_PushEvent(&e);
}

void SdlBackend::dispatchEvents() {
  if (!window_) return;
  // One trip to the display server per pass: SDL_PollEvent would ask it
  // again for every event taken, and once more for the empty queue.
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handleEvent(e);
}

Point SdlBackend::toPoints(double x, double y) const {
  return {(x - area_.x) / scale_, (y - area_.y) / scale_};
}

void SdlBackend::windowResized() {
  if (!window_) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w <= 0 || h <= 0) return;
  const double scale = std::max(kMinimumPixelsPerPoint, fittingScale(options_.points, w, h));
  const int pw = static_cast<int>(std::lround(options_.points.width * scale));
  const int ph = static_cast<int>(std::lround(options_.points.height * scale));
  area_ = {std::max(0, (w - pw) / 2), std::max(0, (h - ph) / 2), pw, ph};
  if (scale != scale_) {
    scale_ = scale;
    Screen::mainScreen().configure(options_.points, scale_);
    compositor_ = std::make_unique<Compositor>(scale_);
    compositor_->setAnimationFramesOnTicks(true);
    // Images filtered for the old scale's pixels are not drawn there again.
    ResampledImages::shared().clear();
    // Everything drawn at the old scale is drawn again at the new one.
    for (Window* win : Application::sharedApplication().windows()) win->matchScreenScaleRecursively();
  }
  exposed_ = true;
}

void SdlBackend::sendTouch(int64_t id, Point p, TouchPhase phase) {
  if (Window* w = interfaceWindow()) w->sendTouches({{id, p, phase}}, RunLoop::main().now());
}

void SdlBackend::closeRequested() {
  Application& app = Application::sharedApplication();
  if (Window* w = interfaceWindow()) w->cancelAllTouches(RunLoop::main().now());
  // Termination saves nothing: the background entry before it does.
  app.enterBackground();
  app.terminate();
  RunLoop::main().stop();
}

void SdlBackend::userClosed() {
  Application::sharedApplication().requestTermination([this] {
    // A signal may have closed it while the delegate asked.
    if (!Application::sharedApplication().isTerminated()) closeRequested();
  });
}

void SdlBackend::handleEvent(const SDL_Event& e) {
  Application& app = Application::sharedApplication();
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || mouseDown_) break;
      mouseDown_ = true;
      sendTouch(kMouseTouch, toPoints(e.button.x, e.button.y), TouchPhase::Began);
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID || !mouseDown_) break;
      sendTouch(kMouseTouch, toPoints(e.motion.x, e.motion.y), TouchPhase::Moved);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || !mouseDown_) break;
      mouseDown_ = false;
      sendTouch(kMouseTouch, toPoints(e.button.x, e.button.y), TouchPhase::Ended);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Finger positions are fractions of the window.
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      const Point p = toPoints(e.tfinger.x * w, e.tfinger.y * h);
      const TouchPhase phase = e.type == SDL_FINGERDOWN   ? TouchPhase::Began
                               : e.type == SDL_FINGERUP ? TouchPhase::Ended
                                                        : TouchPhase::Moved;
      // Finger identifiers are never negative; the mouse keeps -1.
      sendTouch(static_cast<int64_t>(e.tfinger.fingerId & 0x7FFFFFFFFFFFFFFF), p, phase);
      break;
    }
    case SDL_TEXTINPUT:
      if (Window* w = interfaceWindow()) w->insertText(e.text.text);
      break;
    case SDL_KEYDOWN:
      if (Window* w = interfaceWindow()) {
        if (e.key.keysym.sym == SDLK_BACKSPACE) w->deleteBackward();
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) w->returnKey();
        if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat) w->escapeKey();
      }
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      if (Window* w = interfaceWindow()) {
        const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        w->scrollWheel(toPoints(e.wheel.mouseX, e.wheel.mouseY), flip * e.wheel.preciseX, flip * e.wheel.preciseY,
                       RunLoop::main().now());
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
          if (minimized_) break;
          minimized_ = true;
          mouseDown_ = false;
          if (Window* w = interfaceWindow()) w->cancelAllTouches(RunLoop::main().now());
          app.enterBackground();
          break;
        case SDL_WINDOWEVENT_RESTORED:
          if (!minimized_) break;
          minimized_ = false;
          app.enterForeground();
          exposed_ = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
          exposed_ = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
          windowResized();
          break;
        case SDL_WINDOWEVENT_CLOSE:
          if (!app.isTerminated()) userClosed();
          break;
        default: break;
      }
      break;
    case SDL_QUIT:
      if (!app.isTerminated()) userClosed();
      break;
    default: break;
  }
}

void SdlBackend::redrawIfNeeded() {
  Window* w = interfaceWindow();
  if (!w || !window_) return;
  w->layoutAndDisplay();
  // A fade (the beat lamp's, a button's highlight) changes only levels,
  // which every other frame shows as smoothly; a motion takes every frame.
  // Timers whose tolerance reaches a frame still ride on these wakeups.
  const double interval = !Layer::anyAnimationRunning() ? 0.0
                          : Layer::anyMotionRunning()   ? Screen::kFrameInterval
                                                        : kFadeFrameInterval;
  if (animationTimer_ && interval != animationInterval_) {
    animationTimer_->invalidate();
    animationTimer_.reset();
  }
  animationInterval_ = interval;
  if (interval > 0.0 && !animationTimer_) {
    // Its ticks end the loop's wait; the pass's end draws the frame.
    animationTimer_ = RunLoop::main().scheduleTimer(interval, true, [this](Timer& t) {
      if (!Layer::anyAnimationRunning()) {
        t.invalidate();
        animationTimer_.reset();
        animationInterval_ = 0.0;
        return;
      }
      animationTick_ = true;
    });
  }
  present();
}

void SdlBackend::present() {
  Window* w = interfaceWindow();
  if (!w || !window_) return;
  const bool exposed = exposed_;
  exposed_ = false;
  const bool tick = animationTick_;
  animationTick_ = false;
  const std::vector<PixelRect>& rects = compositor_->update(*w, RunLoop::main().now(), exposed, tick);
  if (rects.empty()) return;
  long pixels = 0;
  for (const PixelRect& r : rects) pixels += static_cast<long>(r.area());
  if (x11_ && !exposed && pixels <= X11Presenter::kMaxPixels) {
    x11_->put(compositor_->frame()->surface(), rects, area_.x, area_.y);
    ++frames_;
    return;
  }
  // After a resize this is a new surface of the window's new size.
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target) return;
  // The window around the screen is black.
  if (exposed) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  cairo_surface_t* s = compositor_->frame()->surface();
  // Cairo's ARGB32 is SDL's ARGB8888 in native byte order; a blit converts
  // to whatever the window's surface uses.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      cairo_image_surface_get_data(s), cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), 32,
      cairo_image_surface_get_stride(s), SDL_PIXELFORMAT_ARGB8888);
  if (!source) return;
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  std::vector<SDL_Rect> areas;
  areas.reserve(rects.size());
  for (const PixelRect& r : rects) {
    SDL_Rect from{r.x, r.y, r.width, r.height};
    SDL_Rect to{r.x + area_.x, r.y + area_.y, r.width, r.height};
    SDL_BlitSurface(source, &from, target, &to);
    areas.push_back(to);
  }
  SDL_FreeSurface(source);
  if (exposed)
    SDL_UpdateWindowSurface(window_);
  else
    SDL_UpdateWindowSurfaceRects(window_, areas.data(), static_cast<int>(areas.size()));
  ++frames_;
}

bool SdlBackend::openURL(const std::string& url) {
  return canOpenURL(url) && startDesktopOpener({"xdg-open", url}, describeAddress(url));
}

void SdlBackend::setIdleTimerDisabled(bool disabled) {
  if (!window_) return;
  if (disabled)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

}  // namespace platform
