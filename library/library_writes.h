#pragma once
// Whether the program may write the pattern library's own files: the index
// table, the pattern sets and the pattern files (not the edit buffer or the
// global settings, which no restore replaces).
//
// A restore that a crash interrupted, and that start-up could not finish,
// or one that failed half way and could not undo its swap, leaves the
// library half old, half new, with the rest of it in the staging folder. A
// later start tells the items apart by their identity on disk; a save
// replaces an item by a file it has never seen, after which no start can
// tell any more which library that item belongs to. So until a start (or a
// restore) finishes the recovery, every write is refused, with the reason,
// and the user's files stay where they are. The recovery and the restore
// (BackupArchive) refuse and allow; their callers only tell the user.
//
// Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The alert that tells the user a restore is left unfinished and the
// library is not written: its title, and what follows the reason.
inline constexpr const char* kRestoreNotFinishedTitle = "Restore Not Finished";
inline constexpr const char* kRestoreNotFinishedConsequence =
    "Your patterns are left as they are on disk, and changes to them are not saved until a later start finishes the "
    "restore.";

class LibraryWrites {
 public:
  // From now on every write of the library is refused; `reason` ends the
  // error of each refused write.
  static void refuse(std::string reason);
  // refuse(), for a restore left half done: `why` says what stopped it.
  static void refuseUntilRecovered(const std::string& why);
  // refuse(), until the next refusal() finds `stillRefused` returning
  // nothing (then writes are allowed); it runs in whatever thread asks,
  // outside any lock of this class, and says why writes stay refused
  // otherwise. For a refusal that ends without a start: another copy of
  // the program holding the library while it backs up or restores.
  static void refuseUntil(std::string reason, std::function<std::optional<std::string>()> stillRefused);
  static void allow();
  // Nothing while writes are allowed; else why they are not.
  static std::optional<std::string> refusal();
};
