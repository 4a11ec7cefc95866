// The program's audio side on the null device, wired as the program wires
// it (the engine as the listener and engine of the audio session, its
// output unit on the paced null device, global settings in a folder of
// this tool's own), in a process with nothing else running. It reads the
// process's CPU time over a span (10 s by default) in three cases:
//   playing  - the dense test pattern playing through the reverb;
//   stopped  - stopped, once its tails have died away: silence unrendered;
//   forced   - the same silence with every slice rendered (as before);
// the two stopped cases take turns in five rounds and give medians.
//
//   bench_idle_program [seconds per case] [buffer frames: 128, 256 or 512]
//   (IGB_BENCH_ROUNDS=1 in the environment prints every round too)
//
// CPU is given in per cent of one core (all of the process's threads: the
// device's, the session's and the main thread, which only sleeps), from
// the threads' run times (/proc/self/task/*/schedstat, in ns) and from the
// clock ticks of /proc/self/stat, and the device thread's alone; the
// processor time spent in the engine's render calls themselves (the device
// thread's own clock, caches as they are between buffers); the buffers the
// engine was asked for per second and the share it wrote as zeros
// unrendered.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/iphone_audio_io.h"
#include "audio/user_defaults_access.h"
#include "bench/proc_stat.h"
#include "engine/provider/memory_data_provider.h"
#include "engine/settings/global_settings.h"
#include "engine/synth/synth.h"
#include "engine/voices/drum_data.h"
#include "platform/foundation/host_time.h"
#include "tools/render/dense_pattern.h"

namespace {

// Time on a processor of each of this process's threads, in ns
// (/proc/self/task/*/schedstat: finer than the clock ticks of stat).
std::vector<std::pair<long, long long>> threadNanos() {
  std::vector<std::pair<long, long long>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    long long ns = 0;
    if (in >> ns) out.emplace_back(std::atol(task.path().filename().c_str()), ns);
  }
  return out;
}

// The engine behind a counter of the buffers asked of it.
class CountingListener final : public AudioIOListener {
 public:
  explicit CountingListener(Synth* synth) : synth_(synth) {}
  void render(AudioIO* io, int16_t** channels, int32_t frames) override {
    // The thread's own processor time, so that a preemption in between
    // does not count.
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    synth_->render(io, channels, frames);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const int64_t ns = (int64_t{t1.tv_sec} - t0.tv_sec) * 1'000'000'000 + (t1.tv_nsec - t0.tv_nsec);
    nanos.fetch_add(static_cast<uint64_t>(std::max<int64_t>(ns, 0)), std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
  }
  // As the engine says, so that its silence lets the device rest.
  bool isIdle() const override { return synth_->isIdle(); }
  int64_t framesToVisibleChange() const override { return synth_->framesToVisibleChange(); }
  std::atomic<uint64_t> calls{0};
  // Time inside the engine's render calls, on the device thread as it runs.
  std::atomic<uint64_t> nanos{0};

 private:
  Synth* synth_;
};

struct Load {
  double ticksPercent;   // from the clock ticks of /proc/self/stat
  double runPercent;     // from the threads' run times
  double devicePercent;  // the busiest thread's (the device's)
  double enginePercent;  // inside the engine's render calls
  double buffersPerSecond;
  double unrenderedPercent;
};

Load measure(Synth& synth, CountingListener& listener, double seconds) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto before = threadNanos();
  const long long t0 = benchproc::statTicks("/proc/self/stat");
  const uint64_t calls0 = listener.calls.load();
  const uint64_t nanos0 = listener.nanos.load();
  const uint64_t silent0 = synth.silentBlocks();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long ticks = benchproc::statTicks("/proc/self/stat") - t0;
  const uint64_t calls = listener.calls.load() - calls0;
  const double engineNanos = static_cast<double>(listener.nanos.load() - nanos0);
  const uint64_t silent = synth.silentBlocks() - silent0;
  // The busiest thread is the device's: it runs the session and the engine.
  long long total = 0, busiest = 0;
  for (const auto& [tid, ns] : threadNanos()) {
    long long was = 0;
    for (const auto& [t, n] : before)
      if (t == tid) was = n;
    total += ns - was;
    busiest = std::max(busiest, ns - was);
  }
  return {100.0 * static_cast<double>(ticks) / static_cast<double>(hz) / span,
          1e-7 * static_cast<double>(total) / span,
          1e-7 * static_cast<double>(busiest) / span,
          1e-7 * engineNanos / span,
          static_cast<double>(calls) / span,
          calls ? 100.0 * static_cast<double>(silent) / static_cast<double>(calls) : 0.0};
}

