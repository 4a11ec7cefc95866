#pragma once
// Test helpers shared by the audio tests: capture of the audio log, and a
// process environment in which no sound server answers.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_log.h"
#include "platform/audio/audio_output_unit.h"
#include "support/scoped_environment.h"

namespace audiotest {

class LogCapture {
 public:
  LogCapture() {
    old_ = platform::setAudioLogSink([this](const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(m);
    });
  }
  ~LogCapture() { platform::setAudioLogSink(std::move(old_)); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int count(const std::string& needle) const {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::AudioLogSink old_;
};

// Shows what a capture took from the audio log if the test has failed by
// the time it goes (declared after the capture): the capture keeps it off
// the output, where it says why a device was lost or taken again.
class ShowLogOnFailure {
 public:
  explicit ShowLogOnFailure(const LogCapture& log) : log_(log) {}
  ~ShowLogOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    for (const std::string& l : log_.lines()) std::fprintf(stderr, "audio log: %s\n", l.c_str());
  }
  ShowLogOnFailure(const ShowLogOnFailure&) = delete;
  ShowLogOnFailure& operator=(const ShowLogOnFailure&) = delete;

 private:
  const LogCapture& log_;
};

inline bool machineHasSoundCards() {
  DIR* d = opendir("/dev/snd");
  if (!d) return false;
  bool pcm = false;
  while (dirent* e = readdir(d)) pcm |= std::string(e->d_name).rfind("pcm", 0) == 0;
  closedir(d);
  return pcm;
}

// Points JACK and PulseAudio at servers nobody runs and returns the
// standard driver order for such a machine: ALSA stays in only when there
// is no sound card it could open. JACK_NO_START_SERVER stays unset on
// purpose: the output must not start a server on its own. The variables
// are set in `env`, which puts the caller's back.
inline std::vector<platform::AudioDriver> driversWithNoServer(igbtest::ScopedEnvironment& env) {
  env.set("JACK_DEFAULT_SERVER", "igbtest-nobody-" + std::to_string(getpid()));
  env.unset("JACK_NO_START_SERVER");
  env.set("PULSE_SERVER", "unix:/nonexistent/igbtest/native");
  std::vector<platform::AudioDriver> drivers{platform::AudioDriver::Jack, platform::AudioDriver::Pulse};
  if (!machineHasSoundCards()) drivers.push_back(platform::AudioDriver::Alsa);
  return drivers;
}

}  // namespace audiotest
