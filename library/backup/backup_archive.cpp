#include "library/backup/backup_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/record/pattern_record.h"
#include "library/backup/backup_log.h"
#include "library/backup/library_lock.h"
#include "library/backup/restore_journal.h"
#include "library/backup/restore_swap.h"
#include "library/backup/zip_archive.h"
#include "library/library_writes.h"
#include "library/pattern_indices_table.h"
#include "library/pattern_name_creator.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;
using restore::isRealDirectory;
using restore::isRegularFile;

namespace {

constexpr const char* kIndexTableName = "patternIndicesTable.plist";
constexpr const char* kPatternSetName = "iGROOVEBIX_patternSet.plist";
constexpr const char* kPatternDirectoryName = "patterns";
constexpr size_t kPatternSetElements = 64;
constexpr const char* kLockName = ".library.lock";
// The most files an archive may unpack to: ten thousand is 24 times the
// 416 patterns the banks hold.
constexpr uint64_t kMaxRestoreEntries = 10000;
// The longest entry name (a path relative to the data directory) a restore
// takes.
constexpr size_t kMaxRestoreNameLength = 1024;

std::mutex gNameMutex;
std::optional<std::string> gDeviceName;
BackupFileNameCreator::Clock gClock;
// How long a start waits for another copy's backup or restore (tests set
// it); nothing: kLockWait.
std::optional<std::chrono::milliseconds> gLockWait;
// Long enough for a backup or a restore of a full library on a slow disk;
// a start that waits longer refuses writes until the other copy is done.
constexpr std::chrono::milliseconds kLockWait{5000};

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

void syncPath(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string firstComponent(const std::string& relative) {
  const size_t slash = relative.find('/');
  return slash == std::string::npos ? relative : relative.substr(0, slash);
}

// Collects the wrapper's last error text for the caller's message.
class ErrorCollector : public ZipArchiveDelegate {
 public:
  void ErrorMessage(const std::string& message) override { last = message; }
  std::string last;
};

}  // namespace

// ---------------------------------------------------------------------------
// Names

void BackupFileNameCreator::setDeviceName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(gNameMutex);
  gDeviceName = std::move(name);
}

void BackupFileNameCreator::setClock(Clock clock) {
  std::lock_guard<std::mutex> lock(gNameMutex);
  gClock = std::move(clock);
}

std::string BackupFileNameCreator::sanitizedName(std::string_view name) {
  std::string s;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f)
      s += '-';
    else
      s += c;
  }
  const size_t first = s.find_first_not_of(" .");
  if (first == std::string::npos) return "iGROOVEBIX";
  s.erase(0, first);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() > 64) {
    size_t cut = 64;
    // Never end inside a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return s.empty() ? "iGROOVEBIX" : s;
}

std::string BackupFileNameCreator::dataBasename() {
  std::optional<std::string> configured;
  {
    std::lock_guard<std::mutex> lock(gNameMutex);
    configured = gDeviceName;
  }
  if (configured) return sanitizedName(*configured);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return sanitizedName(host);
}

std::string BackupFileNameCreator::dataExtension() {
  auto info = platform::readPropertyList(Utilities::bundleResourcePath() / "Info.plist");
  if (info) {
    if (const platform::Value* v = info->find("TSBackupFileExtension")) {
      const std::string ext = v->stringValue();
      const bool plain = !ext.empty() && ext.size() <= 16 &&
                         std::all_of(ext.begin(), ext.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                         });
      if (plain) return ext;
    }
  }
  backupLog("TSBackupFileExtension is not assigned. Please define it at Info.plist");
  return kBackupFileExtension;
}

std::string BackupFileNameCreator::dateText(std::chrono::system_clock::time_point time) {
  const time_t t = std::chrono::system_clock::to_time_t(time);
  struct tm local {};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &local);
  return buf;
}

