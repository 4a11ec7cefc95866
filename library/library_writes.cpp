/*
 * Holds one process-wide refusal shared by every caller, guarded by a single mutex. refuse,
 * refuseUntil and allow overwrite that state and bump a generation counter. refusal() copies the
 * retry and the generation under the lock, then runs the retry without holding it. It applies the
 * retry's answer only if the generation is still the one it copied.
 */
#include "library/library_writes.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::optional<std::string> gRefusal;
std::function<std::optional<std::string>()> gStillRefused;
// Bumped by every change, so that a retry's answer is taken only if
// nothing refused or allowed meanwhile.
uint64_t gGeneration = 0;
}  // namespace

void LibraryWrites::refuse(std::string reason) {
  std::lock_guard lock(gMutex);
  gRefusal = std::move(reason);
  gStillRefused = nullptr;
  ++gGeneration;
}

void LibraryWrites::refuseUntilRecovered(const std::string& why) {
  refuse("the library is not written until a start finishes the interrupted restore (" + why + ")");
}

void LibraryWrites::refuseUntil(std::string reason, std::function<std::optional<std::string>()> stillRefused) {
  std::lock_guard lock(gMutex);
  gRefusal = std::move(reason);
  gStillRefused = std::move(stillRefused);
  ++gGeneration;
}

void LibraryWrites::allow() {
  std::lock_guard lock(gMutex);
  gRefusal.reset();
  gStillRefused = nullptr;
  ++gGeneration;
}

std::optional<std::string> LibraryWrites::refusal() {
  std::function<std::optional<std::string>()> retry;
  uint64_t generation = 0;
  {
    std::lock_guard lock(gMutex);
    if (!gRefusal || !gStillRefused) return gRefusal;
    retry = gStillRefused;
    generation = gGeneration;
  }
  // The retry runs without the lock held, so it may block or call back into this class without
  // deadlocking; meanwhile another thread may refuse or allow.
  std::optional<std::string> still = retry();
  std::lock_guard lock(gMutex);
  // A change made while the retry ran wins: the retry's stale answer is dropped and the current
  // refusal is returned as it stands.
  if (generation != gGeneration) return gRefusal;
  if (!still) {
    gRefusal.reset();
    gStillRefused = nullptr;
  } else {
    gRefusal = std::move(still);
  }
  // Bumped here too, so that a second refusal() whose retry overlapped this one discards its own
  // answer instead of overwriting this result.
  ++gGeneration;
  return gRefusal;
}
