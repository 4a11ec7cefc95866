#pragma once
// Judges a capture of the probe's signal (interleaved stereo) by evidence:
// every frame that is not the render's next one is our stream's fault
// unless the server shows a loss at that very place.
//
// The capture is cut into stretches that play the signal frame after frame;
// between two of them lies a break (silence, damaged frames, or none at
// all when the signal only jumps). A break moves the signal against the
// capture by as many frames as it dropped (or, negative, delayed). Two
// kinds of evidence may take a break off our stream:
// - An underrun the server placed: it said our stream ran dry just before
//   the signal frame the break starts at. Its silence delays the rest; the
//   server may then let go up to `dropAfterUnderrun` frames as it plays
//   again (PulseAudio flushes what its sink had already taken of the new
//   frames). Each underrun takes off one break.
// - A control stream of another known signal through the same graph, in
//   the same capture: a graph that finishes a cycle late loses that cycle
//   (played as silence or as another cycle's frames, dropped, or played a
//   cycle late), and the control breaks there too. The two streams need
//   not lose the very same cycles (one stream's buffer may be ready when
//   the other's is not: ours was seen to lose two cycles where the control
//   lost one, or to play one a cycle late where the control lost it), but
//   what the graph loses is always whole cycles on its grid. So a break of
//   ours that is whole cycles, on the grid, each beside a cycle the control
//   lost, is the graph's; and so is the drop of as many whole cycles within
//   a few cycles after the graph played ours late there (the graph catching
//   up, once for each late cycle). The graph may also lose a cycle of one
//   stream and not of another (each stream's buffer is ready or not by
//   itself): whole cycles on the grid that ours played alone as silence or
//   as other cycles' frames (in place or late, never dropping any) are the
//   graph's only as often as the graph counted our stream's node late
//   (where, it does not say), and only where the control's breaks show the
//   grid. A break of ours beside the control's that is
//   not whole cycles (a fault of ours where the graph lost a cycle as well),
//   or whole cycles of ours alone beyond that, leaves the capture unjudged:
//   the caller takes another.
// A frame that is neither silence nor the signal's (in either channel) is
// never excused: our stream's, or (where the control lost a cycle too, a
// busy graph having been seen to mix two cycles) it leaves the capture
// unjudged.
// An inserted or missing frame is never a graph's: it loses whole cycles.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/render_probe.h"

