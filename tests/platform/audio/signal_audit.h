#pragma once
// A whole capture of the probe's signal (interleaved stereo) accounted for
// frame by frame, past every fault rather than up to the first: where the
// sink played the signal's next frame, where it played silence that delayed
// the rest (an underrun's), silence in place of frames (a cycle the graph
// played late), where the signal jumped ahead (frames dropped) or back
// (frames played twice), and frames that are neither signal nor silence
// (a buffer damaged on the way, byte-swapped say). Each jump and each run of
// silence in place is one event, with its length in frames.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/render_probe.h"

namespace servertest {

struct SignalAudit {
  enum class Kind { Delay, InPlace, Dropped, Repeated, Garbage, Swapped };
  struct Event {
    Kind kind;
    size_t at;      // capture frame where it shows
    size_t frames;  // its length
  };
  bool aligned = false;  // the capture holds the signal at all
  size_t signalFrames = 0;
  std::vector<bool> isSignal;  // by capture frame: the signal's next frame
  std::vector<Event> events;

  size_t count(Kind kind) const {
    size_t n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  size_t frames(Kind kind) const {
    size_t n = 0;
    for (const Event& e : events) n += e.kind == kind ? e.frames : 0;
    return n;
  }
  // Events that lose or repeat frames: what a listener hears as a skip.
  size_t skips() const { return count(Kind::InPlace) + count(Kind::Dropped) + count(Kind::Repeated); }
  std::string describe() const {
    static const char* const names[] = {"delay", "silence in place", "dropped", "repeated", "garbage", "byte-swapped"};
    std::string out;
    for (const Event& e : events) {
      if (!out.empty()) out += ", ";
      out += std::string(names[static_cast<int>(e.kind)]) + " " + std::to_string(e.frames) + " at " +
             std::to_string(e.at);
    }
    return out;
  }
};

inline SignalAudit auditSignal(const std::vector<int16_t>& samples) {
  using audiotest::RenderProbe;
  SignalAudit out;
  size_t first = 0;
  while (first + 1 < samples.size() && !samples[first] && !samples[first + 1]) first += 2;
  size_t frames = (samples.size() - first) / 2;
  const int16_t* f = samples.data() + first;
  // Trailing silence is the stop's, not a fault.
  while (frames > 0 && !f[2 * (frames - 1)] && !f[2 * (frames - 1) + 1]) --frames;
  if (frames < 64) return out;
  // The signal's running frame at a sounding frame whose next `run` frames
  // follow it, searched near `near` (the left ramp gives it modulo 16,384,
  // the right one which third of 3,000 frames).
  auto locate = [&](size_t i, uint64_t near, uint64_t* k) {
    const size_t run = std::min<size_t>(32, frames - i);
    const int64_t mod = (f[2 * i] + 16384) / 2;
    for (int64_t turn = -40; turn <= 40; ++turn) {
      const int64_t base = static_cast<int64_t>(near / 16384) + turn;
      if (base < 0) continue;
      const uint64_t cand = static_cast<uint64_t>(base) * 16384 + static_cast<uint64_t>(mod);
      bool match = true;
      for (size_t j = 0; j < run && match; ++j) {
        match = f[2 * (i + j)] == RenderProbe::left(cand + j) && f[2 * (i + j) + 1] == RenderProbe::right(cand + j);
      }
      if (match) {
        *k = cand;
        return true;
      }
    }
    return false;
  };
  uint64_t k = 0;
  bool found = false;
  for (uint64_t turn = 0; turn < 600 * 44100 / 16384 && !found; ++turn) found = locate(0, turn * 16384, &k);
  if (!found) return out;
  out.aligned = true;
  out.isSignal.assign(first / 2 + frames, false);
  size_t silent = 0, silentFrom = 0;  // the run of silence going on
  size_t garbage = 0, garbageFrom = 0;
  auto endGarbage = [&] {
    if (garbage) out.events.push_back({SignalAudit::Kind::Garbage, garbageFrom, garbage});
    garbage = 0;
  };
  for (size_t i = 0; i < frames; ++i) {
    const int16_t l = f[2 * i], r = f[2 * i + 1];
    if (l == RenderProbe::left(k) && r == RenderProbe::right(k)) {
      endGarbage();
      if (silent) out.events.push_back({SignalAudit::Kind::Delay, silentFrom, silent});
      silent = 0;
      ++out.signalFrames;
      out.isSignal[first / 2 + i] = true;
      ++k;
      continue;
    }
    if (l == 0 && r == 0) {
      endGarbage();
      if (!silent) silentFrom = i;
      ++silent;
      continue;
    }
    // One channel silent, the other the signal's: a cycle one channel of
    // which the graph played late, in place.
    if ((l == 0 || l == RenderProbe::left(k)) && (r == 0 || r == RenderProbe::right(k)) && !silent) {
      endGarbage();
      if (out.events.empty() || out.events.back().kind != SignalAudit::Kind::InPlace ||
          out.events.back().at + out.events.back().frames != i) {
        out.events.push_back({SignalAudit::Kind::InPlace, i, 0});
      }
      ++out.events.back().frames;
      ++k;
      continue;
    }
    // A frame of the signal, elsewhere: where does the signal go on from here?
    uint64_t at = 0;
    if (locate(i, k, &at)) {
      endGarbage();
      const int64_t jump = static_cast<int64_t>(at) - static_cast<int64_t>(k);
      if (silent) {
        // Silence that stood for frames, and what the jump adds to it.
        const int64_t inPlace = std::min<int64_t>(std::max<int64_t>(jump, 0), static_cast<int64_t>(silent));
        if (inPlace) out.events.push_back({SignalAudit::Kind::InPlace, silentFrom, static_cast<size_t>(inPlace)});
        if (static_cast<size_t>(inPlace) < silent) {
          out.events.push_back({SignalAudit::Kind::Delay, silentFrom, silent - static_cast<size_t>(inPlace)});
        }
        if (jump > inPlace) out.events.push_back({SignalAudit::Kind::Dropped, i, static_cast<size_t>(jump - inPlace)});
        if (jump < 0) out.events.push_back({SignalAudit::Kind::Repeated, i, static_cast<size_t>(-jump)});
        silent = 0;
      } else if (jump > 0) {
        out.events.push_back({SignalAudit::Kind::Dropped, i, static_cast<size_t>(jump)});
      } else if (jump < 0) {
        out.events.push_back({SignalAudit::Kind::Repeated, i, static_cast<size_t>(-jump)});
      }
      k = at;
      --i;
      continue;
    }
    // Neither: a damaged frame, taken to stand in the signal's place. The
    // signal's own frame with its bytes swapped is a damage of its own.
    if (silent) out.events.push_back({SignalAudit::Kind::Delay, silentFrom, silent});
    silent = 0;
    auto swapped = [](int16_t v) {
      const auto u = static_cast<uint16_t>(v);
      return static_cast<int16_t>(static_cast<uint16_t>((u << 8) | (u >> 8)));
    };
    if (swapped(l) == RenderProbe::left(k) && swapped(r) == RenderProbe::right(k)) {
      endGarbage();
      if (out.events.empty() || out.events.back().kind != SignalAudit::Kind::Swapped ||
          out.events.back().at + out.events.back().frames != i) {
        out.events.push_back({SignalAudit::Kind::Swapped, i, 0});
      }
      ++out.events.back().frames;
      ++k;
      continue;
    }
    if (!garbage) garbageFrom = i;
    ++garbage;
    ++k;
  }
  endGarbage();
  if (silent) out.events.push_back({SignalAudit::Kind::Delay, silentFrom, silent});
  for (SignalAudit::Event& e : out.events) e.at += first / 2;
  return out;
}

// What a capture says of the stream, leaving out what the graph did. The
// sink's cycles are `cycle` frames from the capture's first frame on, and
// a cycle the graph finished late is lost as a whole: played as silence
// (in one channel or both), as damaged frames (a mix of two cycles), or as
// another cycle's frames, the signal going on after it from wherever the
// stream's queue then was (a busy machine's graph was seen to lose a few
// frames more than a cycle that way), and any jump beside such a cycle;
// or played late, a cycle of silence that delays the rest, which it makes
// up for later (five cycles later on a busy machine) by dropping as many
// whole. So a cycle with a fault in it and next to no signal of its own (a
// few frames may match by chance) is the graph's, and so are a jump beside
// it and a drop of whole cycles that the delays before it still owe. The stream's own faults are in its buffers:
// a jump inside a cycle that otherwise plays the signal, damage that
// leaves part of its cycle playing the signal, a jump between two cycles
// that play the signal and that no delay owes, and the signal with its
// bytes swapped anywhere. A buffer the length of whole cycles and on their
// grid, dropped beside a lost cycle or while delays are owed, is the one
// fault this cannot tell from the graph's. Silence that delays the rest is an underrun's
// and loses nothing. Empty when nothing is left to blame on the stream;
// else what.
inline std::string streamFaults(const SignalAudit& audit, size_t cycle) {
  if (!audit.aligned) return "the capture is not the rendered signal";
  if (cycle == 0) return "no cycle";
  // Frames of the signal a lost cycle may still hold by chance.
  constexpr size_t kChanceFrames = 8;
  const size_t frames = audit.isSignal.size();
  const size_t blocks = (frames + cycle - 1) / cycle;
  std::vector<bool> faulty(blocks, false);
  std::vector<bool> silent(blocks, false);  // a cycle with a delay's silence in it
  for (const SignalAudit::Event& e : audit.events) {
    if (e.kind == SignalAudit::Kind::Delay) {
      for (size_t b = e.at / cycle; b * cycle < e.at + e.frames && b < blocks; ++b) silent[b] = true;
    }
    if (e.kind == SignalAudit::Kind::Delay || e.kind == SignalAudit::Kind::Swapped) continue;
    if (e.kind == SignalAudit::Kind::Dropped || e.kind == SignalAudit::Kind::Repeated) {
      // A jump shows between two frames: inside a cycle, or on its edge.
      if (e.at % cycle != 0 && e.at / cycle < blocks) faulty[e.at / cycle] = true;
      continue;
    }
    for (size_t b = e.at / cycle; b * cycle < e.at + e.frames && b < blocks; ++b) faulty[b] = true;
  }
  auto signalIn = [&](size_t b) {
    size_t n = 0;
    for (size_t i = b * cycle; i < std::min(frames, (b + 1) * cycle); ++i) n += audit.isSignal[i];
    return n;
  };
  static const char* const names[] = {"delay", "silence in place", "dropped", "repeated", "damaged", "byte-swapped"};
  std::string out;
  auto blame = [&](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
  // No graph swaps bytes.
  for (const SignalAudit::Event& e : audit.events) {
    if (e.kind == SignalAudit::Kind::Swapped) {
      blame("byte-swapped " + std::to_string(e.frames) + " frames at " + std::to_string(e.at));
    }
  }
  for (size_t b = 0; b < blocks; ++b) {
    if (!faulty[b]) continue;
    const size_t own = signalIn(b);
    if (own <= kChanceFrames) continue;
    std::string what;
    for (const SignalAudit::Event& e : audit.events) {
      if (e.kind == SignalAudit::Kind::Delay || e.kind == SignalAudit::Kind::Swapped || e.at + e.frames < b * cycle ||
          e.at >= (b + 1) * cycle) {
        continue;
      }
      what += (what.empty() ? "" : ", ") + std::string(names[static_cast<int>(e.kind)]) + " " +
              std::to_string(e.frames) + " frames at " + std::to_string(e.at);
    }
    blame(what + " in a cycle that plays " + std::to_string(own) + " frames of the signal");
  }
  // The latency the graph's delays added and its drops have not yet taken
  // back.
  size_t owed = 0;
  for (const SignalAudit::Event& e : audit.events) {
    if (e.kind == SignalAudit::Kind::Delay) owed += e.frames;
    if ((e.kind != SignalAudit::Kind::Dropped && e.kind != SignalAudit::Kind::Repeated) || e.at % cycle != 0) continue;
    const size_t b = e.at / cycle;
    if ((b > 0 && (faulty[b - 1] || silent[b - 1])) || (b < blocks && faulty[b])) continue;
    // A graph that played cycles late catches up by dropping as many whole.
    if (e.kind == SignalAudit::Kind::Dropped && e.frames % cycle == 0 && e.frames <= owed) {
      owed -= e.frames;
      continue;
    }
    blame(std::string(names[static_cast<int>(e.kind)]) + " " + std::to_string(e.frames) + " frames at " +
          std::to_string(e.at) + ", between two cycles that play the signal");
  }
  return out;
}

}  // namespace servertest
