// The render path: slices, events, parts, effects, mix and master stages.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/synth/synth.h"
#include "platform/foundation/host_time.h"

namespace {

// The device as one piece of a long render request sees it: the same
// device, with the host time of the piece's first frame. Lives on the stack
// of the render call.
class PieceAudioIO final : public AudioIO {
 public:
  PieceAudioIO(AudioIO* io, uint64_t offsetTicks) : io_(io), offset_(offsetTicks) {}
  bool open() override { return io_->open(); }
  bool close() override { return io_->close(); }
  bool isOpened() override { return io_->isOpened(); }
  void activate() override { io_->activate(); }
  void deactivate() override { io_->deactivate(); }
  bool start() override { return io_->start(); }
  bool stop() override { return io_->stop(); }
  bool isRunning() override { return io_->isRunning(); }
  uint64_t hostTime() override { return io_->hostTime() + offset_; }
  uint64_t latencyNanosec() override { return io_->latencyNanosec(); }
  uint64_t outputLatencyNanosec() override { return io_->outputLatencyNanosec(); }

 private:
  AudioIO* io_;
  uint64_t offset_;
};

}  // namespace

void Synth::render(AudioIO* io, int16_t** channels, int32_t frames) {
  // The flag goes up before the output byte is read: a bounce that clears
  // the byte and then sees the flag down knows that this call, and every
  // later one, reads the cleared byte (both sides are sequentially
  // consistent).
  inLiveRender_.store(true);
  if (!audioEnableOutput_.load()) {
    std::memset(channels[0], 0, sizeof(int16_t) * static_cast<size_t>(std::max(frames, 0)));
    std::memset(channels[1], 0, sizeof(int16_t) * static_cast<size_t>(std::max(frames, 0)));
    // A bounce holds the engine: the live output comes back without a post.
    idle_ = false;
  } else {
    renderBlock(io, channels, frames);
    // The last block (of a request cut into pieces, the last piece) said
    // whether any slice sounded; what could start sound without a
    // post from outside rules the rest out: the sequencer rolling, Link
    // (a peer may start it), an external clock, a command or MIDI entry
    // due later.
    idle_ = lastBlockSilent_ && seq_ && !seq_->isPlaying() && seq_->isInternalClock() && !seq_->isLinkEnabled() &&
            !seq_->commandsWaiting() && !midiEventQueue_.keptAny();
    lampChangeIn_ = idle_ ? seq_->framesToBeatLampChange() : -1;
  }
  // The latch follows the request only at the end of a buffer, so the bounce
  // never shares a buffer with the live output.
  audioEnableOutput_.store(audioEnableRequest_.load());
  inLiveRender_.store(false);
}

