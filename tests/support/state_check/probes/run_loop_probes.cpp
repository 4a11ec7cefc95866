// Process-wide state of the main run loop: what waits on it (timers,
// delayed and posted blocks), which would run in the next test, and what
// drives it (an event source, a virtual clock), which would hold it up,
// and what runs at the end of each pass (its pass observers), which would
// run in the next test. The pass observers and timers of singletons made
// once for the whole run (the default notification queue, the engine
// observer) are left out (run_loop_probes.h): they keep them for good.

#include "support/state_check/probes/run_loop_probes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/runloop/run_loop.h"
#include "support/state_check/state_check.h"

namespace {

std::vector<std::function<bool(const platform::Timer&)>>& programTimers() {
  static std::vector<std::function<bool(const platform::Timer&)>> kept;
  return kept;
}

bool theProgramsOwn(const platform::Timer& timer) {
  return std::any_of(programTimers().begin(), programTimers().end(), [&](const auto& is) { return is(timer); });
}

std::vector<std::function<bool(int)>>& programPassObservers() {
  static std::vector<std::function<bool(int)>> kept;
  return kept;
}

bool theProgramsOwnPassObserver(int id) {
  return std::any_of(programPassObservers().begin(), programPassObservers().end(),
                     [&](const auto& is) { return is(id); });
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

std::vector<std::string> mainLoop() {
  const platform::RunLoop& loop = platform::RunLoop::main();
  std::vector<std::string> out;
  for (const auto& timer : loop.scheduledTimers())
    if (!theProgramsOwn(*timer))
      out.push_back((timer->repeats() ? "a timer every " : "a timer once after ") + seconds(timer->timeInterval()));
  for (const auto& [id, order] : loop.passObservers())
    if (!theProgramsOwnPassObserver(id)) out.push_back("a pass observer of order " + std::to_string(order));
  std::sort(out.begin(), out.end());
  if (const size_t n = loop.delayedBlockCount()) out.push_back(std::to_string(n) + (n == 1 ? " delayed block" : " delayed blocks"));
  if (const size_t n = loop.pendingBlockCount()) out.push_back(std::to_string(n) + (n == 1 ? " posted block" : " posted blocks"));
  if (loop.hasEventSource()) out.push_back("an event source");
  out.push_back(loop.clock().isVirtual() ? "the virtual clock" : "the real clock");
  return out;
}

const bool kRegistered = igbtest::registerStateProbe({"the main run loop", mainLoop});

}  // namespace

namespace igbtest {

void leaveOutProgramTimers(std::function<bool(const platform::Timer&)> isTheProgramsOwn) {
  programTimers().push_back(std::move(isTheProgramsOwn));
}

void leaveOutProgramPassObservers(std::function<bool(int id)> isTheProgramsOwn) {
  programPassObservers().push_back(std::move(isTheProgramsOwn));
}

}  // namespace igbtest
