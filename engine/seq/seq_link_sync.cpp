// Start/stop sync with a Link session: a session that starts arms a Link
// start as Play does, one that stops stops the sequencer; Play and Stop with
// Link leading tell the session. Render thread only: the session's
// transport is read from each slice's real-time capture, so a start lands
// where the session puts it, as exactly as a Link tick.
//
// Our Play and Stop change the transport through LinkKit::requestTransport,
// which commits it on a thread of the kit's own, not through the real-time
// commit: after a render-thread commit of the transport, Link's real-time
// capture gives back that transport for a second, so a peer's stop right
// after our Play would be heard up to a second late. Committed elsewhere,
// every capture shows the session's transport as Link has it. Until our
// request lands, captures still show the transport from before it, which
// is no news (transportAsked_).
//
// Only a change this side did not make acts: sessionPlaying_ follows every
// capture and every transport this side asks for, so our own start or stop
// coming back from the session is no change.

#include "engine/seq/seq.h"
#include "platform/foundation/host_time.h"

namespace {

using Code = SeqCommandCode;

constexpr uint32_t code(Code c) { return static_cast<uint32_t>(c); }

// arg1 of a LinkStop the session's own stop posts: the session knows.
constexpr uint32_t kStopFromSession = 1;

// A request for the transport that no capture shows for this long (the
// session kept a transport Link took as later than ours) is given up:
// captures count again. Long enough for a kit thread that a busy machine
// keeps waiting; a change from elsewhere ends the wait at once anyway.
constexpr uint64_t kTransportLandNanos = 1'000'000'000;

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

void Seq::requestSessionTransport(const LinkSessionState* state, bool playing, uint64_t at, uint64_t now) {
  transportAsked_ = TransportAsked{state->isPlaying(), state->timeForIsPlaying(), now};
  link_->requestTransport(playing, at);
  sessionPlaying_ = playing;
}

void Seq::announceLinkStart(LinkSessionState* state, uint64_t now) {
  if (!startStopSyncActive() || state->isPlaying()) return;
  const uint64_t stepZero = state->timeOfBeat(0.0, quantum_);
  const uint64_t lead = platform::nanosToHostTicks(kStartLeadNanos);
  requestSessionTransport(state, true, stepZero > lead ? stepZero - lead : stepZero, now);
}

void Seq::followSessionTransport(LinkSessionState* state, uint64_t hostTime, uint64_t latency) {
  const bool playing = state->isPlaying();
  if (transportAsked_) {
    const TransportAsked& asked = *transportAsked_;
    // The transport from before our request: it has not landed yet. Any
    // other is news, ours or a peer's. (A peer's change that reaches Link
    // between this slice's capture and our commit is taken here, and ours,
    // which Link takes as the later, after it: a race of a millisecond.)
    const bool before = playing == asked.playing && state->timeForIsPlaying() == asked.time;
    if (before && hostTime < asked.at + platform::nanosToHostTicks(kTransportLandNanos)) return;
    transportAsked_.reset();
  }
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
  const uint64_t now = io ? io->hostTime() : clock_->now();
  const uint64_t when = cmd.hostTime ? cmd.hostTime : now;
  requestSessionTransport(state, false, when + platform::nanosToHostTicks(latencyNanos), now);
}
