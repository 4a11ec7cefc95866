#pragma once
// What every desktop driver must do when its device goes while playing, as
// one check: the unit under test plays the probe; `lose` takes the device
// away; the interruption must come within a second, the process must then
// stay under 5 % of a core for five seconds, stop and start must answer at
// once, and after `restore` the sound must come back (the rig plays the part
// of the program's session: it stops on "began" and starts on "ended");
// letting the unit go must end.
//
// The second and the "at once" are the process's own time (OwnSpan): what
// a busy machine kept its threads waiting for a processor does not count.
// The return and the letting go wait on the server's process as well,
// which a busy machine slows as it likes; those are bounded by a hang
// guard only (a minute).

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/render_probe.h"
#include "platform/audio/server_test_support.h"
#include "support/scoped_environment.h"

namespace losstest {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// How long a wait on another process may take before it counts as hung.
inline constexpr double kHangGuard = 60.0;

// Losses of one server, the first included, before its return holds: each
// silence loss in a row doubles the silence the unit allows the next take,
// so a server that answers again, however starved, is let go at most this
// often.
inline constexpr int kMostLossesOfAReturn = 4;

template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The program's side of the session: stop on "began", start on "ended".
struct Resumer : platform::AudioSessionObserver {
  platform::AudioOutputUnit* unit = nullptr;
  std::atomic<int> began{0};
  std::atomic<int> ended{0};
  std::atomic<int> startsAfterEnd{0};
  mutable std::mutex mutex;
  std::vector<std::string> notices;

  void sessionInterruption(platform::AudioSessionInterruptionType type) override {
    if (type == platform::AudioSessionInterruptionType::Began) {
      began.fetch_add(1);
      unit->stop();
    } else {
      ended.fetch_add(1);
      if (unit->start()) startsAfterEnd.fetch_add(1);
    }
  }
  void sessionRouteChange() override {}
  void sessionOutputNotice(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(text);
  }
  int noticeCount(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& t : notices) n += t == text;
    return n;
  }
};

// A fixture whose unit plays `probe_` and has `resumer_` among its
// session's observers, as checkLossAndReturn() takes them.
class ResumingUnitTest : public ::testing::Test {
 protected:
  // Once the test's server or devices are there.
  void makeUnit(std::vector<platform::AudioDriver> drivers) {
    probe_ = std::make_unique<audiotest::RenderProbe>();
    unit_ = std::make_unique<platform::AudioOutputUnit>(session_);
    unit_->setDrivers(std::move(drivers));
    unit_->setRenderCallback(&audiotest::RenderProbe::render, probe_.get());
    resumer_.unit = unit_.get();
    session_.addObserver(&resumer_);
  }
  // Before the server or devices go.
  void dropUnit() {
    session_.removeObserver(&resumer_);
    unit_.reset();
  }

  // First, so that the caller's variables are back after the unit is gone.
  igbtest::ScopedEnvironment env_;
  platform::AudioSession session_;
  Resumer resumer_;
  std::unique_ptr<audiotest::RenderProbe> probe_;
  std::unique_ptr<platform::AudioOutputUnit> unit_;
};

