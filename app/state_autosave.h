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
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Writes it; true once it reached the disk (a failed save is tried
    // again at the next look).
    std::function<bool()> save;
    // False while the part must not be written (its files are being
    // replaced); a part not writable now is left alone.
    std::function<bool()> writable;
  };

  // Takes the parts as they are now as saved: what was just loaded from
  // disk is not written back. Starts the timer.
  explicit StateAutosave(std::vector<Part> parts);
  ~StateAutosave();
  StateAutosave(const StateAutosave&) = delete;
  StateAutosave& operator=(const StateAutosave&) = delete;

  // One look at every part at time `now` (seconds, any origin).
  void look(double now);
  // Takes every part as it is now as saved (after a save made elsewhere).
  void markSaved();
  // How many saves of the part named `name` reached the disk.
  int saves(const std::string& name) const;

  // FNV-1a over bytes, for fingerprints.
  static uint64_t digest(const void* data, size_t size, uint64_t seed = 14695981039346656037ull);

 private:
  struct State {
    Part part;
    uint64_t saved = 0;
    uint64_t lastSeen = 0;
    std::optional<double> waitingSince;
    int saves = 0;
  };
  std::vector<State> states_;
  std::shared_ptr<platform::Timer> timer_;
};
