#include "app/state_autosave.h"

#include "platform/runloop/run_loop.h"

StateAutosave::StateAutosave(std::vector<Part> parts) {
  for (Part& p : parts) {
    State s;
    s.part = std::move(p);
    s.saved = s.lastSeen = s.part.fingerprint();
    states_.push_back(std::move(s));
  }
  platform::RunLoop& loop = platform::RunLoop::main();
  timer_ = loop.scheduleTimer(kInterval, true, [this, &loop](platform::Timer&) { look(loop.now()); });
  // Late by a fraction of the interval changes nothing, and lets the loop
  // fold this wakeup into another.
  timer_->setTolerance(kInterval / 4);
}

StateAutosave::~StateAutosave() {
  if (timer_) timer_->invalidate();
}

void StateAutosave::look(double now) {
  for (State& s : states_) {
    if (s.part.writable && !s.part.writable()) {
      s.waitingSince.reset();
      continue;
    }
    const uint64_t seen = s.part.fingerprint();
    if (seen == s.saved) {
      s.waitingSince.reset();
      s.lastSeen = seen;
      continue;
    }
    if (!s.waitingSince) {
      // Changed since the last look: it may be changing still.
      s.waitingSince = now;
      s.lastSeen = seen;
      continue;
    }
    const bool still = seen == s.lastSeen;
    s.lastSeen = seen;
    if (!still && now - *s.waitingSince < kLongestWait) continue;
    if (s.part.save()) {
      s.saved = seen;
      s.waitingSince.reset();
      ++s.saves;
    }
  }
}

void StateAutosave::markSaved() {
  for (State& s : states_) {
    s.saved = s.lastSeen = s.part.fingerprint();
    s.waitingSince.reset();
  }
}

int StateAutosave::saves(const std::string& name) const {
  for (const State& s : states_)
    if (s.part.name == name) return s.saves;
  return 0;
}

uint64_t StateAutosave::digest(const void* data, size_t size, uint64_t seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}
