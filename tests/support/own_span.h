#pragma once
// Time a test may judge on a busy machine: the wall clock less what the
// machine kept the process's threads waiting for a processor.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

namespace servertest {

namespace fs = std::filesystem;

// A /proc file, read with read(2): a stream reading the file of a thread
// that ends meanwhile throws (ESRCH). Empty when it cannot be read.
inline std::string readProcFile(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Seconds the live threads of process `pid` (0: this one) have spent
// runnable but waiting for a processor, summed (each thread's schedstat);
// a thread that ended takes its share with it. -1 when the process is gone.
inline double queuedSeconds(pid_t pid = 0) {
  double ns = 0;
  std::error_code ec;
  const fs::path tasks = pid ? fs::path("/proc") / std::to_string(pid) / "task" : fs::path("/proc/self/task");
  fs::directory_iterator it(tasks, ec);
  if (ec) return -1;
  for (const auto& e : it) {
    std::istringstream fields(readProcFile(e.path() / "schedstat"));
    double onCpu = 0, waiting = 0;
    if (fields >> onCpu >> waiting) ns += waiting;
  }
  return ns * 1e-9;
}

// A span of the wall clock less the time the machine kept the threads of
// this process (and of `other`, a child it waits on, when given) waiting
// for a processor: on a quiet machine the wall clock, on a busy one what
// the code took itself, running or waiting on what it waits for. Waits of
// threads side by side all count, so that load makes the figure smaller,
// not larger (save the waits of threads that ended since the last
// sample(), which are not seen).
class OwnSpan {
 public:
  explicit OwnSpan(pid_t other = 0) : other_(other), wall_(std::chrono::steady_clock::now()) {
    queued0_ = queuedSeconds();
    if (other_) otherQueued0_ = otherQueued_ = std::max(0.0, queuedSeconds(other_));
  }
  // Reads `other`'s waits while it is still there to be read.
  void sample() {
    if (!other_) return;
    const double q = queuedSeconds(other_);
    if (q >= 0) otherQueued_ = q;
  }
  double seconds() {
    sample();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    const double queued = std::max(0.0, queuedSeconds() - queued0_) + std::max(0.0, otherQueued_ - otherQueued0_);
    return wall - queued;
  }

 private:
  pid_t other_;
  std::chrono::steady_clock::time_point wall_;
  double queued0_ = 0;
  double otherQueued0_ = 0;
  double otherQueued_ = 0;
};

}  // namespace servertest
