// Plays factory pattern 0 through the program's own sound path (the engine
// as the session's listener, the output unit on the drivers of
// $IGROOVEBIX_AUDIO_DRIVERS) at the default buffer setting, then stops the
// sequencer and lets the output run on, and prints one line of figures:
//
//   driver=pulse frames=128 latency_start_ms=14.5 latency_ms=14.5 underruns=0
//   underruns_first10=0 underruns_rest=0 pace=1.000 cpu_playing=3.1
//   cpu_stopped=2.9 seconds_playing=60 seconds_stopped=20
//
// cpu_* are the process's CPU time (all threads) as a percentage of one
// core over each phase; underruns are those the driver reported to the
// output unit, in all and in the first 10 s after the output opened and
// after; latency_start_ms is the output latency the unit reported as it
// opened, latency_ms the one at the end of the playing phase. run.sh and
// latency.sh start the servers and the busy loops around it.
//
//   bench_desktop_audio [seconds playing] [seconds stopped]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/gbv_audio_session.h"
#include "audio/iphone_audio_io.h"
#include "engine/provider/memory_data_provider.h"
#include "engine/synth/synth.h"
#include "engine/voices/drum_data.h"
#include "platform/foundation/host_time.h"
#include "tools/render/offline_render.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The process's share of a core over `seconds` from now.
// `then` runs after `split` seconds of it.
template <typename F>
double cpuShareOver(double seconds, double split, F then) {
  const double c0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (split > 0 && split < seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(split));
    then();
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * (cpuSeconds() - c0) / (wall > 0 ? wall : 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  const double playing = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double stopped = argc > 2 ? std::atof(argv[2]) : 20.0;

  createDrumData(IGB_BUNDLE_DIR);
  std::string error;
  const std::optional<PatternRecord> pattern = factoryPattern(0, IGB_BUNDLE_DIR, &error);
  if (!pattern) {
    std::fprintf(stderr, "no factory pattern: %s\n", error.c_str());
    return 1;
  }
  MemoryDataProvider provider;
  Synth* synth = Synth::getInstance(44100.0f);
  synth->setDataProvider(&provider);
  synth->setPatternRecord(&*pattern);

  // The user defaults hold no "audio_latency": the default setting.
  MemoryUserDefaults defaults;
  GBVAudioSession::Environment env;
  env.userDefaults = &defaults;
  // The program's own device, as the application delegate makes it: the
  // engine places its timed commands (Play among them) by the device's
  // clock, and a session with no device runs none of them.
  IPhoneAudioIO* io = createAudioIO(44100.0f, env);
  io->setListener(synth);
  io->session().setEngine(synth);
  if (!io->open() || !io->start()) {
    std::fprintf(stderr, "the output did not start\n");
    return 1;
  }
  platform::AudioOutputUnit& unit = io->session().outputUnit();
  const double latencyStart = static_cast<double>(unit.outputLatencyNanos()) / 1e6;
  // Settle (a server's first requests), then play.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint32_t underrunsBefore = unit.underrunCount();
  const uint64_t framesBefore = unit.framesRendered();
  synth->startSequencer(platform::hostTime());
  // The first 10 s after the output opened, a second of them before Play.
  uint32_t underrunsFirst10 = 0;
  const double cpuPlaying = cpuShareOver(playing, 9.0, [&] { underrunsFirst10 = unit.underrunCount(); });
  // Figures of a pattern that never started would say nothing.
  if (!synth->isPlaying()) {
    std::fprintf(stderr, "the pattern did not play\n");
    return 1;
  }
  const uint32_t underrunsAll = unit.underrunCount();
  const uint32_t underruns = underrunsAll - underrunsBefore;
  const uint32_t underrunsRest = underrunsAll - std::min(underrunsFirst10, underrunsAll);
  const double latencyEnd = static_cast<double>(unit.outputLatencyNanos()) / 1e6;
  // Audio seconds the device asked for per second of the phase: 1 when it
  // keeps the real-time pace.
  const double pace = static_cast<double>(unit.framesRendered() - framesBefore) / 44100.0 / playing;
  synth->stopSequencer(platform::hostTime());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the tails die away
  const double cpuStopped = cpuShareOver(stopped, 0.0, [] {});
  if (!synth->isIdle()) std::fprintf(stderr, "the stopped engine never went idle\n");

  std::printf("driver=%s frames=%u latency_start_ms=%.1f latency_ms=%.1f underruns=%u underruns_first10=%u "
              "underruns_rest=%u pace=%.3f cpu_playing=%.1f cpu_stopped=%.1f seconds_playing=%.0f "
              "seconds_stopped=%.0f\n",
              platform::audioDriverName(unit.driver()), unit.bufferFrames(), latencyStart, latencyEnd, underruns,
              underrunsFirst10, underrunsRest, pace, cpuPlaying, cpuStopped, playing, stopped);
  destroyAudioIO();
  Synth::destroyInstance();
  destroyDrumData();
  return 0;
}
