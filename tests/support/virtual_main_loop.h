#pragma once
// The main run loop on a virtual clock for as long as the object lives, for
// tests of views without a window back end: what the code under test leaves
// there (the end of each layer animation, a delayed completion) runs when
// the test moves the clock on, and whatever still waits when the object
// goes runs then, each at its own moment, before the loop gets the real
// clock back. So none of it is left for the next test, where it would run
// at a moment of that test's. Declared before the views it outlives them:
// what it runs then finds them gone, as it would in the program.

#include <memory>

#include "platform/runloop/run_loop.h"

namespace igbtest {

class VirtualMainLoop {
 public:
  VirtualMainLoop() { platform::RunLoop::main().setClock(clock_); }
  ~VirtualMainLoop() {
    finish();
    platform::RunLoop::main().setClock(nullptr);
  }
  VirtualMainLoop(const VirtualMainLoop&) = delete;
  VirtualMainLoop& operator=(const VirtualMainLoop&) = delete;

  // Moves the clock on by `seconds`, running what falls due on the way.
  void advance(double seconds) { platform::RunLoop::main().advanceBy(seconds); }

  // Runs every delayed and posted block, and what those leave in turn, a
  // virtual second at a time (a minute at most: no animation is longer).
  // Only on this clock: a back end the test made may have put another on
  // the loop, and moving the real one on would wait that long.
  void finish() {
    platform::RunLoop& loop = platform::RunLoop::main();
    for (int i = 0; i < 60 && &loop.clock() == clock_.get() &&
                    (loop.delayedBlockCount() > 0 || loop.pendingBlockCount() > 0);
         ++i)
      advance(1.0);
  }

 private:
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
};

}  // namespace igbtest