void Synth::renderBlock(AudioIO* io, int16_t** out, int32_t frames) {
  // Whoever renders (the live output, the bounce, a test) does first what
  // the main thread asked of the voices since the last block.
  doVoiceWork();
  if (frames > kBusFrames) {
    // The buses hold kBusFrames; a longer request is rendered in pieces,
    // each placing timed commands and MIDI by its own first frame.
    int16_t* left = out[0];
    int16_t* right = out[1];
    for (int32_t done = 0; done < frames; done += kBusFrames) {
      int16_t* piece[2] = {left + done, right + done};
      const int32_t n = std::min(kBusFrames, frames - done);
      if (io) {
        const double nanos = static_cast<double>(done) * 1e9 / static_cast<double>(sampleRate_);
        PieceAudioIO pieceIo(io, platform::nanosToHostTicks(static_cast<uint64_t>(nanos)));
        renderBlock(&pieceIo, piece, n);
      } else {
        renderBlock(nullptr, piece, n);
      }
    }
    return;
  }
  const size_t bytes = sizeof(int16_t) * static_cast<size_t>(std::max(frames, 0));
  for (auto& b : buses_) std::memset(b.get(), 0, bytes);
  seq_->checkLinkState(io);
  blockSounded_ = false;

  int32_t offset = 0;
  int32_t remaining = frames;
  while (remaining >= 1) {
    int32_t n = seq_->process(io, offset, remaining);
    if (n < 1) {
      // A sequencer that cannot advance must not stall the audio: render
      // the rest without further boundaries.
      n = remaining;
    }
    n = std::min(n, remaining);
    renderSlice(io, offset, n);
    offset += n;
    remaining -= n;
  }

  // No slice sounded: the master stages, moving or not, give 0 for 0.
  lastBlockSilent_ = !blockSounded_;
  int16_t* left = out[0];
  int16_t* right = out[1];
  if (frames <= 0) {
    masterFader_->process(left, right, 0);
    return;
  }
  if (!blockSounded_ && masterDrive_->isQuiet() && masterFader_->isQuiet()) {
    // Every slice was silent, so the buses hold zeros, and the mix, the
    // drive, the fader and the soft clip all give 0 for 0 with nothing in
    // them moving.
    std::memset(left, 0, bytes);
    std::memset(right, 0, bytes);
    silentBlocks_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  mixSaturated(left, buses_[0].get(), buses_[2].get(), frames);
  mixSaturated(right, buses_[1].get(), buses_[3].get(), frames);
  masterDrive_->process(left, right, frames);
  masterFader_->process(left, right, frames);
  softClip(left, frames);
  softClip(right, frames);
}

// Leaving silence unrendered. A stopped engine whose sounds have died away
// would spend each buffer running eight voices that are off, an effect over
// zeros and the master stages over zeros, to write zeros. Instead a slice
// is left out when the engine can tell, exactly and from its state alone
// (never from a level), that rendering it would give zeros and change
// nothing that matters later:
// - nothing is to happen in it: no event (a step, a motion value, a MIDI
//   note or knob, a live trigger) waits in the event list once the
//   sequencer has run its commands for the slice and the queued MIDI is in;
// - no voice is active or has a note waiting. An inactive voice renders
//   nothing and moves nothing: its modulation phase, noise generator and
//   glides stand still until its next note starts them afresh, and its
//   parameters are only read at a note or while it sounds;
// - the multi-effect is quiet (Z5518MultiEffector::isQuiet): no switch
//   waiting or fading, the wet gain settled, and the current effect's
//   lines and filter states all zero with every glide at rest and no new
//   target waiting. A knob turned while silent makes the next slice render,
//   and a slice starts with a pick-up, so the effect takes the knob where a
//   rendering one would (only the other thread's timing could put it
//   between two pick-ups of one slice, for either). What moves on its own
//   in silence is moved by idle() exactly as the frames would move it: the
//   write cursors and what they have dirtied, the chorus sweep, the grain
//   cycle (and its restart at a pattern top), the decimator's hold phase,
//   and the clearing ahead of the unused effects.
// The sequencer is not left out: it runs every slice as before (commands,
// Link, MIDI clock, and the play position that keeps the beat lamp going
// while stopped), which is also why a command posted meanwhile (Play, a
// pattern load) can never fall into a slice that was already decided
// silent: the decision is made after the sequencer's part of the slice.
// Once a whole block is silent, the master stages are left out too when
// they are at rest (MasterDrive::isQuiet, MasterFader::isQuiet): the mix of
// zero buses, the drive, the fader and the soft clip give 0 for 0. The
// integer voices and effects have no denormals, and the drive's float
// glide is at rest only when a step leaves it bit for bit where it is.
// Nothing else moves with time alone: there is no DC filter, and motion
// sequences play only while the sequencer plays, as events.
// So the samples, and every later sample, are those of rendering, and the
// engine's state is what rendering would have left (but for scratch
// buffers, written before they are read, and the drive's memo of shaped
// samples, which only saves work).
bool Synth::sliceIsSilent() const {
  if (!events_.empty() || !skipsSilence_.load(std::memory_order_relaxed)) return false;
  for (const auto& p : synthParts_)
    if (p->isActive() || p->isTriggerPending()) return false;
  for (const auto& p : pcmParts_)
    if (p->isActive() || p->isTriggerPending()) return false;
  return multiEffector_[0].isQuiet();
}

void Synth::renderSlice(AudioIO* io, int32_t offset, int32_t n) {
  applyQueuedMidiEvents(io, offset, n);
  if (sliceIsSilent()) {
    // The buses keep the zeros the block started with.
    multiEffector().idle(n);
    silentFrames_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return;
  }
  blockSounded_ = true;
  events_.sort();
  int32_t pos = offset;
  int32_t rest = n;
  for (const EngineEvent& e : events_) {
    int32_t d = static_cast<int32_t>(e.frame) - pos;
    if (d < 0) d = 0;
    if (d >= rest) {
      // This and every later event lie beyond the slice: dropped.
      break;
    }
    if (d >= 1) renderParts(pos, d);
    applyEvent(e);
    pos += d;
    rest -= d;
  }
  if (rest > 0) renderParts(pos, rest);
  events_.clear();
}

void Synth::renderParts(int32_t pos, int32_t frames) {
  const uint32_t n = static_cast<uint32_t>(frames);
  for (size_t i = 0; i < buses_.size(); ++i) busCursors_[i] = buses_[i].get() + pos;
  int16_t* const* cursors = busCursors_.data();
  const int32_t mode = crossRingSwitch_->get(0);
  if (mode == 0) {
    synthParts_[0]->render(cursors, n);
    synthParts_[1]->render(cursors, n);
  } else {
    int32_t* mod = modulationBuffer_.get() + pos;
    synthParts_[1]->renderModulator(mod, n);
    if (mode == 1) synthParts_[0]->renderCrossModulated(cursors, mod, n);
    else synthParts_[0]->renderRingModulated(cursors, mod, n);
  }
  synthParts_[2]->render(cursors, n);
  synthParts_[3]->render(cursors, n);
  for (auto& p : pcmParts_) p->render(cursors, n);
  int16_t* send[2] = {busCursors_[2], busCursors_[3]};
  multiEffector().process(send, frames);
}

void Synth::triggerPart(uint32_t part, int32_t velocity) {
  if (part < 4) synthParts_[part]->noteOn(velocity);
  else if (part < 8) pcmParts_[part - 4]->noteOn(velocity);
}

void Synth::applyEvent(const EngineEvent& e) {
  switch (e.type) {
    case EngineEvent::kControlChange: applyControlChange(e.a, e.b); break;
    case EngineEvent::kPackedParam: applyParameterFromMidi(static_cast<PackedParamId>(e.a), static_cast<int32_t>(e.b)); break;
    case EngineEvent::kMotionValue: applyParameterValue(static_cast<ParamId>(e.a), static_cast<int32_t>(e.b)); break;
    case EngineEvent::kMotionRelease: applyParameterRelease(static_cast<ParamId>(e.a)); break;
    case EngineEvent::kStepTrigger: triggerPart(e.a, accentLevels_->stepVelocity(e.b == 1)); break;
    case EngineEvent::kLiveTrigger: {
      const bool accented = e.b == 1;
      const int32_t v = isPlaying() ? accentLevels_->stepVelocity(accented) : accentLevels_->liveVelocity(accented);
      triggerPart(e.a, v);
      break;
    }
    case EngineEvent::kMidiNote: triggerPartFromMidi(e.a, e.b); break;
    default: break;
  }
}

void Synth::applyParameterValue(ParamId id, int32_t value) {
  if (id < 0) return;
  if (id < 64) {
    synthParts_[static_cast<size_t>(id / 16)]->setMotionValue(static_cast<uint32_t>(id % 16), value);
  } else if (id < 128) {
    pcmParts_[static_cast<size_t>(id / 16 - 4)]->setMotionValue(static_cast<uint32_t>(id % 16), value);
  } else if (id < 132) {
    accentLevels_->setMotionValue(id - 128, value);
  } else if (id < 140) {
    multiEffector().setMotionValue(id - 132, value);
  }
}

void Synth::applyParameterRelease(ParamId id) {
  if (id < 0) return;
  if (id < 64) {
    synthParts_[static_cast<size_t>(id / 16)]->restoreMotionValue(static_cast<uint32_t>(id % 16));
  } else if (id < 128) {
    pcmParts_[static_cast<size_t>(id / 16 - 4)]->restoreMotionValue(static_cast<uint32_t>(id % 16));
  } else if (id < 132) {
    accentLevels_->restoreMotionValue(id - 128);
  } else if (id < 140) {
    multiEffector().restoreMotionValue(id - 132);
  }
}

void Synth::applyControlChange(uint32_t control, uint32_t value) {
  // Bank select (controllers 0 and 32) is handed to the sequencer on the MIDI
  // thread as it arrives, because a program change is resolved when it is
  // posted; applying it here, one latency later, could pick a stale bank.
  if (control == 0 || control == 32 || control >= midiControlMap_.size()) return;
  applyParameterFromMidi(midiControlMap_[control], static_cast<int32_t>(value));
}

void Synth::triggerPartFromMidi(uint32_t part, uint32_t velocity) {
  if (velocity < 1) return;
  triggerPart(part, static_cast<int32_t>(std::min<uint32_t>(velocity, 127)));
}

void Synth::setOutputWake(OutputWake wake, void* context) {
  outputWakeContext_.store(context, std::memory_order_relaxed);
  outputWake_.store(wake, std::memory_order_release);
  if (seq_) seq_->setPostHook(wake, context);
}

void Synth::wakeOutput() const {
  if (OutputWake wake = outputWake_.load(std::memory_order_acquire)) wake(outputWakeContext_.load(std::memory_order_relaxed));
}

void Synth::pushMidiEvent(uint64_t hostTime, uint32_t kind, uint32_t a, uint32_t b) {
  midiEventQueue_.push(hostTime, kind, a, b);
  wakeOutput();
}

void Synth::applyQueuedMidiEvents(AudioIO* io, int32_t sliceStart, int32_t sliceLength) {
  // A note played during an export is not part of the pattern.
  if (bounceHoldsEngine_) return;
  const platform::Timebase tb = platform::hostTimebase();
  // Without a device (the bounce) there is no clock to place entries by:
  // they all play at the start of the slice.
  const uint64_t chunkTime = io ? io->hostTime() : 0;
  const uint64_t latencyTicks = io ? io->latencyNanosec() * tb.denom / tb.numer : 0;
  const double framesPerNano = 1e-9 * static_cast<double>(sampleRate_);
  const int32_t sliceEnd = sliceStart + sliceLength;
  auto frameOf = [&](const EngineEventQueueEntry& e) -> int64_t {
    if (!io) return sliceStart;
    const uint64_t t = e.hostTime + latencyTicks;
    const uint64_t d = t > chunkTime ? t - chunkTime : 0;
    return static_cast<int64_t>(static_cast<double>(d * tb.numer / tb.denom) * framesPerNano);
  };
  midiEventQueue_.drain([&](const EngineEventQueueEntry& e) { return frameOf(e) < sliceEnd; },
                        [&](const EngineEventQueueEntry& e) {
                          const int64_t frame = std::max<int64_t>(frameOf(e), sliceStart);
                          uint32_t type;
                          switch (e.kind) {
                            case EngineEventQueueEntry::kMidiNote: type = EngineEvent::kMidiNote; break;
                            case EngineEventQueueEntry::kLiveTrigger: type = EngineEvent::kLiveTrigger; break;
                            case EngineEventQueueEntry::kControlChange: type = EngineEvent::kControlChange; break;
                            case EngineEventQueueEntry::kPackedParam: type = EngineEvent::kPackedParam; break;
                            default: return;
                          }
                          pushEvent(static_cast<uint32_t>(frame), type, e.a, e.b);
                        });
}

// --- bounce -----------------------------------------------------------------

bool Synth::beginBounce() {
  audioEnableRequest_.store(0);
  // From the moment the output byte is clear, a live render call that
  // starts reads it and plays silence; only a call already past that read
  // can still be rendering. Wait for it (one buffer at most) and clear the
  // byte again, because at its end that call copies the request byte, which
  // it may have read before it was cleared. No live output at all means no
  // wait.
  for (int waited = 0;; ++waited) {
    audioEnableOutput_.store(0);
    if (!inLiveRender_.load() && !audioEnableOutput_.load()) break;
    if (waited >= 500) {
      // A live render that does not finish within half a second is stuck;
      // leave the engine to it as it was.
      audioEnableRequest_.store(1);
      audioEnableOutput_.store(1);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bounceHoldsEngine_ = true;
  // What the main thread asked of the voices before is done first: the
  // live render that would have done it is held now.
  doVoiceWork();
  // What was asked of the sequencer before the bounce (the bounce's own
  // stop of a playing pattern among it) takes effect now, not in the
  // bounce's first block.
  seq_->runPostedCommands();
  seq_->beginBounce();
  // The bounce plays the pattern as loaded, whatever played before it: no
  // motion value held from the live play, fresh noise, silent voices and
  // effects.
  resetVoices();
  for (auto& p : synthParts_) p->resetVoice();
  for (auto& p : pcmParts_) p->resetVoice();
  seedNoise();
  multiEffector().resetEffects();
  return true;
}

void Synth::endBounce() {
  for (auto& p : synthParts_) p->resetVoice();
  for (auto& p : pcmParts_) p->resetVoice();
  multiEffector().resetEffects();
  // Notes and knob moves that arrived for the silenced live output are
  // stale now; played after the bounce they would come all at once. The
  // live render does not drain the queue until the request below.
  while (!midiEventQueue_.drain([](const EngineEventQueueEntry&) { return true; },
                                [](const EngineEventQueueEntry&) {})) {
    std::this_thread::yield();
  }
  bounceHoldsEngine_ = false;
  audioEnableRequest_.store(1);
  seq_->endBounce();
}

uint32_t Synth::bounceLength() {
  return seq_ ? static_cast<uint32_t>(std::max(seq_->patternLengthInFrames(), 0)) : 0;
}

int32_t Synth::bounceTempo() {
  return seq_ ? seq_->bounceTempo() : recordTempo_.load(std::memory_order_relaxed);
}

void Synth::startForBounce(uint64_t time) {
  if (seq_) seq_->startForBounce(time);
}

void Synth::stopPlayback(uint64_t time) {
  if (seq_) seq_->stopPlayback(time);
}
