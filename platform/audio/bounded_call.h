#pragma once
// Runs work that may wait on a device that never answers (closing a plugin
// whose server died, letting go of a frozen server) on a thread of its own,
// and waits for it only a while; past that the thread is left to finish
// alone, owning what the work captured.
//
// Not for the render thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::audio_detail {

// True when the work finished within `patience`.
inline bool runBounded(std::function<void()> work, std::chrono::milliseconds patience) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread t([done, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->m);
  if (done->cv.wait_for(lock, patience, [&] { return done->done; })) {
    lock.unlock();
    t.join();
    return true;
  }
  t.detach();
  return false;
}

}  // namespace platform::audio_detail