namespace {
std::chrono::system_clock::time_point nameTime() {
  BackupFileNameCreator::Clock clock;
  {
    std::lock_guard<std::mutex> lock(gNameMutex);
    clock = gClock;
  }
  return clock ? clock() : std::chrono::system_clock::now();
}
}  // namespace

std::string BackupFileNameCreator::create() {
  return dataBasename() + "_" + dateText(nameTime()) + "." + dataExtension();
}

std::string BackupFileNameCreator::createLocal() {
  return "iGROOVEBIX_" + dateText(nameTime()) + "_DATA." + kBackupFileExtension;
}

// ---------------------------------------------------------------------------
// Archive

const std::vector<std::string>& BackupArchive::requiredFilesToRestore() {
  static const std::vector<std::string> names = {kIndexTableName, kPatternSetName, kPatternDirectoryName};
  return names;
}

bool BackupArchive::shouldBackup(const std::string& relativePath) {
  const std::string first = firstComponent(relativePath);
  const auto& names = requiredFilesToRestore();
  return std::find(names.begin(), names.end(), first) != names.end();
}

bool BackupArchive::isBusy() { return LibraryLock::heldInProcess(); }

const char* BackupArchive::lockFileName() { return kLockName; }

ZipArchiveLimits BackupArchive::restoreLimits() {
  ZipArchiveLimits limits;
  limits.maxEntries = kMaxRestoreEntries;
  limits.maxEntrySize = kIndexTableSizeBound;
  limits.maxTotalSize = kIndexTableSizeBound + kPatternSetSizeBound + kMaxRestoreEntries * PatternRecord::kSize;
  limits.maxNameLength = kMaxRestoreNameLength;
  limits.entryBound = [](std::string_view path) { return entrySizeBound(std::string(path)); };
  return limits;
}

void BackupArchive::setExchangeUnavailableForTesting(bool unavailable) { restore::setExchangeUnavailable(unavailable); }

void BackupArchive::setFailingMoveForTesting(std::optional<std::string> item) { restore::setFailingMove(std::move(item)); }

void BackupArchive::setFailingLookupForTesting(std::optional<std::string> name) {
  restore::setFailingLookup(std::move(name));
}

void BackupArchive::setStagingRemovalFailingForTesting(bool failing) { restore::setStagingRemovalFailing(failing); }

void BackupArchive::setStepHookForTesting(StepHook hook) { restore::setStepHook(std::move(hook)); }

void BackupArchive::setLockWaitForTesting(std::optional<std::chrono::milliseconds> wait) {
  std::lock_guard<std::mutex> lock(gNameMutex);
  gLockWait = wait;
}

uint64_t BackupArchive::entrySizeBound(const std::string& relativePath) {
  const std::string first = firstComponent(relativePath);
  if (first == kIndexTableName && first == relativePath) return kIndexTableSizeBound;
  if (first == kPatternSetName && first == relativePath) return kPatternSetSizeBound;
  return PatternRecord::kSize;
}

