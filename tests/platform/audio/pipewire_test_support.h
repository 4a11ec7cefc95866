#pragma once
// PipeWire's PulseAudio server as a test's own sound server: the PipeWire
// daemon with one null sink, its PulseAudio server (pipewire-pulse) on a
// private socket, and WirePlumber, the session manager that links a new
// stream to the default sink. Each runs as this process's child with a
// private runtime folder and home, its own configuration and a private
// session bus (WirePlumber will not start without one); nothing touches
// the machine's buses or servers. Also: the graph's xrun counts as pw-top
// shows them.
//
// The sink is "igbsink", 44,100 Hz stereo, and the graph runs at 44,100 Hz,
// so that nothing on the way resamples: a 16-bit stream goes to PipeWire's
// float format and back unchanged (pipewire-config/ holds the daemons'
// configuration).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/server_test_support.h"

namespace servertest {

class PipeWireServer {
 public:
  // Its logs, home and configuration in `dir`; its runtime folder and its
  // bus there too, or in a folder of their own when `dir`'s path is too
  // long for their sockets' (SocketFolder).
  explicit PipeWireServer(fs::path dir) : dir_(std::move(dir)), sockets_(dir_, kLongestSocket) {
    fs::create_directories(dir_ / "home");
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    // A copy: the servers and their tools write there too (PulseAudio's
    // cookie).
    fs::remove_all(dir_ / "config");
    fs::copy(configSource(), dir_ / "config", fs::copy_options::recursive);
  }
  ~PipeWireServer() {
    stop();
    killChild(bus_, SIGTERM);
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  std::string socket() const { return (runtime() / "pulse" / "native").string(); }
  std::string address() const { return "unix:" + socket(); }
  fs::path pulseLog() const { return dir_ / "pipewire-pulse.log"; }
  // What the three daemons wrote, for a failure's message.
  std::string logs() const {
    std::string all;
    for (const char* name : {"pipewire.log", "pipewire-pulse.log", "wireplumber.log", "dbus.log"}) {
      all += std::string("--- ") + name + "\n" + readFile(dir_ / name);
    }
    return all;
  }

  // The configuration of the daemons (PipeWire's and WirePlumber's own,
  // found there before the installed ones), which the benchmark uses too.
  static fs::path configSource() { return fs::path(IGB_SOURCE_DIR) / "tests/platform/audio/pipewire-config"; }

  // The environment every PipeWire process of this server (and its tools)
  // runs in.
  std::vector<std::string> environment() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + runtime().string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "PIPEWIRE_RUNTIME_DIR=" + runtime().string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (sockets_ / "bus").string(),
            // No system bus: a look for one finds nothing rather than the machine's.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (sockets_ / "no-system-bus").string(), "PIPEWIRE_REMOTE=pipewire-0",
            "PULSE_SERVER=" + address()};
  }

  // All three, in order, each once the one before answers; false if one
  // does not come up within a few seconds (a loaded machine included).
  bool start() {
    if (bus_ <= 0 && !startBus()) return false;
    if (daemon_ <= 0 && !startDaemon()) return false;
    if (pulse_ <= 0 && !startPulse()) return false;
    if (manager_ <= 0 && !startManager()) return false;
    return true;
  }

  // The PulseAudio server alone (after killPulse()).
  bool startPulse() {
    fs::remove(socket());
    pulse_ = spawn({"pipewire-pulse"}, withDebug("2,mod.protocol-pulse:4"), pulseLog().string());
    return waitUntil([&] { return fs::exists(socket()); }, pulse_);
  }

  void stop() {
    killChild(manager_, SIGTERM);
    killChild(pulse_, SIGTERM);
    killChild(daemon_, SIGTERM);
  }
  // The PulseAudio server goes; the graph stays.
  void killPulse() { killChild(pulse_, SIGKILL); }
  // The whole server goes, as a crash or a restart of the user's sound
  // session: graph, PulseAudio server and session manager.
  void killHard() {
    killChild(pulse_, SIGKILL);
    killChild(manager_, SIGKILL);
    killChild(daemon_, SIGKILL);
  }
  pid_t pulsePid() const { return pulse_; }

