#include "platform/runloop/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using platform::RunLoop;
using platform::Timer;
using platform::VirtualClock;

namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<VirtualClock>(100.0);
    loop.setClock(clock);
  }
  double t() const { return clock->now() - 100.0; }

  RunLoop loop;
  std::shared_ptr<VirtualClock> clock;
};

TEST_F(RunLoopTest, PostedBlocksRunOnTheNextPassInOrder) {
  std::vector<std::string> log;
  loop.perform([&] {
    log.push_back("a");
    loop.perform([&] { log.push_back("posted by a"); });
    log.push_back("a done");
  });
  loop.perform([&] { log.push_back("b"); });
  EXPECT_TRUE(log.empty());
  loop.runOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a done", "b"}));
  loop.runOnce();
  EXPECT_EQ(log.back(), "posted by a");
}

TEST_F(RunLoopTest, TimerScheduledFromAHandlerWaitsAWholeInterval) {
  std::vector<double> fired;
  std::shared_ptr<Timer> inner;
  auto outer = loop.scheduleTimer(0.5, false, [&](Timer&) {
    inner = loop.scheduleTimer(0.5, false, [&](Timer&) { fired.push_back(t()); });
  });
  loop.advanceBy(0.5);
  EXPECT_TRUE(fired.empty());  // due at 1.0, not in the pass that scheduled it
  loop.advanceBy(0.49);
  EXPECT_TRUE(fired.empty());
  loop.advanceBy(0.01);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_DOUBLE_EQ(fired[0], 1.0);
  EXPECT_FALSE(outer->isValid());  // one-shot timers end after firing
}

TEST_F(RunLoopTest, InvalidatedTimersNeverFireEvenWithinTheSamePass) {
  int aFired = 0, bFired = 0;
  std::shared_ptr<Timer> b;
  auto a = loop.scheduleTimer(0.1, true, [&](Timer&) {
    ++aFired;
    b->invalidate();  // b is due in this very pass
  });
  b = loop.scheduleTimer(0.1, true, [&](Timer&) { ++bFired; });
  loop.advanceBy(1.0);
  EXPECT_EQ(bFired, 0);
  EXPECT_EQ(aFired, 10);
  a->invalidate();
  loop.advanceBy(1.0);
  EXPECT_EQ(aFired, 10);
  EXPECT_FALSE(a->isValid());
}

TEST_F(RunLoopTest, RepeatingTimersDoNotCatchUpMissedTicks) {
  std::vector<double> fired;
  auto timer = loop.scheduleTimer(0.05, true, [&](Timer&) { fired.push_back(t()); });
  // Other work stalls the loop from 0.04 to 0.28.
  loop.performAfter(0.04, [&] { clock->set(clock->now() + 0.24); });
  loop.advanceBy(0.3);
  // The ticks due at 0.05-0.25 come as one late firing at 0.28; then the
  // timer is back on its phase.
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[0], 0.28, 1e-9);
  EXPECT_NEAR(fired[1], 0.30, 1e-9);
  EXPECT_NEAR(timer->fireDate() - 100.0, 0.35, 1e-9);
}

TEST_F(RunLoopTest, ASlowHandlerMakesItsTimerSkipToTheNextTick) {
  std::vector<double> fired;
  auto timer = loop.scheduleTimer(0.05, true, [&](Timer&) {
    fired.push_back(t());
    if (fired.size() == 1) clock->set(clock->now() + 0.23);  // the handler takes 0.23 s
  });
  loop.advanceBy(0.36);
  // 0.05 runs until 0.28; the next tick is the next one after that.
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_NEAR(fired[0], 0.05, 1e-9);
  EXPECT_NEAR(fired[1], 0.30, 1e-9);
  EXPECT_NEAR(fired[2], 0.35, 1e-9);
}

