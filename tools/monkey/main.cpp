// monkey: the random user of the whole program (tools/monkey/monkey.h).
//
//   monkey --seed N --events M [--log FILE] [--report FILE] [--hang SECONDS]
//   monkey --replay LOG [--log FILE] [--report FILE] [--hang SECONDS]
//
// --log writes the event log (every event before it runs); --replay runs
// the events of a log. --report writes the figures: a line "events launches
// screens alerts", then a line per screen ("screen NAME") and per alert
// ("alert TITLE"). --hang (default 300) is the guard against a program that
// stops answering: an event still running after that many seconds of wall
// time is reported as a hang and the process aborts (the only use of the
// wall clock; it decides nothing else).
//
// The exit status is 0 when every event ran; a crash, a sanitizer report,
// a failed assertion or a hang ends the process otherwise. The program runs
// with no network: the process moves into a network namespace of its own
// (nothing up, not even loopback) when the system allows one.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "tools/monkey/monkey.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: monkey --seed N --events M [--log FILE] [--report FILE] [--hang SECONDS]\n"
               "       monkey --replay LOG [--log FILE] [--report FILE] [--hang SECONDS]\n");
  return 2;
}

// Aborts the process, with the main thread's stack where the sanitizers
// print one, when one event runs longer than the guard.
class HangGuard {
 public:
  HangGuard(const monkey::Monkey& m, double seconds) : monkey_(m), seconds_(seconds), main_(pthread_self()) {
    thread_ = std::thread([this] { watch(); });
  }
  ~HangGuard() {
    done_ = true;
    thread_.join();
  }

 private:
  void watch() {
    long seen = -1;
    auto since = std::chrono::steady_clock::now();
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const long now = monkey_.currentEvent();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - since > std::chrono::duration<double>(seconds_)) {
        std::fprintf(stderr, "monkey: HANG: event %ld still running after %.0f s\n", now, seconds_);
        std::fflush(stderr);
        pthread_kill(main_, SIGABRT);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::abort();
      }
    }
  }

  const monkey::Monkey& monkey_;
  double seconds_;
  pthread_t main_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void leaveNetwork() {
  if (unshare(CLONE_NEWNET) == 0) return;
  std::fprintf(stderr, "monkey: no network namespace of its own (%s); the program keeps the host's network\n",
               std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  long long seed = -1;
  long events = 0;
  double hang = 300;
  std::string logPath, reportPath, replayPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--seed")
      seed = std::atoll(v);
    else if (a == "--events")
      events = std::atol(v);
    else if (a == "--log")
      logPath = v;
    else if (a == "--report")
      reportPath = v;
    else if (a == "--replay")
      replayPath = v;
    else if (a == "--hang")
      hang = std::atof(v);
    else
      return usage();
  }
  if (replayPath.empty() && (seed < 0 || events <= 0)) return usage();
  // Before any thread exists (the namespace is per process only then).
  leaveNetwork();
#ifdef IGB_DEFAULT_BUNDLE_DIR
  ::setenv("IGB_BUNDLE_DIR", IGB_DEFAULT_BUNDLE_DIR, 0);
#endif

  std::unique_ptr<std::ofstream> log;
  if (!logPath.empty()) {
    log = std::make_unique<std::ofstream>(logPath);
    if (!*log) {
      std::fprintf(stderr, "monkey: cannot write %s\n", logPath.c_str());
      return 2;
    }
  }
  monkey::Figures figures;
  {
    monkey::Monkey m;
    HangGuard guard(m, hang);
    if (replayPath.empty()) {
      figures = m.run(static_cast<uint64_t>(seed), events, log.get());
    } else {
      std::ifstream in(replayPath);
      if (!in) {
        std::fprintf(stderr, "monkey: cannot read %s\n", replayPath.c_str());
        return 2;
      }
      std::string error;
      if (!m.replay(in, log.get(), &figures, &error)) {
        std::fprintf(stderr, "monkey: %s: %s\n", replayPath.c_str(), error.c_str());
        return 2;
      }
    }
  }
  if (!reportPath.empty()) {
    std::ofstream r(reportPath);
    r << figures.events << " " << figures.launches << " " << figures.screens.size() << " " << figures.alerts.size()
      << "\n";
    for (const auto& s : figures.screens) r << "screen " << s << "\n";
    for (const auto& a : figures.alerts) r << "alert " << a << "\n";
  }
  std::printf("monkey: %ld events, %ld starts, %zu screens, %zu alerts\n", figures.events, figures.launches,
              figures.screens.size(), figures.alerts.size());
  for (const auto& s : figures.screens) std::printf("  screen %s\n", s.c_str());
  for (const auto& a : figures.alerts) std::printf("  alert  %s\n", a.c_str());
  return 0;
}