void print(const char* name, const Load& l) {
  std::printf("%-8s cpu %5.2f %% of a core (%5.2f %% by clock ticks), the device thread %5.2f %%, the engine %6.3f %%;"
              "  %5.1f buffers/s, %5.1f %% unrendered\n",
              name, l.runPercent, l.ticksPercent, l.devicePercent, l.enginePercent, l.buffersPerSecond,
              l.unrenderedPercent);
  std::fflush(stdout);
}

// The median of each figure over the rounds.
Load median(std::vector<Load> rounds) {
  auto mid = [&](double Load::*field) {
    std::vector<double> v;
    for (const Load& l : rounds) v.push_back(l.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {mid(&Load::ticksPercent), mid(&Load::runPercent),    mid(&Load::devicePercent),
          mid(&Load::enginePercent), mid(&Load::buffersPerSecond), mid(&Load::unrenderedPercent)};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int64_t frames = argc > 2 ? std::atoll(argv[2]) : 128;
  char tmpl[] = "/tmp/igb-bench-idle-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  createGlobalSettings(dir, dir);
  createDrumData(IGB_BUNDLE_DIR);

  MemoryDataProvider provider;
  Synth* synth = Synth::getInstance(44100.0f);
  synth->setDataProvider(&provider);
  const PatternRecord pattern = makeDensePattern({1200, 3, 1});
  synth->setPatternRecord(&pattern);
  CountingListener listener(synth);

  MemoryUserDefaults defaults;
  defaults.setObject(platform::Value(frames), GBVAudioSession::kAudioLatencyKey);
  GBVAudioSession::Environment env;
  env.drivers = std::vector<platform::AudioDriver>{platform::AudioDriver::Null};
  env.userDefaults = &defaults;
  IPhoneAudioIO* io = createAudioIO(44100.0f, env);
  io->setListener(&listener);
  io->session().setEngine(synth);
  if (!io->open() || !io->start()) {
    std::fprintf(stderr, "the null device did not start\n");
    return 1;
  }
  std::printf("null device, %lld-frame buffers\n", static_cast<long long>(frames));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  synth->startSequencer(platform::hostTime());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  print("playing", measure(*synth, listener, seconds));

  synth->stopSequencer(platform::hostTime());
  // Until the tails have died away and the engine leaves silence out: a
  // tenth of a second of buffers nearly all unrendered.
  const uint64_t perTenth = static_cast<uint64_t>(4410 / frames);
  bool silent = false;
  for (int i = 0; i < 600 && !silent; ++i) {
    const uint64_t before = synth->silentBlocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    silent = synth->silentBlocks() - before >= perTenth * 3 / 4;
  }
  if (!silent) std::printf("(the engine did not fall silent within a minute)\n");
  // The two stopped cases take turns, a fifth of the span each time, so
  // that what the rest of the machine does falls on both alike; each
  // figure is the median of its five rounds.
  std::vector<Load> stopped, forced;
  for (int round = 0; round < 5; ++round) {
    synth->setSkipsSilence(true);
    stopped.push_back(measure(*synth, listener, seconds / 5));
    synth->setSkipsSilence(false);
    forced.push_back(measure(*synth, listener, seconds / 5));
  }
  if (std::getenv("IGB_BENCH_ROUNDS")) {
    for (size_t r = 0; r < stopped.size(); ++r) {
      print("stopped", stopped[r]);
      print("forced", forced[r]);
    }
  }
  print("stopped", median(stopped));
  print("forced", median(forced));

  io->stop();
  io->close();
  destroyAudioIO();
  Synth::destroyInstance();
  destroyDrumData();
  destroyGlobalSettings();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
