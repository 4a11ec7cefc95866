#pragma once
// Test helpers for the JACK integration tests: a JACK server of the test's
// own (the dummy driver, a unique name, killed whatever happens) and a JACK
// client that records what it is connected to.
//
// The server is this process's child and dies with it (parent-death
// signal), so even a crashing test leaves no server behind.
//
// JACK servers of one user share their shared-memory registry and their
// metadata store, so servers started side by side by parallel test
// processes disturb each other. A Server therefore holds an exclusive lock
// for its whole life: the JACK tests of all binaries take turns. The lock is
// taken on /dev/shm, where the registry, the servers' sockets and their
// futexes live, so every test process that shares them takes turns, from
// whichever checkout it was built (the servers share one name, below);
// nothing is written.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_environment.h"

namespace jacktest {

// A name no server has: for a test that needs none to answer.
inline std::string uniqueServerName(const std::string& tag) {
  return "igbtest-" + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// The name of the tests' servers: one name for all of them. A server keeps a
// slot of the user's JACK registry, which holds eight, until one of the same
// name takes it back; a server killed as a crash would be never gives it up
// itself. Named apart, the killed ones filled the registry after a few test
// runs, and no server could start ("Too many servers already active"). The
// servers take turns (the lock below), so one name never meets itself.
inline std::string testServerName() { return "igbtest-server"; }

// Points every libjack client of this process at `server` and forbids
// starting one, until `env` puts the caller's variables back.
inline void useServer(igbtest::ScopedEnvironment& env, const std::string& server) {
  env.set("JACK_DEFAULT_SERVER", server);
  env.set("JACK_NO_START_SERVER", "1");
}

inline bool serverAnswers(const std::string& server) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("igbtest-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                      &status, server.c_str());
  if (!c) return false;
  jack_client_close(c);
  return true;
}

// Whether `server` answers with its device attached: the sound card's
// playback ports listed. jackd opens its socket before its driver registers
// those ports, so a client that came in between found no card to connect
// to (on a busy machine, one start in ten).
inline bool serverHasItsDevice(const std::string& server) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("igbtest-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                      &status, server.c_str());
  if (!c) return false;
  const char** ports = jack_get_ports(c, nullptr, nullptr, JackPortIsPhysical | JackPortIsInput);
  const bool attached = ports && ports[0];
  if (ports) jack_free(ports);
  jack_client_close(c);
  return attached;
}

class Server {
 public:
  explicit Server(std::string name, int rate = 44100, int period = 128)
      : name_(std::move(name)), rate_(rate), period_(period) {
    lock_ = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) {
      while (flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    // What jackd says goes to a file in memory, which leaves nothing behind
    // and which a full pipe could never stop it on.
    output_ = memfd_create("igbtest-jackd", MFD_CLOEXEC);
  }
  ~Server() {
    stop();
    if (output_ >= 0) ::close(output_);
    if (lock_ >= 0) ::close(lock_);  // releases the lock
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& name() const { return name_; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // jackd -S -t 500 -n NAME -d dummy -r RATE -p PERIOD; waits until it
  // answers.
  // When real-time scheduling is refused it tries once more without it.
  //
  // Synchronous (-S): each cycle's driver waits until every client has run
  // it. In the default mode it does not, and on a busy machine, where the
  // server's threads and ours are descheduled like any other (real-time
  // priority is mostly refused here), a client that runs late reads or
  // writes a period of another cycle: JACK itself drops or repeats audio
  // between two clients, and a capture no longer shows what was played. The
  // dummy driver has no hardware to fall behind, so waiting costs nothing
  // but time.
  //
  // Client timeout 500 ms (-t): without it jack2 allows a client twice the
  // period, 5.8 ms here. The driver waits no longer than that for a late
  // client, and jack_activate, which waits ten of those (58 ms) for a cycle
  // to take the new client into the graph, fails whenever the server's own
  // thread is held off that long, as it is on a loaded machine running
  // sanitized clients: the output then fell back to the null device. 500 ms
  // stays under the 600 ms of silence after which the unit calls a device
  // gone.
  //
  // Ready means its sound card's ports are listed. How long that takes is
  // the machine's business: the wait is a hang guard only.
  bool start() {
    why_.clear();
    if (launch(false) && waitReady()) return true;
    stop();
    if (launch(true) && waitReady()) return true;
    stop();
    return false;
  }

  // Why the last start failed, with what jackd printed: for the test's
  // failure message.
  std::string whyNotStarted() const {
    std::string said;
    if (output_ >= 0) {
      char buffer[4096];
      const off_t size = lseek(output_, 0, SEEK_END);
      const off_t from = size > static_cast<off_t>(sizeof buffer) ? size - static_cast<off_t>(sizeof buffer) : 0;
      const ssize_t n = pread(output_, buffer, sizeof buffer, from);
      if (n > 0) said.assign(buffer, static_cast<size_t>(n));
    }
    return "jackd with the dummy driver did not start (" + why_ + "); it said:\n" + said;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        removeLeftovers();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    removeLeftovers();
  }

  // The server dies at once, as a crash would take it.
  void killHard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    removeLeftovers();
  }

 private:
  bool launch(bool noRealtime) {
    const std::string rate = std::to_string(rate_);
    const std::string period = std::to_string(period_);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      why_ = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, 0);
      const int out = output_ >= 0 ? output_ : devnull;
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<const char*> args{"jackd"};
      if (noRealtime) args.push_back("-r");
      for (const char* a :
           {"-S", "-t", "500", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str()}) {
        args.push_back(a);
      }
      args.push_back(nullptr);
      execvp("jackd", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    return true;
  }

  // A server leaves in /dev/shm the semaphore of each client that never
  // closed (all of them, and its socket, when it is killed): files named
  // for the server (jack_sem.<uid>_<server>_<client>, jack_<server>_<uid>_
  // <n>). Under the lock no other server of the name runs, so whatever of
  // that name is there now is this one's.
  void removeLeftovers() {
    const std::string uid = std::to_string(getuid());
    const std::string semaphores = "jack_sem." + uid + "_" + name_ + "_";
    const std::string sockets = "jack_" + name_ + "_" + uid + "_";
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    std::vector<std::string> left;
    while (const dirent* e = readdir(dir)) {
      const std::string entry = e->d_name;
      if (entry.starts_with(semaphores) || entry.starts_with(sockets)) left.push_back("/dev/shm/" + entry);
    }
    closedir(dir);
    for (const auto& path : left) ::unlink(path.c_str());
  }

  bool waitReady() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                 : "killed by signal " + std::to_string(WTERMSIG(status));
        return false;
      }
      if (serverHasItsDevice(name_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "not ready after 60 s";
    return false;
  }

  std::string name_;
  int rate_;
  int period_;
  pid_t pid_ = -1;
  int lock_ = -1;
  int output_ = -1;
  std::string why_;
};

// Whether the process callbacks of a JACK client each ran within their own
// cycle: a callback begins in the cycle after the one the last began in,
// and ends in the cycle it began in. A callback that does not (descheduled
// past what the driver waits for: all of the client timeout on a
// synchronous server, nothing on an asynchronous one) reads or writes a
// buffer of another cycle, and audio between two clients is lost or
// repeated. JACK says so by an xrun notice, but that comes from the
// server's request thread on the client's notification thread, often after
// the capture it spoilt has been judged; the frame counter read here is the
// server's own and current at once. Real-time safe. One call per cycle
// (each of `frames` frames): begin() before the work, end() after it.
class CycleWatch {
 public:
  // Any client of the server reads its frame counter; none: nothing is checked.
  void watch(jack_client_t* client) { client_.store(client, std::memory_order_release); }
  // Forgets the cycles seen so far and their count.
  void restart() {
    have_ = false;
    irregular_.store(0, std::memory_order_relaxed);
  }
  void begin() {
    clientInUse_ = client_.load(std::memory_order_acquire);
    if (!clientInUse_) return;
    start_ = jack_last_frame_time(clientInUse_);
    if (have_ && start_ != last_ + lastFrames_) irregular_.fetch_add(1, std::memory_order_relaxed);
  }
  void end(jack_nframes_t frames) {
    if (!clientInUse_) return;
    if (jack_last_frame_time(clientInUse_) != start_) irregular_.fetch_add(1, std::memory_order_relaxed);
    have_ = true;
    last_ = start_;
    lastFrames_ = frames;
  }
  // Callbacks that did not run in their own cycle, since the watch was made
  // or restarted.
  long irregular() const { return irregular_.load(std::memory_order_relaxed); }

 private:
  std::atomic<jack_client_t*> client_{nullptr};
  std::atomic<long> irregular_{0};
  // The process thread's own.
  jack_client_t* clientInUse_ = nullptr;
  bool have_ = false;
  jack_nframes_t start_ = 0;
  jack_nframes_t last_ = 0;
  jack_nframes_t lastFrames_ = 0;
};

// A JACK client that only watches its server's cycles come, to tell a
// server that was held back from an output that let a running server go:
// when the server stalls, every client waits, this one too. It counts the
// waits between two of its callbacks that were at least `stall` long, on
// the server's clock. (Its own thread held back as long counts the same;
// that is rare and only ever excuses.)
class StallWitness {
 public:
  explicit StallWitness(const std::string& clientName,
                        std::chrono::milliseconds stall = std::chrono::milliseconds(300))
      : stallMicros_(static_cast<jack_time_t>(stall.count()) * 1000) {
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client_) return;
    jack_set_process_callback(client_, &StallWitness::process, this);
    jack_on_info_shutdown(client_, &StallWitness::shutdown, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~StallWitness() {
    // As for Recorder: a client of a server that died is libjack's.
    if (client_ && !serverGone_.load()) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  StallWitness(const StallWitness&) = delete;
  StallWitness& operator=(const StallWitness&) = delete;

  bool ok() const { return client_ != nullptr; }
  // Waits of at least the stall's length seen so far.
  int stalls() const { return stalls_.load(); }
  // The longest wait seen so far, in milliseconds.
  double longestWaitMs() const { return static_cast<double>(longest_.load()) / 1000.0; }
  // Whether the stalls seen so far account for `losses` an output took as
  // its server's silence.
  ::testing::AssertionResult excuses(int losses) const {
    if (losses <= stalls()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << losses << " losses, " << stalls()
           << " stalls: the output let go of a server that kept running (longest wait between another client's "
              "cycles: "
           << longestWaitMs() << " ms)";
  }

 private:
  static int process(jack_nframes_t, void* arg) {
    auto* self = static_cast<StallWitness*>(arg);
    const jack_time_t now = jack_get_time();
    if (self->last_ != 0 && now > self->last_) {
      const jack_time_t wait = now - self->last_;
      if (wait >= self->stallMicros_) self->stalls_.fetch_add(1);
      if (wait > self->longest_.load(std::memory_order_relaxed)) self->longest_.store(wait);
    }
    self->last_ = now;
    return 0;
  }
  static void shutdown(jack_status_t, const char*, void* arg) {
    static_cast<StallWitness*>(arg)->serverGone_.store(true);
  }

  jack_client_t* client_ = nullptr;
  const jack_time_t stallMicros_;
  std::atomic<int> stalls_{0};
  std::atomic<jack_time_t> longest_{0};
  std::atomic<bool> serverGone_{false};
  // The process thread's own.
  jack_time_t last_ = 0;
};

// A JACK client with input ports that records into memory once armed.
// Only the process thread writes the recording and its length: arming asks
// for a new capture, which that thread starts at the top of its next cycle.
class Recorder {
 public:
  Recorder(const std::string& clientName, size_t capacityFrames, int channels = 2)
      : capacity_(capacityFrames), channels_(channels) {
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client_) return;
    for (int c = 0; c < channels_; ++c) {
      const std::string name = "in_" + std::to_string(c + 1);
      ports_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
      data_.emplace_back(capacity_, 0.0f);
    }
    // A cycle holds at least 16 frames: as many records as the capture can
    // have cycles, whatever the server's period.
    cycles_.resize(capacity_ / 16 + 2);
    watch_.watch(client_);
    jack_set_process_callback(client_, &Recorder::process, this);
    jack_set_xrun_callback(client_, &Recorder::xrun, this);
    jack_on_info_shutdown(client_, &Recorder::shutdown, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Recorder() {
    // A client of a server that died is libjack's: it frees it at the
    // process's next jack_client_open, and closing it here as well would
    // race that.
    if (client_ && !serverGone_.load()) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }
  // Whether its server told it that it went.
  bool serverGone() const { return serverGone_.load(); }
  std::string inputPort(int channel) const { return jack_port_name(ports_[static_cast<size_t>(channel)]); }

  bool connectFrom(const std::string& source, int channel) {
    return jack_connect(client_, source.c_str(), inputPort(channel).c_str()) == 0;
  }
  bool disconnectFrom(const std::string& source, int channel) {
    return jack_disconnect(client_, source.c_str(), inputPort(channel).c_str()) == 0;
  }

  // Records from the next cycle on, from the start of the buffer.
  void arm() {
    xrunsAtArm_ = xruns_.load();
    requested_.fetch_add(1, std::memory_order_release);
  }
  // Frames of the capture last asked for (none until it has begun).
  size_t frames() const {
    if (started_.load(std::memory_order_acquire) != requested_.load(std::memory_order_relaxed)) return 0;
    return frames_.load(std::memory_order_acquire);
  }
  // xrun notices that came since the capture was asked for. They come late,
  // from another thread: see lateCycles().
  int xruns() const { return xruns_.load() - xrunsAtArm_; }
  // Cycles of the capture that did not run in their own period (see
  // CycleWatch); read after frames(), it covers the frames it returned.
  long lateCycles() const { return watch_.irregular(); }

  // One cycle of the capture as the server reported it: where its frames
  // begin in the capture, the server's frame time at its start, its frames,
  // and whether the server's frame times show it out of its place: the
  // server's count moved on during it, or it was not the cycle after the
  // one before (a cycle the recorder was not run in, or ran twice in).
  struct Cycle {
    size_t at = 0;
    jack_nframes_t frameTime = 0;
    jack_nframes_t frames = 0;
    bool outOfPlace = false;
  };
  // The capture's cycles so far; read after frames(), they cover the frames
  // it returned.
  std::vector<Cycle> cycles() const {
    if (started_.load(std::memory_order_acquire) != requested_.load(std::memory_order_relaxed)) return {};
    const size_t n = cycleCount_.load(std::memory_order_acquire);
    return std::vector<Cycle>(cycles_.begin(), cycles_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The server's frame time at each xrun notice since the capture was asked
  // for (the notice comes after the xrun, from another thread), at most
  // kMostXrunTimes of them.
  static constexpr int kMostXrunTimes = 256;
  std::vector<jack_nframes_t> xrunFrameTimes() const {
    const int to = std::min(xruns_.load(), kMostXrunTimes);
    const int from = std::min(xrunsAtArm_, to);
    std::vector<jack_nframes_t> out;
    for (int i = from; i < to; ++i) out.push_back(xrunTimes_[static_cast<size_t>(i)].load());
    return out;
  }

  bool waitForFrames(size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (frames() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The first `n` recorded samples (at most what was recorded) back in
  // 16-bit steps. Recording goes on meanwhile: take `n` from frames() once
  // for all channels.
  std::vector<int16_t> channel(int c, size_t n) const {
    n = std::min(n, frames());
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
      const float v = std::lround(data_[static_cast<size_t>(c)][i] * 32768.0f);
      out[i] = static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, v)));
    }
    return out;
  }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    const uint32_t wanted = self->requested_.load(std::memory_order_acquire);
    if (wanted != self->serving_) {
      self->serving_ = wanted;
      self->watch_.restart();
      self->frames_.store(0, std::memory_order_relaxed);
      self->cycleCount_.store(0, std::memory_order_relaxed);
      self->started_.store(wanted, std::memory_order_release);
    }
    const size_t at = self->frames_.load(std::memory_order_relaxed);
    if (self->serving_ == 0 || at >= self->capacity_) return 0;
    const long lateBefore = self->watch_.irregular();
    const jack_nframes_t frameTime = jack_last_frame_time(self->client_);
    self->watch_.begin();
    const size_t take = std::min<size_t>(n, self->capacity_ - at);
    for (int c = 0; c < self->channels_; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[static_cast<size_t>(c)], n));
      std::copy(in, in + take, self->data_[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(at));
    }
    self->watch_.end(n);
    const size_t cycle = self->cycleCount_.load(std::memory_order_relaxed);
    if (cycle < self->cycles_.size()) {
      self->cycles_[cycle] = {at, frameTime, n, self->watch_.irregular() != lateBefore};
      self->cycleCount_.store(cycle + 1, std::memory_order_release);
    }
    self->frames_.store(at + take, std::memory_order_release);
    return 0;
  }
  static int xrun(void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    const int i = self->xruns_.load();
    if (i < kMostXrunTimes) self->xrunTimes_[static_cast<size_t>(i)].store(jack_frame_time(self->client_));
    self->xruns_.fetch_add(1);
    return 0;
  }
  static void shutdown(jack_status_t, const char*, void* arg) { static_cast<Recorder*>(arg)->serverGone_.store(true); }

  jack_client_t* client_ = nullptr;
  size_t capacity_;
  int channels_;
  std::vector<jack_port_t*> ports_;
  std::vector<std::vector<float>> data_;
  std::atomic<uint32_t> requested_{0};
  std::atomic<uint32_t> started_{0};
  std::atomic<size_t> frames_{0};
  std::atomic<int> xruns_{0};
  std::atomic<jack_nframes_t> xrunTimes_[kMostXrunTimes] = {};
  std::vector<Cycle> cycles_;
  std::atomic<size_t> cycleCount_{0};
  std::atomic<bool> serverGone_{false};
  int xrunsAtArm_ = 0;
  CycleWatch watch_;
  // The process thread's own.
  uint32_t serving_ = 0;
};

}  // namespace jacktest
