// Start/stop sync with a Link session: a session that starts arms a Link
// start as Play does, one that stops stops the sequencer; Play and Stop with
// Link leading tell the session. Render thread only: the session's
// transport is read from each slice's real-time capture and changed through
// the real-time commit, so a start lands where the session puts it, as
// exactly as a Link tick.
//
// Only a change this side did not make acts: sessionPlaying_ follows every
// capture and every state this side publishes, so our own start or stop
// coming back from the session is no change.

#include "engine/seq/seq.h"
#include "platform/foundation/host_time.h"

namespace {

using Code = SeqCommandCode;

constexpr uint32_t code(Code c) { return static_cast<uint32_t>(c); }

// arg1 of a LinkStop the session's own stop posts: the session knows.
constexpr uint32_t kStopFromSession = 1;

// A peer starts at the quantum at or after the start time we publish
// (Link's nextPhaseMatch). Our step 0's time, passed through the session's
// beat and clock conversions, can come back a few microseconds late; exactly
// on the bar line, that would be read as "just past" and start the peer a
// bar later. Published this much early, it lands on the same bar line.
constexpr uint64_t kStartLeadNanos = 1'000'000;

}  // namespace

bool Seq::startStopSyncActive() const {
  return link_ && linkEnabled_ && !bounce_ && link_->startStopSyncEnabled();
}

bool Seq::canArmLinkStart() const {
  return link_ && !bounce_ && linkEnabled_ && !isInternalClock() && !isPlaying() && !startPending_;
}

void Seq::armLinkStart(LinkSessionState* state, uint64_t startAt, uint64_t countFrom) {
  quantum_ = static_cast<double>(stepClock_.stepsPerBar()) * 0.25;
  state->requestBeat(0.0, startAt, quantum_);
  // A start whose bar has passed by the time it is heard of (a session that
  // started long ago) joins at the next bar instead of starting late.
  if (state->timeOfBeat(0.0, quantum_) < countFrom) state->requestBeat(0.0, countFrom, quantum_);
  nextLinkTick_ = static_cast<int64_t>(state->beatAt(countFrom, quantum_) * 24.0);
  linkStartArmed_ = true;
  startAtNextTick();
}

void Seq::announceLinkStart(LinkSessionState* state) {
  if (!startStopSyncActive() || state->isPlaying()) return;
  const uint64_t stepZero = state->timeOfBeat(0.0, quantum_);
  const uint64_t lead = platform::nanosToHostTicks(kStartLeadNanos);
  state->setIsPlaying(true, stepZero > lead ? stepZero - lead : stepZero);
  sessionPlaying_ = true;
}

void Seq::followSessionTransport(LinkSessionState* state, uint64_t hostTime, uint64_t latency) {
  const bool playing = state->isPlaying();
  const bool changed = playing != sessionPlaying_;
  sessionPlaying_ = playing;
  if (!changed || !startStopSyncActive()) return;
  if (playing) {
    if (!canArmLinkStart()) return;
    // As Play would now: the count-in runs from the first moment this
    // slice can be heard; step 0 sits on the quantum the session's start
    // time falls in.
    armLinkStart(state, state->timeForIsPlaying(), hostTime + latency);
    link_->publishAudioState(state);
  } else if (isPlaying() || startPending_ || linkStartArmed_) {
    // Heard when the session stops: stamped an output latency before, as a
    // tick is. A stop already past runs at the start of this slice.
    const uint64_t stopAt = state->timeForIsPlaying();
    // A full queue takes it at a later slice: the session's stop is only
    // seen as a change once, so it is not taken as seen until posted.
    if (!postFromRender(stopAt > latency + 1 ? stopAt - latency : 1, code(Code::LinkStop), kStopFromSession))
      sessionPlaying_ = true;
  }
}

void Seq::linkStopCommand(const SeqCommand& cmd, AudioIO* io) {
  stop();
  startPending_ = false;
  linkStartArmed_ = false;
  if (cmd.arg1 == kStopFromSession || !startStopSyncActive()) return;
  LinkSessionState* state = link_->snapshotAudioState();
  audioState_ = state;
  if (!state->isPlaying()) return;
  const uint64_t latencyNanos = io ? io->latencyNanosec() + io->outputLatencyNanosec() : 0;
  const uint64_t when = cmd.hostTime ? cmd.hostTime : (io ? io->hostTime() : clock_->now());
  state->setIsPlaying(false, when + platform::nanosToHostTicks(latencyNanos));
  sessionPlaying_ = false;
  link_->publishAudioState(state);
}
