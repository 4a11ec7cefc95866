#include "library/backup/untold_restore.h"

#include <map>
#include <mutex>

namespace {

std::mutex gMutex;
uint64_t gNext = 0;
std::map<uint64_t, std::string> gUntold;

}  // namespace

uint64_t newUntoldRestore() {
  std::lock_guard lock(gMutex);
  return ++gNext;
}

void setUntoldRestore(uint64_t restore, std::optional<std::string> notice) {
  std::lock_guard lock(gMutex);
  if (notice) gUntold[restore] = std::move(*notice);
  else gUntold.erase(restore);
}

std::optional<std::string> takeUntoldRestore() {
  std::lock_guard lock(gMutex);
  if (gUntold.empty()) return std::nullopt;
  std::string out;
  for (const auto& [restore, notice] : gUntold) out += (out.empty() ? "" : "\n\n") + notice;
  gUntold.clear();
  return out;
}
