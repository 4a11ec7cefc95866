/*
 * Tests a NotificationCenter that calls handlers by notification name, and a NotificationQueue
 * that defers posts onto a RunLoop. Each center observer is registered with an owner pointer, a
 * name and a handler, and can be removed by owner, by owner and name, or by the returned token. A
 * post calls the matching handlers on the posting thread, in registration order. The queue is
 * built on a center and a loop: Now posts at once, while ASAP and WhenIdle posts wait for a later
 * point of the loop's pass.
 */
#include "platform/notify/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/run_loop.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::NotificationQueue;
using platform::PostingStyle;
using platform::RunLoop;
using platform::Value;

namespace {

TEST(NotificationCenterTest, PostReachesObserversOfTheNameInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> log;
  int a = 0, b = 0, c = 0;
  center.addObserver(&a, "patternChanged", [&](const Notification&) { log.push_back("a"); });
  center.addObserver(&b, "patternChanged", [&](const Notification& n) {
    log.push_back("b " + std::to_string(n.info("patternNumber")->integerValue()));
  });
  center.addObserver(&c, "sequenceDidStart", [&](const Notification&) { log.push_back("c"); });
  // An empty name observes every name, so this handler logs patternChanged but c's
  // sequenceDidStart handler does not.
  center.addObserver(&c, "", [&](const Notification& n) { log.push_back("any " + n.name); });
  center.post("patternChanged", {}, {{"patternNumber", Value(288)}});
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b 288", "any patternChanged"}));
}

TEST(NotificationCenterTest, ObjectsAndRemoval) {
  NotificationCenter center;
  int owner = 0, other = 0;
  std::string seen;
  center.addObserver(&owner, "TINotificationMessageArrived",
                     [&](const Notification& n) { seen = n.objectAs<std::string>() ? *n.objectAs<std::string>() : "?"; });
  center.addObserver(&owner, "patternChanged", [&](const Notification&) { seen = "pattern"; });
  // The token stands for this one registration, so it can be removed without touching owner's
  // observers.
  const auto token = center.addObserver(&other, "patternChanged", [&](const Notification&) { seen += "+other"; });
  center.post("TINotificationMessageArrived", std::string("Saved as a.wav."));
  EXPECT_EQ(seen, "Saved as a.wav.");
  // Only owner's observer of this one name goes; its patternChanged observer still runs below.
  center.removeObserver(&owner, "TINotificationMessageArrived");
  seen.clear();
  center.post("TINotificationMessageArrived", std::string("x"));
  EXPECT_EQ(seen, "");
  center.post("patternChanged");
  EXPECT_EQ(seen, "pattern+other");
  center.removeObserver(token);
  center.removeObserver(&owner);
  // The token removes other's observer and owner removes the rest, so no observer of the name is
  // left.
  EXPECT_EQ(center.observerCount("patternChanged"), 0u);
}

TEST(NotificationCenterTest, ObserversChangedDuringAPost) {
  NotificationCenter center;
  int a = 0, b = 0, c = 0;
  std::vector<std::string> log;
  center.addObserver(&a, "n", [&](const Notification&) {
    log.push_back("a");
    center.removeObserver(&b);  // b has not run yet: it must not now
    center.addObserver(&c, "n", [&](const Notification&) { log.push_back("c"); });
  });
  center.addObserver(&b, "n", [&](const Notification&) { log.push_back("b"); });
  center.post("n");
  // Removing b takes effect within the running post, but the c added during it is not called until
  // a later post.
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  center.post("n");
  // Only one "c" entry appears in the second post.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "c"}));
}

TEST(NotificationCenterTest, PostsFromOtherThreadsRunThere) {
  NotificationCenter center;
  int owner = 0;
  std::atomic<int> count{0};
  center.addObserver(&owner, "midi", [&](const Notification&) { ++count; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 250; ++k) center.post("midi");
    });
  for (auto& t : threads) t.join();
  // Four threads of 250 posts give 1000, and the count is already complete at join because each
  // post runs its handlers on its own thread.
  EXPECT_EQ(count, 1000);
}

class NotificationQueueTest : public ::testing::Test {
 protected:
  // The loop reads its time from a VirtualClock.
  void SetUp() override { loop.setClock(std::make_shared<platform::VirtualClock>()); }
  RunLoop loop;
  NotificationCenter center;
  // Members are built in declaration order, so center and loop exist before the queue is
  // constructed on them.
  NotificationQueue queue{center, loop};
  int owner = 0;
};

TEST_F(NotificationQueueTest, AsapArrivesAfterTheCurrentHandlerReturns) {
  std::vector<std::string> log;
  center.addObserver(&owner, "TINotificationMessageArrived", [&](const Notification&) { log.push_back("arrived"); });
  // An event handler (here a posted block) enqueues and goes on working.
  loop.perform([&] {
    queue.enqueue({"TINotificationMessageArrived", std::string("hello"), {}}, PostingStyle::ASAP);
    log.push_back("handler still running");
  });
  loop.perform([&] { log.push_back("next handler of the pass"); });
  loop.runOnce();
  // The ASAP post waits until every block performed in this pass has run.
  EXPECT_EQ(log, (std::vector<std::string>{"handler still running", "next handler of the pass", "arrived"}));
}

TEST_F(NotificationQueueTest, OrderNowAsapIdleAndDequeue) {
  std::vector<std::string> log;
  center.addObserver(&owner, "", [&](const Notification& n) { log.push_back(n.name); });
  loop.perform([&] {
    queue.enqueue({"idle", {}, {}}, PostingStyle::WhenIdle);
    queue.enqueue({"asap 1", {}, {}}, PostingStyle::ASAP);
    queue.enqueue({"now", {}, {}}, PostingStyle::Now);
    queue.enqueue({"asap 2", {}, {}}, PostingStyle::ASAP);
    queue.enqueue({"cancelled", {}, {}}, PostingStyle::ASAP);
    queue.dequeue("cancelled");
  });
  loop.runOnce();
  // Now posts during enqueue, ahead of the earlier ASAP entry; dequeue drops the pending
  // "cancelled" entry, and WhenIdle comes after the ASAP ones.
  EXPECT_EQ(log, (std::vector<std::string>{"now", "asap 1", "asap 2", "idle"}));
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(NotificationQueueTest, EnqueuedByAnObserverWaitsForTheNextPass) {
  int posts = 0;
  center.addObserver(&owner, "again", [&](const Notification&) {
    // The check stops re-enqueueing after the third post.
    if (++posts < 3) queue.enqueue({"again", {}, {}}, PostingStyle::ASAP);
  });
  queue.enqueue({"again", {}, {}}, PostingStyle::ASAP);
  loop.runOnce();
  // The entry enqueued by the observer is not posted in the pass that ran the observer.
  EXPECT_EQ(posts, 1);
  loop.runOnce();
  EXPECT_EQ(posts, 2);
}

TEST_F(NotificationQueueTest, PostsBeforeLaterPassObservers) {
  std::vector<std::string> log;
  // Queued posts go out before this pass observer of order 100.
  loop.addPassObserver([&] { log.push_back("layout"); }, 100);
  center.addObserver(&owner, "n", [&](const Notification&) { log.push_back("posted"); });
  queue.enqueue({"n", {}, {}}, PostingStyle::ASAP);
  loop.runOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"posted", "layout"}));
}

}  // namespace
