// The output unit's stream beside a peer's, on the same server, for
// peer.sh: both play the tests' known signal (render_probe.h), and a
// capture of the sink's monitor is accounted for frame by frame.
//
//   bench_signal_source write SECONDS    the signal, s16le stereo, on stdout (for pacat)
//   bench_signal_source play SECONDS     the signal through the output unit (PulseAudio
//                                         driver, the default 128-frame setting)
//   bench_signal_source judge FILE       one line: signal frames, and the capture's breaks as the
//                                         tests' judge finds them (delays, silence in place, drops,
//                                         repeats, damage)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/server_test_support.h"
#include "platform/audio/stream_judge.h"

namespace {

int write(double seconds) {
  const uint64_t total = static_cast<uint64_t>(seconds * 44100);
  std::vector<int16_t> block(2 * 1024);
  for (uint64_t k = 0; k < total; k += 1024) {
    for (uint64_t i = 0; i < 1024; ++i) {
      block[2 * i] = audiotest::RenderProbe::left(k + i);
      block[2 * i + 1] = audiotest::RenderProbe::right(k + i);
    }
    const char* p = reinterpret_cast<const char*>(block.data());
    size_t left = block.size() * 2;
    while (left) {
      const ssize_t n = ::write(1, p, left);
      if (n <= 0) return 1;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return 0;
}

int play(double seconds) {
  platform::AudioSession session;
  session.setPreferredIOBufferDuration(128.0 / 44100.0);
  platform::AudioOutputUnit unit(session);
  unit.setDrivers({platform::AudioDriver::Pulse});
  audiotest::RenderProbe probe;
  probe.writeSignal = true;
  unit.setRenderCallback(&audiotest::RenderProbe::render, &probe);
  if (!unit.initialize() || unit.driver() != platform::AudioDriver::Pulse || !unit.start()) {
    std::fprintf(stderr, "no PulseAudio stream\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  unit.stop();
  std::printf("underruns=%u\n", unit.underrunCount());
  unit.uninitialize();
  return 0;
}

// A capture's breaks (the judge's), counted as a listener hears them:
// frames stood in for by silence or by other frames, frames dropped or
// played twice (each of those a skip), silence that only delays the rest
// (an underrun's, which loses nothing), and frames that are no frame of the
// signal. A source is compared with a peer by these counts alone: no
// evidence takes a break off it here.
struct Account {
  size_t delays = 0, inPlace = 0, inPlaceFrames = 0, dropped = 0, droppedFrames = 0;
  size_t repeated = 0, repeatedFrames = 0, damaged = 0;
  // A break that loses or damages frames and is not whole cycles on the
  // grid from the capture's first frame on: a graph only ever loses whole
  // cycles. An underrun's silence that only delays the rest is no such.
  bool offGrid = false;
  std::string breaks;
  size_t skips() const { return inPlace + dropped + repeated; }
};

Account account(const servertest::SignalPath& path, size_t cycle) {
  Account a;
  for (const servertest::Break& b : path.breaks) {
    const int64_t gap = static_cast<int64_t>(b.to - b.from);
    const int64_t advance = static_cast<int64_t>(b.resumes) - static_cast<int64_t>(b.expected);
    // Silence stands in place of the frames the signal went past, and
    // delays the rest by what is left of it; any other frames all stand
    // in place of the signal's.
    const int64_t inPlace = b.silent ? std::clamp<int64_t>(advance, 0, gap) : gap;
    // Signal frames gone past (+) or played again (-) beyond those.
    const int64_t jump = !b.silent || advance > gap ? advance - gap : std::min<int64_t>(advance, 0);
    if (b.silent && gap > inPlace) ++a.delays;
    if (inPlace > 0 && b.foreign == 0) {
      ++a.inPlace;
      a.inPlaceFrames += static_cast<size_t>(inPlace);
    }
    a.damaged += b.foreign;
    if (jump > 0) {
      ++a.dropped;
      a.droppedFrames += static_cast<size_t>(jump);
    } else if (jump < 0) {
      ++a.repeated;
      a.repeatedFrames += static_cast<size_t>(-jump);
    }
    const bool onlyDelays = b.silent && advance == 0;
    if (!onlyDelays && (b.from % cycle || b.to % cycle || b.moves() % static_cast<int64_t>(cycle))) a.offGrid = true;
    a.breaks += (a.breaks.empty() ? "" : "; ") + b.describe();
  }
  return a;
}

int judge(const char* file) {
  const std::string bytes = servertest::readFile(file);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const servertest::SignalPath path = servertest::followPath(samples);
  const Account a = account(path, 128);
  std::printf("aligned=%d signal=%zu delays=%zu in_place=%zu in_place_frames=%zu dropped=%zu dropped_frames=%zu "
              "repeated=%zu repeated_frames=%zu damaged=%zu skips=%zu off_grid=%d\n",
              path.aligned ? 1 : 0, path.signalFrames, a.delays, a.inPlace, a.inPlaceFrames, a.dropped,
              a.droppedFrames, a.repeated, a.repeatedFrames, a.damaged + path.unplaced, a.skips(),
              a.offGrid ? 1 : 0);
  if (std::getenv("IGB_BENCH_EVENTS")) std::printf("  breaks: %s\n", a.breaks.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write(std::atof(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "play") == 0) return play(std::atof(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "judge") == 0) return judge(argv[2]);
  std::fprintf(stderr, "usage: bench_signal_source write SECONDS | play SECONDS | judge FILE\n");
  return 2;
}
