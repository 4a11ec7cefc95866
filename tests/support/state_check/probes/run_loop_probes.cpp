// Process-wide state of the main run loop: what waits on it (timers,
// delayed and posted blocks), which would run in the next test, and what
// drives it (an event source, a virtual clock), which would hold it up.
// Its pass observers are left out: the notification queue and the engine
// observer, each made once for the whole run, keep theirs for good; so are
// the timers of such singletons (run_loop_probes.h). A back end that keeps
// a pass observer keeps its clock or event source there too.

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

}  // namespace igbtest
