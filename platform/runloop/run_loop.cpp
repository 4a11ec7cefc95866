/*
 * Runs a thread's loop in passes: runOnce takes the posted blocks, then the due part of one
 * unordered schedule of timers and delayed blocks, then the event source's input, then the ordered
 * pass observers, and finally waits as the clock and the earliest wake time allow. Timers are
 * shared objects that point back at their loop; invalidating one erases its entry, while the
 * loop's destructor and reset() cut the link from the other side. Calls from other threads change
 * state under the mutex and then call wakeUp(). A pool of worker threads serves the global queue,
 * whose endWork() and close() drop unstarted blocks and wait for running ones.
 */
#include "platform/runloop/run_loop.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

namespace platform {

namespace {
// scheduleTimer raises any smaller interval to this, which also keeps the missed-tick division in
// fireDueTimers off zero.
constexpr double kMinInterval = 0.0001;
// The empty-schedule answer of nextDueTime and nextWakeTime, and run()'s wait limit, so that only
// the schedule or a wake ends the wait.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

double RealClock::now() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, tv_sec 12 with tv_nsec 500000000 gives 12.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Timer::fire() {
  if (!valid_) return;
  // Invalidating first erases the loop's entry, so a one-shot fired by hand is not fired again by
  // the schedule.
  if (!repeats_) invalidate();
  // The callback may drop the last outside reference to the timer.
  Callback cb = callback_;
  cb(*this);
}

void Timer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  // Clearing loop_ keeps later calls from reaching the loop; the valid_ guard makes a second
  // invalidate() do nothing.
  if (loop_) loop_->remove(this);
  loop_ = nullptr;
}

RunLoop& RunLoop::main() {
  // Never destroyed: timers and observers held by other statics let go of
  // it in their destructors, which may run at exit after this one.
  static RunLoop* const loop = new RunLoop;
  return *loop;
}

bool RunLoop::isMainThread() { return main().isCurrentThread(); }

RunLoop::RunLoop() : clock_(std::make_shared<RealClock>()), thread_(std::this_thread::get_id()) {}

// The entries are taken out under the lock; each timer is marked invalid and unlinked so its later
// invalidate() never calls remove() on this loop, and the timers' references drop outside the
// lock.
RunLoop::~RunLoop() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(entries_);
  }
  for (Entry& e : entries) {
    if (e.timer) {
      e.timer->valid_ = false;
      e.timer->loop_ = nullptr;
    }
  }
}

void RunLoop::bindToCurrentThread() { thread_ = std::this_thread::get_id(); }
bool RunLoop::isCurrentThread() const { return thread_ == std::this_thread::get_id(); }

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
  // A null clock puts the real clock back.
  clock_ = clock ? std::move(clock) : std::make_shared<RealClock>();
}

void RunLoop::perform(std::function<void()> block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(block));
  }
  wakeUp();
}

void RunLoop::performAfter(double delay, std::function<void()> block, double tolerance) {
  if (!block) return;
  // A negative delay counts as zero, so the block runs on the next pass; its sequence number keeps
  // blocks with equal due times in the order they were scheduled.
  const double due = now() + std::max(0.0, delay);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({due, std::max(0.0, tolerance), nextSequence_++, nullptr, std::move(block)});
  }
  wakeUp();
}

void RunLoop::wakeUp() {
  EventSource* source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // woken_ makes a wait that has not begun yet return at once, so a wake between a pass and its
    // wait is not lost.
    woken_ = true;
    source = source_;
  }
  cv_.notify_all();
  if (source) source->wake();
}

void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  wakeUp();
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double interval, bool repeats, Timer::Callback callback) {
  interval = std::max(interval, kMinInterval);
  std::shared_ptr<Timer> t(new Timer(interval, repeats, std::move(callback)));
  t->loop_ = this;
  // Due one full interval after now, so a timer scheduled from a handler never fires in the same
  // pass; the entry stores this date, which fireDueTimers compares against the timer's.
  t->fireDate_ = now() + interval;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    t->sequence_ = nextSequence_++;
    entries_.push_back({t->fireDate_, 0.0, t->sequence_, t, nullptr});
  }
  wakeUp();
  return t;
}

void RunLoop::remove(Timer* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [t](const Entry& e) { return e.timer.get() == t; }),
                 entries_.end());
}

void RunLoop::runPostedBlocks() {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping takes only the blocks posted before this step; blocks they post run on the next
    // pass.
    blocks.swap(posted_);
  }
  for (auto& b : blocks) b();
}

