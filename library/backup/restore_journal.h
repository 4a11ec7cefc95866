#pragma once
// The journal of a restore and the recovery of one a crash (or a failure
// that could not be undone) interrupted. The journal (".restore.journal" in
// the data directory) names the staging folder and, for each library item,
// the inode of the new one and of the live one it replaces (none where
// there is none); see backup_archive.h for when it is written and removed.
//
// The recovery judges by what is on disk. When no live item is one of the
// restore's new ones and the staging folder holds none of the old ones,
// nothing of the restore is in place, whatever is left of its new items:
// the library is the user's (with whatever was saved since), and the
// journal and the staging folder just go; a journal that cannot be removed
// then is tried again at the next start, with writes allowed meanwhile.
// Otherwise the swap is finished, or rolled back, as far as the items can
// be told apart, and anything that cannot be is left as it is, with writes
// refused.
//
// Internal to library/backup. Not thread-safe by itself: run under the
// library lock (library_lock.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/backup/restore_swap.h"

namespace restore {

inline constexpr const char* kJournalName = ".restore.journal";
inline constexpr const char* kStagingPrefix = ".restore-";

// What a restore is about to do: the staging folder (a name in the data
// directory) and, in the order of requiredFilesToRestore(), the identity of
// each new item and of the live item it replaces (none where there was
// none). A journal of the first format names the new items only; `old` is
// then empty, and nothing tells an old item from one written since.
struct Journal {
  std::string staging;
  std::vector<ItemId> items;
  std::vector<std::optional<ItemId>> old;
  bool knowsOld() const { return !old.empty(); }
};

std::string journalText(const Journal& j);
std::optional<Journal> parseJournal(const std::string& text, std::string* why);

// The journal goes once every rename of the swap (or of its undoing) is on
// disk; false, with `why`, when it cannot be removed.
bool removeJournal(const std::filesystem::path& dataDir, const std::filesystem::path& staging, std::string* why);

// The swap (or its undoing) is on disk: the journal goes, then the staging
// folder (the library that was not kept), also when the journal cannot (it
// is then stale, and the next start removes it). False, with `why`, when
// the journal stays.
bool finishSwap(const std::filesystem::path& dataDir, const std::filesystem::path& staging, std::string* why);

// What a restore whose journal is `j` has in place, by what is on disk: a
// new item live, a live item gone that the restore found, or an old one in
// the staging folder (Something); none of these (Nothing); or an item that cannot be looked at (Unknown, `why` says
// which). A journal of the first format cannot tell: Something.
enum class InPlace { Nothing, Something, Unknown };
InPlace restoreInPlace(const std::filesystem::path& dataDir, const std::filesystem::path& staging, const Journal& j,
                       std::string* why);

// Whether the staging folder holds an item the journal names, new or old,
// under any name (Something), none (Nothing: emptied by a removal that
// could not finish), or cannot be told (Unknown, `why` says why).
InPlace stagingHolds(const std::filesystem::path& staging, const Journal& j, std::string* why);

// Whether writes of the library may go on beside what a restore with
// journal `j` left: no journal, a journal without its staging folder (which
// a start removes as stale), or nothing of the restore in place.
bool writesMayGoOn(const std::filesystem::path& dataDir, const std::filesystem::path& staging, const Journal& j);

// Removes the journal and the staging folder of a restore of which nothing
// is in place. True (writes may go on) unless the journal is still there
// and then names more than nothing; `note` says what is left for the next
// start.
bool clearUp(const std::filesystem::path& dataDir, const std::filesystem::path& staging, std::string* note);

// Staging folders without a journal (a restore that stopped before its
// swap, or after it had finished) and the journal's own temporary files.
void removeLeftovers(const std::filesystem::path& dataDir);

// The recovery under a held lock.
struct Recovery {
  bool ok = true;       // the library is whole: writes may go on
  bool moved = false;   // library items were moved: the library on disk changed
  std::string message;  // when !ok, why; when ok, what is left for the next start (or empty)
  // What became of an interrupted restore that a journal named, when ok:
  // its swap finished (the library is the backup's), rolled back (the old
  // library put back), or found with nothing of it in place (the library
  // was the old one all along); None when there was no such restore, or
  // only a stale journal of one that had been done (or undone) before.
  enum class Outcome { None, Finished, RolledBack, NothingInPlace };
  Outcome outcome = Outcome::None;
};
Recovery recoverLocked(const std::filesystem::path& dataDir);

}  // namespace restore
