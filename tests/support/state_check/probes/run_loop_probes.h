#pragma once
// What the main run loop's probe (run_loop_probes.cpp) leaves out.

#include <functional>

namespace platform {
class Timer;
}  // namespace platform

namespace igbtest {

// Timers the program keeps on the main loop for its whole run: a singleton
// made once for the run that puts its own timer back whenever the loop
// drops it. The probe leaves out every timer `isTheProgramsOwn` says is
// one; the probe of the library that keeps it registers it.
void leaveOutProgramTimers(std::function<bool(const platform::Timer&)> isTheProgramsOwn);

// The same for pass observers (by the id addPassObserver gave): a
// singleton's, added when it is made and kept till the program ends.
void leaveOutProgramPassObservers(std::function<bool(int id)> isTheProgramsOwn);

}  // namespace igbtest