std::optional<std::vector<std::string>> BackupArchive::listDirectory(const fs::path& dataDir, std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dataDir, ec);
  if (ec) {
    setError(error, "cannot list " + platform::shownPath(dataDir) + ": " + ec.message());
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path().lexically_relative(dataDir).generic_string());
  }
  if (ec) {
    setError(error, "cannot list " + platform::shownPath(dataDir) + ": " + ec.message());
    return std::nullopt;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

fs::path BackupArchive::uniquePath(const fs::path& folder, const std::string& name) {
  const fs::path plain = folder / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(plain, ec))) return plain;
  const fs::path n(name);
  const std::string ext = n.extension().string();
  const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size());
  for (int i = 2; i < 10000; ++i) {
    const fs::path candidate = folder / (stem + "-" + std::to_string(i) + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return plain;  // the no-replace rename then refuses it
}

bool BackupArchive::write(const fs::path& dataDir, const fs::path& target, const std::string& password,
                          const std::function<void()>& beforeListing, std::string* error,
                          platform::WriteFailure* diskFailure) {
  LibraryLock lock(dataDir);
  if (!lock.owns()) {
    setError(error, lock.refusal());
    // Its lock file is the backup's first write, in the library folder.
    if (diskFailure && lock.state() == LibraryLock::State::Failed && lock.systemError() != 0)
      *diskFailure = platform::WriteFailure{dataDir, lock.systemReason(), lock.refusal(), lock.systemError()};
    return false;
  }
  if (beforeListing) beforeListing();

  auto listing = listDirectory(dataDir, error);
  if (!listing) return false;
  // A backup the restore would refuse is no backup: it is held to the
  // restore's own limits.
  const ZipArchiveLimits limits = restoreLimits();
  std::vector<std::string> entries;
  std::set<std::string> present;
  for (const std::string& rel : *listing) {
    // Only the library's own files: no hidden name is one (what an
    // interrupted write left has one).
    if (!shouldBackup(rel) || fs::path(rel).filename().string().starts_with('.') || !isRegularFile(dataDir / rel))
      continue;
    if (rel.size() > limits.maxNameLength) {
      if (firstComponent(rel) != kPatternDirectoryName) {
        setError(error, rel + " has a longer name than any library holds");
        return false;
      }
      backupLog("left " + rel + " out of the backup: its name is longer than a restore takes");
      continue;
    }
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(dataDir / rel, sizeError);
    if (!sizeError && size > std::min(limits.maxEntrySize, limits.entryBound(rel))) {
      // A backup the restore would refuse is no backup: a stray large file
      // in the pattern directory stays out, an oversized table fails it.
      if (firstComponent(rel) != kPatternDirectoryName) {
        setError(error, rel + " is larger than any library can hold");
        return false;
      }
      backupLog("left " + rel + " out of the backup: it is larger than any pattern file");
      continue;
    }
    entries.push_back(rel);
    present.insert(firstComponent(rel) == kPatternDirectoryName ? std::string(kPatternDirectoryName) : rel);
  }
  for (const std::string& name : requiredFilesToRestore()) {
    if (!present.count(name)) {
      setError(error, kLibraryLacksPrefix + name);
      return false;
    }
  }
  if (entries.size() > limits.maxEntries) {
    setError(error, "the library holds " + std::to_string(entries.size()) + " files, more than the " +
                        std::to_string(limits.maxEntries) + " a restore takes");
    return false;
  }

  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    setError(error, platform::shownPath(target) + " exists");
    return false;
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string stem = target.stem().string();
  std::replace(stem.begin(), stem.end(), '.', '_');
  std::string tmpl = (folder / ("." + stem + ".XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // What the user can act on is the folder that refused and the system's
  // word for why, not which of the archive's steps met it.
  const auto refusedBy = [&](int err, const std::string& why) {
    if (diskFailure && err != 0) *diskFailure = platform::WriteFailure{folder, std::strerror(err), why, err};
  };
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    const int err = errno;
    setError(error, "cannot create a file in " + platform::shownPath(folder) + ": " + std::strerror(err));
    refusedBy(err, "cannot create a file in " + platform::shownPath(folder));
    return false;
  }
  // The library is in it, under a password every copy of the program
  // knows: for this user's eyes only.
  ::fchmod(fd, 0600);
  ::close(fd);
  const fs::path tmp(buf.data());
  auto fail = [&](const std::string& why, int err) {
    ::unlink(tmp.c_str());
    setError(error, err ? why + ": " + std::strerror(err) : why);
    refusedBy(err, why);
    return false;
  };

  ZipArchive zip;
  if (!zip.CreateZipFile2(tmp, password)) return fail("cannot create the archive " + platform::shownPath(tmp), zip.zipWriteErrno());
  for (const std::string& rel : entries) {
    if (!zip.addFileToZip(dataDir / rel, rel)) {
      // Taken before the close, whose own failure would not be this one.
      const int err = zip.zipWriteErrno();
      zip.CloseZipFile2();
      return fail("cannot add " + rel + " to the archive", err);
    }
  }
  if (!zip.CloseZipFile2()) return fail("cannot finish the archive " + platform::shownPath(tmp), zip.zipWriteErrno());
  syncPath(tmp, O_RDONLY);
  if (!Utilities::moveWithoutReplacing(tmp, target)) {
    const int err = errno;
    return fail("cannot name the archive " + platform::shownPath(target), err);
  }
  syncPath(folder, O_RDONLY | O_DIRECTORY);
  return true;
}

bool BackupArchive::containsFilesToNeed(const fs::path& folder, std::string* error) {
  const auto& required = requiredFilesToRestore();
  std::error_code ec;
  std::set<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(required.begin(), required.end(), name) == required.end()) {
      setError(error, "the archive holds \"" + name + "\", which does not belong to a library");
      return false;
    }
    names.insert(name);
  }
  if (ec) {
    setError(error, "cannot list " + platform::shownPath(folder) + ": " + ec.message());
    return false;
  }
  for (const std::string& name : required) {
    if (!names.count(name)) {
      setError(error, "the archive has no " + name);
      return false;
    }
  }

  const fs::path table = folder / kIndexTableName;
  const fs::path sets = folder / kPatternSetName;
  const fs::path patterns = folder / kPatternDirectoryName;
  if (!isRegularFile(table) || fs::file_size(table, ec) == 0) {
    setError(error, "the index table is empty");
    return false;
  }
  PatternIndicesTable indices;
  std::string why;
  if (!indices.loadTableFrom(table, &why)) {
    setError(error, "the index table is unreadable: " + why);
    return false;
  }
  if (indices.numberOfPatterns() == 0) {
    setError(error, "the index table lists no pattern");
    return false;
  }

  if (!isRegularFile(sets) || fs::file_size(sets, ec) == 0) {
    setError(error, "the pattern sets are empty");
    return false;
  }
  auto grid = platform::readPropertyList(sets, &why, kPatternSetSizeBound);
  const platform::Array* array = grid ? grid->array() : nullptr;
  if (!array || array->size() != kPatternSetElements) {
    setError(error, "the pattern sets are not an array of 64 pattern numbers" + (grid ? std::string() : ": " + why));
    return false;
  }
  for (const platform::Value& v : *array) {
    if (!v.isInteger() || v.integerValue() < 0 || v.integerValue() > UINT32_MAX) {
      setError(error, "the pattern sets hold something that is not a pattern number");
      return false;
    }
  }

  if (!isRealDirectory(patterns)) {
    setError(error, "patterns is not a folder");
    return false;
  }
  bool anyFile = false;
  for (fs::recursive_directory_iterator it(patterns, ec), end; !ec && it != end; it.increment(ec)) {
    if (isRegularFile(it->path())) {
      anyFile = true;
      break;
    }
  }
  if (!anyFile) {
    setError(error, "the pattern folder is empty");
    return false;
  }
  size_t found = 0;
  for (int32_t i = 0; i < indices.numberOfPatterns(); ++i) {
    const std::string id = indices.entryAt(i)->identifier();
    if (!isPlainIdentifier(id)) {
      setError(error, "the index table names \"" + id + "\", which is not a plain file name");
      return false;
    }
    const fs::path file = patterns / id;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    const uintmax_t size = isRegularFile(file) ? fs::file_size(file, ec) : 0;
    if (size != PatternRecord::kSize && size != PatternRecord::kBodySize) {
      setError(error, "the pattern file " + id + " is not a pattern");
      return false;
    }
    ++found;
  }
  if (found == 0) {
    setError(error, "no pattern of the index table is in the archive");
    return false;
  }
  return true;
}

