#pragma once
// The sequencer's Link session (engine/seq/link_kit.h) over the Link kit: one
// kit handle per object, made with the sequencer's initial tempo and deleted
// with the object (main thread). A thread of the object's own commits what
// the render thread may not: its transport requests and the tempos offered.
//
// Link does not start (whatever its switch says) before two things. The
// program has offered a tempo of its own, which the session is founded
// with: the initial tempo is only the sequencer's before anything is loaded,
// never given to a session. And kTieWindow has passed since the object was
// made: Link joins the older of two sessions, but two founded within half a
// second of each other are ordered by their random ids, so a session we
// founded right after a peer founded its own would win half the time and
// hand the peer our tempo. A peer founds one when its last partner leaves,
// which is what our earlier copy's quit does to a peer it played with.
//
// The program passes makeABLLinkKitFactory() as SeqServices::makeLink; the
// main screen reaches the handle behind the sequencer's session with
// ABLLinkHandleOf(seq.linkHandle()) for the kit's settings screen.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/link/abl_link.h"
#include "engine/seq/link_kit.h"

class ABLLinkKit final : public LinkKit {
 public:
  // Link's tie between sessions founded this close is half a second; the
  // rest is for a peer (or this program) that a busy machine keeps waiting.
  static constexpr std::chrono::milliseconds kTieWindow{1000};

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
  // A state that is not this session's app record is not published; one that
  // is supersedes the tempos offered so far (ABLLink::commitAppTempo).
  void publishAppState(LinkSessionState* state) override;
  // The request is a word the render thread stores and a futex wake (it
  // never waits); a thread of the kit's own captures the session's state,
  // sets the transport and commits it as the app side does.
  void requestTransport(bool playing, uint64_t hostTime) override;
  // Stored in the handle; a change wakes the same thread, which gives the
  // session the tempo while no peer has shared it since Link was switched on
  // (ABLLink::adoptOwnTempo). The first one, committed before Link starts,
  // is the tempo the session is founded with.
  void offerTempo(double bpm) override;

  ABLLink* handle() const { return link_; }

 private:
  // The thread's loop: commits what was asked, and lets Link start once it
  // may, until the stop.
  void commitTransports();
  // A thread of its own: wakes the loop when kTieWindow has passed since
  // the construction (or returns at the stop).
  void waitOutTieWindow();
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
  const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
  std::mutex holdLock_;
  std::condition_variable holdWake_;
  std::atomic<bool> tieWindowPassed_{false};
  std::thread committer_;
  std::thread timer_;
};

// Makes an ABLLinkKit per call, all with the same environment.
LinkKitFactory makeABLLinkKitFactory(ABLLinkEnvironment environment = {});

// The kit handle behind a session made by that factory; null otherwise.
ABLLink* ABLLinkHandleOf(LinkKit* kit);
