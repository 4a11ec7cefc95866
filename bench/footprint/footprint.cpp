// The real program's footprint as a user meets it on a 1366 x 768 and on a
// 1920 x 1080 desktop: each run starts an Xvfb of that size and the
// program on it (the scale it picks itself, the null audio device, a fresh
// data folder launched once before, so no tutorial covers the panel) and
// prints
//   painted  - from the program's start to its panel painted (the first
//              pattern's name lit on the LCD, read back from the server),
//              and the CPU time the program had used by then (all its
//              threads), which a busy machine does not stretch;
//   start    - resident memory once the start has settled;
//   screens  - resident memory after a walk, by real clicks and keys,
//              through every screen and popover the panel opens;
//   resizes  - resident memory after each of several round trips of the
//              window between the two sizes (1.5 and 2.25 pixels a point).
//
//   bench_footprint [runs per size, 3 by default]
//   (IGB_BENCH_PROGRAM in the environment: another build of the program,
//   to compare; IGB_BENCH_SHOTS: a folder for the window after the
//   resizes, <desktop>-after-resizes.ppm)
//
// Times are wall-clock: on a busy machine they are upper bounds.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Before X11's headers, which define names its types use.
#include "platform/foundation/user_defaults.h"

// Last: X11's headers define names (None, Window) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "bench/launched_program.h"
#include "bench/proc_stat.h"
#include "support/xvfb/program_environment.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPanelWidth = 736, kPanelHeight = 414;

struct Desktop {
  const char* name;
  int width, height;
};
constexpr Desktop kDesktops[] = {{"1366x768", 1366, 768}, {"1920x1080", 1920, 1080}};
// The two window sizes the resizes go between: the panel at 1.5 and at 2.25
// pixels a point.
constexpr int kSmall[2] = {1104, 621};
constexpr int kLarge[2] = {1656, 932};

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double residentMB(pid_t pid) { return static_cast<double>(benchprogram::residentKiB(pid)) / 1024.0; }

class Session {
 public:
  Session(Display* dpy, ::Window win, igbtest::XTest& xtest) : dpy_(dpy), win_(win), xtest_(xtest) {}

