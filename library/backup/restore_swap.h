#pragma once
// The swap of a restore and its undoing: how the three library items are
// told apart (by inode, which a rename keeps), looked for (only ENOENT says
// an item is absent), moved (never over an item that should not be there)
// and put back. The restore (backup_archive.cpp) and the recovery of an
// interrupted one (restore_journal.cpp) both move items only through here,
// and the tests' failing seams live here too.
//
// Internal to library/backup. Thread-safe; file I/O.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace restore {

// A step of a restore or a recovery, for the tests' hook (see
// BackupArchive::setStepHookForTesting).
void step(const std::string& name);
void setStepHook(std::function<void(const std::string&)> hook);

// The tests' seams (see BackupArchive's setters of the same names).
void setExchangeUnavailable(bool unavailable);
void setFailingMove(std::optional<std::string> item);
void setFailingLookup(std::optional<std::string> name);
void setStagingRemovalFailing(bool failing);

bool isRegularFile(const std::filesystem::path& p);
bool isRealDirectory(const std::filesystem::path& p);

// The identity of a file or folder, which a rename keeps: its inode. The
// device number is not part of it, as it may change across a restart (a
// btrfs subvolume, LVM, NFS); the staging folder and the data directory are
// one file system, so the inode alone tells the items apart.
struct ItemId {
  uint64_t inode = 0;
  bool operator==(const ItemId&) const = default;
};

// lstat of an item of a restore or a recovery (a seam may fail it).
int lookUp(const std::filesystem::path& p, struct stat* st);
std::optional<ItemId> itemId(const std::filesystem::path& p);
bool isItem(const std::filesystem::path& p, const ItemId& id);

// Whether something is at `p`. Only ENOENT says it is not; any other
// failure of lstat (errno is kept) says nothing either way.
enum class Presence { Present, Absent, Unknown };
Presence presence(const std::filesystem::path& p, struct stat* st = nullptr);
bool isPresent(const std::filesystem::path& p);

// renameat2 with RENAME_NOREPLACE (every target that should be empty) or
// RENAME_EXCHANGE; where the file system has no such flags, only a target
// known to be absent is renamed over. -1 with errno on failure.
int moveItem(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags);
int exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// One item put in place during a restore, and how to undo it.
struct SwapStep {
  enum Kind { Exchanged, MovedAside, MovedIn } kind;
  std::filesystem::path staged;  // where the restored item was
  std::filesystem::path live;    // where it is now
  std::filesystem::path aside;   // MovedAside: the old item
};

// How a swap of one item went: done; failed with the item as it was; or
// failed with the old item moved aside and neither it nor the new one back
// in place (only the staging folder holds the old one then).
enum class Swap { Done, Failed, Stranded };

Swap swapIn(const std::filesystem::path& staged, const std::filesystem::path& live, std::vector<SwapStep>* done,
            std::string* error);
// Puts the old item back where the new one of `live` came from; true when
// every rename succeeded (errno says why not). Nothing is moved when where
// the old item is cannot be told.
bool putBack(const std::filesystem::path& staged, const std::filesystem::path& live,
             const std::filesystem::path& aside);
// Undoes the steps, the last first; true when every one was put back.
bool undo(const std::vector<SwapStep>& done);

// Removes a staging folder; false, with `why`, when it cannot.
bool removeStaging(const std::filesystem::path& staging, std::string* why = nullptr);

}  // namespace restore
