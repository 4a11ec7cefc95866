// The output unit's stream beside a peer's, on the same server, for
// peer.sh: both play the tests' known signal (render_probe.h), and a
// capture of the sink's monitor is accounted for frame by frame.
//
//   bench_signal_source write SECONDS    the signal, s16le stereo, on stdout (for pacat)
//   bench_signal_source play SECONDS     the signal through the output unit (PulseAudio
//                                         driver, the default 128-frame setting)
//   bench_signal_source judge FILE       one line: signal frames, and the capture's events
//                                         (delays, silence in place, drops, repeats, damage)

#include <unistd.h>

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
#include "platform/audio/signal_audit.h"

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

int judge(const char* file) {
  const std::string bytes = servertest::readFile(file);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const servertest::SignalAudit a = servertest::auditSignal(samples);
  using K = servertest::SignalAudit::Kind;
  std::printf("aligned=%d signal=%zu delays=%zu in_place=%zu in_place_frames=%zu dropped=%zu dropped_frames=%zu "
              "repeated=%zu repeated_frames=%zu damaged=%zu skips=%zu off_grid=%d\n",
              a.aligned ? 1 : 0, a.signalFrames, a.count(K::Delay), a.count(K::InPlace), a.frames(K::InPlace),
              a.count(K::Dropped), a.frames(K::Dropped), a.count(K::Repeated), a.frames(K::Repeated),
              a.frames(K::Garbage), a.skips(), servertest::streamFaults(a, 128).empty() ? 0 : 1);
  if (std::getenv("IGB_BENCH_EVENTS")) {
    std::printf("  events: %s\n  not whole 128-frame cycles: %s\n", a.describe().c_str(),
                servertest::streamFaults(a, 128).c_str());
  }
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