// The real loop's waits, played on the virtual clock: each wait ends at
// nextWakeTime() and the pass fires whatever is due by then.
TEST_F(RunLoopTest, ATolerantTimerSharesTheWakeupsOfOthersAndKeepsItsPhase) {
  std::vector<double> ticks, lamps;
  auto tick = loop.scheduleTimer(0.05, true, [&](Timer&) { ticks.push_back(t()); });
  clock->set(clock->now() + 0.01);
  auto lamp = loop.scheduleTimer(0.1, true, [&](Timer&) { lamps.push_back(t()); });
  lamp->setTolerance(0.05);
  EXPECT_DOUBLE_EQ(lamp->tolerance(), 0.05);
  int wakeups = 0;
  while (loop.nextWakeTime() <= 100.5 + 1e-9) {
    clock->set(loop.nextWakeTime());
    loop.runOnce(0);
    ++wakeups;
  }
  // Only the ticks wake the loop; the lamp, due at 0.11, 0.21 and so on,
  // fires with the tick after each, 0.04 late.
  EXPECT_EQ(wakeups, 10);
  EXPECT_EQ(ticks.size(), 10u);
  ASSERT_EQ(lamps.size(), 4u);
  for (size_t i = 0; i < lamps.size(); ++i) EXPECT_NEAR(lamps[i], 0.15 + 0.1 * static_cast<double>(i), 1e-9);
  EXPECT_NEAR(lamp->fireDate() - 100.0, 0.51, 1e-9);

  // Alone, it fires at the end of its tolerance, never before it is due.
  tick->invalidate();
  EXPECT_NEAR(loop.nextWakeTime() - 100.0, 0.56, 1e-9);
  EXPECT_NEAR(loop.nextDueTime() - 100.0, 0.51, 1e-9);
  // A negative tolerance is none.
  lamp->setTolerance(-1.0);
  EXPECT_EQ(lamp->tolerance(), 0.0);
  EXPECT_NEAR(loop.nextWakeTime() - 100.0, 0.51, 1e-9);
}

// A delayed block given a tolerance waits for another wakeup as a tolerant
// timer does; without one (or with a negative one) it wakes the loop itself.
TEST_F(RunLoopTest, ATolerantDelayedBlockSharesAnotherWakeup) {
  struct Case {
    double tolerance;
    double ranAt;      // with a tick every 0.05 s woken on the real clock's way
    double wakeAlone;  // when the loop would wake for it with nothing else due
  };
  for (const Case c : {Case{0.0, 0.12, 0.12}, Case{-1.0, 0.12, 0.12}, Case{0.04, 0.15, 0.16}}) {
    SCOPED_TRACE(c.tolerance);
    loop.reset();
    clock->set(100.0);
    std::vector<double> ran;
    loop.performAfter(0.12, [&] { ran.push_back(t()); }, c.tolerance);
    EXPECT_NEAR(loop.nextDueTime() - 100.0, 0.12, 1e-9);
    EXPECT_NEAR(loop.nextWakeTime() - 100.0, c.wakeAlone, 1e-9);
    auto tick = loop.scheduleTimer(0.05, true, [](Timer&) {});
    while (ran.empty() && loop.nextWakeTime() <= 100.3) {
      clock->set(loop.nextWakeTime());
      loop.runOnce(0);
    }
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NEAR(ran[0], c.ranAt, 1e-9);
    tick->invalidate();
  }
  // Moved on by the test, it runs at its due time all the same.
  std::vector<double> ran;
  loop.performAfter(0.12, [&] { ran.push_back(t()); }, 0.04);
  const double start = t();
  loop.advanceBy(0.2);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_NEAR(ran[0] - start, 0.12, 1e-9);
}

TEST_F(RunLoopTest, DueWorkRunsByDeadlineThenScheduleOrderAtItsOwnTime) {
  std::vector<std::pair<std::string, double>> log;
  loop.performAfter(0.2, [&] { log.emplace_back("after 0.2", t()); });
  loop.performAfter(0.1, [&] { log.emplace_back("after 0.1", t()); });
  auto timer = loop.scheduleTimer(0.1, false, [&](Timer&) {
    log.emplace_back("timer 0.1", t());
    loop.perform([&] { log.emplace_back("posted by timer", t()); });
  });
  loop.advanceBy(1.0);
  const std::vector<std::pair<std::string, double>> expected = {
      {"after 0.1", 0.1}, {"timer 0.1", 0.1}, {"posted by timer", 0.1}, {"after 0.2", 0.2}};
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].first, expected[i].first);
    EXPECT_NEAR(log[i].second, expected[i].second, 1e-9);
  }
  EXPECT_NEAR(t(), 1.0, 1e-9);
}