  // Sets one of the graph's settings (`pw-metadata -n settings`), as a
  // user's configuration would; true once the tool said it was done.
  bool setting(const std::string& key, const std::string& value) const {
    pid_t p = spawn({"pw-metadata", "-n", "settings", "0", key, value}, environment(), {}, {});
    int status = 0;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Quanta the PulseAudio server filled with silence because a stream had
  // not written enough (its own count of underruns), since it started.
  int pulseUnderruns() const { return count(readFile(pulseLog()), "] underrun read:"); }

 private:
  // The longest path of a socket the servers make in the folder: the
  // session manager's own door to the graph.
  static constexpr const char* kLongestSocket = "run/pipewire-0-manager";

  fs::path runtime() const { return sockets_ / "run"; }

  std::vector<std::string> withDebug(const std::string& level) const {
    std::vector<std::string> env = environment();
    env.push_back("PIPEWIRE_DEBUG=" + level);
    env.push_back("PIPEWIRE_LOG_TIMESTAMP=1");
    return env;
  }

  bool startBus() {
    bus_ = spawn({"dbus-daemon", "--session", "--address=unix:path=" + (sockets_ / "bus").string(), "--nofork",
                  "--nopidfile", "--nosyslog"},
                 environment(), (dir_ / "dbus.log").string());
    return waitUntil([&] { return fs::exists(sockets_ / "bus"); }, bus_);
  }
  bool startDaemon() {
    fs::remove(runtime() / "pipewire-0");
    fs::remove(runtime() / "pipewire-0.lock");
    daemon_ = spawn({"pipewire"}, withDebug("2"), (dir_ / "pipewire.log").string());
    return waitUntil([&] { return fs::exists(runtime() / "pipewire-0"); }, daemon_);
  }
  // WirePlumber is ready once it has chosen the default sink: its policy,
  // loaded with it, links every stream that comes.
  bool startManager() {
    manager_ = spawn({"wireplumber"}, withDebug("2"), (dir_ / "wireplumber.log").string());
    return waitUntil(
        [&] {
          const fs::path out = dir_ / "metadata.txt";
          pid_t p = spawn({"pw-metadata", "-n", "default", "0", "default.audio.sink"}, environment(), {}, out.string());
          int status = 0;
          waitpid(p, &status, 0);
          return readFile(out).find("igbsink") != std::string::npos;
        },
        manager_);
  }

  template <typename F>
  bool waitUntil(F ready, pid_t& pid) {
    // How long a start takes is the machine's business: a hang guard only.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  fs::path dir_;
  SocketFolder sockets_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
  pid_t pulse_ = -1;
  pid_t manager_ = -1;
};

// The control stream of the sample-for-sample checks: the probe's signal
// from its first frame on, played by pacat (a program of the server's own,
// not ours) to the sink's rear pair, through the same graph and the same
// cycles as the stream under test on the front pair. Half a minute of it,
// ahead of any capture's end.
class ControlStream {
 public:
  ControlStream(const PipeWireServer& server, const fs::path& file) {
    {
      std::vector<int16_t> signal(2 * 30 * 44100);
      for (size_t k = 0; k < signal.size() / 2; ++k) {
        signal[2 * k] = audiotest::RenderProbe::left(k);
        signal[2 * k + 1] = audiotest::RenderProbe::right(k);
      }
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * 2));
    }
    pid_ = spawn({"pacat", "-s", server.address(), "-d", "igbsink", "--raw", "--format=s16le", "--rate=44100",
                  "--channels=2", "--channel-map=rear-left,rear-right", "--latency-msec=100", file.string()},
                 server.environment());
  }
  ~ControlStream() { killChild(pid_, SIGTERM); }
  ControlStream(const ControlStream&) = delete;
  ControlStream& operator=(const ControlStream&) = delete;

 private:
  pid_t pid_ = -1;
};

// The front and the rear pair of four-channel interleaved `samples`.
inline std::vector<int16_t> channelPair(const std::vector<int16_t>& samples, size_t first) {
  std::vector<int16_t> out;
  out.reserve(samples.size() / 2);
  for (size_t i = 0; i + 3 < samples.size(); i += 4) {
    out.push_back(samples[i + first]);
    out.push_back(samples[i + first + 1]);
  }
  return out;
}

