#pragma once
// The object behind a Link kit handle. Only the kit's own sources see it;
// everyone else goes through the functions of abl_link.h.

#include <ableton/Link.hpp>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/link/abl_link.h"
#include "engine/seq/link_kit.h"
#include "platform/foundation/host_time.h"

// One captured session state: Link's own record (captured and working
// timeline and transport, and whether peers were present) plus the host
// timebase its times are converted with. It is also the sequencer's view of a
// capture, so the kit hands out the record itself.
class ABLLinkSessionState final : public LinkSessionState {
 public:
  double sessionTempo() const override;
  void setSessionTempo(double bpm, uint64_t hostTime) override;
  double beatAt(uint64_t hostTime, double quantum) const override;
  uint64_t timeOfBeat(double beat, double quantum) const override;
  void requestBeat(double beat, uint64_t hostTime, double quantum) override;
  bool isPlaying() const override;
  uint64_t timeForIsPlaying() const override;
  void setIsPlaying(bool playing, uint64_t hostTime) override;

  // Host ticks to Link's microseconds (rounded) and back (truncated; times
  // before the clock's start read as 0).
  std::chrono::microseconds toMicros(uint64_t hostTime) const;
  uint64_t toHostTime(std::chrono::microseconds micros) const;

  // Engaged from the handle's construction on (Link's state has no empty form).
  std::optional<ableton::Link::SessionState> session;
  platform::Timebase timebase = platform::hostTimebase();
};

class ABLLink {
 public:
  ABLLink(double initialTempo, ABLLinkEnvironment environment);
  ~ABLLink();
  ABLLink(const ABLLink&) = delete;
  ABLLink& operator=(const ABLLink&) = delete;

  // Link runs exactly when the app is active, the user's setting is on and
  // no start is held. Any thread; callers take turns, so the last call's
  // view of the three is the one Link keeps.
  void applyEnableRule();
  // Lets Link start (see `startHeld`); the session it founds takes the
  // tempo committed before this.
  void releaseStart();
  // While no peer shares the session and none has since Link was switched
  // on (see `shared`), sets the session's tempo to `ownTempo`, when there is
  // one, through the app side's capture and commit; a tempo offered during
  // the commit is committed too before it returns. Callers take turns (it
  // may wait for them and for Link's lock: never on the render thread).
  // Unless forced (the user switching Link on), offers already taken or
  // superseded (commitAppTempo) are not committed again. Returns whether it
  // committed.
  bool adoptOwnTempo(bool force = false);
  // The app side commits a tempo of its own (the user's, with Link on):
  // every offer made so far is superseded, so an adoption still on its way
  // cannot put an older tempo of the program's over it. Takes the turn.
  void commitAppTempo(const ableton::Link::SessionState& state);

  // Where the settings live and what shows them (fixed at construction).
  platform::UserDefaults& userDefaults;
  const platform::Bundle& bundle;
  std::function<void(unsigned long)> showNotificationMessage;
  std::function<bool(const platform::WriteFailure&)> settingsNotStored;

  // Queued main-queue deliveries hold further references, so the record
  // outlives the object when they are still waiting.
  std::shared_ptr<ABLLinkCallbacks> callbacks;
  // Set on the main thread, read wherever the enable rule is applied.
  std::atomic<bool> active{true};
  // Read by the render thread.
  std::atomic<bool> enabled{false};
  // Link may not start yet (ABLLinkEnvironment::holdStart); cleared once by
  // releaseStart.
  std::atomic<bool> startHeld{false};
  std::mutex enableTurn;
  // The program's own tempo (BPM), given by the sequencer's session
  // (ABLLinkKit: every tempo the program offers; the initial tempo is none
  // of them); not a number while none was given, and then the session's
  // tempo is left as it is. Any thread.
  std::atomic<double> ownTempo{std::numeric_limits<double>::quiet_NaN()};
  // A peer has shared the session since the user last switched Link on.
  // Set on Link's thread as soon as it counts one; only the switch clears
  // it. A peer that drops out (network loss, the app in the background) is
  // not taken as gone: its session's tempo stays the one both played, so a
  // pattern loaded meanwhile does not carry our tempo into the session it
  // may rejoin. Declared before `link`, whose thread sets it.
  std::atomic<bool> shared{false};
  // One adoption at a time: the main thread's (the switch) and the kit
  // thread's would otherwise race, a stale tempo committed last.
  std::mutex adoptTurn;
  // Offers made (counted after `ownTempo` is stored), and how many of them
  // were taken or superseded (under adoptTurn).
  std::atomic<uint64_t> offers{0};
  uint64_t settledOffers = 0;
  ableton::Link link;
  std::shared_ptr<ABLLinkSettingsScreen> settings;
  ABLLinkSessionState audioState;
  ABLLinkSessionState appState;
};