namespace {

using namespace restore;
using Refusal = BackupArchive::RestoreResult::Refusal;

// Whether a write failed for the disk's sake (full, read-only, failing,
// not ours to write), not for what the archive asked of it: an entry that
// would go through a file or a link (ENOTDIR, ELOOP, EISDIR) is the
// archive's doing.
bool diskRefused(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EACCES:
    case EPERM:
    case EFBIG:
    case ENFILE:
    case EMFILE:
    case ENOMEM: return true;
    default: return false;
  }
}

// Why the zip layer refused an archive, by the last text it sent (a file
// it could not write is told apart before: see unzipWriteErrno).
Refusal refusalOfUnpacking(const std::string& zipError) {
  if (zipError == kZipErrorPassword) return Refusal::WrongPassword;
  if (zipError == kZipErrorUnsupported) return Refusal::UnsupportedEntry;
  return Refusal::Damaged;
}

std::string writesRefusedFor(const std::string& why) {
  return "the library is not written until a start finishes the interrupted restore (" + why + ")";
}

// Why a start leaves the library alone while another copy of the program
// holds its lock: that copy may be between its check and its journal, with
// nothing on disk yet to say a restore runs.
std::string anotherCopyRefusal(const fs::path& dataDir) {
  return "busy: another copy of the program is backing up or restoring the library in " + platform::shownPath(dataDir) +
         "; it is not written here until that is done";
}

