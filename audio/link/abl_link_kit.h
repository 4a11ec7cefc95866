#pragma once
// The sequencer's Link session (engine/seq/link_kit.h) over the Link kit: one
// kit handle per object, made with the sequencer's initial tempo and deleted
// with the object (main thread). A thread of the object's own commits what
// the render thread may not: its transport requests and the tempos offered.
//
// The program passes makeABLLinkKitFactory() as SeqServices::makeLink; the
// main screen reaches the handle behind the sequencer's session with
// ABLLinkHandleOf(seq.linkHandle()) for the kit's settings screen.

#include <atomic>
#include <cstdint>
#include <thread>

#include "audio/link/abl_link.h"
#include "engine/seq/link_kit.h"

class ABLLinkKit final : public LinkKit {
 public:
  ABLLinkKit(double initialTempo, ABLLinkEnvironment environment = {});
  ~ABLLinkKit() override;
  ABLLinkKit(const ABLLinkKit&) = delete;
  ABLLinkKit& operator=(const ABLLinkKit&) = delete;

  bool enabled() override;
  bool hasPeers() override;
  bool startStopSyncEnabled() override;
  void setAppActive(bool active) override;
  void setSessionTempoCallback(LinkSessionTempoCallback callback, void* context) override;
  LinkSessionState* snapshotAudioState() override;
  // A state that is not this session's audio record is not published.
  void publishAudioState(LinkSessionState* state) override;
  LinkSessionState* snapshotAppState() override;
  // A state that is not this session's app record is not published.
  void publishAppState(LinkSessionState* state) override;
  // The request is a word the render thread stores and a futex wake (it
  // never waits); a thread of the kit's own captures the session's state,
  // sets the transport and commits it as the app side does.
  void requestTransport(bool playing, uint64_t hostTime) override;
  // Stored in the handle; a change wakes the same thread, which gives the
  // session the tempo while no peer has shared it since Link was switched on
  // (ABLLink::adoptOwnTempo).
  void offerTempo(double bpm) override;

  ABLLink* handle() const { return link_; }

 private:
  // The thread's loop: commits what was asked until the stop.
  void commitTransports();
  void wake();

  ABLLink* link_;
  // The latest request: the host time with its lowest bit replaced by
  // "playing" (a tick's difference is far below Link's microseconds).
  std::atomic<uint64_t> request_{0};
  // What the thread has to do: a transport request, an offered tempo.
  std::atomic<bool> transportWaits_{false};
  std::atomic<bool> tempoWaits_{false};
  // Counts wakes (requests, offers and the stop); the thread waits on it.
  std::atomic<uint32_t> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread committer_;
};

// Makes an ABLLinkKit per call, all with the same environment.
LinkKitFactory makeABLLinkKitFactory(ABLLinkEnvironment environment = {});

// The kit handle behind a session made by that factory; null otherwise.
ABLLink* ABLLinkHandleOf(LinkKit* kit);
