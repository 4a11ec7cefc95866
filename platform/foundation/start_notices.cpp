/*
 * Collects start notices in one mutex-guarded list and moves a file that could not be read aside
 * to a dated name beside it. keepUnreadableAside reports the move both in the log and through
 * addStartNotice. addStartNotice drops a text that is already waiting, so each text is listed once
 * until takeStartNotices empties the list; startNotices only copies it.
 */
#include "platform/foundation/start_notices.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/foundation/shown_path.h"

namespace platform {
namespace {

// Guards gNotices: each function here holds it for its whole access, so an add and a take never
// interleave.
std::mutex gMutex;
std::vector<std::string> gNotices;

}  // namespace

void addStartNotice(std::string text) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A start may meet the same state twice (the pattern store settles an
  // interrupted install before the pattern sets load, and again as it
  // loads): the alert says it once.
  if (std::find(gNotices.begin(), gNotices.end(), text) != gNotices.end()) return;
  gNotices.push_back(std::move(text));
}

std::vector<std::string> takeStartNotices() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Swaps in an empty list under the lock, so a notice added just after the take lands in the next
  // take, not lost and not shown twice.
  return std::exchange(gNotices, {});
}

std::vector<std::string> startNotices() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gNotices;
}

std::optional<std::filesystem::path> keepUnreadableAside(const std::filesystem::path& file, const std::string& why,
                                                         void (*log)(const std::string&),
                                                         const std::string& consequence) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  // Local time to the second: two failures within one second get the same stamp, and the numbered
  // tries below tell them apart.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = file.filename().string() + ".unreadable-" + stamp;
  std::optional<std::filesystem::path> kept;
  int err = 0;
  // Tries base, base-1, up to base-99. Any error but EEXIST ends the loop at once; after 100 taken
  // names, err still holds EEXIST for the message.
  for (int n = 0; n < 100 && !kept; ++n) {
    const std::filesystem::path to = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    // Never over another kept file: each may be the only copy of something.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      kept = to;
    } else if ((err = errno) != EEXIST) {
      break;
    }
  }
  const std::string line = kept ? "cannot read " + file.string() + " (" + why + "); it is kept as " + kept->string()
                                : "cannot read " + file.string() + " (" + why + ") nor keep it aside: " +
                                      std::strerror(err);
  if (log)
    log(line);
  else
    std::fprintf(stderr, "igroovebix: %s\n", line.c_str());
  addStartNotice(kept ? "Could not read " + shownPath(file) + "; what it held is kept as " + shownPath(*kept) +
                            ", and " + consequence + "."
                      : "Could not read " + shownPath(file) + ", nor keep it aside (" + std::strerror(err) + "), and " +
                            consequence + ".");
  return kept;
}

}  // namespace platform