// What a write of the library asks while another copy held the lock at the
// start: nothing once the lock is free and no restore is pending, else why
// writes stay refused. A pending restore is left to the next start: the
// write that asks holds what the program read before, which a recovery
// here would make stale.
std::optional<std::string> retryAfterAnotherCopy(const fs::path& dataDir) {
  // A write from inside this process's own backup (its state saved first)
  // must not take the lock it already holds; the next write asks again.
  if (LibraryLock::heldInProcess()) return anotherCopyRefusal(dataDir);
  LibraryLock lock(dataDir);
  if (lock.state() == LibraryLock::State::NoDirectory) return std::nullopt;
  if (!lock.owns()) return anotherCopyRefusal(dataDir);
  if (presence(dataDir / kJournalName) == Presence::Absent) return std::nullopt;
  return writesRefusedFor("a restore is pending, and the next start finishes it");
}

// What a start tells the user of a restore that the program's last run
// left under way (ended, killed or crashed during it), once settled: the
// log alone would leave the user guessing which library they have.
std::optional<std::string> interruptedRestoreNotice(Recovery::Outcome outcome, const fs::path& dataDir) {
  const std::string head = "A restore was under way when the program last stopped. ";
  const std::string where = "the pattern library in " + platform::shownPath(dataDir);
  const std::string again = " Restore the backup again if you still want it.";
  switch (outcome) {
    case Recovery::Outcome::None: return std::nullopt;
    case Recovery::Outcome::Finished: return head + "This start finished it: " + where + " is now the backup's.";
    case Recovery::Outcome::RolledBack:
      return head + "Part of the backup was gone, so this start undid it: " + where + " is as it was before." + again;
    case Recovery::Outcome::NothingInPlace:
      return head + "It had not changed anything yet: " + where + " is as it was before." + again;
  }
  return std::nullopt;
}

}  // namespace

bool BackupArchive::restore(const fs::path& archive, const fs::path& dataDir, const std::string& password,
                            std::string* error) {
  return restore(archive, dataDir, password, error, nullptr);
}

