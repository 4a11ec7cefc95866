#pragma once
// Test helpers for the desktop sound servers: a PulseAudio server of the
// test's own (a null sink on a private socket, its own runtime and home
// folders, killed whatever happens), a recorder of its sink's monitor
// (parec), the process's CPU time, and the comparison of a capture with the
// probe's known signal.
//
// The server and the recorder are this process's children and die with it
// (parent-death signal).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio/render_probe.h"
#include "support/own_span.h"
#include "support/temporary_folder.h"

namespace servertest {

namespace fs = std::filesystem;

// How many times the real program's bounds in seconds (a loss noticed, sound
// back, a device let go) are stretched: a build under the sanitizers runs
// the program several times slower, so there only gross delays are judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kSlowBuild = 3.0;
#else
inline constexpr double kSlowBuild = 1.0;
#endif

// Starts `args` as a child with its output in `logFile` (or nowhere).
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& logFile = {}, const std::string& stdoutFile = {}) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int devnull = ::open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  const int out = stdoutFile.empty() ? devnull : ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  const int err = logFile.empty() ? devnull : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(err, 2);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

inline void killChild(pid_t& pid, int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path scratchFolder(const std::string& tag) {
  fs::path dir = fs::temp_directory_path() / ("igbtest-" + tag + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The longest path a unix socket takes: its address holds the terminating
// NUL too.
inline constexpr size_t kSocketPathMost = sizeof(sockaddr_un::sun_path) - 1;

// Where a server's sockets go: `wanted` when the longest of them
// (`longestName`, a path under it) fits a socket's address there, else a
// folder of its own (mkdtemp, 0700) in /tmp, or /dev/shm when /tmp takes
// none, removed with all in it when the object goes. A long TMPDIR (a
// caller's own, in a `mktemp -d` folder say) leaves no room for a socket's
// name below it, and a server then does not start ("Socket name too
// long").
// `everyUser`: clients of other users come too (a system bus's daemons
// drop to users of their own), so the folder must be one every user passes
// through as well; one of its own is then 0711, its names still unlisted.
class SocketFolder {
 public:
  SocketFolder(const fs::path& wanted, const std::string& longestName, bool everyUser = false) {
    if ((wanted / longestName).string().size() <= kSocketPathMost &&
        (!everyUser || igbtest::everyUserReaches(wanted))) {
      path_ = wanted;
      return;
    }
    for (const char* in : {"/tmp", "/dev/shm"}) {
      std::string tmpl = std::string(in) + "/igb-sock-XXXXXX";
      if (::mkdtemp(tmpl.data())) {
        path_ = tmpl;
        own_ = true;
        if (everyUser) ::chmod(tmpl.c_str(), 0711);
        return;
      }
    }
    path_ = wanted;  // none to be had: the server says why it cannot start
  }
  ~SocketFolder() {
    if (!own_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }
  // Whether it is a folder of its own, not the one wanted.
  bool own() const { return own_; }

 private:
  fs::path path_;
  bool own_ = false;
};

// A PulseAudio 16 server with one null sink, "igbsink", 44,100 Hz stereo
// 16-bit, on a socket in `dir` (where its logs and home are too), or in a
// folder of its own when `dir`'s path is too long for a socket's.
class PulseServer {
 public:
  explicit PulseServer(fs::path dir) : dir_(std::move(dir)), sockets_(dir_, "sock") {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    std::ofstream pa(dir_ / "default.pa");
    pa << "load-module module-native-protocol-unix socket=" << socket() << " auth-anonymous=1\n"
       << "load-module module-null-sink sink_name=igbsink rate=44100 channels=2 format=s16le\n"
       << "set-default-sink igbsink\n";
  }
  ~PulseServer() { stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string socket() const { return (sockets_ / "sock").string(); }
  std::string address() const { return "unix:" + socket(); }
  fs::path log() const { return dir_ / "pulse.log"; }

  bool start() {
    fs::remove(socket());
    pid_ = spawn({"pulseaudio", "-n", "-F", (dir_ / "default.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=file:" + log().string(),
                  "--log-time=1", "-vvvv"},
                 {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string()});
    // How long a start takes is the machine's business: a hang guard only.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (readFile(log()).find("Daemon startup complete") != std::string::npos && fs::exists(socket())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  void stop() { killChild(pid_, SIGTERM); }
  void killHard() { killChild(pid_, SIGKILL); }
  pid_t pid() const { return pid_; }

  // Underruns of our stream the server saw since it started.
  int underruns() const {
    const std::string text = readFile(log());
    int n = 0;
    for (size_t at = text.find("Implicit underrun"); at != std::string::npos;
         at = text.find("Implicit underrun", at + 1)) {
      ++n;
    }
    return n;
  }

 private:
  fs::path dir_;
  SocketFolder sockets_;
  pid_t pid_ = -1;
};

// parec on the sink's monitor into a raw file (s16le stereo).
class MonitorRecorder {
 public:
  MonitorRecorder(const PulseServer& server, fs::path file) : MonitorRecorder(server.address(), std::move(file), 20) {}
  // On any PulseAudio server with an "igbsink". The recorder's latency is
  // a request like any stream's: PipeWire runs its whole graph at the
  // shortest one asked for.
  // `channelMap` (parec's form, "front-left,front-right,rear-left,rear-right"
  // say) records those channels; empty, the stereo pair.
  MonitorRecorder(const std::string& address, fs::path file, int latencyMsec, const std::string& channelMap = {})
      : file_(std::move(file)) {
    std::vector<std::string> args{"parec", "-s", address, "-d", "igbsink.monitor", "--format=s16le", "--rate=44100",
                                  "--raw", "--latency-msec=" + std::to_string(latencyMsec)};
    const auto channels = channelMap.empty() ? 2 : std::count(channelMap.begin(), channelMap.end(), ',') + 1;
    args.push_back("--channels=" + std::to_string(channels));
    if (!channelMap.empty()) args.push_back("--channel-map=" + channelMap);
    pid_ = spawn(args, {}, {}, file_.string());
  }
  ~MonitorRecorder() { killChild(pid_, SIGTERM); }
  // Interleaved samples recorded so far.
  std::vector<int16_t> samples() const {
    const std::string bytes = readFile(file_);
    std::vector<int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

// Frames after the first non-zero one in interleaved stereo `samples`, from
// sample `from` on.
inline size_t signalFrames(const std::vector<int16_t>& samples, size_t from = 0) {
  for (size_t i = from; i + 1 < samples.size(); i += 2) {
    if (samples[i] || samples[i + 1]) return (samples.size() - i) / 2;
  }
  return 0;
}

// Frames that sound in interleaved stereo `samples` from sample `from` on:
// two seconds of them are more than any queue on the way (the stream's
// longest, the recorder's) held from before.
inline size_t soundingFrames(const std::vector<int16_t>& samples, size_t from = 0) {
  size_t n = 0;
  for (size_t i = from - from % 2; i + 1 < samples.size(); i += 2) n += samples[i] || samples[i + 1];
  return n;
}

// Aligns interleaved stereo `samples` on their first non-zero frame (the
// probe's left ramp tells the running frame modulo 16,384, the right one
// which third of 3,000 frames) and says how the next `frames` frames differ
// from the probe's signal; empty when they equal it.
inline std::string compareWithSignal(const std::vector<int16_t>& samples, size_t frames) {
  size_t first = 0;
  while (first + 1 < samples.size() && !samples[first] && !samples[first + 1]) first += 2;
  if ((samples.size() - first) / 2 < frames) return "only " + std::to_string((samples.size() - first) / 2) + " frames";
  const int16_t* f = samples.data() + first;
  const uint64_t k0mod = static_cast<uint64_t>((f[0] + 16384) / 2);
  for (uint64_t k0 = k0mod; k0 < 600 * 44100; k0 += 16384) {
    bool match = true;
    for (size_t i = 0; i < 64 && match; ++i) match = audiotest::RenderProbe::right(k0 + i) == f[2 * i + 1];
    if (!match) continue;
    size_t mismatches = 0;
    size_t firstBad = frames;
    for (size_t i = 0; i < frames; ++i) {
      const bool bad = f[2 * i] != audiotest::RenderProbe::left(k0 + i) ||
                       f[2 * i + 1] != audiotest::RenderProbe::right(k0 + i);
      if (bad && firstBad == frames) firstBad = i;
      mismatches += bad;
    }
    if (!mismatches) return "";
    return std::to_string(mismatches) + " of " + std::to_string(frames) + " frames differ, the first at " +
           std::to_string(firstBad);
  }
  return "the recording is not the rendered signal";
}

// Busy loops in child processes, one per `count`, at this process's own
// priority, for as long as the object lives: the busy desktop a test's
// verdict must hold on, made on purpose.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        std::atomic<uint64_t> n{0};
        for (;;) n.fetch_add(1, std::memory_order_relaxed);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t& pid : pids_) killChild(pid, SIGKILL);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// CPU time of this process (all threads), in seconds.
// Each thread's CPU seconds by "tid name", from /proc/self/task: what a
// failed CPU bound names as the spender.
inline std::map<std::string, double> threadCpuSeconds() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string stat = readProcFile(e.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    out[e.path().filename().string() + " " + stat.substr(open + 1, close - open - 1)] = (utime + stime) / tick;
  }
  return out;
}

// The threads that used CPU between two readings, busiest first; what the
// process used in all (`total` seconds) beyond them went to threads that
// ended meanwhile (a probe's, say).
inline std::string threadCpuReport(const std::map<std::string, double>& before,
                                   const std::map<std::string, double>& after, double total) {
  std::vector<std::pair<double, std::string>> used;
  double listed = 0;
  for (const auto& [thread, seconds] : after) {
    const auto it = before.find(thread);
    const double d = seconds - (it == before.end() ? 0.0 : it->second);
    if (d > 0) used.emplace_back(d, thread);
    listed += std::max(d, 0.0);
  }
  std::sort(used.rbegin(), used.rend());
  std::string out;
  for (const auto& [seconds, thread] : used) out += "\n  " + thread + ": " + std::to_string(seconds) + " s";
  return out + "\n  threads that ended meanwhile: " + std::to_string(std::max(0.0, total - listed)) + " s";
}

inline double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace servertest
