// Process-wide state of the JACK clients this process opened: each maps
// the semaphores of its server's graph (/dev/shm/jack_sem.<uid>_<server>_
// <client>, its own and those it signals) for as long as it is open. One
// mapped after a test and not before is a client the test left open: the
// next test's graph holds it, and when its server stops the client's
// semaphore file stays in /dev/shm. Only this process's own mappings are
// read, so no other program's server or client counts.
//
// Not seen: a client that was open and is gone by the test's end without a
// close (its server died and libjack freed it at a later open): its file
// stays, but nothing of this process holds it any more, and the server's
// name alone does not tell this process's from another's.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/state_check/state_check.h"

namespace {

std::vector<std::string> mappedSemaphores() {
  std::vector<std::string> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find("/dev/shm/jack_sem.");
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at);
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const bool kRegistered =
    igbtest::registerStateProbe({"the JACK semaphores this process maps (a client left open)", mappedSemaphores});

}  // namespace