bool BackupArchive::restore(const fs::path& archive, const fs::path& dataDir, const std::string& password,
                            std::string* error, RestoreResult* result) {
  RestoreResult own;
  RestoreResult& out = result ? *result : own;
  out = RestoreResult{};
  out.refusal = Refusal::Other;
  LibraryLock lock(dataDir);
  if (!lock.owns()) {
    setError(error, lock.refusal());
    // A lock file the folder does not take (a read-only disk) is the
    // disk's doing, as any file of the restore it would not take.
    if (lock.state() == LibraryLock::State::Failed) {
      out.refusal = Refusal::NotWritten;
      out.diskReason = lock.systemReason();
    }
    return false;
  }
  // A restore that a crash interrupted is finished (or rolled back) first:
  // its journal is the only record of which library is in place. Whatever
  // refused writes for it is over once it is, however this restore ends;
  // and if it moved items, the library on disk is no longer the one the
  // caller holds, whatever this restore then does.
  {
    const Recovery r = recoverLocked(dataDir);
    out.libraryReplaced = r.moved;
    if (!r.ok) {
      const std::string text = "an interrupted restore is pending and cannot be finished: " + r.message;
      LibraryWrites::refuseUntilRecovered(text);
      setError(error, text);
      return false;
    }
    LibraryWrites::allow();
  }
  // Staged inside the data directory: the swap is then a rename on one
  // file system, and nothing is ever written outside it.
  std::string tmpl = (dataDir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    const std::string reason = std::strerror(errno);
    setError(error, "cannot create a folder in " + platform::shownPath(dataDir) + ": " + reason);
    out.refusal = Refusal::NotWritten;
    out.diskReason = reason;
    return false;
  }
  const fs::path staging(buf.data());
  const fs::path journalPath = dataDir / kJournalName;
  Journal journal{staging.filename().string(), {}, {}};
  // From the journal on, the library may be written again only when no
  // start would act on what the restore left: a save of an item that the
  // journal names would be one no start can place.
  auto guardWrites = [&](const std::string& why) {
    if (writesMayGoOn(dataDir, staging, journal))
      LibraryWrites::allow();
    else
      LibraryWrites::refuseUntilRecovered(why);
  };
  bool keepStaging = false;
  auto fail = [&](std::string why, Refusal refusal, std::string diskReason = {}) {
    // Kept whenever an old item may be in it (the user's library): a swap
    // that stranded one, an undo that could not put one back. The names
    // in it prove nothing, as the archive chose them.
    std::string left;
    if (!keepStaging && !removeStaging(staging, &left)) why += "; " + left;
    backupLog("restore of " + archive.filename().string() + " refused: " + why);
    guardWrites(why);
    setError(error, why);
    out.refusal = refusal;
    out.diskReason = std::move(diskReason);
    return false;
  };

  ZipArchive zip;
  ErrorCollector errors;
  zip.setDelegate(&errors);
  zip.setLimits(restoreLimits());
  if (!zip.UnzipOpenFile(archive, password)) {
    zip.UnzipCloseFile();
    const bool there = presence(archive) == Presence::Present;
    return fail(there ? "cannot open the archive" : "there is no archive " + platform::shownPath(archive),
                there ? Refusal::Damaged : Refusal::Other);
  }
  const bool unpacked = zip.UnzipFileTo(staging, true);
  zip.UnzipCloseFile();
  if (!unpacked) {
    // The disk that did not take the files is no fault of the archive.
    if (const int err = zip.unzipWriteErrno(); diskRefused(err)) {
      const std::string reason = std::strerror(err);
      return fail("cannot unpack the archive into " + platform::shownPath(staging) + ": " + reason, Refusal::NotWritten, reason);
    }
    return fail("cannot unpack the archive: " + errors.last, refusalOfUnpacking(errors.last));
  }
  std::string why;
  if (!containsFilesToNeed(staging, &why)) return fail(why, Refusal::Damaged);
  step("checked");

  // The new files are on disk before the journal commits to them.
  platform::syncFileSystem(staging);
  for (const std::string& name : requiredFilesToRestore()) {
    const auto id = itemId(staging / name);
    if (!id) return fail("cannot read " + platform::shownPath(staging / name), Refusal::Other);
    journal.items.push_back(*id);
    // An item that cannot be looked at is not taken for one that is not
    // there: a rollback would then leave it out.
    struct stat live {};
    const Presence there = presence(dataDir / name, &live);
    if (there == Presence::Unknown) {
      const std::string text = std::strerror(errno);
      return fail("cannot look for " + platform::shownPath(dataDir / name) + ": " + text, Refusal::Other);
    }
    journal.old.push_back(there == Presence::Present
                              ? std::optional<ItemId>(ItemId{static_cast<uint64_t>(live.st_ino)})
                              : std::nullopt);
  }
  // A save while the items change places would put a file where the swap
  // or its undoing expects one of its own.
  LibraryWrites::refuse("a restore is replacing the library");
  if (platform::WriteFailure failure; !platform::writeFileAtomically(journalPath, journalText(journal), failure))
    return fail("cannot write the restore journal: " + failure.detail, Refusal::NotWritten, failure.reason);
  step("journal written");

  std::vector<SwapStep> done;
  for (const std::string& name : requiredFilesToRestore()) {
    const Swap swapped = swapIn(staging / name, dataDir / name, &done, &why);
    if (swapped != Swap::Done) {
      // A stranded old item is in the staging folder only, beside the new
      // one, out of reach of the undo: the next start finishes the swap.
      if (swapped == Swap::Failed && undo(done)) {
        // The old library is back, and nothing of the restore is in place:
        // a journal left beside it names nothing a start would act on. The
        // staging folder goes (what a removal leaves of it, if anything,
        // holds only new items), and the next start removes the journal.
        std::string left;
        if (!removeJournal(dataDir, staging, &left))
          why += "; the old library is back, but " + left + ", which the next start removes";
      } else {
        // Half swapped: the journal and the staging folder stay, so that
        // the next start finishes the restore; until then the library is
        // read from disk by that start, not by the caller.
        keepStaging = true;
        out.libraryReplaced = false;
        why += "; the restore is finished at the next start";
      }
      return fail(why, Refusal::Other);
    }
    step("swapped " + name);
  }
  out.libraryReplaced = true;
  out.refusal = Refusal::None;
  if (!finishSwap(dataDir, staging, &why)) {
    const std::string text = "restored " + archive.filename().string() + ", but " + why + "; the next start removes it";
    backupLog(text);
    setError(error, text);
    guardWrites(text);
  } else {
    LibraryWrites::allow();
  }
  return true;
}

