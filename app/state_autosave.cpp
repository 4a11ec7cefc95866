/*
 * Keeps one State per Part and drives it from three entry points: the timer's look, and the
 * reports savedElsewhere and failedElsewhere. Each entry point gathers its changes in a local News
 * and passes it to tell once at the end, so one call makes at most one listener call. The failing
 * flag is set only where a failure is first recorded (look or failedElsewhere) and is cleared only
 * through landed, which is what turns the flag's changes into news.
 */
#include "app/state_autosave.h"

#include "platform/runloop/run_loop.h"

StateAutosave::StateAutosave(std::vector<Part> parts, Listener listener) : listener_(std::move(listener)) {
  for (Part& p : parts) {
    State s;
    s.part = std::move(p);
    s.saved = s.lastSeen = s.part.fingerprint();
    states_.push_back(std::move(s));
  }
  platform::RunLoop& loop = platform::RunLoop::main();
  // A repeating timer: each fire calls look with the loop's own clock, so every `now` and every
  // waitingSince share one origin.
  timer_ = loop.scheduleTimer(kInterval, true, [this, &loop](platform::Timer&) { look(loop.now()); });
  // Late by a fraction of the interval changes nothing, and lets the loop
  // fold this wakeup into another.
  timer_->setTolerance(kInterval / 4);
}

StateAutosave::~StateAutosave() {
  if (timer_) timer_->invalidate();
}

void StateAutosave::look(double now) {
  News news;
  for (State& s : states_) {
    // A part with no writable function counts as writable; one that is not writable now loses its
    // waiting start, so its wait begins again once it can be written.
    if (s.part.writable && !s.part.writable()) {
      s.waitingSince.reset();
      continue;
    }
    const uint64_t seen = s.part.fingerprint();
    if (seen == s.saved && !s.owed) {
      // Back to what the disk holds: nothing is owed any more.
      s.waitingSince.reset();
      s.lastSeen = seen;
      landed(s, news);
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
    // Written when the fingerprint held still since the previous look, or once the wait reaches
    // kLongestWait. Example: a part first seen changed at now=10 and changing at every look is
    // skipped at 11, 12 and 13 and written at 14, since 14 − 10 is not below 4.
    if (!still && now - *s.waitingSince < kLongestWait) continue;
    platform::WriteFailure failure;
    if (s.part.save(failure)) {
      s.saved = seen;
      s.waitingSince.reset();
      s.owed = false;
      ++s.saves;
      landed(s, news);
    } else {
      // It stays waiting: the next look tries again, changed or not.
      s.owed = true;
      if (!s.failing) {
        s.failing = true;
        news.failed.push_back({s.part.name, std::move(failure)});
      }
    }
  }
  tell(news);
}

void StateAutosave::savedElsewhere(const std::string& name, bool landedWhole) {
  News news;
  for (State& s : states_) {
    if (s.part.name != name) continue;
    if (landedWhole) {
      // Both fingerprints take the current state, so the next look finds it matching and not owed,
      // and leaves it alone.
      s.saved = s.lastSeen = s.part.fingerprint();
      s.waitingSince.reset();
      s.owed = false;
      landed(s, news);
    } else {
      s.owed = true;
    }
  }
  tell(news);
}

void StateAutosave::failedElsewhere(const std::string& name, platform::WriteFailure failure) {
  News news;
  for (State& s : states_) {
    if (s.part.name != name) continue;
    s.owed = true;
    if (s.failing) continue;
    s.failing = true;
    news.failed.push_back({s.part.name, std::move(failure)});
  }
  tell(news);
}

void StateAutosave::landed(State& s, News& news) {
  if (!s.failing) return;
  s.failing = false;
  news.landed.push_back(s.part.name);
}

void StateAutosave::tell(News& news) const {
  if (news.failed.empty() && news.landed.empty()) return;
  // Covers every part, not only the ones named in this news.
  for (const State& s : states_) news.anyFailing = news.anyFailing || s.failing;
  if (listener_) listener_(news);
}

int StateAutosave::saves(const std::string& name) const {
  for (const State& s : states_)
    if (s.part.name == name) return s.saves;
  return 0;
}

bool StateAutosave::failing(const std::string& name) const {
  for (const State& s : states_)
    if (s.part.name == name) return s.failing;
  return false;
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
