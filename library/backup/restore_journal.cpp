#include "library/backup/restore_journal.h"

#include <charconv>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdio.h>

#include "library/backup/backup_archive.h"
#include "library/backup/backup_log.h"
#include "platform/foundation/atomic_file.h"

namespace restore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalHeading = "igroovebix restore journal 2";
// The heading of a journal that names the new items only.
constexpr const char* kFirstJournalHeading = "igroovebix restore journal 1";

}  // namespace

std::string journalText(const Journal& j) {
  std::string text = std::string(kJournalHeading) + "\nstaging " + j.staging + "\n";
  const auto& names = BackupArchive::requiredFilesToRestore();
  for (size_t i = 0; i < names.size(); ++i)
    text += "item " + names[i] + " new " + std::to_string(j.items[i].inode) + " old " +
            (j.old[i] ? std::to_string(j.old[i]->inode) : std::string("none")) + "\n";
  return text;
}

namespace {

std::optional<uint64_t> inodeNumber(const std::string& text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// One item line of a journal into `j`; false when it is not the line of
// `name`.
bool parseItemLine(const std::string& line, const std::string& name, bool firstFormat, Journal* j) {
  std::istringstream fields(line);
  std::string word, itemName;
  if (!(fields >> word >> itemName) || word != "item" || itemName != name) return false;
  std::vector<std::string> rest;
  for (std::string f; fields >> f;) rest.push_back(f);
  if (firstFormat) {
    // "item <name> <inode>"; a journal of an earlier version has the
    // device number before the inode, which is read past.
    if (rest.size() != 1 && rest.size() != 2) return false;
    std::optional<uint64_t> inode;
    for (const std::string& f : rest)
      if (!(inode = inodeNumber(f))) return false;
    j->items.push_back(ItemId{*inode});
    return true;
  }
  // "item <name> new <inode> old <inode or none>"
  if (rest.size() != 4 || rest[0] != "new" || rest[2] != "old") return false;
  const auto fresh = inodeNumber(rest[1]);
  const auto old = rest[3] == "none" ? std::optional<uint64_t>() : inodeNumber(rest[3]);
  if (!fresh || (!old && rest[3] != "none")) return false;
  j->items.push_back(ItemId{*fresh});
  j->old.push_back(old ? std::optional<ItemId>(ItemId{*old}) : std::nullopt);
  return true;
}

}  // namespace

std::optional<Journal> parseJournal(const std::string& text, std::string* why) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kJournalHeading && line != kFirstJournalHeading)) {
    *why = "unknown heading";
    return std::nullopt;
  }
  const bool firstFormat = line == kFirstJournalHeading;
  Journal j;
  if (!std::getline(in, line) || line.rfind("staging ", 0) != 0) {
    *why = "no staging folder";
    return std::nullopt;
  }
  j.staging = line.substr(8);
  if (j.staging.rfind(kStagingPrefix, 0) != 0 || j.staging.find('/') != std::string::npos ||
      j.staging.size() <= std::strlen(kStagingPrefix)) {
    *why = "the staging folder \"" + j.staging + "\" is not one of ours";
    return std::nullopt;
  }
  for (const std::string& name : BackupArchive::requiredFilesToRestore()) {
    if (!std::getline(in, line)) {
      *why = "no line for " + name;
      return std::nullopt;
    }
    if (!parseItemLine(line, name, firstFormat, &j)) {
      *why = "a bad line for " + name;
      return std::nullopt;
    }
  }
  if (std::getline(in, line)) {
    *why = "more than it should hold";
    return std::nullopt;
  }
  return j;
}

bool removeJournal(const fs::path& dataDir, const fs::path& staging, std::string* why) {
  platform::syncDirectory(staging);
  step("synced staging");
  platform::syncDirectory(dataDir);
  step("synced data directory");
  const fs::path journal = dataDir / kJournalName;
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    *why = "cannot remove the restore journal " + journal.string() + ": " + std::strerror(errno);
    return false;
  }
  platform::syncDirectory(dataDir);
  step("synced data directory");
  step("journal removed");
  return true;
}

// The swap (or its undoing) is on disk: the journal goes, then the staging
// folder (the library that was not kept). The folder goes also when the
// journal cannot: the journal is then stale, names nothing left to take
// back, and the next start removes it, whatever was saved meanwhile. When
// neither goes, `why` says so for both.
bool finishSwap(const fs::path& dataDir, const fs::path& staging, std::string* why) {
  const bool removed = removeJournal(dataDir, staging, why);
  std::string left;
  if (!removeStaging(staging, &left) && !removed) *why += "; " + left;
  return removed;
}

