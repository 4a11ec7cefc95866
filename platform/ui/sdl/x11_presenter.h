#pragma once
// Puts small parts of a frame on an X11 window without waiting for the
// server.
//
// SDL's X11 framebuffer sends each update through shared memory and then
// waits for the server's reply (XSync) before the client may write its
// buffer again: a round trip, and so a second wakeup of the interface
// thread, on every frame (sixty a second while a lamp fades). A small
// update goes here instead as an ordinary image request, copied from the
// frame into the connection's buffer and flushed: the frame is free again
// at once and nothing waits for a reply. Whole windows stay with SDL's
// shared memory, which moves them faster.
//
// Only for a window on X11 whose visual takes the frame's pixels as they are
// (32 bits a pixel, 8-bit red, green and blue); it draws over what SDL put
// there, on SDL's own connection, so the two keep their order. Main thread
// only.

#include <cairo.h>

#include <memory>
#include <vector>

struct SDL_Window;

namespace platform {

struct PixelRect;

class X11Presenter {
 public:
  // Updates of at most this many pixels in all go here.
  static constexpr long kMaxPixels = 256 * 256;

  // nullptr when `window` is not on X11, or its visual needs the pixels
  // converted.
  static std::unique_ptr<X11Presenter> forWindow(SDL_Window* window);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // Sends `rects` of `frame` (an ARGB32 image surface) to the window, each
  // moved by (dx, dy).
  void put(cairo_surface_t* frame, const std::vector<PixelRect>& rects, int dx, int dy);

  // For a loop that waits on the display connection itself: its file
  // descriptor, whether events already read from it wait in Xlib's queue
  // (no wait then), and sending what is buffered before the wait.
  int connectionFd() const;
  bool hasQueuedEvents() const;
  void flush();

 private:
  struct Impl;
  explicit X11Presenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
