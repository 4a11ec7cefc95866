#pragma once
// Real Link peers for the integration tests: a kit handle of its own with
// its own defaults (Peer), and a sequencer on a real kit rendered block by
// block with the device's host time following the frames (SeqOnRealKit).

#include <cmath>
#include <functional>
#include <memory>

#include "audio/link/abl_link.h"
#include "audio/link/abl_link_kit.h"
#include "engine/seq/seq.h"
#include "engine/seq/seq_fakes.h"
#include "link_test_support.h"
#include "platform/foundation/host_time.h"

namespace linktest {

inline constexpr double kPeerWait = 60.0;  // seconds for discovery on loopback (a hang guard)
inline constexpr double kSyncWait = 60.0;  // seconds for a change to reach the peer (a hang guard)

// One handle with its own defaults; Link switched on unless told otherwise.
struct Peer {
  explicit Peer(double tempo, bool enabled = true, bool startStopSync = false,
                std::function<void(ABLLinkEnvironment&)> adjust = {}) {
    place.defaults().setBool(enabled, kABLLinkEnabledKey);
    place.defaults().setBool(startStopSync, kABLStartStopSyncEnabledKey);
    ABLLinkEnvironment env = place.environment();
    if (adjust) adjust(env);
    link = ABLLinkNewWithEnvironment(tempo, std::move(env));
  }
  ~Peer() {
    if (link) ABLLinkDelete(link);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void leave() {
    ABLLinkDelete(link);
    link = nullptr;
  }
  double tempo() { return ABLLinkSessionTempo(ABLLinkSnapshotAppState(link)); }
  void publishTempo(double bpm) {
    ABLLinkSessionState* s = ABLLinkSnapshotAppState(link);
    ABLLinkSessionSetTempo(s, bpm, platform::hostTime());
    ABLLinkPublishAppState(link, s);
  }
  // The beat's position in a bar of `quantum` beats at a host time.
  double phaseAt(uint64_t t, double quantum = 4.0) {
    const double b = ABLLinkSessionBeatAt(ABLLinkSnapshotAppState(link), t, quantum);
    return b - std::floor(b / quantum) * quantum;
  }

  KitPlace place;
  ABLLink* link = nullptr;
};

// The distance between two phases on a circle of `quantum` beats.
inline double phaseDistance(double a, double b, double quantum = 4.0) {
  double d = std::fmod(std::fabs(a - b), quantum);
  return std::fmin(d, quantum - d);
}

// Renders the sequencer in blocks, with the device's host time following
// the frames from a start on the real host clock. Link is switched on in
// its defaults, start/stop sync as asked.
class SeqOnRealKit {
 public:
  explicit SeqOnRealKit(KitPlace& place, bool startStopSync = false) {
    place.defaults().setBool(true, kABLLinkEnabledKey);
    place.defaults().setBool(startStopSync, kABLStartStopSyncEnabledKey);
    SeqServices services;
    services.makeLink = makeABLLinkKitFactory(place.environment());
    seq = std::make_unique<Seq>(&listener, seqtest::kRate, std::move(services));
    listener.seq = seq.get();
    seq->setDataProvider(&provider);
    // The tempo a load gives it, which Link waits for before it starts.
    seq->setParam(kSeqParamBpm, seq->param(kSeqParamBpm));
    for (int s = 0; s < 64; ++s) seq->setTriggerStep(0, s, true);
    renderer = std::make_unique<seqtest::Renderer>(*seq, listener, &io);
    renderer->startHost = platform::hostTime();
  }
  uint64_t renderedHost() const { return renderer->hostAt(renderer->rendered); }
  // Renders until the device's time reaches `host`.
  void renderUntil(uint64_t host, int32_t block = 64) {
    while (renderedHost() < host) renderer->renderCall(block);
  }
  void renderToNow(int32_t block = 64) { renderUntil(platform::hostTime(), block); }

  seqtest::RecordingListener listener;
  seqtest::FakeAudioIO io;
  seqtest::MemoryProvider provider;
  std::unique_ptr<Seq> seq;
  std::unique_ptr<seqtest::Renderer> renderer;
};

}  // namespace linktest