bool BackupArchive::recoverInterruptedRestore(const fs::path& dataDir, std::string* error) {
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> lock(gNameMutex);
    wait = gLockWait.value_or(kLockWait);
  }
  constexpr std::chrono::milliseconds kPoll{50};
  std::optional<Recovery> recovery;
  bool anotherCopy = false;
  std::string why;
  for (std::chrono::milliseconds waited{0};; waited += kPoll) {
    LibraryLock lock(dataDir);
    if (lock.owns()) {
      recovery = recoverLocked(dataDir);
      break;
    }
    if (lock.state() == LibraryLock::State::NoDirectory) {  // no library yet
      recovery = Recovery{};
      break;
    }
    if (lock.state() == LibraryLock::State::Failed) {
      // The lock cannot be taken at all (a read-only folder): nothing can
      // swap here either, so only a journal is a reason to refuse.
      const Presence journal = presence(dataDir / kJournalName);
      if (journal == Presence::Absent) {
        recovery = Recovery{};
      } else {
        why = journal == Presence::Unknown
                  ? "cannot look for an interrupted restore: " + std::string(std::strerror(errno))
                  : lock.refusal();
      }
      break;
    }
    // Another copy of the program (or another thread) backs up or restores
    // this library: wait for it, a while, rather than read or write a
    // library that may be changing places.
    if (waited >= wait) {
      anotherCopy = true;
      why = anotherCopyRefusal(dataDir);
      break;
    }
    step("waiting for the library lock");
    std::this_thread::sleep_for(std::min(kPoll, wait - waited));
  }
  if (recovery && recovery->ok) {
    LibraryWrites::allow();
    if (!recovery->message.empty()) setError(error, recovery->message);
    if (const auto notice = interruptedRestoreNotice(recovery->outcome, dataDir)) platform::addStartNotice(*notice);
    return true;
  }
  if (recovery) why = recovery->message;
  backupLog(why);
  if (anotherCopy)
    LibraryWrites::refuseUntil(why, [dataDir] { return retryAfterAnotherCopy(dataDir); });
  else
    LibraryWrites::refuseUntilRecovered(why);
  setError(error, why);
  return false;
}
