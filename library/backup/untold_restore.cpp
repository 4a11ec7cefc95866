/*
 * Keeps each restore's notice in a map under one mutex; a counter numbers the restores, and taking
 * joins every notice into one text and clears the map.
 */
#include "library/backup/untold_restore.h"

#include <map>
#include <mutex>

namespace {

std::mutex gMutex;
int gLast = 0;
std::map<int, std::string> gUntold;

}  // namespace

int newUntoldRestore() {
  std::lock_guard lock(gMutex);
  return ++gLast;
}

void setUntoldRestore(int restore, std::optional<std::string> notice) {
  std::lock_guard lock(gMutex);
  if (notice) gUntold[restore] = std::move(*notice);
  else gUntold.erase(restore);
}

std::optional<std::string> takeUntoldRestore() {
  std::lock_guard lock(gMutex);
  if (gUntold.empty()) return std::nullopt;
  std::string text;
  // The map orders by number, so older restores come first; a blank line parts one notice from the
  // next.
  for (const auto& [restore, notice] : gUntold) text += (text.empty() ? "" : "\n\n") + notice;
  gUntold.clear();
  return text;
}
