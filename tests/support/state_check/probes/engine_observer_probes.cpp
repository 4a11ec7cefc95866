// The engine observer, made once for the whole run, keeps its drain timer
// on the main loop for good: after a test (a window back end) drops it, the
// observer's next drain puts it back. So is its pass observer, added when
// it is made. They are the program's, not a test's.

#include "engine/observer/synth_observer.h"
#include "support/state_check/probes/run_loop_probes.h"

namespace {

const bool kLeftOut = [] {
  igbtest::leaveOutProgramTimers(&SynthObserver::isDrainTimerOfTheOne);
  igbtest::leaveOutProgramPassObservers(&SynthObserver::isPassObserverOfTheOne);
  return true;
}();

}  // namespace