void removeLeftovers(const fs::path& dataDir) {
  const std::string journalTemporary = platform::temporaryNamePrefix(dataDir / kJournalName);
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.rfind(kStagingPrefix, 0) == 0 && isRealDirectory(it->path())) ||
        (name.rfind(journalTemporary, 0) == 0 && isRegularFile(it->path())))
      gone.push_back(it->path());
  }
  for (const fs::path& p : gone) {
    backupLog("removed " + p.filename().string() + ", left by an interrupted restore");
    if (p.filename().string().rfind(kStagingPrefix, 0) == 0)
      removeStaging(p);
    else
      fs::remove_all(p, ec);
  }
}

namespace {

// Puts back the old item of `name` when the live one is missing (a crash
// between the two renames of a swap or of its undoing): the staged item
// when it is not the new one, else the one moved aside.
bool refillLive(const fs::path& staging, const fs::path& live, const ItemId& newItem, std::string* why) {
  const fs::path staged = staging / live.filename();
  const fs::path aside = staged.string() + ".old";
  const fs::path& old = isPresent(staged) && !isItem(staged, newItem) ? staged : aside;
  if (!isPresent(old)) {
    *why = "neither the new nor the old " + live.filename().string() + " is left";
    return false;
  }
  if (moveItem(old, live, RENAME_NOREPLACE) != 0) {
    *why = "cannot put " + live.string() + " back: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Whether the library a recovery went for is wholly in place, so that the
// staging folder holds nothing of the library kept: going forward, every
// live item is the new one; going back, every live item is the old one (and
// absent where there was none). A journal that does not know the old items
// cannot tell them from items saved since; going back by it, the staging
// folder may go only when it holds nothing but new items.
bool settled(const fs::path& dataDir, const fs::path& staging, const Journal& j, bool forward, std::string* why) {
  const auto& names = BackupArchive::requiredFilesToRestore();
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path live = dataDir / names[i];
    if (forward) {
      if (!isItem(live, j.items[i])) {
        *why = live.string() + (isPresent(live) ? " is not the restored one" : " is missing");
        return false;
      }
    } else if (j.knowsOld()) {
      if (j.old[i] ? !isItem(live, *j.old[i]) : isPresent(live)) {
        *why = live.string() + (isPresent(live) ? " is not the one the restore replaced" : " is missing");
        return false;
      }
    } else if (!isPresent(live)) {
      *why = live.string() + " is missing";
      return false;
    }
  }
  if (forward || j.knowsOld()) return true;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    bool isNew = false;
    for (size_t i = 0; i < names.size(); ++i)
      isNew = isNew || ((entry == names[i] || entry == names[i] + ".new") && isItem(it->path(), j.items[i]));
    if (!isNew) {
      *why = it->path().string() + " may be part of the library the restore replaced";
      return false;
    }
  }
  if (ec) {
    *why = "cannot list " + staging.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

InPlace stagingHolds(const fs::path& staging, const Journal& j, std::string* why) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (lookUp(it->path(), &st) != 0) {
      *why = "cannot look at " + it->path().string() + ": " + std::strerror(errno);
      return InPlace::Unknown;
    }
    const auto inode = static_cast<uint64_t>(st.st_ino);
    for (const ItemId& item : j.items)
      if (item.inode == inode) return InPlace::Something;
    for (const auto& old : j.old)
      if (old && old->inode == inode) return InPlace::Something;
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *why = "cannot list " + staging.string() + ": " + ec.message();
    return InPlace::Unknown;
  }
  return InPlace::Nothing;
}

InPlace restoreInPlace(const fs::path& dataDir, const fs::path& staging, const Journal& j, std::string* why) {
  if (!j.knowsOld()) return InPlace::Something;
  const auto& names = BackupArchive::requiredFilesToRestore();
  // A new item live, or a live item gone that the restore found: either is
  // the restore's doing. Any other live item is the user's, the old one or
  // one saved since.
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path live = dataDir / names[i];
    struct stat st {};
    const Presence there = presence(live, &st);
    if (there == Presence::Unknown) {
      *why = "cannot look for " + live.string() + ": " + std::strerror(errno);
      return InPlace::Unknown;
    }
    if (there == Presence::Present && static_cast<uint64_t>(st.st_ino) == j.items[i].inode) return InPlace::Something;
    if (there == Presence::Absent && j.old[i]) return InPlace::Something;
  }
  // An old item in the staging folder, under any name: it is the only copy
  // of that part of the user's library.
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (lookUp(it->path(), &st) != 0) {
      *why = "cannot look at " + it->path().string() + ": " + std::strerror(errno);
      return InPlace::Unknown;
    }
    for (const auto& old : j.old)
      if (old && old->inode == static_cast<uint64_t>(st.st_ino)) return InPlace::Something;
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *why = "cannot list " + staging.string() + ": " + ec.message();
    return InPlace::Unknown;
  }
  return InPlace::Nothing;
}