  // The panel's place in the window as it is now: scale and offset (the
  // program letterboxes a window of another aspect).
  void measureWindow() {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, win_, &a);
    width_ = a.width;
    height_ = a.height;
    scale_ = std::min(width_ / kPanelWidth, height_ / kPanelHeight);
    scale_ = std::floor(scale_ * 4.0) / 4.0;
    ox_ = (width_ - kPanelWidth * scale_) / 2;
    oy_ = (height_ - kPanelHeight * scale_) / 2;
  }
  double scale() const { return scale_; }

  // How many pixels of the LCD are lit red (the first pattern's name).
  int lcdLit() {
    const int x = static_cast<int>(ox_ + 84 * scale_), y = static_cast<int>(oy_ + 56 * scale_);
    const int w = static_cast<int>(140 * scale_), h = static_cast<int>(55 * scale_);
    XImage* img = XGetImage(dpy_, win_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return 0;
    int n = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(img, i, j);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        n += r > 150 && g < 90 && b < 90;
      }
    XDestroyImage(img);
    return n;
  }

  // A digest of the whole window's pixels, to tell whether a step showed
  // anything new.
  uint64_t digest() {
    XImage* img = XGetImage(dpy_, win_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                            ZPixmap);
    if (!img) return 0;
    uint64_t h = 1469598103934665603ull;
    const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
    for (size_t i = 0; i < bytes; i += 4) h = (h ^ static_cast<uint8_t>(img->data[i])) * 1099511628211ull;
    XDestroyImage(img);
    return h;
  }

  // A click at a point of the panel.
  void click(double x, double y) {
    xtest_.click(dpy_, win_, static_cast<int>(ox_ + x * scale_), static_cast<int>(oy_ + y * scale_),
                 std::chrono::milliseconds(80));
  }
  void key(KeySym sym) {
    const unsigned int code = XKeysymToKeycode(dpy_, sym);
    xtest_.key(dpy_, code, True, 0);
    XFlush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    xtest_.key(dpy_, code, False, 0);
    XFlush(dpy_);
  }

  // The window's pixels as a binary PPM file.
  bool writePPM(const std::string& path) {
    measureWindow();
    XImage* img = XGetImage(dpy_, win_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                            ZPixmap);
    if (!img) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << " " << height_ << "\n255\n";
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                             static_cast<char>(p & 0xFF)};
        out.write(rgb, 3);
      }
    XDestroyImage(img);
    return static_cast<bool>(out);
  }

  void resize(int w, int h) {
    XResizeWindow(dpy_, win_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  ::Window win_;
  igbtest::XTest& xtest_;
  int width_ = 0, height_ = 0;
  double scale_ = 1, ox_ = 0, oy_ = 0;
};

void pause(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Every screen and popover the panel opens, as a user opens them; the
// steps that changed nothing on the window are named in `missed`.
void walk(Session& s, std::vector<std::string>& missed) {
  const auto step = [&](const char* what, const std::function<void()>& act, double settle) {
    const uint64_t before = s.digest();
    act();
    pause(settle);
    if (s.digest() == before) missed.push_back(what);
  };
  const auto menuButton = [&] { s.click(23 + 31, 125 + 12); };
  // The menu bar's buttons, 25 points square at y 3: browser, settings,
  // file, export, Link, information.
  const auto bar = [&](double x) { s.click(x + 12.5, 3 + 12.5); };
  const auto escape = [&] { s.key(XK_Escape); };
  step("menu", menuButton, 0.8);
  step("settings", [&] { bar(75); }, 1.0);
  step("settings closed", escape, 0.8);
  step("file", [&] { bar(125); }, 1.2);
  // A new user's cloud folder is made as the list opens; an alert, if one
  // came up, is answered first.
  s.key(XK_Return);
  pause(0.4);
  step("file closed", escape, 0.8);
  step("export", [&] { bar(175); }, 1.0);
  step("export closed", escape, 0.8);
  step("link", [&] { bar(225); }, 1.0);
  step("link closed", escape, 0.8);
  step("information", [&] { bar(275); }, 1.0);
  step("information closed", escape, 0.8);
  step("browser", [&] { bar(25); }, 1.2);
  // Its tabs along the bottom bar, the User tab last, then back.
  for (double x : {273.949, 416.051, 558.153, 131.847}) step("browser tab", [&] { s.click(x + 23, 370 + 9 + 13); }, 0.6);
  step("browser closed", [&] { s.click(8 + 38, 22); }, 1.0);
}

struct Run {
  double painted = -1, paintedCpu = -1, start = -1, screens = -1;
  std::vector<double> resizes;
  std::vector<std::string> missed;
};

bool runOnce(const Desktop& d, Run& out) {
  igbtest::XvfbServer xvfb;
  std::string error;
  const std::string screen = std::to_string(d.width) + "x" + std::to_string(d.height) + "x24";
  if (!xvfb.start(&error, screen.c_str())) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  igbtest::XTest xtest;
  if (!xtest.ok() || !xtest.key) {
    std::fprintf(stderr, "the X test extension is missing\n");
    return false;
  }
  const fs::path root = benchprogram::seededRoot("/tmp/igb-bench-footprint-");
  if (root.empty()) return false;
  // The scale the program picks from the desktop, as a user starts it.
  std::vector<std::string> env = igbtest::programEnvironment(xvfb.display(), root, 1);
  std::erase_if(env, [](const std::string& kv) { return kv.rfind("IGROOVEBIX_SCALE=", 0) == 0; });
  const std::string log = (root / "program.log").string();
  const char* program = std::getenv("IGB_BENCH_PROGRAM") ? std::getenv("IGB_BENCH_PROGRAM") : IGB_PROGRAM;
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  if (!dpy) return false;
  XSetErrorHandler(igbtest::ignoreXErrors);
  const auto t0 = Clock::now();
  const pid_t pid = benchprogram::spawnLogged(program, env, log);
  if (pid < 0) return false;

  bool ok = false;
  ::Window win = 0;
  while (seconds(t0) < 60 && !(win = benchprogram::findWindow(dpy, DefaultRootWindow(dpy))))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!win) {
    std::fprintf(stderr, "the program showed no window (log: %s)\n", log.c_str());
  } else {
    Session s(dpy, win, xtest);
    s.measureWindow();
    while (seconds(t0) < 60 && s.lcdLit() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out.painted = seconds(t0);
    out.paintedCpu = static_cast<double>(benchproc::statTicks("/proc/" + std::to_string(pid) + "/stat")) /
                     static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (out.painted >= 60) {
      std::fprintf(stderr, "the panel never showed (log: %s)\n", log.c_str());
    } else {
      ok = true;
      // What comes after the first frame (the rest of the start) settles.
      pause(4.0);
      out.start = residentMB(pid);
      walk(s, out.missed);
      pause(2.0);
      out.screens = residentMB(pid);
      for (int i = 0; i < 4; ++i) {
        s.resize(kSmall[0], kSmall[1]);
        pause(1.5);
        s.resize(kLarge[0], kLarge[1]);
        pause(1.5);
        out.resizes.push_back(residentMB(pid));
      }
      // To look at: the panel drawn again after the resizes.
      if (const char* shots = std::getenv("IGB_BENCH_SHOTS"); shots && *shots)
        s.writePPM(std::string(shots) + "/" + d.name + "-after-resizes.ppm");
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  XCloseDisplay(dpy);
  if (ok) fs::remove_all(root);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-10s %3s %9s %8s %10s %11s  %s\n", "desktop", "run", "painted", "(cpu)", "start", "screens",
              "after each resize round trip (1.5x <-> 2.25x)");
  int status = 0;
  for (const Desktop& d : kDesktops) {
    for (int i = 1; i <= runs; ++i) {
      Run r;
      if (!runOnce(d, r)) {
        status = 1;
        continue;
      }
      std::printf("%-10s %3d %7.2f s %6.2f s %7.1f MB %8.1f MB ", d.name, i, r.painted, r.paintedCpu, r.start,
                  r.screens);
      for (double m : r.resizes) std::printf(" %6.1f", m);
      std::printf(" MB\n");
      if (!r.missed.empty()) {
        std::printf("           steps that changed nothing:");
        for (const auto& m : r.missed) std::printf(" %s;", m.c_str());
        std::printf("\n");
      }
      std::fflush(stdout);
    }
  }
  return status;
}
