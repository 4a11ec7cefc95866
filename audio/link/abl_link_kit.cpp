#include "audio/link/abl_link_kit.h"

#include <cmath>

#include "audio/link/abl_link_object.h"

namespace {

ABLLinkEnvironment holdingStart(ABLLinkEnvironment environment) {
  environment.holdStart = true;
  return environment;
}

}  // namespace

ABLLinkKit::ABLLinkKit(double initialTempo, ABLLinkEnvironment environment)
    : link_(ABLLinkNewWithEnvironment(initialTempo, holdingStart(std::move(environment)))),
      committer_([this] { commitTransports(); }),
      timer_([this] { waitOutTieWindow(); }) {}

ABLLinkKit::~ABLLinkKit() {
  {
    std::lock_guard<std::mutex> lock(holdLock_);
    stopping_.store(true);
  }
  holdWake_.notify_all();
  wake();
  timer_.join();
  committer_.join();
  ABLLinkDelete(link_);
}

void ABLLinkKit::waitOutTieWindow() {
  {
    std::unique_lock<std::mutex> lock(holdLock_);
    if (holdWake_.wait_until(lock, made_ + kTieWindow, [this] { return stopping_.load(); })) return;
  }
  tieWindowPassed_.store(true);
  wake();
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
  link_->offers.fetch_add(1);
  tempoWaits_.store(true);
  wake();
}

void ABLLinkKit::commitTransports() {
  // A record of its own: the app record belongs to the main thread.
  ABLLinkSessionState state;
  uint32_t seen = requests_.load();
  // The program's first tempo has been committed (Link stopped, no peers).
  bool ownCommitted = false;
  for (;;) {
    if (stopping_.load()) return;
    if (transportWaits_.exchange(false)) {
      const uint64_t request = request_.load();
      state.session = link_->link.captureAppSessionState();
      state.setIsPlaying((request & 1) != 0, request & ~uint64_t{1});
      link_->link.commitAppSessionState(*state.session);
    }
    if (tempoWaits_.exchange(false)) {
      link_->adoptOwnTempo();
      ownCommitted = !std::isnan(link_->ownTempo.load());
    }
    // Committed while Link is stopped, the program's tempo reaches Link's
    // thread before the start does: the session is founded with it, and no
    // capture made before Link found a session is committed after. Not
    // committed again here: a tempo the user set with Link on meanwhile is
    // the session's.
    if (ownCommitted && tieWindowPassed_.load() && link_->startHeld.load()) link_->releaseStart();
    requests_.wait(seen);
    seen = requests_.load();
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
  link_->commitAppTempo(*link_->appState.session);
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