void RunLoop::fireDueTimers() {
  // One reading of the time for the whole step: work that falls due while handlers run waits for
  // the next pass.
  const double t = now();
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (e.due <= t) due.push_back(e);
    // Delayed blocks leave the schedule now; timers stay until they fire.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [t](const Entry& e) { return !e.timer && e.due <= t; }),
                   entries_.end());
  }
  std::sort(due.begin(), due.end(),
            [](const Entry& a, const Entry& b) { return a.due != b.due ? a.due < b.due : a.sequence < b.sequence; });
  for (Entry& e : due) {
    if (!e.timer) {
      e.block();
      continue;
    }
    Timer& timer = *e.timer;
    // Invalidated (or rescheduled) by an earlier handler of this pass.
    if (!timer.valid_ || timer.fireDate_ != e.due) continue;
    if (!timer.repeats_) {
      // This erases the entry and the loop's reference, but the copy in `due` keeps the timer
      // alive through its callback.
      timer.invalidate();
      Timer::Callback cb = timer.callback_;
      cb(timer);
      continue;
    }
    // Kept alive and copied: the handler may drop the last reference or
    // invalidate the timer.
    std::shared_ptr<Timer> keep = e.timer;
    Timer::Callback cb = timer.callback_;
    cb(timer);
    if (!timer.valid_) continue;
    // The next tick on the original phase that lies after now (after the
    // handler, which may itself have taken long): missed ticks are dropped,
    // not caught up.
    const double after = now();
    // With interval 1 and fireDate 10, a handler ending at 12.3 gives missed = 2 and the next date
    // 13; ending at 10.2 gives 11. The max keeps missed at zero.
    const double missed = std::max(0.0, std::floor((after - timer.fireDate_) / timer.interval_));
    timer.fireDate_ += (missed + 1.0) * timer.interval_;
    // Writes the new date into the timer's entry so that nextDueTime and the next pass see it.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& s : entries_)
      if (s.timer.get() == &timer) s.due = timer.fireDate_;
  }
}

void RunLoop::runPassObservers() {
  // Copied: an observer may add or remove observers.
  const auto observers = passObservers_;
  for (const PassObserver& o : observers) {
    // An observer removed by an earlier one in this pass is skipped; one added in this pass first
    // runs on the next pass.
    const bool stillThere = std::any_of(passObservers_.begin(), passObservers_.end(),
                                        [id = o.id](const PassObserver& p) { return p.id == id; });
    if (stillThere) o.fn();
  }
}

double RunLoop::nextDueTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  double next = kInfinity;
  for (const Entry& e : entries_) next = std::min(next, e.due);
  return next;
}

double RunLoop::nextWakeTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  double next = kInfinity;
  // A timer's current tolerance, or a block's own: a timer due at 5.0 with tolerance 0.2 lets the
  // wait end at 5.2.
  for (const Entry& e : entries_) next = std::min(next, e.due + (e.timer ? e.timer->tolerance_ : e.tolerance));
  return next;
}

size_t RunLoop::pendingBlockCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_.size();
}

std::vector<std::shared_ptr<Timer>> RunLoop::scheduledTimers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Timer>> timers;
  for (const Entry& e : entries_)
    if (e.timer) timers.push_back(e.timer);
  return timers;
}

size_t RunLoop::delayedBlockCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.timer; }));
}

bool RunLoop::hasEventSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_ != nullptr;
}

void RunLoop::waitFor(double seconds) {
  // A virtual clock never blocks: time only moves through advanceBy.
  if (clock_->isVirtual() || seconds <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Work already posted, a stop or an earlier wake ends the wait before it starts, and the wake
    // flag is used up.
    if (!posted_.empty() || stopRequested_ || woken_) {
      woken_ = false;
      return;
    }
  }
  // Whatever is due when the wait ends fires then, the tolerant timers
  // with the first that had to.
  const double wait = std::min(seconds, nextWakeTime() - now());
  if (wait <= 0) return;
  if (source_) {
    // The source blocks here instead of the condition variable; wakeUp() reaches it through
    // wake().
    source_->waitForEvents(wait);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(wait),
                 [this] { return !posted_.empty() || stopRequested_ || woken_; });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared so that a wake that ended this wait does not also cut the next one short.
  woken_ = false;
}

void RunLoop::runOnce(double maxWait) {
  runPostedBlocks();
  fireDueTimers();
  if (source_) source_->dispatchEvents();
  runPassObservers();
  waitFor(maxWait);
}

void RunLoop::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop() made before run() began is discarded; stopRequested_ is only checked after each
    // full pass.
    stopRequested_ = false;
  }
  for (;;) {
    runOnce(kInfinity);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
  }
}

void RunLoop::drain() {
  runOnce(0);
  // At most 1001 passes, so a block that posts itself on every pass cannot hold the caller
  // forever.
  for (int i = 0; i < 1000 && pendingBlockCount() > 0; ++i) runOnce(0);
}