bool writesMayGoOn(const fs::path& dataDir, const fs::path& staging, const Journal& j) {
  if (presence(dataDir / kJournalName) == Presence::Absent) return true;
  // Stale (a start removes it): no staging folder, or one that holds no
  // item of the restore.
  if (presence(staging) == Presence::Absent) return true;
  std::string why;
  if (stagingHolds(staging, j, &why) == InPlace::Nothing) return true;
  return restoreInPlace(dataDir, staging, j, &why) == InPlace::Nothing;
}

bool clearUp(const fs::path& dataDir, const fs::path& staging, std::string* note) {
  std::string why;
  if (!removeJournal(dataDir, staging, &why)) {
    // Kept, the journal still names nothing that is in place, and a save
    // meanwhile changes no more than any save does: writes go on, and the
    // next start tries again.
    std::string left;
    *note = why + (removeStaging(staging, &left) ? "" : "; " + left) +
            "; nothing of the restore is in place, so the library is written meanwhile and the next start removes "
            "what is left";
    backupLog(*note);
    return true;
  }
  std::string left;
  if (!removeStaging(staging, &left)) {
    *note = left + "; the next start removes it";
    backupLog(*note);
  }
  return true;
}

Recovery recoverLocked(const fs::path& dataDir) {
  Recovery result;
  const fs::path journalPath = dataDir / kJournalName;
  if (isPresent(journalPath)) {
    auto refuse = [&](const std::string& text) {
      backupLog(text);
      result.ok = false;
      result.message = text;
      return result;
    };
    std::string why;
    const auto bytes = isRegularFile(journalPath) ? platform::readFile(journalPath) : std::nullopt;
    const auto journal = bytes ? parseJournal(std::string(bytes->begin(), bytes->end()), &why) : std::nullopt;
    if (!journal)
      return refuse("the restore journal is unreadable" + (why.empty() ? std::string() : ": " + why));
    const fs::path staging = dataDir / journal->staging;
    const auto& names = BackupArchive::requiredFilesToRestore();
    auto cannotLook = [&](const fs::path& p) {
      const std::string text = std::strerror(errno);
      return refuse("cannot look for " + p.string() + ", which the restore journal names: " + text +
                    "; the journal is left as it is");
    };
    struct stat stagingStat {};
    const Presence stagingState = presence(staging, &stagingStat);
    if (stagingState == Presence::Unknown) return cannotLook(staging);
    // Whatever stands there was not made by a restore: a link is not
    // followed, and neither it nor the journal is removed.
    if (stagingState == Presence::Present && !S_ISDIR(stagingStat.st_mode))
      return refuse("the restore journal names " + staging.string() +
                    " as its staging folder, which is not a folder; it and the journal are left as they are");
    // An item moved aside or parked by a swap without an exchange keeps its
    // name (".old", ".new") in the staging folder. Inode numbers vouch for
    // nothing on the file systems that take that path (FAT keeps none), so
    // such a folder is never judged stale or empty and removed by them: it
    // may hold the user's only copy of an item.
    if (stagingState == Presence::Present) {
      for (const std::string& name : names)
        for (const char* suffix : {".old", ".new"}) {
          const fs::path moved = staging / (name + suffix);
          const Presence state = presence(moved);
          if (state == Presence::Unknown) return cannotLook(moved);
          if (state != Presence::Present) continue;
          const bool judgedStale = journal->knowsOld() && stagingHolds(staging, *journal, &why) == InPlace::Nothing;
          if (judgedStale || restoreInPlace(dataDir, staging, *journal, &why) == InPlace::Nothing)
            return refuse("an interrupted restore left " + moved.string() +
                          ", which the restore journal cannot vouch for; it, " + journal->staging +
                          " and the journal are left as they are");
        }
    }
    // A staging folder that holds no item the journal names (by inode,
    // under any name) is as good as none: emptied by a removal that could
    // not finish. Its inodes may be a save's by now.
    bool stale = stagingState == Presence::Absent;
    if (!stale && journal->knowsOld()) {
      const InPlace staged = stagingHolds(staging, *journal, &why);
      if (staged == InPlace::Unknown)
        return refuse("cannot tell what an interrupted restore left: " + why + "; the journal is left as it is");
      stale = staged == InPlace::Nothing;
    }
    if (stale) {
      // Without its staging folder a journal has nothing to take back (its
      // removal failed after the swap, or someone took the folder away): it
      // is stale. An item that is missing stays missing whatever the
      // journal says, and the library does without it as it does without
      // any missing file; kept, the journal would refuse every start.
      std::string missing;
      for (const std::string& name : names) {
        const Presence state = presence(dataDir / name);
        if (state == Presence::Unknown) return cannotLook(dataDir / name);
        if (state == Presence::Absent) missing += (missing.empty() ? "" : ", ") + name;
      }
      if (!removeJournal(dataDir, staging, &why)) {
        // Stale, it names nothing a start would act on: writes go on.
        result.message = "cannot remove a stale restore journal: " + why + "; the next start tries again";
        backupLog(result.message);
        return result;
      }
      backupLog("removed a stale restore journal: its staging folder " + journal->staging +
                (stagingState == Presence::Absent ? " is gone" : " holds nothing of the restore") + " and " +
                (missing.empty() ? std::string("every item of the library is in place")
                                 : "the library is without " + missing));
      if (stagingState != Presence::Absent) removeStaging(staging);
      removeLeftovers(dataDir);
      return result;
    }
    // Nothing of the restore in place (it stopped before its first swap,
    // or its undo put every old item back and then could not clear up):
    // the library is the user's, whatever is left of the new one. The user
    // was never told the library changed, so it stays theirs.
    switch (restoreInPlace(dataDir, staging, *journal, &why)) {
      case InPlace::Unknown:
        return refuse("cannot tell what an interrupted restore left in place: " + why +
                      "; the journal is left as it is");
      case InPlace::Nothing:
        backupLog("rolled back an interrupted restore: nothing of it was in place");
        result.outcome = Recovery::Outcome::NothingInPlace;
        clearUp(dataDir, staging, &result.message);
        removeLeftovers(dataDir);
        return result;
      case InPlace::Something:
        break;
    }
    // Forward when every new item is still there, in place or staged.
    bool forward = true, anyFound = false;
    for (size_t i = 0; i < names.size(); ++i) {
      const bool found = isItem(dataDir / names[i], journal->items[i]) || isItem(staging / names[i], journal->items[i]);
      forward = forward && found;
      anyFound = anyFound || found;
    }
    // A journal that matches nothing is not understood: rolling back by it
    // would take the staging folder, which may hold half of the library.
    if (!anyFound)
      return refuse("the restore journal names no item that is in " + dataDir.string() + "; it and " +
                    journal->staging + " are left as they are");
    // An item that is neither the old nor the new one was written after the
    // restore stopped (a save of the half-swapped library): which library
    // it belongs to is unknown, so nothing is moved.
    for (size_t i = 0; journal->knowsOld() && i < names.size(); ++i) {
      const fs::path live = dataDir / names[i];
      const auto& old = journal->old[i];
      if (isPresent(live) && !isItem(live, journal->items[i]) && !(old && isItem(live, *old)))
        return refuse("cannot recover an interrupted restore: " + live.string() +
                      " was written after the restore stopped; it and " + journal->staging + " are left as they are");
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const fs::path live = dataDir / names[i];
      const bool inPlace = isItem(live, journal->items[i]);
      bool ok = true;
      if (forward && !inPlace) {
        std::vector<SwapStep> done;
        ok = swapIn(staging / names[i], live, &done, &why) == Swap::Done;
      } else if (!forward && inPlace) {
        ok = putBack(staging / names[i], live, staging.string() + "/" + names[i] + ".old");
        if (!ok) why = "cannot put " + live.string() + " back: " + std::strerror(errno);
      } else if (!forward && !isPresent(live) && !(journal->knowsOld() && !journal->old[i])) {
        ok = refillLive(staging, live, journal->items[i], &why);
      } else {
        continue;
      }
      if (!ok) return refuse("cannot recover an interrupted restore: " + why);
      result.moved = true;
      step("swapped " + names[i]);
    }
    if (!settled(dataDir, staging, *journal, forward, &why))
      return refuse("cannot recover an interrupted restore: " + why + "; " + journal->staging +
                    " and the journal are kept");
    backupLog(forward ? "finished an interrupted restore" : "rolled back an interrupted restore");
    result.outcome = forward ? Recovery::Outcome::Finished : Recovery::Outcome::RolledBack;
    if (!finishSwap(dataDir, staging, &why)) {
      // A journal left without its staging folder is stale: the library is
      // whole and written meanwhile, and the next start removes the journal.
      if (!writesMayGoOn(dataDir, staging, *journal))
        return refuse("the library is whole, but " + why + "; the next start removes the journal");
      result.message = "the library is whole, but " + why + "; the next start removes the journal";
      backupLog(result.message);
      return result;
    }
  }
  removeLeftovers(dataDir);
  return result;
}

}  // namespace restore
