#pragma once
// Judges a capture that a JACK client recorded of our stream (the probe's
// signal, interleaved stereo) by the server's own evidence: every frame that
// is not the render's next one is our stream's fault unless the server's
// frame times show a cycle out of its place right there.
//
// The recorder keeps, for each of its cycles, the server's frame time at its
// start and whether the server's count moved on during it or skipped
// a cycle before it (jacktest::Recorder::Cycle). A cycle out of its place
// is one the graph ran late or not at all: the recorder then read our port
// before or after our cycle wrote it, and the capture there holds other
// whole cycles of the signal, silence, or a cycle dropped. So a break of
// ours that is whole cycles of the capture, within a cycle of such a cycle,
// is the graph's (one break for each); a break there that is not whole
// cycles (a buffer read while it was written, or a fault of ours that fell
// there) leaves the capture unjudged, and the caller takes another. Frames
// that are neither silence nor the signal's are never the graph's.
//
// An xrun notice says nothing of where: it comes from the server's request
// thread at some later cycle, and most on the dummy driver are the driver's
// own wake-up running late, which in a synchronous server loses nothing. So
// a notice excuses nothing; it only leaves unjudged a capture with a loss of
// whole cycles of the kind a late graph makes (nothing dropped) where the
// frame times show none, since a late client's loss may then lie there.
// Our own render calls are never evidence: a drop or a repeat of ours is
// exactly a call pattern a lateness watch on them would excuse.

#include <jack/jack.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/jack_test_support.h"
#include "platform/audio/stream_judge.h"

namespace jacktest {

// The verdict on `ours` (interleaved stereo, the recorder's first two
// channels from its first frame), recorded in `cycles`, with `xruns` notices
// meanwhile. `atLeast`: signal frames the capture must hold to be judged.
inline servertest::Verdict judgeCapture(const std::vector<int16_t>& ours, const std::vector<Recorder::Cycle>& cycles,
                                        size_t xruns, size_t atLeast) {
  servertest::Verdict v;
  auto add = [](std::string& to, const std::string& what) { to += (to.empty() ? "" : "; ") + what; };
  const servertest::SignalPath path = servertest::followPath(ours);
  if (!path.aligned) {
    v.judged = true;
    v.blame = "the capture is not the rendered signal";
    return v;
  }
  if (path.signalFrames < atLeast) {
    v.why = "only " + std::to_string(path.signalFrames) + " frames of the signal reached the capture";
    return v;
  }
  const size_t total = ours.size() / 2;
  // The capture's cycle boundaries.
  std::vector<size_t> edges;
  for (const Recorder::Cycle& c : cycles) edges.push_back(c.at);
  edges.push_back(total);
  auto onEdge = [&](size_t frame) { return std::binary_search(edges.begin(), edges.end(), frame); };
  // A break that is whole cycles: it begins and ends on cycle boundaries,
  // and moves the signal by whole cycles of the server's period.
  const size_t period = cycles.empty() ? 0 : cycles.front().frames;
  auto wholeCycles = [&](const servertest::Break& b) {
    return period > 0 && onEdge(b.from) && onEdge(b.to) && b.moves() % static_cast<int64_t>(period) == 0;
  };
  // The stretches of capture where the server's frame times show a cycle
  // out of its place: that cycle and one on either side.
  struct Place {
    size_t from, to;
    jack_nframes_t frameTime;
    bool used = false;
  };
  std::vector<Place> places;
  for (size_t i = 0; i < cycles.size(); ++i) {
    if (!cycles[i].outOfPlace) continue;
    const size_t from = i > 0 ? cycles[i - 1].at : 0;
    const size_t to = i + 2 < cycles.size() ? cycles[i + 2].at : total;
    places.push_back({from, to, cycles[i].frameTime});
  }
  if (path.unplaced) add(v.blame, std::to_string(path.unplaced) + " sounding frames at the ends are not the signal");
  std::string unplacedLoss;
  for (const servertest::Break& b : path.breaks) {
    if (b.foreign) {
      add(v.blame, b.describe());
      continue;
    }
    Place* at = nullptr;
    for (Place& p : places) {
      if (!p.used && b.from < p.to && p.from < std::max(b.to, b.from + 1)) at = &p;
    }
    if (at && wholeCycles(b)) {
      at->used = true;
      add(v.evidence, "a cycle out of place at frame time " + std::to_string(at->frameTime) + ": " + b.describe());
      continue;
    }
    if (at) {
      // A capture that already shows a fault of ours elsewhere is judged
      // by it; otherwise it is taken again.
      if (v.blame.empty()) {
        v.why = "our stream's break (" + b.describe() + ") lies where the server's frame times show a cycle out of " +
                "place (frame time " + std::to_string(at->frameTime) + ") but is not whole cycles";
        return v;
      }
      continue;
    }
    // Whole cycles played as silence or as other cycles' frames, dropping
    // none: what a client the server ran late loses. With an xrun told and
    // no place shown, it may be the graph's.
    if (xruns > 0 && wholeCycles(b) && b.moves() <= 0 && unplacedLoss.empty()) unplacedLoss = b.describe();
    add(v.blame, b.describe());
  }
  if (!unplacedLoss.empty() && v.blame == unplacedLoss) {
    v.blame.clear();
    v.why = "a loss of whole cycles (" + unplacedLoss + ") where the frame times show no cycle out of place, with " +
            std::to_string(xruns) + " xrun notices";
    return v;
  }
  v.judged = true;
  return v;
}

}  // namespace jacktest
