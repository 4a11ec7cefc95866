// The real program left alone, stopped, on the null audio device (or the
// drivers of $IGB_BENCH_DRIVERS) at the default setting, with a fresh data folder (launched once before, so no
// tutorial covers the panel). It reads the process's CPU ticks from
// /proc/PID/stat over a span (20 s by default), and each thread's run time
// and wakeups from /proc/PID/task/*/schedstat, after the start-up has
// settled.
//
//   bench_idle_stopped_program [seconds] [x11|dummy]
//   (IGB_BENCH_PROGRAM in the environment: another build of the program,
//   to compare; IGB_BENCH_DRIVERS: the program's driver order, e.g. "alsa"
//   or "pulse", in place of the null device; the servers and the ALSA
//   configuration come from the caller's environment, as
//   bench/desktop_audio/stopped.sh sets them up)
//
// x11 (the default): a window at 2 pixels per point on an Xvfb of this
// tool's own, as a user runs it. dummy: SDL's window-less video driver, no
// X server at all.
//
// CPU is given in per cent of one core; wakeups are the times a thread was
// put on a processor, per second. The main thread is the interface's; the
// others are named by the names the threads gave themselves.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Before X11's headers, which define names its types use.
#include "platform/foundation/user_defaults.h"

// Last: X11's headers define names (None, Window) as macros.
#include <X11/Xlib.h>

#include "bench/launched_program.h"
#include "support/xvfb/program_environment.h"
#include "bench/proc_stat.h"
#include "support/xvfb/xvfb_server.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct ThreadSample {
  long long ticks = 0;
  long long runNanos = 0;
  long long slices = 0;  // times put on a processor
  std::string name;      // what the thread calls itself
};

std::map<long, ThreadSample> threads(pid_t pid) {
  std::map<long, ThreadSample> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadSample s;
    s.ticks = benchproc::statTicks((task.path() / "stat").string());
    std::ifstream in(task.path() / "schedstat");
    long long waitNanos = 0;
    if (!(in >> s.runNanos >> waitNanos >> s.slices)) continue;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, s.name);
    out[std::atol(task.path().filename().c_str())] = s;
  }
  return out;
}

bool alive(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

void measure(pid_t pid, double seconds) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto before = threads(pid);
  const long long t0 = benchproc::statTicks(stat);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long long t1 = benchproc::statTicks(stat);
  const auto after = threads(pid);
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  struct Row {
    long tid;
    double cpu, ticksCpu, wakeups;
    std::string name;
  };
  std::vector<Row> rows;
  double total = 0, totalWakeups = 0;
  for (const auto& [tid, a] : after) {
    auto b = before.find(tid);
    if (b == before.end()) continue;
    Row r{tid, 100.0 * static_cast<double>(a.runNanos - b->second.runNanos) / 1e9 / span,
          100.0 * static_cast<double>(a.ticks - b->second.ticks) / static_cast<double>(hz) / span,
          static_cast<double>(a.slices - b->second.slices) / span, a.name};
    total += r.cpu;
    totalWakeups += r.wakeups;
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(), [pid](const Row& x, const Row& y) {
    if ((x.tid == pid) != (y.tid == pid)) return x.tid == pid;
    return x.cpu > y.cpu;
  });
  std::printf("process   cpu %5.2f %% of a core from /proc/%d/stat (%lld ticks in %.1f s); %5.2f %% from the threads' run "
              "times; %.0f wakeups/s\n",
              100.0 * static_cast<double>(t1 - t0) / static_cast<double>(hz) / span, pid, t1 - t0, span, total,
              totalWakeups);
  double othersCpu = 0, othersWakeups = 0;
  for (const Row& r : rows) {
    if (r.tid == pid) continue;
    othersCpu += r.cpu;
    othersWakeups += r.wakeups;
  }
  std::printf("  not main          cpu %5.2f %%                  %6.0f wakeups/s\n", othersCpu, othersWakeups);
  for (const Row& r : rows) {
    if (r.cpu < 0.005 && r.wakeups < 0.5) continue;
    const std::string name = r.tid == pid ? "main" : r.name;
    std::printf("  %-16s %7ld  cpu %5.2f %% (ticks %5.2f %%)  %6.0f wakeups/s\n", name.c_str(), r.tid, r.cpu,
                r.ticksCpu, r.wakeups);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const bool x11 = !(argc > 2 && std::strcmp(argv[2], "dummy") == 0);
  igbtest::XvfbServer xvfb;
  std::string error;
  if (x11 && !xvfb.start(&error, "1600x1000x24")) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const fs::path root = benchprogram::seededRoot("/tmp/igb-bench-stopped-");
  if (root.empty()) return 1;
  std::vector<std::string> env = igbtest::programEnvironment(x11 ? xvfb.display() : "", root, 2);
  const char* drivers = std::getenv("IGB_BENCH_DRIVERS");
  if (drivers && *drivers) {
    std::erase_if(env, [](const std::string& kv) { return kv.rfind("IGROOVEBIX_AUDIO_DRIVERS=", 0) == 0; });
    env.push_back(std::string("IGROOVEBIX_AUDIO_DRIVERS=") + drivers);
  }
  if (!x11) {
    std::erase_if(env, [](const std::string& kv) { return kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("SDL_", 0) == 0; });
    env.push_back("SDL_VIDEODRIVER=dummy");
  }
  const std::string log = (root / "program.log").string();
  const char* program = std::getenv("IGB_BENCH_PROGRAM") ? std::getenv("IGB_BENCH_PROGRAM") : IGB_PROGRAM;
  const pid_t pid = benchprogram::spawnLogged(program, env, log);
  if (pid < 0) return 1;

  std::printf("the program stopped on %s, %s, %.0f s\n",
              drivers && *drivers ? drivers : "the null device", x11 ? "in a window on an Xvfb of its own" : "on SDL's dummy video driver", seconds);
  // Start-up done: the library loaded, the first pattern on the panel, the
  // engine's tails died away.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  int status = 0;
  if (!alive(pid)) {
    std::fprintf(stderr, "the program ended during its start (log: %s)\n", log.c_str());
    status = 1;
  } else {
    measure(pid, seconds);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  if (status == 0) fs::remove_all(root);
  return status;
}
