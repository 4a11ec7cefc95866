#include "platform/ui/sdl/x11_presenter.h"

#include <SDL2/SDL.h>

#include <bit>

#include "platform/ui/compositor.h"

// Last: X11's headers (SDL's window-system header includes them) define
// names (None, Window, Status) as macros.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

struct X11Presenter::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
};

std::unique_ptr<X11Presenter> X11Presenter::forWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = info.info.x11.display;
  impl->window = info.info.x11.window;
  XWindowAttributes attributes;
  if (!impl->display || !XGetWindowAttributes(impl->display, impl->window, &attributes)) return nullptr;
  const Visual* v = attributes.visual;
  // Cairo's ARGB32, read as 32-bit pixels: red, green and blue in these bits.
  if (!v || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF ||
      (attributes.depth != 24 && attributes.depth != 32))
    return nullptr;
  impl->visual = attributes.visual;
  impl->depth = attributes.depth;
  impl->gc = XCreateGC(impl->display, impl->window, 0, nullptr);
  if (!impl->gc) return nullptr;
  return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(impl)));
}

X11Presenter::X11Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Presenter::~X11Presenter() {
  if (impl_->gc) XFreeGC(impl_->display, impl_->gc);
}

void X11Presenter::put(cairo_surface_t* frame, const std::vector<PixelRect>& rects, int dx, int dy) {
  if (rects.empty()) return;
  cairo_surface_flush(frame);
  XImage* image = XCreateImage(impl_->display, impl_->visual, static_cast<unsigned>(impl_->depth), ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(frame)),
                               static_cast<unsigned>(cairo_image_surface_get_width(frame)),
                               static_cast<unsigned>(cairo_image_surface_get_height(frame)), 32,
                               cairo_image_surface_get_stride(frame));
  if (!image) return;
  // The frame's pixels in this machine's byte order; Xlib swaps them for
  // a server of the other.
  image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  for (const PixelRect& r : rects)
    XPutImage(impl_->display, impl_->window, impl_->gc, image, r.x, r.y, r.x + dx, r.y + dy,
              static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  // The pixels are the frame's: the image only borrowed them.
  image->data = nullptr;
  XDestroyImage(image);
  XFlush(impl_->display);
}

int X11Presenter::connectionFd() const { return ConnectionNumber(impl_->display); }

bool X11Presenter::hasQueuedEvents() const { return XEventsQueued(impl_->display, QueuedAlready) > 0; }

void X11Presenter::flush() { XFlush(impl_->display); }

}  // namespace platform
