#pragma once
// Keeps the working state on disk while the program runs, so that a crash,
// a kill or a power cut loses at most the last few seconds: each part (the
// edit buffer, the global settings, the pattern sets) is written again a
// little after it changes.
//
// A timer on the main run loop looks at each part's fingerprint every
// kInterval seconds. A part whose fingerprint differs from the one last
// saved is written once it has held still for one look, or once it has
// been waiting kLongestWait seconds: a knob turned for a while is written
// every few seconds, not on every step, and a single change within about
// two looks. Saving runs on the main thread, as the saves on the way out do.
//
// A save that fails leaves its part as it was, changed and waiting: it is
// tried again at every look, whether or not anything changes meanwhile,
// until one lands. A failed save may have left some of its files written
// (a part kept in more than one file), so the disk no longer holds the
// state last saved: going back to that state settles nothing, only a save
// that lands does. The listener hears, once each, when a part begins to
// fail (which file and why) and when its state is on disk again, so the
// user is told without being told at every try.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"

namespace platform {
class Timer;
}

class StateAutosave {
 public:
  static constexpr double kInterval = 1.0;
  static constexpr double kLongestWait = 4.0;

  struct Part {
    std::string name;
    // A digest of the part's state in memory.
    std::function<uint64_t()> fingerprint;
    // Writes it; true once it reached the disk. A failed save says in
    // `failure` which file it was for and why.
    std::function<bool(platform::WriteFailure& failure)> save;
    // False while the part must not be written (its files are being
    // replaced); a part not writable now is left alone.
    std::function<bool()> writable;
  };

  // What changed at one look (or mark): the parts whose saves began to fail,
  // and those failing until now whose state is on disk again.
  struct News {
    struct Failed {
      std::string name;
      platform::WriteFailure failure;
    };
    std::vector<Failed> failed;
    std::vector<std::string> landed;
    // Whether some part is failing still, after this news.
    bool anyFailing = false;
  };
  using Listener = std::function<void(const News&)>;

  // Takes the parts as they are now as saved: what was just loaded from
  // disk is not written back. Starts the timer. `listener` hears of each
  // look or mark that changed which parts fail.
  explicit StateAutosave(std::vector<Part> parts, Listener listener = {});
  ~StateAutosave();
  StateAutosave(const StateAutosave&) = delete;
  StateAutosave& operator=(const StateAutosave&) = delete;

  // One look at every part at time `now` (seconds, any origin).
  void look(double now);
  // A save of one part made elsewhere: landed, the part as it is now is on
  // disk; failed, the disk may hold some of it and the part is written
  // again (at the second look) whatever its state.
  void savedElsewhere(const std::string& name, bool landedWhole);
  // A write of the part named `name` made elsewhere failed for `failure`,
  // and is left to the autosave to say and to land: the part is failing
  // from now (news, when it was not) and is written at the next looks.
  void failedElsewhere(const std::string& name, platform::WriteFailure failure);
  // How many saves of the part named `name` reached the disk.
  int saves(const std::string& name) const;
  // Whether the part's last save failed and its state is not on disk since.
  bool failing(const std::string& name) const;

  // FNV-1a over bytes, for fingerprints.
  static uint64_t digest(const void* data, size_t size, uint64_t seed = 14695981039346656037ull);

 private:
  struct State {
    Part part;
    uint64_t saved = 0;
    uint64_t lastSeen = 0;
    std::optional<double> waitingSince;
    int saves = 0;
    bool failing = false;
    // The disk may not hold `saved` (a save failed part way): written
    // again even at that state.
    bool owed = false;
  };
  // Notes that `s` is on disk now; a part that was failing is news.
  static void landed(State& s, News& news);
  void tell(News& news) const;

  std::vector<State> states_;
  Listener listener_;
  std::shared_ptr<platform::Timer> timer_;
};
