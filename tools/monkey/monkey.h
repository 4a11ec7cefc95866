#pragma once
// The monkey: a seeded random user of the whole program. The real
// application delegate and its desktop environment run on the headless back
// end (virtual clock, null sound device, MIDI from a loopback) in a home of
// their own, and the monkey taps, holds, drags, scrolls and types across
// whatever the window shows, presses Return, Escape and Backspace, resizes
// the window, sends the program to the background, quits it and starts it
// again at random moments.
//
// Its taps lean towards what a user can see and touch: each event, the
// enabled controls, table rows and scroll views that a touch at their
// centre would reach (the window's hit test) are the candidates, so it walks
// deep into the menus, popovers and navigation stacks instead of tapping
// empty panel. The rest of its touches land anywhere.
//
// Every event is written to the event log (one line each, flushed before
// the event runs) with the concrete points, times and text it used, so a
// log replays the same inputs whatever the machine. The interface runs on
// the virtual clock only: time moves by fixed steps per event, never by the
// wall clock. The engine and the sound output keep their own threads; the
// monkey gives them real time to catch up at each step, and where it waits
// for them (a start) it does so without moving the virtual clock. So a seed
// chooses the same events as long as the program shows the same screens;
// the log is what replays exactly.
//
// Main thread only; one monkey at a time in a process.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/scoped_environment.h"

namespace monkey {

struct Event {
  enum class Kind {
    Launch,       // start the program
    LaunchQuit,   // start it and quit after `count` steps of 5 ms
    Quit,         // close the window: background, terminate
    Tap,          // `count` taps at (x, y), each held `seconds`
    Drag,         // from (x, y) to (x2, y2) over `seconds` in `count` moves
    TwoFingers,   // two touches at (x, y) and (x2, y2), held `seconds`
    Wheel,        // the wheel turned by (x2, y2) notches at (x, y)
    Text,         // `text` typed
    Return,
    Escape,
    Backspace,
    Wait,         // `seconds` of virtual time
    Scale,        // the window resized to `seconds` pixels a point
    Background,   // to the background for `seconds`, and back
  };
  Kind kind = Kind::Wait;
  double x = 0, y = 0, x2 = 0, y2 = 0;
  double seconds = 0;
  int count = 0;
  std::string text;
  // What the event aimed at; written after the event as a comment, for
  // whoever reads the log (not replayed).
  std::string note;
};

// One log line (no newline); numbers are written rounded, and the event
// that runs is always the one read back from its line.
std::string formatEvent(const Event& e);
// The event of a line; nothing for a blank line or a comment (#), or for a
// line that is not an event (then `error` says why).
std::optional<Event> parseEvent(const std::string& line, std::string* error = nullptr);

struct Figures {
  long events = 0;
  long launches = 0;
  // The view controllers whose views were on the screen (class names), and
  // the alerts that showed (titles without what they quote).
  std::set<std::string> screens;
  std::set<std::string> alerts;
};

class Monkey {
 public:
  // Makes the private home (a fresh folder under the temporary folder) and
  // points the program's folders, the cloud folder, the export folder and
  // the desktop openers there.
  Monkey();
  ~Monkey();
  Monkey(const Monkey&) = delete;
  Monkey& operator=(const Monkey&) = delete;

  // `events` random events from `seed`, each written to `log` (when given)
  // before it runs.
  Figures run(uint64_t seed, long events, std::ostream* log);
  // The events of a log, in order (also written to `log` when given); false
  // with `error` set when a line is not an event.
  bool replay(std::istream& in, std::ostream* log, Figures* figures, std::string* error);

  // The event running now (counted from 1) and its line, for a hang report.
  long currentEvent() const;

  const std::filesystem::path& home() const { return root_; }

 private:
  struct Program;
  void apply(const Event& e);
  void step(const Event& e, std::ostream* log);
  void launch();
  void quit();
  bool running() const;
  void settle(double seconds);
  void record();

  std::filesystem::path root_;
  platform::ScopedEnvironment variables_;
  std::unique_ptr<Program> program_;
  Figures figures_;
};

}  // namespace monkey