// What a terminal showing `bytes` (a full-screen program's output on a
// VT100) would show at the end: the rows of a screen of `rows` x `cols`.
// Enough of the VT100's commands for what ncurses sends it; the rest (modes,
// colours) change nothing on the screen.
inline std::vector<std::string> terminalScreen(const std::string& bytes, int rows = 50, int cols = 200) {
  std::vector<std::string> screen(rows, std::string(cols, ' '));
  int r = 0, c = 0;
  auto clampCursor = [&] {
    r = std::clamp(r, 0, rows - 1);
    c = std::clamp(c, 0, cols - 1);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\x1b' && i + 1 < bytes.size()) {
      if (bytes[i + 1] != '[') {
        i += (bytes[i + 1] == '(' || bytes[i + 1] == ')') ? 2 : 1;
        continue;
      }
      size_t j = i + 2;
      std::vector<int> args{0};
      while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';' ||
                                  bytes[j] == '?')) {
        if (bytes[j] == ';') args.push_back(0);
        if (std::isdigit(static_cast<unsigned char>(bytes[j]))) args.back() = args.back() * 10 + (bytes[j] - '0');
        ++j;
      }
      if (j >= bytes.size()) break;
      const int n = std::max(args[0], 1);
      switch (bytes[j]) {
        case 'H': case 'f': r = n - 1; c = std::max(args.size() > 1 ? args[1] : 1, 1) - 1; break;
        case 'A': r -= n; break;
        case 'B': r += n; break;
        case 'C': c += n; break;
        case 'D': c -= n; break;
        case 'G': c = n - 1; break;
        case 'd': r = n - 1; break;
        case 'K': {
          const int from = args[0] == 1 ? 0 : c;
          const int to = args[0] == 0 ? cols : c + 1;
          std::fill(screen[r].begin() + from, screen[r].begin() + std::min(to, cols), ' ');
          break;
        }
        case 'J':
          std::fill(screen[r].begin() + c, screen[r].end(), ' ');
          for (int k = r + 1; k < rows; ++k) screen[k].assign(cols, ' ');
          if (args[0] == 2) for (std::string& row : screen) row.assign(cols, ' ');
          break;
        case 'b':  // the character before, again
          for (int k = 0; k < n && c < cols; ++k, ++c) screen[r][c] = c > 0 ? screen[r][c - 1] : ' ';
          break;
        default: break;
      }
      clampCursor();
      i = j;
    } else if (ch == '\r') {
      c = 0;
    } else if (ch == '\n') {
      r = std::min(r + 1, rows - 1);
    } else if (ch == '\b') {
      c = std::max(c - 1, 0);
    } else if (static_cast<unsigned char>(ch) >= 0x20) {
      if (c < cols) screen[r][c] = ch;
      c = std::min(c + 1, cols - 1);
    }
  }
  return screen;
}

// The graph's xrun counts, as pw-top shows them in its ERR column (kept by
// PipeWire's profiler per node: a cycle the node had not finished when the
// next began), over a stretch of time: pw-top runs on a terminal of its
// own (script) from the watch's start until since() ends it.
class XrunWatch {
 public:
  XrunWatch(const PipeWireServer& server, fs::path file) : file_(std::move(file)) {
    std::vector<std::string> env = server.environment();
    env.push_back("TERM=vt100");
    pid_ = spawn({"script", "-q", "-c", "stty cols 200 rows 50; exec timeout 300 pw-top", "/dev/null"}, env, {},
                 file_.string());
  }
  ~XrunWatch() { killChild(pid_, SIGTERM); }
  XrunWatch(const XrunWatch&) = delete;
  XrunWatch& operator=(const XrunWatch&) = delete;

  // Waits for pw-top's first screen (it draws once a second) and takes its
  // counts as the start; false if none comes.
  bool begin() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (shown() >= 0) {
        // The rest of the screen, written in the same breath.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        start_ = shown();
        return true;
      }
    }
    return false;
  }

  // Ends the watch after pw-top's next screen: the xruns since begin(),
  // summed over every node it shows (a node that came meanwhile counts
  // from its start).
  int since() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    killChild(pid_, SIGTERM);
    return shown() - start_;
  }

  // The xruns pw-top shows for the nodes whose name holds `name` (the
  // screen as it stands; after since(), its last).
  int nodeErrors(const std::string& name) const { return std::max(shown(name), 0); }

  // The graph's cycle in frames as pw-top shows it for node `name` (its
  // QUANT column), 0 when not shown.
  int quantum(const std::string& name) const {
    for (const std::string& row : terminalScreen(readFile(file_))) {
      if (row.find(" " + name) == std::string::npos) continue;
      std::istringstream fields(row);
      std::string state, id, quant;
      if (fields >> state >> id >> quant && !quant.empty() && std::isdigit(static_cast<unsigned char>(quant[0]))) {
        return std::stoi(quant);
      }
    }
    return 0;
  }

 private:
  // The ERR column of pw-top's screen as it stands, summed (over the rows
  // that name `name`, when given); -1 before its first screen.
  int shown(const std::string& name = {}) const {
    const std::vector<std::string> screen = terminalScreen(readFile(file_));
    int errColumn = -1;
    int sum = -1;
    for (const std::string& row : screen) {
      if (errColumn < 0) {
        const size_t at = row.find(" ERR ");
        if (at != std::string::npos && row.find("QUANT") != std::string::npos) errColumn = static_cast<int>(at) + 4;
        continue;
      }
      // A node's row: its xruns end where the header's "ERR" ends.
      size_t start = static_cast<size_t>(errColumn);
      while (start > 0 && std::isdigit(static_cast<unsigned char>(row[start - 1]))) --start;
      if (start == static_cast<size_t>(errColumn)) continue;
      if (!name.empty() && row.find(name, static_cast<size_t>(errColumn)) == std::string::npos) {
        sum = std::max(sum, 0);
        continue;
      }
      sum = std::max(sum, 0) + std::stoi(row.substr(start, errColumn - start));
    }
    return sum;
  }

 private:
  int start_ = 0;
  fs::path file_;
  pid_t pid_ = -1;
};

}  // namespace servertest
