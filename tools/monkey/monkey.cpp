#include "tools/monkey/monkey.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>

#include "app/app_delegate.h"
#include "app/desktop_environment.h"
#include "app/z31647_view_controller.h"
#include "controls/ti_button.h"
#include "engine/synth/synth.h"
#include "platform/foundation/user_defaults.h"
#include "platform/midi/loopback_midi.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/screen.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/widgets.h"

using namespace platform;
namespace fs = std::filesystem;

namespace monkey {

namespace {

constexpr double kStep = 0.005;         // one pass of the virtual clock
constexpr double kAfterEvent = 0.03;    // virtual time after every event
constexpr Size kScreen{736, 414};       // the interface's size in points

std::atomic<long> g_current{0};

// Each kind's name and its arguments in order: x y (the point), X Y (the
// second point, or the wheel's notches), s (seconds, or the scale), n (a
// count), t (the text).
struct KindName {
  Event::Kind kind;
  const char* name;
  const char* fields;
};
constexpr KindName kKinds[] = {
    {Event::Kind::Launch, "launch", ""},         {Event::Kind::LaunchQuit, "launch-quit", "n"},
    {Event::Kind::Quit, "quit", ""},             {Event::Kind::Tap, "tap", "xysn"},
    {Event::Kind::Drag, "drag", "xyXYsn"},       {Event::Kind::TwoFingers, "two", "xyXYs"},
    {Event::Kind::Wheel, "wheel", "xyXY"},       {Event::Kind::Text, "text", "t"},
    {Event::Kind::Return, "return", ""},         {Event::Kind::Escape, "escape", ""},
    {Event::Kind::Backspace, "backspace", ""},   {Event::Kind::Wait, "wait", "s"},
    {Event::Kind::Scale, "scale", "s"},          {Event::Kind::Background, "background", "s"},
};

const KindName& kindOf(Event::Kind k) {
  for (const auto& n : kKinds)
    if (n.kind == k) return n;
  return kKinds[0];
}

double* realField(Event& e, char f) {
  switch (f) {
    case 'x': return &e.x;
    case 'y': return &e.y;
    case 'X': return &e.x2;
    case 'Y': return &e.y2;
    case 's': return &e.seconds;
    default: return nullptr;
  }
}

// Text travels as one word: bytes outside printable ASCII, and '%' and '#',
// as %XX.
std::string encode(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7f && c != '%' && c != '#') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out.empty() ? "%" : out;  // a lone '%': the empty text
}

bool decode(const std::string& s, std::string* out) {
  out->clear();
  if (s == "%") return true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return false;
    const unsigned v = static_cast<unsigned>(std::stoul(s.substr(i + 1, 2), nullptr, 16));
    *out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string className(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

// An alert's title without what it quotes (a pattern's or a file's name).
std::string alertKey(const std::string& title) {
  std::string out;
  bool quoted = false;
  for (char c : title) {
    if (c == '"' || c == '\'') {
      quoted = !quoted;
      if (quoted) out += "…";
      continue;
    }
    if (!quoted) out += c;
  }
  return out;
}

void writeExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

std::string formatEvent(const Event& e) {
  const KindName& k = kindOf(e.kind);
  std::string s = k.name;
  Event copy = e;
  for (const char* f = k.fields; *f; ++f) {
    s += ' ';
    if (*f == 'n')
      s += std::to_string(e.count);
    else if (*f == 't')
      s += encode(e.text);
    else
      s += num(*realField(copy, *f));
  }
  if (!e.note.empty()) s += "  # " + e.note;
  return s;
}

std::optional<Event> parseEvent(const std::string& line, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<Event> {
    if (error) *error = why + ": " + line;
    return std::nullopt;
  };
  std::string body = line;
  if (const size_t hash = body.find('#'); hash != std::string::npos) body.erase(hash);
  std::istringstream in(body);
  std::string word;
  if (!(in >> word)) {
    if (error) error->clear();
    return std::nullopt;
  }
  const KindName* kind = nullptr;
  for (const auto& n : kKinds)
    if (word == n.name) kind = &n;
  if (!kind) return fail("unknown event");
  Event e;
  e.kind = kind->kind;
  bool ok = true;
  for (const char* f = kind->fields; *f && ok; ++f) {
    if (*f == 'n')
      ok = static_cast<bool>(in >> e.count);
    else if (*f == 't')
      ok = (in >> word) && decode(word, &e.text);
    else
      ok = static_cast<bool>(in >> *realField(e, *f));
  }
  if (!ok) return fail("bad arguments");
  if (in >> word) return fail("extra arguments");
  if (e.count < 0 || e.count > 100000 || e.seconds < 0 || e.seconds > 3600) return fail("out of range");
  if (e.kind == Event::Kind::Scale && (e.seconds < 0.25 || e.seconds > 8)) return fail("scale out of range");
  return e;
}

// ---------------------------------------------------------------------------
// The program, as the monkey runs it.

struct Monkey::Program {
  std::unique_ptr<HeadlessBackend> backend = std::make_unique<HeadlessBackend>(kScreen, 2.0);
  LoopbackMidiSystem midi;
  std::unique_ptr<UserDefaults> defaults;
  std::shared_ptr<iGroovebixRAppDelegate> delegate;
};

Monkey::Monkey() {
  // A TMPDIR that names no folder is the caller's slip, not the monkey's
  // end: /tmp serves then.
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "igb-monkey-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("monkey: mkdtemp");
    std::abort();
  }
  root_ = tmpl;
  fs::create_directories(root_ / "Documents");
  fs::create_directories(root_ / "cloud" / "Documents");
  fs::create_directories(root_ / "bin");
  variables_.set("HOME", root_.string());
  variables_.set("IGROOVEBIX_HOME", (root_ / "Documents").string());
  variables_.set("IGROOVEBIX_CLOUD_HOME", (root_ / "cloud").string());
  variables_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  variables_.set("XDG_DATA_HOME", (root_ / "share").string());
  variables_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  variables_.set("XDG_DOWNLOAD_DIR", (root_ / "Downloads").string());
  variables_.set("IGB_EXPORT_DIR", (root_ / "export").string());
  variables_.set("IGROOVEBIX_AUDIO_DRIVERS", "null");
  // The desktop's openers (a page, a file, a mail) answer at once and open
  // nothing.
  for (const char* opener : {"xdg-open", "xdg-email"})
    writeExecutable(root_ / "bin" / opener, "#!/bin/sh\nexit 0\n");
  const char* path = std::getenv("PATH");
  variables_.set("PATH", (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  program_ = std::make_unique<Program>();
}

Monkey::~Monkey() {
  if (running()) quit();
  program_.reset();
  // The caller's variables again: a test that ran the monkey runs on.
  variables_.restore();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

long Monkey::currentEvent() const { return g_current.load(); }

bool Monkey::running() const { return program_->delegate != nullptr; }

// Moves the virtual clock on in passes of 5 ms and gives the engine's
// threads a little real time for each.
void Monkey::settle(double seconds) {
  const long steps = std::max(1L, std::lround(seconds / kStep));
  for (long i = 0; i < steps; ++i) {
    program_->backend->advance(kStep);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void Monkey::launch() {
  Program& p = *program_;
  Application::sharedApplication().reset();
  Application::sharedApplication().setBackend(p.backend.get());
  p.defaults = std::make_unique<UserDefaults>(root_ / "config" / "igroovebix" / "UserDefaults.plist");
  DesktopEnvironmentOptions options;
  options.midiSystem = &p.midi;
  AppEnvironment env = makeDesktopEnvironment(options);
  env.userDefaults = p.defaults.get();
  env.audioDrivers = std::vector<AudioDriver>{AudioDriver::Null};
  p.delegate = std::make_shared<iGroovebixRAppDelegate>(env);
  p.backend->launch(p.delegate);
  ++figures_.launches;
}

void Monkey::quit() {
  Program& p = *program_;
  p.backend->terminate();
  // Animations under way finish on the clock, and their completions hold
  // the screens they move: a process that ends frees those with
  // everything else, the monkey lets them run out before the loop is reset
  // (which would drop their timers and keep those screens alive beside the
  // next start).
  settle(1.0);
  Application::sharedApplication().reset();
  p.delegate.reset();
  p.defaults.reset();
  // What the engine observer still holds from this run is posted now, to
  // no one, as a process that ends drops it; not into the next start.
  p.backend->runPass();
  // A process that ends takes its window and every screen in it along: a
  // new back end (the same size and scale) drops the old window, which
  // would otherwise live on beside the next start's.
  const double scale = Screen::mainScreen().scale();
  p.backend.reset();
  p.backend = std::make_unique<HeadlessBackend>(kScreen, scale);
}

void Monkey::apply(const Event& e) {
  HeadlessBackend& b = *program_->backend;
  const bool live = running();
  switch (e.kind) {
    case Event::Kind::Launch:
    case Event::Kind::LaunchQuit: {
      if (live) break;
      launch();
      if (e.kind == Event::Kind::LaunchQuit) {
        settle(e.count * kStep);
        quit();
        break;
      }
      // The start waits for the engine's first pattern (at most 15 s of
      // virtual time): each 5 ms step gives the engine's threads a few
      // passes of real time before the clock moves, so the screens come up
      // at much the same virtual time on a busy machine as on an idle one.
      iGroovebixRAppDelegate& d = *program_->delegate;
      const auto up = [&] {
        return d.delayedInitializationDone() && d.viewController() && Synth::instance() &&
               Synth::instance()->currentPatternIndex() < Synth::kNoPattern;
      };
      for (int i = 0; i < 3000 && !up(); ++i) {
        for (int spin = 0; spin < 5 && !up(); ++spin) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          b.runPass();
        }
        if (!up()) b.advance(kStep);
      }
      break;
    }
    case Event::Kind::Quit:
      if (live) quit();
      break;
    default:
      if (!live) break;
      switch (e.kind) {
        case Event::Kind::Tap:
          for (int i = 0; i < std::max(1, e.count); ++i) {
            if (i > 0) b.advance(0.06);
            b.tap({e.x, e.y}, e.seconds);
          }
          break;
        case Event::Kind::Drag:
          b.drag({e.x, e.y}, {e.x2, e.y2}, e.seconds, std::max(1, e.count));
          break;
        case Event::Kind::TwoFingers:
          b.touchDown({e.x, e.y}, 1);
          b.advance(0.02);
          b.touchDown({e.x2, e.y2}, 2);
          b.advance(e.seconds);
          b.touchUp({e.x, e.y}, 1);
          b.touchUp({e.x2, e.y2}, 2);
          break;
        case Event::Kind::Wheel:
          b.scrollWheel({e.x, e.y}, e.x2, e.y2);
          break;
        case Event::Kind::Text:
          b.typeText(e.text);
          break;
        case Event::Kind::Return:
          b.pressReturn();
          break;
        case Event::Kind::Escape:
          b.pressEscape();
          break;
        case Event::Kind::Backspace:
          b.pressBackspace();
          break;
        case Event::Kind::Wait:
          settle(e.seconds);
          break;
        case Event::Kind::Scale:
          b.setScale(e.seconds);
          break;
        case Event::Kind::Background:
          b.enterBackground();
          settle(e.seconds);
          b.enterForeground();
          break;
        default:
          break;
      }
  }
  if (running()) settle(kAfterEvent);
}

void Monkey::record() {
  if (!running()) return;
  Window* w = program_->backend->window();
  if (!w) return;
  std::vector<View*> stack{w};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    if (v->isHidden()) continue;
    if (ViewController* vc = v->viewController()) figures_.screens.insert(className(typeid(*vc)));
    for (const auto& s : v->subviews()) stack.push_back(s.get());
  }
  if (AlertView* a = AlertView::visibleAlert()) figures_.alerts.insert(alertKey(a->title()));
}

void Monkey::step(const Event& generated, std::ostream* log) {
  // The event that runs is the one its line says, so a log replays what ran.
  const std::string line = formatEvent(generated);
  const std::optional<Event> e = parseEvent(line);
  g_current.store(figures_.events + 1);
  if (log) *log << line << std::endl;
  if (e) apply(*e);
  ++figures_.events;
  record();
}

// ---------------------------------------------------------------------------
// Choosing events.

namespace {

struct Target {
  View* view;
  Rect frame;  // in the window, on the screen
  std::string note;
};

bool isAncestor(const View* ancestor, const View* v) {
  for (; v; v = v->superview())
    if (v == ancestor) return true;
  return false;
}

std::string describe(View& v) {
  std::string s = className(typeid(v));
  if (auto* b = dynamic_cast<Button*>(&v); b && !b->currentTitle().empty()) s += " \"" + b->currentTitle() + "\"";
  for (const View* up = &v; up; up = up->superview())
    if (ViewController* vc = up->viewController()) {
      s += " in " + className(typeid(*vc));
      break;
    }
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '#') s[i] = ' ';
  return s;
}

// What a user sees and can reach: controls, table rows, text and scroll
// views that a touch at their centre would hit.
void collectTargets(Window& w, std::vector<Target>& taps, std::vector<Target>& scrolls) {
  const Rect screen = w.bounds();
  std::vector<View*> stack{&w};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled()) continue;
    for (const auto& s : v->subviews()) stack.push_back(s.get());
    auto* control = dynamic_cast<Control*>(v);
    const bool tappable = (control && control->isEnabled()) || dynamic_cast<TableViewCell*>(v) ||
                          dynamic_cast<TextView*>(v);
    const bool scrollable = dynamic_cast<ScrollView*>(v) != nullptr;
    if (!tappable && !scrollable) continue;
    const Rect frame = v->convertRectTo(v->bounds(), nullptr).intersection(screen);
    if (frame.isEmpty()) continue;
    View* hit = w.hitTest(frame.center(), nullptr);
    if (!hit || !isAncestor(v, hit)) continue;
    (tappable ? taps : scrolls).push_back({v, frame, describe(*v)});
  }
}

class Chooser {
 public:
  explicit Chooser(uint64_t seed) : rng_(seed) {}

  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(integer(0, static_cast<int>(v.size()) - 1))];
  }

  // A point in the middle part of a target (edges are where layouts differ
  // by a rounding).
  Point inside(const Rect& f) {
    return {f.minX() + f.width() * uniform(0.2, 0.8), f.minY() + f.height() * uniform(0.2, 0.8)};
  }
  Point anywhere() { return {uniform(0, kScreen.width), uniform(0, kScreen.height)}; }

  std::string text() {
    static const std::vector<std::string> words = {
        "House",  "a",      "Beat 1", "    ",     "Ünïcødé ✓", "日本語",  "../../etc", "name.wav",
        "120",    "133.7",  "-5",     "999999",   "0",         "1e9",    "\t",        "\"quoted\"",
        "a/b",    "~",      "%s%n",   "é",        "🎛",         ".",      "abc def",   "TAGS,tag"};
    if (chance(0.05)) return std::string(static_cast<size_t>(integer(100, 400)), 'x');
    return pick(words);
  }

  Event next(bool running, Window* w, bool hasFirstResponder, Z31647ViewController* ctl) {
    Event e;
    if (!running || !w) {
      if (chance(0.15)) {
        e.kind = Event::Kind::LaunchQuit;
        e.count = integer(0, 400);
      } else {
        e.kind = Event::Kind::Launch;
      }
      return e;
    }
    std::vector<Target> taps, scrolls;
    collectTargets(*w, taps, scrolls);
    const double r = uniform(0, 100);
    if (r < 46 && !taps.empty()) {
      const Target& t = pick(taps);
      const Point p = inside(t.frame);
      e.kind = Event::Kind::Tap;
      e.x = p.x, e.y = p.y;
      e.seconds = chance(0.1) ? uniform(0.4, 1.5) : uniform(0.02, 0.12);
      e.count = chance(0.08) ? 2 : 1;
      e.note = t.note;
    } else if (r < 54) {
      const Point p = anywhere();
      e.kind = Event::Kind::Tap;
      e.x = p.x, e.y = p.y;
      e.seconds = uniform(0.02, 0.3);
      e.count = 1;
    } else if (r < 66) {
      // From a control (knobs, sliders, rows) or a scroll view, else anywhere.
      const std::vector<Target>& from = chance(0.5) ? taps : scrolls;
      Point a = anywhere();
      if (!from.empty() && chance(0.85)) {
        const Target& t = pick(from);
        a = inside(t.frame);
        e.note = t.note;
      }
      const double angle = uniform(0, 2 * M_PI), length = uniform(5, 260);
      e.kind = Event::Kind::Drag;
      e.x = a.x, e.y = a.y;
      e.x2 = a.x + length * std::cos(angle), e.y2 = a.y + length * std::sin(angle);
      e.seconds = uniform(0.05, 1.0);
      e.count = integer(2, 14);
    } else if (r < 70) {
      Point a = anywhere();
      if (!scrolls.empty() && chance(0.6)) {
        const Target& t = pick(scrolls);
        a = inside(t.frame);
        e.note = t.note;
      } else if (!taps.empty() && chance(0.5)) {
        const Target& t = pick(taps);
        a = inside(t.frame);
        e.note = t.note;
      }
      e.kind = Event::Kind::Wheel;
      e.x = a.x, e.y = a.y;
      e.x2 = chance(0.2) ? integer(-3, 3) : 0;
      e.y2 = integer(-6, 6);
    } else if (r < 72) {
      const Point a = taps.empty() ? anywhere() : inside(pick(taps).frame);
      const Point b2 = taps.empty() ? anywhere() : inside(pick(taps).frame);
      e.kind = Event::Kind::TwoFingers;
      e.x = a.x, e.y = a.y, e.x2 = b2.x, e.y2 = b2.y;
      e.seconds = uniform(0.03, 0.5);
    } else if (r < (hasFirstResponder ? 80 : 74)) {
      e.kind = Event::Kind::Text;
      e.text = text();
    } else if (r < 83) {
      e.kind = Event::Kind::Backspace;
      if (r < 78) e.kind = Event::Kind::Return;
      if (r > 80.5) e.kind = Event::Kind::Escape;
    } else if (r < 91) {
      e.kind = Event::Kind::Wait;
      e.seconds = chance(0.2) ? uniform(0.5, 2.5) : uniform(0.05, 0.5);
    } else if (r < 92.5) {
      static const std::vector<double> scales = {0.75, 1.0, 1.25, 1.5, 2.0};
      e.kind = Event::Kind::Scale;
      e.seconds = pick(scales);
    } else if (r < 93.5) {
      e.kind = Event::Kind::Background;
      e.seconds = uniform(0.05, 1.0);
    } else if (r < 94.2) {
      e.kind = Event::Kind::Quit;
    } else {
      // The transport and the pattern keys, as a user keeps going back to
      // them; else another control.
      std::vector<Target> panel;
      for (const Target& t : taps) {
        if (ctl && (t.view == ctl->playButton() || t.view == ctl->stopButton() ||
                    t.view == ctl->patternSetButton() || t.view == ctl->recordButton()))
          panel.push_back(t);
      }
      const std::vector<Target>& from = panel.empty() ? taps : panel;
      Point p = anywhere();
      if (!from.empty()) {
        const Target& t = pick(from);
        p = inside(t.frame);
        e.note = t.note;
      }
      e.kind = Event::Kind::Tap;
      e.x = p.x, e.y = p.y;
      e.seconds = uniform(0.02, 0.1);
      e.count = 1;
    }
    return e;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

Figures Monkey::run(uint64_t seed, long events, std::ostream* log) {
  if (log) *log << "# monkey seed " << seed << ", " << events << " events" << std::endl;
  Chooser chooser(seed);
  for (long i = 0; i < events; ++i) {
    Window* w = running() ? program_->backend->window() : nullptr;
    const bool typing = w && w->firstResponder() != nullptr;
    Z31647ViewController* ctl = running() ? program_->delegate->viewController().get() : nullptr;
    step(chooser.next(running(), w, typing, ctl), log);
  }
  if (running()) quit();
  return figures_;
}

bool Monkey::replay(std::istream& in, std::ostream* log, Figures* figures, std::string* error) {
  std::string line;
  std::string why;
  while (std::getline(in, line)) {
    const std::optional<Event> e = parseEvent(line, &why);
    if (!e) {
      if (!why.empty()) {
        if (error) *error = why;
        return false;
      }
      continue;
    }
    step(*e, log);
  }
  if (running()) quit();
  if (figures) *figures = figures_;
  return true;
}

}  // namespace monkey
