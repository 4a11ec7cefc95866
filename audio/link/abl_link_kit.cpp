#include "audio/link/abl_link_kit.h"

#include <cmath>

#include "audio/link/abl_link_object.h"

ABLLinkKit::ABLLinkKit(double initialTempo, ABLLinkEnvironment environment)
    : link_(ABLLinkNewWithEnvironment(initialTempo, std::move(environment))),
      committer_([this] { commitTransports(); }) {
  // The sequencer's tempo before anything is loaded is its own until it
  // offers another.
  if (std::isfinite(initialTempo)) link_->ownTempo.store(initialTempo);
}

ABLLinkKit::~ABLLinkKit() {
  stopping_.store(true);
  wake();
  committer_.join();
  ABLLinkDelete(link_);
}

void ABLLinkKit::wake() {
  requests_.fetch_add(1);
  requests_.notify_one();
}

void ABLLinkKit::requestTransport(bool playing, uint64_t hostTime) {
  request_.store((hostTime & ~uint64_t{1}) | (playing ? 1 : 0));
  transportWaits_.store(true);
  wake();
}

void ABLLinkKit::offerTempo(double bpm) {
  if (!std::isfinite(bpm)) return;
  // Unchanged, there is nothing to tell: a load that sets the tempo it had
  // wakes no one.
  if (link_->ownTempo.exchange(bpm) == bpm) return;
  tempoWaits_.store(true);
  wake();
}

void ABLLinkKit::commitTransports() {
  // A record of its own: the app record belongs to the main thread.
  ABLLinkSessionState state;
  uint32_t seen = 0;
  for (;;) {
    requests_.wait(seen);
    seen = requests_.load();
    if (stopping_.load()) return;
    if (transportWaits_.exchange(false)) {
      const uint64_t request = request_.load();
      state.session = link_->link.captureAppSessionState();
      state.setIsPlaying((request & 1) != 0, request & ~uint64_t{1});
      link_->link.commitAppSessionState(*state.session);
    }
    if (tempoWaits_.exchange(false)) link_->adoptOwnTempo();
  }
}

bool ABLLinkKit::enabled() { return ABLLinkEnabled(link_); }

bool ABLLinkKit::hasPeers() { return ABLLinkHasPeers(link_); }

bool ABLLinkKit::startStopSyncEnabled() { return ABLLinkStartStopSyncOn(link_); }

void ABLLinkKit::setAppActive(bool active) { ABLLinkSetAppActive(link_, active); }

void ABLLinkKit::setSessionTempoCallback(LinkSessionTempoCallback callback, void* context) {
  ABLLinkSetSessionTempoCallback(link_, callback, context);
}

LinkSessionState* ABLLinkKit::snapshotAudioState() { return ABLLinkSnapshotAudioState(link_); }

void ABLLinkKit::publishAudioState(LinkSessionState* state) {
  if (state != &link_->audioState) return;
  ABLLinkPublishAudioState(link_, &link_->audioState);
}

LinkSessionState* ABLLinkKit::snapshotAppState() { return ABLLinkSnapshotAppState(link_); }

void ABLLinkKit::publishAppState(LinkSessionState* state) {
  if (state != &link_->appState) return;
  ABLLinkPublishAppState(link_, &link_->appState);
}

LinkKitFactory makeABLLinkKitFactory(ABLLinkEnvironment environment) {
  return [environment](double initialTempo) -> std::unique_ptr<LinkKit> {
    return std::make_unique<ABLLinkKit>(initialTempo, environment);
  };
}

ABLLink* ABLLinkHandleOf(LinkKit* kit) {
  auto* abl = dynamic_cast<ABLLinkKit*>(kit);
  return abl ? abl->handle() : nullptr;
}
