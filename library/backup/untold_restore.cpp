#include "library/backup/untold_restore.h"

#include <mutex>

namespace {

std::mutex gMutex;
std::optional<std::string> gUntold;

}  // namespace

void setUntoldRestore(std::optional<std::string> notice) {
  std::lock_guard lock(gMutex);
  gUntold = std::move(notice);
}

std::optional<std::string> takeUntoldRestore() {
  std::lock_guard lock(gMutex);
  std::optional<std::string> out = std::move(gUntold);
  gUntold.reset();
  return out;
}