namespace servertest {

// A stretch of capture frames [from, to) that plays the signal from frame k.
struct Stretch {
  size_t from = 0, to = 0;
  uint64_t k = 0;
  int64_t offset() const { return static_cast<int64_t>(k) - static_cast<int64_t>(from); }
};

// What lies between two stretches: capture frames [from, to), the signal
// frame the first stretch would have gone on with (`expected`), where the
// second one starts (`resumes`), and whether every frame between is silence.
struct Break {
  size_t from = 0, to = 0;
  uint64_t expected = 0, resumes = 0;
  bool silent = true;
  // Frames that are neither silence nor the signal's (in either channel).
  size_t foreign = 0;
  // Frames of the signal it dropped (negative: frames it delayed).
  int64_t moves() const {
    return static_cast<int64_t>(resumes) - static_cast<int64_t>(expected) - static_cast<int64_t>(to - from);
  }
  std::string describe() const {
    const int64_t m = moves();
    std::string what = m > 0   ? std::to_string(m) + " frames dropped"
                       : m >= 0 ? "the signal in place"
                       : to > from ? std::to_string(-m) + " frames late"
                                   : std::to_string(-m) + " frames played twice";
    if (to > from) what += " after " + std::to_string(to - from) + (silent ? " frames of silence" : " damaged frames");
    if (foreign) what += " (" + std::to_string(foreign) + " of them not the signal's)";
    return what + " at capture frame " + std::to_string(from) + " (signal frame " + std::to_string(expected) + ")";
  }
};

struct SignalPath {
  bool aligned = false;
  size_t frames = 0;  // judged: from the first sounding frame to the last
  size_t signalFrames = 0;
  std::vector<Stretch> stretches;
  std::vector<Break> breaks;
  // Sounding frames before the first place and after the last that the
  // signal could not be found in.
  size_t unplaced = 0;
};

// The stretches and breaks of one stream's signal in interleaved stereo
// `samples` (the probe's signal, from any frame). Leading and trailing
// silence are the start's and the stop's; a trailing run too short to place
// is left out.
// How far (in frames) from its place a frame of the signal a graph played
// instead may come from.
inline constexpr uint64_t kExplainReach = 1024;

inline SignalPath followPath(const std::vector<int16_t>& samples) {
  using audiotest::RenderProbe;
  SignalPath out;
  const size_t total = samples.size() / 2;
  const int16_t* f = samples.data();
  auto silentAt = [&](size_t i) { return f[2 * i] == 0 && f[2 * i + 1] == 0; };
  auto plays = [&](size_t i, uint64_t k) { return f[2 * i] == RenderProbe::left(k) && f[2 * i + 1] == RenderProbe::right(k); };
  size_t first = 0;
  while (first < total && silentAt(first)) ++first;
  size_t last = total;
  while (last > first && silentAt(last - 1)) --last;
  // The signal frame that frame i and the 32 after it play, near `near`
  // (the left ramp gives it modulo 16,384).
  constexpr size_t kRun = 32;
  auto locate = [&](size_t i, uint64_t near, int turns, uint64_t* k) {
    if (i + kRun > last || silentAt(i)) return false;
    const int64_t mod = (f[2 * i] + 16384) / 2;
    for (int turn = -turns; turn <= turns; ++turn) {
      const int64_t base = static_cast<int64_t>(near / 16384) + turn;
      if (base < 0) continue;
      const uint64_t cand = static_cast<uint64_t>(base) * 16384 + static_cast<uint64_t>(mod);
      bool match = true;
      for (size_t j = 0; j < kRun && match; ++j) match = plays(i + j, cand + j);
      if (match) {
        *k = cand;
        return true;
      }
    }
    return false;
  };
  // A frame a graph may play where frame k belonged: silence in one channel
  // or both, and the signal's own frames from a few cycles around (another
  // cycle's buffer), but never values the signal does not hold.
  auto explained = [&](size_t i, uint64_t k) {
    const int16_t l = f[2 * i], r = f[2 * i + 1];
    const uint64_t from = k > kExplainReach ? k - kExplainReach : 0;
    for (uint64_t c = from; c <= k + kExplainReach; ++c) {
      if ((l == 0 || l == RenderProbe::left(c)) && (r == 0 || r == RenderProbe::right(c))) return true;
    }
    return false;
  };
  uint64_t k = 0;
  size_t i = first;
  // The first place: anywhere in ten minutes of signal.
  while (i < last && !locate(i, 300 * 44100, 300 * 44100 / 16384 + 1, &k)) ++i;
  if (i >= last) return out;
  out.aligned = true;
  out.frames = last - first;
  for (size_t j = first; j < i; ++j) out.unplaced += !silentAt(j);
  while (i < last) {
    Stretch s{i, i, k};
    while (i < last && plays(i, k)) {
      ++i;
      ++k;
    }
    s.to = i;
    out.signalFrames += s.to - s.from;
    out.stretches.push_back(s);
    if (i >= last) break;
    Break b{i, i, k, k, true};
    uint64_t at = 0;
    while (i < last && !locate(i, k, 40, &at)) {
      b.silent &= silentAt(i);
      b.foreign += !explained(i, k + (i - b.from));
      ++i;
    }
    if (i >= last) {
      // A tail too short to place.
      for (size_t j = b.from; j < last; ++j) out.unplaced += !silentAt(j);
      break;
    }
    b.to = i;
    b.resumes = at;
    out.breaks.push_back(b);
    k = at;
  }
  return out;
}

// Captures a test takes before it gives up on judging one: a busy machine's
// graph may leave none that can be judged. Beside eight busy loops about one
// capture in eight could be judged, so four tries failed more runs than not.
inline constexpr int kCaptureTries = 10;

struct Verdict {
  bool judged = false;
  std::string why;    // why not judged
  std::string blame;  // our stream's faults; empty when none
  std::string evidence;  // the breaks the evidence took off
};

// The verdict on a capture some of whose underruns the unit kept no record
// of (`known` it kept): a break at one of the others could not be told
// from a fault of ours, so the capture is taken again.
inline Verdict underrunsUnknown(size_t known) {
  Verdict v;
  v.why = "the server placed more underruns than the unit kept records of (" + std::to_string(known) + " kept)";
  return v;
}

// `ours` and, where there is one, `control` cover the same capture frames;
// `cycle` is the graph's, in frames; `aloneCycles` how many times the graph
// said it ran our stream's node late (its xruns): as many whole cycles on
// the grid that ours lost alone are the graph's. `underruns`: the signal frames before which the
// server said our stream ran dry. `atLeast`: signal frames the capture must
// hold to be judged.
inline Verdict judgeStream(const std::vector<int16_t>& ours, const std::vector<int16_t>* control, size_t cycle,
                           const std::vector<uint64_t>& underruns, size_t dropAfterUnderrun, size_t atLeast,
                           size_t aloneCycles = 0) {
  Verdict v;
  const size_t nodeLate = aloneCycles;
  const SignalPath path = followPath(ours);
  if (!path.aligned) {
    v.judged = true;
    v.blame = "the capture is not the rendered signal";
    return v;
  }
  if (path.signalFrames < atLeast) {
    v.why = "only " + std::to_string(path.signalFrames) + " frames of the signal reached the capture";
    return v;
  }
  std::optional<SignalPath> ctl;
  if (control) {
    ctl = followPath(*control);
    if (!ctl->aligned || ctl->signalFrames < atLeast) {
      v.why = "the control stream did not reach the capture";
      return v;
    }
  }
  // The graph's cycles lie on a grid, which the control's breaks show.
  size_t phase = 0;
  if (ctl && !ctl->breaks.empty() && cycle > 0) {
    std::vector<size_t> votes(cycle, 0);
    for (const Break& c : ctl->breaks) ++votes[c.from % cycle];
    phase = static_cast<size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
  }
  auto cycleAt = [&](size_t frame) { return (static_cast<int64_t>(frame) - static_cast<int64_t>(phase)) / static_cast<int64_t>(std::max<size_t>(cycle, 1)); };
  auto onGrid = [&](size_t frame) { return cycle > 0 && (frame + cycle - phase) % cycle == 0; };
  auto wholeCycles = [&](const Break& b) {
    return onGrid(b.from) && onGrid(b.to) && b.moves() % static_cast<int64_t>(std::max<size_t>(cycle, 1)) == 0;
  };
  // Calls `near` for each cycle a break covers (for one between two frames,
  // the cycles on either side) while it says yes.
  auto cyclesOf = [&](const Break& b, auto&& near) {
    if (b.to == b.from) return near(cycleAt(b.from) - 1) || near(cycleAt(b.from));
    for (int64_t n = cycleAt(b.from); n <= cycleAt(b.to - 1); ++n) {
      if (!near(n)) return false;
    }
    return true;
  };
  std::vector<int64_t> lostCycles;
  if (ctl) {
    for (const Break& c : ctl->breaks) {
      for (int64_t n = cycleAt(c.from) - (c.to == c.from ? 1 : 0); n <= cycleAt(std::max(c.from, c.to - 1)); ++n) {
        lostCycles.push_back(n);
      }
    }
  }
  auto lost = [&](int64_t n) { return std::find(lostCycles.begin(), lostCycles.end(), n) != lostCycles.end(); };
  // Cycles the graph played late, by where that ended: a graph catches up
  // by dropping as many whole cycles within a few cycles.
  struct Owed {
    size_t at;
    size_t frames;
  };
  std::vector<Owed> owed;
  constexpr size_t kCatchUpCycles = 16;
  std::vector<bool> used(underruns.size(), false);
  auto add = [](std::string& to, const std::string& what) { to += (to.empty() ? "" : "; ") + what; };
  if (path.unplaced) add(v.blame, std::to_string(path.unplaced) + " sounding frames at the ends are not the signal");
  for (const Break& b : path.breaks) {
    // The server ran dry just before this frame.
    bool excused = false;
    for (size_t u = 0; u < underruns.size() && !excused; ++u) {
      if (used[u] || underruns[u] != b.expected || !b.silent) continue;
      const int64_t dropped = static_cast<int64_t>(b.resumes) - static_cast<int64_t>(b.expected);
      if (dropped < 0 || dropped > static_cast<int64_t>(dropAfterUnderrun)) continue;
      if (b.to == b.from && dropped == 0) continue;
      used[u] = true;
      excused = true;
      add(v.evidence, "underrun: " + b.describe());
    }
    if (excused) continue;
    // The signal's own frames out of place where the server said the
    // stream ran dry: a server that rewinds its sink as an underrun ends
    // may leave in its monitor what it played before the rewind, and
    // nothing here tells that from a fault of ours there. Frames that are
    // not the signal's at all are judged below as anywhere else.
    if (!b.silent && !b.foreign) {
      const uint64_t slack = std::max<uint64_t>(dropAfterUnderrun, cycle);
      size_t u = 0;
      while (u < underruns.size() &&
             (used[u] || underruns[u] + slack < b.expected || underruns[u] > b.expected + (b.to - b.from) + slack))
        ++u;
      if (u < underruns.size()) {
        // A capture that already shows a fault of ours is judged by it.
        if (!v.blame.empty()) continue;
        v.why = "our stream's break (" + b.describe() + ") lies at an underrun the server placed (signal frame " +
                std::to_string(underruns[u]) + ") but is not its silence";
        return v;
      }
    }
    // Swapped, scaled or garbled frames are never excused: ours, unless the
    // graph lost a cycle there too (a busy graph was seen to mix two cycles
    // of a stream), where they cannot be told apart.
    if (b.foreign) {
      const bool graphThere =
          ctl && std::any_of(ctl->breaks.begin(), ctl->breaks.end(),
                             [&](const Break& c) { return c.from < b.to + cycle && b.from < c.to + cycle; });
      if (!graphThere) {
        add(v.blame, b.describe());
        continue;
      }
      v.why = "our stream's frames that are not the signal's (" + b.describe() + ") lie where the control lost a cycle";
      return v;
    }
    if (ctl) {
      // Whole cycles the graph lost beside cycles the control lost. A jump
      // with nothing between (cycles dropped or played twice) only where
      // the control jumped as far.
      const Break* near = nullptr;
      bool sameJump = false;
      for (const Break& c : ctl->breaks) {
        if (c.from < b.to + cycle && b.from < c.to + cycle) near = &c;
        sameJump |= c.from <= b.from && b.to <= c.to && c.moves() == b.moves();
      }
      const bool jump = b.to == b.from;
      if (near && wholeCycles(b) && (!jump || sameJump) &&
          cyclesOf(b, [&](int64_t n) { return lost(n - 1) || lost(n) || lost(n + 1); })) {
        add(v.evidence, "graph: " + b.describe());
        if (b.moves() < 0) owed.push_back({b.to, static_cast<size_t>(-b.moves())});
        continue;
      }
      // The graph taking back, a few cycles later, the cycles it played
      // late: each late cycle once.
      if (wholeCycles(b) && b.moves() > 0 && b.silent) {
        bool repaid = false;
        for (Owed& o : owed) {
          if (o.frames >= static_cast<size_t>(b.moves()) && b.from >= o.at && b.from <= o.at + kCatchUpCycles * cycle) {
            o.frames -= static_cast<size_t>(b.moves());
            repaid = true;
            break;
          }
        }
        if (repaid) {
          add(v.evidence, "graph catching up: " + b.describe());
          continue;
        }
      }
      if (near) {
        v.why = "our stream's break (" + b.describe() + ") lies beside the control's (" + near->describe() +
                ") but is not whole cycles beside the cycles it lost";
        return v;
      }
      // Whole cycles of ours alone: the graph may lose a cycle of one
      // stream and not of another (each stream's buffer is ready or not by
      // itself), which nothing here tells from a fault of ours that fell on
      // the grid.
      if (wholeCycles(b)) {
        // Counted, not placed: only cycles played as silence or as other
        // cycles' frames, in place or late, never frames dropped.
        // Only on the grid the control's breaks showed: without them the
        // grid is made up, and a buffer of ours zeroed on it would pass.
        const size_t cycles = (b.to - b.from) / cycle;
        // A graph that never said it ran our node late shows no loss of
        // ours at all: the break is our stream's.
        if (nodeLate == 0) {
          add(v.blame, b.describe());
          continue;
        }
        if (ctl->breaks.empty()) {
          v.why = "our stream lost whole cycles (" + b.describe() +
                  ") where the control lost none, which shows no grid to place them on";
          return v;
        }
        if (!jump && b.moves() <= 0 && cycles <= aloneCycles) {
          aloneCycles -= cycles;
          add(v.evidence, "our node's xrun: " + b.describe());
          if (b.moves() < 0) owed.push_back({b.to, static_cast<size_t>(-b.moves())});
          continue;
        }
        v.why = "our stream lost whole cycles (" + b.describe() +
                ") where the control lost none, more than the graph said it ran our node late";
        return v;
      }
    }
    add(v.blame, b.describe());
  }
  v.judged = true;
  return v;
}

}  // namespace servertest
