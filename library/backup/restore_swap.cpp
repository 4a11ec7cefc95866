#include "library/backup/restore_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace restore {

namespace fs = std::filesystem;

namespace {

std::mutex gHookMutex;
std::function<void(const std::string&)> gStepHook;
std::atomic<bool> gExchangeUnavailable{false};
std::optional<std::string> gFailingMove;
std::optional<std::string> gFailingLookup;
std::atomic<bool> gStagingRemovalFails{false};

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

void step(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gStepHook;
  }
  if (hook) hook(name);
}

void setStepHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gStepHook = std::move(hook);
}

void setExchangeUnavailable(bool unavailable) { gExchangeUnavailable.store(unavailable); }

void setFailingMove(std::optional<std::string> item) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gFailingMove = std::move(item);
}

void setFailingLookup(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gFailingLookup = std::move(name);
}

void setStagingRemovalFailing(bool failing) { gStagingRemovalFails.store(failing); }

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

bool isRealDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// lstat of an item of a restore or a recovery; tests can make it fail with
// EIO for one name.
int lookUp(const fs::path& p, struct stat* st) {
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (gFailingLookup && p.filename() == *gFailingLookup) {
      errno = EIO;
      return -1;
    }
  }
  return ::lstat(p.c_str(), st);
}

std::optional<ItemId> itemId(const fs::path& p) {
  struct stat st {};
  if (lookUp(p, &st) != 0) return std::nullopt;
  return ItemId{static_cast<uint64_t>(st.st_ino)};
}

bool isItem(const fs::path& p, const ItemId& id) {
  const auto found = itemId(p);
  return found && *found == id;
}

Presence presence(const fs::path& p, struct stat* st) {
  struct stat own {};
  if (lookUp(p, st ? st : &own) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

bool isPresent(const fs::path& p) { return presence(p) == Presence::Present; }

// Every rename of a swap, of its undoing and of a recovery: renameat2 with
// RENAME_NOREPLACE (every target that should be empty) or RENAME_EXCHANGE.
// Where the file system has no such flags, a target is looked at first and
// only a target known to be absent is renamed over; the lock keeps every
// other mover out meanwhile. Tests can take the flags away, to run the path
// of a file system without them, or make the moves of one item fail.
int moveItem(const fs::path& from, const fs::path& to, unsigned flags) {
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (gFailingMove && (from.filename() == *gFailingMove || to.filename() == *gFailingMove)) {
      errno = EIO;
      return -1;
    }
  }
  if (!gExchangeUnavailable.load()) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
  if (flags != RENAME_NOREPLACE) {
    errno = EINVAL;
    return -1;
  }
  switch (presence(to)) {
    case Presence::Absent: return ::rename(from.c_str(), to.c_str());
    case Presence::Present: errno = EEXIST; return -1;
    case Presence::Unknown: return -1;  // errno says why
  }
  return -1;
}

int exchange(const fs::path& a, const fs::path& b) { return moveItem(a, b, RENAME_EXCHANGE); }

Swap swapIn(const fs::path& staged, const fs::path& live, std::vector<SwapStep>* done, std::string* error) {
  const Presence there = presence(live);
  if (there == Presence::Unknown) {
    setError(error, "cannot look for " + live.string() + ": " + std::strerror(errno));
    return Swap::Failed;
  }
  if (there == Presence::Absent) {
    if (moveItem(staged, live, RENAME_NOREPLACE) == 0) {
      done->push_back({SwapStep::MovedIn, staged, live, {}});
      return Swap::Done;
    }
    setError(error, "cannot move " + staged.string() + " into place: " + std::strerror(errno));
    return Swap::Failed;
  }
  if (exchange(staged, live) == 0) {
    done->push_back({SwapStep::Exchanged, staged, live, {}});
    return Swap::Done;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    setError(error, "cannot exchange " + live.string() + ": " + std::strerror(errno));
    return Swap::Failed;
  }
  // No exchange on this file system: the old item steps aside first. A
  // crash between the two renames leaves no live item, which the recovery
  // fills from the staging folder.
  const fs::path aside = staged.string() + ".old";
  if (moveItem(live, aside, RENAME_NOREPLACE) != 0) {
    setError(error, "cannot move " + live.string() + " aside: " + std::strerror(errno));
    return Swap::Failed;
  }
  step("moved aside " + live.filename().string());
  if (moveItem(staged, live, RENAME_NOREPLACE) != 0) {
    const std::string why = "cannot move " + staged.string() + " into place: " + std::strerror(errno);
    if (moveItem(aside, live, RENAME_NOREPLACE) == 0) {
      setError(error, why);
      return Swap::Failed;
    }
    setError(error, why + ", nor " + aside.string() + " back: " + std::strerror(errno));
    return Swap::Stranded;
  }
  done->push_back({SwapStep::MovedAside, staged, live, aside});
  return Swap::Done;
}

// Puts the old item back where the new one of `live` came from; true when
// every rename succeeded (errno says why not). Where the old item is cannot
// be told when a look at it fails: nothing is moved then, as an old item
// taken for absent would be renamed over.
bool putBack(const fs::path& staged, const fs::path& live, const fs::path& aside) {
  const Presence stagedThere = presence(staged);
  if (stagedThere == Presence::Unknown) return false;
  if (stagedThere == Presence::Present) {
    if (exchange(staged, live) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A crash between these two renames leaves no live item; the recovery
    // then takes the old one from the staging folder.
    const fs::path parked = staged.string() + ".new";
    return moveItem(live, parked, RENAME_NOREPLACE) == 0 && moveItem(staged, live, RENAME_NOREPLACE) == 0;
  }
  const Presence asideThere = aside.empty() ? Presence::Absent : presence(aside);
  if (asideThere == Presence::Unknown) return false;
  if (asideThere == Presence::Present)
    return moveItem(live, staged, RENAME_NOREPLACE) == 0 && moveItem(aside, live, RENAME_NOREPLACE) == 0;
  return moveItem(live, staged, RENAME_NOREPLACE) == 0;  // there was no old item
}

bool undo(const std::vector<SwapStep>& done) {
  bool ok = true;
  for (auto it = done.rbegin(); it != done.rend(); ++it)
    ok = putBack(it->staged, it->live, it->kind == SwapStep::MovedAside ? it->aside : fs::path()) && ok;
  return ok;
}

// Removes a staging folder; false, with `why`, when it cannot. Tests can
// make every such removal fail.
bool removeStaging(const fs::path& staging, std::string* why) {
  std::error_code ec;
  if (gStagingRemovalFails.load())
    ec = std::make_error_code(std::errc::io_error);
  else
    fs::remove_all(staging, ec);
  if (!ec) return true;
  if (why) *why = "cannot remove the staging folder " + staging.string() + ": " + ec.message();
  return false;
}

}  // namespace restore