void RunLoop::advanceBy(double seconds) {
  if (!clock_->isVirtual()) {
    const double end = now() + seconds;
    while (now() < end) runOnce(end - now());
    runOnce(0);
    return;
  }
  auto* vc = static_cast<VirtualClock*>(clock_.get());
  // The clock steps to each due time in turn: from 1000 with items due at 1000.5 and 1001.2,
  // advanceBy(1) runs the first at 1000.5, stops before the second and ends at 1001.
  const double target = vc->now() + std::max(0.0, seconds);
  drain();
  for (;;) {
    const double next = nextDueTime();
    if (next > target) break;
    // A due time already past leaves the clock where it is; drain() then runs that item at the
    // current time.
    if (next > vc->now()) vc->set(next);
    drain();
  }
  // Handlers may have moved the clock on themselves (a simulated stall).
  if (vc->now() < target) vc->set(target);
  drain();
}

int RunLoop::addPassObserver(std::function<void()> observer, int order) {
  const int id = nextObserverId_++;
  // upper_bound places a new observer after those of equal order, so equal orders run in the order
  // they were added.
  auto pos = std::upper_bound(passObservers_.begin(), passObservers_.end(), order,
                              [](int o, const PassObserver& p) { return o < p.order; });
  passObservers_.insert(pos, PassObserver{id, order, std::move(observer)});
  return id;
}

void RunLoop::removePassObserver(int id) {
  passObservers_.erase(std::remove_if(passObservers_.begin(), passObservers_.end(),
                                      [id](const PassObserver& o) { return o.id == id; }),
                       passObservers_.end());
}

void RunLoop::setEventSource(EventSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = source;
}

std::vector<std::pair<int, int>> RunLoop::passObservers() const {
  std::vector<std::pair<int, int>> out;
  out.reserve(passObservers_.size());
  for (const PassObserver& o : passObservers_) out.emplace_back(o.id, o.order);
  return out;
}

// Like the destructor, but posted blocks go as well and the loop stays usable; pass observers and
// the event source stay.
void RunLoop::reset() {
  std::vector<Entry> entries;
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(entries_);
    posted.swap(posted_);
    stopRequested_ = false;
    woken_ = false;
  }
  for (Entry& e : entries) {
    if (e.timer) {
      e.timer->valid_ = false;
      e.timer->loop_ = nullptr;
    }
  }
}

void dispatchAsyncMain(std::function<void()> block) { RunLoop::main().perform(std::move(block)); }

void dispatchAfterMain(double delay, std::function<void()> block) {
  RunLoop::main().performAfter(delay, std::move(block));
}

namespace {

// Whether this thread is a worker of the global queue.
thread_local bool inWorker = false;

class GlobalQueue {
 public:
  GlobalQueue() { start(); }
  ~GlobalQueue() { close(); }

  void push(std::function<void()> block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The program is ending: a block begun now would use what the end
      // is about to destroy.
      if (closed_ || ending_.load() > 0) return;
      queue_.push_back(std::move(block));
    }
    cv_.notify_one();
  }

  void endWork() {
    std::deque<std::function<void()>> dropped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      dropped.swap(queue_);
      // While ending_ is raised, push() refuses blocks and globalWorkEnding() is true; nested
      // calls each add one.
      ending_.fetch_add(1);
      // A worker that ends the queue's work waits for the others only.
      const int self = inWorker ? 1 : 0;
      // running_ counts blocks in progress; a worker calling this counts itself, so it waits for
      // the other workers only.
      idle_.wait(lock, [this, self] { return running_ == self; });
      ending_.fetch_sub(1);
    }
    // What the dropped blocks hold goes here, outside the lock.
    dropped.clear();
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before endWork() so that no block can slip in between the drop and the workers
      // stopping.
      closed_ = true;
    }
    endWork();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      workers.swap(workers_);
    }
    cv_.notify_all();
    for (auto& t : workers) {
      if (!t.joinable()) continue;
      // A worker cannot join itself: it ends once its block returns.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }

  bool ending() const { return ending_.load() > 0; }

 private:
  void start() {
    // At least two workers, even where hardware_concurrency() reports 0 or 1.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
  }

  void work() {
    inWorker = true;
    for (;;) {
      std::function<void()> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Reached only once stopping_ is set: blocks still queued run before the worker exits.
        if (queue_.empty()) return;  // stopping, nothing left
        block = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the pop, so endWork() never misses a block that was taken
        // but not yet counted.
        ++running_;
      }
      block();
      // What the block captured goes before it counts as done: its last
      // reference to an object may be the one whose destructor needs the
      // program's statics.
      block = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
      }
      // Wakes endWork(), which checks running_ again.
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;
  std::atomic<int> ending_{0};
  bool stopping_ = false;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

GlobalQueue& globalQueue() {
  // Made at first use; exit() destroys it, and its destructor closes the queue.
  static GlobalQueue queue;
  return queue;
}

}  // namespace

void dispatchAsyncGlobal(std::function<void()> block) {
  if (block) globalQueue().push(std::move(block));
}

void endGlobalWork() { globalQueue().endWork(); }

void closeGlobalQueue() { globalQueue().close(); }

bool globalWorkEnding() { return globalQueue().ending(); }

}  // namespace platform