TEST_F(RunLoopTest, PassObserversRunAfterTheWorkOfEachPass) {
  std::vector<std::string> log;
  const int id = loop.addPassObserver([&] { log.push_back("observer"); });
  loop.perform([&] { log.push_back("block"); });
  loop.runOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"block", "observer"}));
  loop.removePassObserver(id);
  loop.runOnce();
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(RunLoopTest, ResetDropsEverything) {
  int n = 0;
  auto timer = loop.scheduleTimer(0.1, true, [&](Timer&) { ++n; });
  loop.perform([&] { ++n; });
  loop.performAfter(0.1, [&] { ++n; });
  loop.reset();
  loop.advanceBy(1.0);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopRealClockTest, PerformFromAnotherThreadWakesTheLoop) {
  RunLoop loop;
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.perform([&] {
      ran = true;
      loop.stop();
    });
  });
  loop.run();  // would block forever without the wake-up
  poster.join();
  EXPECT_TRUE(ran);
}

TEST(RunLoopRealClockTest, TimersFireOnRealTime) {
  RunLoop loop;
  int n = 0;
  auto timer = loop.scheduleTimer(0.01, true, [&](Timer& t) {
    if (++n == 3) {
      t.invalidate();
      loop.stop();
    }
  });
  loop.run();
  EXPECT_EQ(n, 3);
}

TEST(DispatchTest, GlobalQueueRunsOffTheMainThreadAndReportsBack) {
  RunLoop& main = RunLoop::main();
  std::atomic<bool> onWorker{false};
  bool reported = false;
  platform::dispatchAsyncGlobal([&] {
    onWorker = !RunLoop::isMainThread();
    platform::dispatchAsyncMain([&] {
      reported = RunLoop::isMainThread();
      main.stop();
    });
  });
  main.run();
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(reported);
}

// The program's end against the global queue: every block that runs when
// the work is ended is told so and waited for; one not yet begun, and one
// given while the end waits, never run; afterwards the queue takes blocks
// again.
TEST(DispatchTest, EndingTheGlobalWorkWaitsForTheRunningBlocksAndDropsTheRest) {
  // Every worker busy, so that one more block waits in the queue.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<unsigned> started{0}, toldToEnd{0}, finished{0};
  std::atomic<bool> queuedRan{false}, givenMeanwhileRan{false};
  const auto guard = std::chrono::seconds(60);  // a hang guard only
  for (unsigned i = 0; i < workers; ++i) {
    platform::dispatchAsyncGlobal([&, i] {
      started.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + guard;
      while (!platform::globalWorkEnding() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (platform::globalWorkEnding()) toldToEnd.fetch_add(1);
      if (i == 0) platform::dispatchAsyncGlobal([&] { givenMeanwhileRan = true; });
      // Still running a while after being told: the end waits for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
    });
  }
  const auto until = std::chrono::steady_clock::now() + guard;
  while (started.load() < workers && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(started.load(), workers);
  platform::dispatchAsyncGlobal([&] { queuedRan = true; });

  platform::endGlobalWork();
  EXPECT_EQ(finished.load(), workers) << "the end did not wait for every running block";
  EXPECT_EQ(toldToEnd.load(), workers);
  EXPECT_FALSE(platform::globalWorkEnding());

  // Open again: a new block runs, and the dropped ones never do.
  std::atomic<bool> later{false};
  platform::dispatchAsyncGlobal([&] { later = true; });
  const auto until2 = std::chrono::steady_clock::now() + guard;
  while (!later.load() && std::chrono::steady_clock::now() < until2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(later.load());
  platform::endGlobalWork();
  EXPECT_FALSE(queuedRan.load()) << "a block not begun ran after the end";
  EXPECT_FALSE(givenMeanwhileRan.load()) << "a block given during the end ran";
}

}  // namespace

namespace {

TEST(RunLoopPassObserverTest, LowerOrderRunsFirst) {
  RunLoop loop;
  std::vector<int> log;
  loop.addPassObserver([&] { log.push_back(100); }, 100);
  loop.addPassObserver([&] { log.push_back(-100); }, -100);
  loop.addPassObserver([&] { log.push_back(0); });
  loop.runOnce();
  EXPECT_EQ(log, (std::vector<int>{-100, 0, 100}));
}

}  // namespace