// `unit` plays `probe` and has `resumer` among its session's observers.
// `soundBack` says whether the restored device plays the probe's sound
// (beyond the probe being called).
inline void checkLossAndReturn(platform::AudioOutputUnit& unit, audiotest::RenderProbe& probe, Resumer& resumer,
                               const std::function<void()>& lose, const std::function<void()>& restore,
                               const std::function<bool()>& soundBack = {}) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(waitFor([&] { return probe.calls.load() > 20; }, 60s)) << "not playing before the loss";
  const platform::AudioDriver driver = unit.driver();

  servertest::OwnSpan lostAt;
  lose();
  ASSERT_TRUE(waitFor([&] { return resumer.began.load() == 1; }, 60s)) << "no interruption";
  const double detection = lostAt.seconds();
  EXPECT_LT(detection, 1.0 * servertest::kSlowBuild) << "seconds from the loss to the interruption";
  EXPECT_TRUE(unit.isInterrupted());
  // The notice follows the interruption on the unit's service thread.
  EXPECT_TRUE(waitFor([&] { return resumer.noticeCount(platform::AudioOutputUnit::kDeviceLostNotice) >= 1; }, 60s))
      << "no notice that nothing is audible";

  // Lost: nothing spins. Five seconds of the process's CPU time.
  const double cpu0 = servertest::processCpuSeconds();
  const auto threads0 = servertest::threadCpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(5s);
  const double used = servertest::processCpuSeconds() - cpu0;
  const double share = used / secondsSince(t0);
  // A sanitizer build spends several times the CPU on the same work.
  EXPECT_LT(share, 0.05 * servertest::kSlowBuild) << "share of a core the process used while the device was lost; by thread:"
                         << servertest::threadCpuReport(threads0, servertest::threadCpuSeconds(), used);
  EXPECT_EQ(resumer.began.load(), 1);
  EXPECT_EQ(resumer.noticeCount(platform::AudioOutputUnit::kDeviceLostNotice), 1) << "one notice for one loss";
  EXPECT_EQ(resumer.ended.load(), 0) << "an end of the interruption with no device";

  // Stop and start answer at once while lost.
  servertest::OwnSpan controlsAt;
  EXPECT_TRUE(unit.stop());
  EXPECT_FALSE(unit.start()) << "no device to take";
  EXPECT_LT(controlsAt.seconds(), 1.0 * servertest::kSlowBuild);

  const auto backAt = Clock::now();
  restore();
  // A server just back on a busy machine may fall silent again for longer
  // than a loss allows (it cannot be told from one stopped again): it is
  // let go and taken again, a few times at most, each loss ended.
  ASSERT_TRUE(waitFor(
      [&] {
        const int starts = resumer.startsAfterEnd.load();
        return starts >= 1 && starts == resumer.began.load() && unit.isRunning();
      },
      60s))
      << "the unit did not take the device again (" << resumer.began.load() << " losses, "
      << resumer.startsAfterEnd.load() << " starts after their end)";
  const int callsBack = probe.calls.load();
  ASSERT_TRUE(waitFor([&] { return probe.calls.load() > callsBack + 20; }, 60s)) << "no buffers after the return";
  if (soundBack) {
    ASSERT_TRUE(waitFor(soundBack, 60s)) << "the device does not sound after its return";
  }
  EXPECT_LT(secondsSince(backAt), kHangGuard) << "seconds from the return to sound";
  EXPECT_EQ(unit.driver(), driver);
  EXPECT_LE(resumer.began.load(), kMostLossesOfAReturn) << "a server that answered again was let go again and again";
  EXPECT_TRUE(waitFor(
      [&] { return resumer.noticeCount(platform::AudioOutputUnit::kSoundBackNotice) == resumer.began.load(); }, 60s))
      << "one notice that the sound is back for each loss";

  const auto closeAt = Clock::now();
  EXPECT_TRUE(unit.uninitialize());
  EXPECT_LT(secondsSince(closeAt), kHangGuard) << "letting the device go";
}

// A server stopped (SIGSTOP) while the unit plays, for `length`, then let go
// on (SIGCONT): however long the stop, the sound comes back on the same
// driver. A stop shorter than the silence that makes a loss may pass
// unnoticed; a longer one is an interruption, ended, with one notice each
// way: a server that answers again but slowly (a busy machine, a server
// taking up what waited for it) may be let go again, but only a few times.
// `heardSince(n)` says whether the sink sounded (two seconds of it) after
// its first `n` samples; `heard()` how many it has. The return is bounded
// by the hang guard only: it waits on the server's process, which a busy
// machine slows as it likes.
inline void checkStopAndReturn(platform::AudioOutputUnit& unit, audiotest::RenderProbe& probe, Resumer& resumer,
                               pid_t server, std::chrono::milliseconds length,
                               const std::function<size_t()>& heard,
                               const std::function<bool(size_t)>& heardSince) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(waitFor([&] { return heardSince(0); }, 60s)) << "no sound before the stop";
  const platform::AudioDriver driver = unit.driver();
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  std::this_thread::sleep_for(length);
  const size_t before = heard();
  const int callsBefore = probe.calls.load();
  ASSERT_EQ(kill(server, SIGCONT), 0);
  const auto backAt = Clock::now();
  ASSERT_TRUE(waitFor([&] { return unit.isRunning() && probe.calls.load() > callsBefore + 20 && heardSince(before); },
                      std::chrono::seconds(static_cast<int>(kHangGuard))))
      << "no sound after the server came back (" << resumer.began.load() << " interruptions, "
      << resumer.ended.load() << " ends)";
  EXPECT_LT(secondsSince(backAt), kHangGuard) << "seconds from the return to sound";
  EXPECT_EQ(unit.driver(), driver);
  // What the server's return settles: each loss ended and said so, and
  // only a few of them.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(waitFor(
      [&] {
        const int began = resumer.began.load();
        return unit.isRunning() && resumer.ended.load() == began && resumer.startsAfterEnd.load() == began;
      },
      std::chrono::seconds(static_cast<int>(kHangGuard))))
      << resumer.began.load() << " losses, " << resumer.ended.load() << " ends, " << resumer.startsAfterEnd.load()
      << " starts after their end";
  EXPECT_LE(resumer.began.load(), kMostLossesOfAReturn) << "a server that answered again was let go again and again";
  EXPECT_EQ(resumer.noticeCount(platform::AudioOutputUnit::kDeviceLostNotice), resumer.began.load());
  EXPECT_EQ(resumer.noticeCount(platform::AudioOutputUnit::kSoundBackNotice), resumer.began.load());
}

}  // namespace losstest
