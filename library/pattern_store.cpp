#include "library/pattern_store.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/record/init_pattern.h"
#include "library/edit_buffer_file.h"
#include "library/library_writes.h"
#include "library/pattern_file.h"
#include "library/pattern_folder.h"
#include "library/pattern_name_creator.h"
#include "library/pattern_set_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;
using pattern_folder::isPresent;
using pattern_folder::patternFileNames;

namespace {

constexpr int32_t kFirstUserBank = 9;
constexpr int32_t kLastUserBank = 12;

}  // namespace

Z31647PatternStore& Z31647PatternStore::getInstance() {
  static Z31647PatternStore* instance = new Z31647PatternStore();
  return *instance;
}

Z31647PatternStore::Z31647PatternStore() { table_.resetTable(); }

void Z31647PatternStore::setNotificationHandler(NotificationHandler handler) {
  std::lock_guard lock(callbackMutex_);
  notify_ = std::move(handler);
}

void Z31647PatternStore::setReporter(Reporter reporter) {
  std::lock_guard lock(callbackMutex_);
  reporter_ = std::move(reporter);
}

void Z31647PatternStore::setOlderEditBufferNumber(OlderEditBufferNumber number) {
  std::lock_guard lock(callbackMutex_);
  olderEditBufferNumber_ = std::move(number);
}

void Z31647PatternStore::report(const std::string& problem) {
  std::lock_guard lock(callbackMutex_);
  problems_.push_back(problem);
  if (reporter_) reporter_(problem);
  else std::fprintf(stderr, "igroovebix: pattern library: %s\n", problem.c_str());
}

bool Z31647PatternStore::writeRefused(const std::string& what, platform::WriteFailure* failure) {
  const std::optional<std::string> refusal = LibraryWrites::refusal();
  if (!refusal) return false;
  report(what + ": " + *refusal);
  if (failure) *failure = {{}, *refusal, what + ": " + *refusal};
  return true;
}

void Z31647PatternStore::post(const char* name, platform::Dictionary userInfo) {
  NotificationHandler handler;
  {
    std::lock_guard lock(callbackMutex_);
    handler = notify_;
  }
  if (handler) handler(name, userInfo);
}

void Z31647PatternStore::setLibraryObserver(PatternLibraryObserver* observer) {
  std::lock_guard lock(callbackMutex_);
  libraryObserver_ = observer;
}

PatternLibraryObserver* Z31647PatternStore::libraryObserver() const {
  std::lock_guard lock(callbackMutex_);
  return libraryObserver_;
}

void Z31647PatternStore::setFileStepHookForTesting(FileStepHook hook) {
  std::lock_guard lock(callbackMutex_);
  fileStepHook_ = std::move(hook);
}

std::vector<std::string> Z31647PatternStore::stateForTesting() const {
  std::vector<std::string> state;
  {
    std::lock_guard lock(mutex_);
    if (libraryInMemory_) state.push_back("a library in memory");
    if (const int32_t n = count_.load(std::memory_order_relaxed)) state.push_back(std::to_string(n) + " patterns numbered");
    if (!records_.empty()) state.push_back(std::to_string(records_.size()) + " pattern records read");
    if (initPattern_) state.push_back("the init pattern read");
    if (!emptyReason_.empty()) state.push_back("a reason the library is empty");
    for (const auto& [identifier, initialize] : notStored_)
      state.push_back("pattern " + identifier + (initialize ? " not initialized" : " not stored"));
  }
  std::lock_guard lock(callbackMutex_);
  if (!problems_.empty()) state.push_back(std::to_string(problems_.size()) + " problems reported");
  if (notify_) state.push_back("a notification handler");
  if (reporter_) state.push_back("a reporter");
  if (olderEditBufferNumber_) state.push_back("a reader of the older edit buffer number");
  if (libraryObserver_) state.push_back("a library observer");
  if (fileStepHook_) state.push_back("a file step hook");
  return state;
}

void Z31647PatternStore::close() {
  {
    std::lock_guard lock(mutex_);
    emptyLocked();
    initPattern_.reset();
    notStored_.clear();
  }
  std::lock_guard lock(callbackMutex_);
  problems_.clear();
  notify_ = {};
  reporter_ = {};
  olderEditBufferNumber_ = {};
  libraryObserver_ = nullptr;
}

void Z31647PatternStore::resetForTesting() {
  close();
  std::lock_guard lock(callbackMutex_);
  fileStepHook_ = {};
}

void Z31647PatternStore::fileStep(const std::string& step) {
  FileStepHook hook;
  {
    std::lock_guard lock(callbackMutex_);
    hook = fileStepHook_;
  }
  if (hook) hook(step);
}

std::vector<std::string> Z31647PatternStore::problems() const {
  std::lock_guard lock(callbackMutex_);
  return problems_;
}

PatternIndicesTable Z31647PatternStore::indicesTable() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::vector<int32_t> Z31647PatternStore::numbersNotStoredLocked(std::optional<bool> initialize) const {
  std::vector<int32_t> numbers;
  if (notStored_.empty()) return numbers;
  // By identifier: a move renumbers them as it does the table.
  for (int32_t i = 0; i < table_.numberOfPatterns(); ++i) {
    const auto it = notStored_.find(table_.patternId(static_cast<uint64_t>(i)));
    if (it != notStored_.end() && (!initialize || it->second == *initialize)) numbers.push_back(i);
  }
  return numbers;
}

std::vector<int32_t> Z31647PatternStore::patternsNotStored() const {
  std::lock_guard lock(mutex_);
  return numbersNotStoredLocked(std::nullopt);
}

std::vector<int32_t> Z31647PatternStore::patternsNotInitialized() const {
  std::lock_guard lock(mutex_);
  return numbersNotStoredLocked(true);
}

void Z31647PatternStore::publishCount() { count_.store(table_.numberOfPatterns(), std::memory_order_relaxed); }

std::optional<fs::path> Z31647PatternStore::patternPath(const std::string& identifier) const {
  if (!isPlainIdentifier(identifier)) return std::nullopt;
  auto dir = Utilities::applicationPatternDirectory();
  if (!dir) return std::nullopt;
  return *dir / identifier;
}

// ---------------------------------------------------------------------------
// Reading

const PatternRecord& Z31647PatternStore::initPatternLocked() {
  if (initPattern_) return *initPattern_;
  const fs::path path = Utilities::bundleResourcePath() / "iGROOVEBIX_initPattern.dat";
  PatternRecord record = makeInitPattern();
  auto bytes = platform::readFile(path);
  if (!bytes) {
    report("cannot read the init pattern " + path.string() + "; a built-in one stands in");
  } else if (readPatternRecord(*bytes, &record) == kPatternFileUnusable) {
    report("the init pattern " + path.string() + " has " + std::to_string(bytes->size()) +
           " bytes, not a pattern; a built-in one stands in");
  }
  clampPatternRecord(&record);
  initPattern_ = record;
  return *initPattern_;
}

std::optional<PatternRecord> Z31647PatternStore::readPatternFileLocked(const std::string& identifier) {
  auto path = patternPath(identifier);
  if (!path) {
    report("the index table names \"" + identifier + "\", which is not a plain file name; the init pattern stands in");
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::nullopt;
  auto bytes = platform::readFile(*path);
  PatternRecord record = PatternRecord::zeroed();
  if (!bytes || readPatternRecord(*bytes, &record) == kPatternFileUnusable) {
    report("pattern file " + path->string() + " is unreadable (" +
           (bytes ? std::to_string(bytes->size()) + " bytes" : std::string("cannot be read")) +
           "); the init pattern stands in");
    return std::nullopt;
  }
  if (clampPatternRecord(&record)) report("pattern file " + path->string() + " holds values out of range; clamped");
  return record;
}

void Z31647PatternStore::refreshAllLocked() {
  libraryInMemory_ = true;
  records_.clear();
  const int32_t n = table_.numberOfPatterns();
  for (int32_t i = 0; i < n; ++i) {
    const std::string id = table_.patternId(static_cast<uint64_t>(i));
    if (!records_.count(id)) {
      if (auto r = readPatternFileLocked(id)) records_.emplace(id, *r);
    }
    auto it = records_.find(id);
    table_.update(it != records_.end() ? it->second : initPatternLocked(), i);
  }
  publishCount();
}

PatternRecord Z31647PatternStore::patternAt(int32_t index) {
  std::lock_guard lock(mutex_);
  if (table_.numberOfPatterns() == 0) return initPatternLocked();
  // The table reads a number past the end as its last entry.
  const std::string id = table_.patternId(static_cast<uint64_t>(static_cast<int64_t>(index)));
  auto it = records_.find(id);
  return it != records_.end() ? it->second : initPatternLocked();
}

PatternRecord Z31647PatternStore::patternAt(int32_t slot, int32_t bank) { return patternAt(indexOf(slot, bank)); }

void Z31647PatternStore::initPattern(PatternRecord* record) {
  std::lock_guard lock(mutex_);
  *record = initPatternLocked();
}

int32_t Z31647PatternStore::numberOfBanks() {
  const int32_t n = numberOfPatterns();
  return n / kPatternsPerBank + (n % kPatternsPerBank != 0 ? 1 : 0);
}

int32_t Z31647PatternStore::numberOfPatternsInBank(int32_t bank) {
  const int32_t rest = numberOfPatterns() - bank * kPatternsPerBank;
  return rest > kPatternsPerBank - 1 ? kPatternsPerBank : rest;
}

void Z31647PatternStore::slotAndBankOf(int32_t index, int32_t* slot, int32_t* bank) {
  *slot = index % kPatternsPerBank;
  *bank = index / kPatternsPerBank;
}

std::string Z31647PatternStore::columnText(int32_t n, int32_t column) {
  if (column == 0) {
    if (n < 0) return {};
    char buf[32];
    const int number = n % kPatternsPerBank + 1;
    if (n < 64) std::snprintf(buf, sizeof buf, "%c%02d     [FACT]", 'A' + n / 32, number);
    else if (n < 256) std::snprintf(buf, sizeof buf, "%c%02d     [GQ-1]", 'A' + ((n + 192) / 32) % 8, number);
    else if (n < 288) std::snprintf(buf, sizeof buf, "%c%02d     [TEMP]", 'A', number);
    else std::snprintf(buf, sizeof buf, "%c%02d     [USER]", static_cast<char>('A' + (n / 32 - 9)), number);
    return buf;
  }
  std::lock_guard lock(mutex_);
  const auto i = static_cast<uint64_t>(static_cast<int64_t>(n));
  switch (column) {
    case 1: return table_.patternName(i);
    case 2: return table_.patternAuthor(i);
    case 3: return table_.patternTags(i);
    case 4: return table_.patternBPM(i);
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// Storing

bool Z31647PatternStore::storePatternLocked(const PatternRecord& record, int32_t index, platform::WriteFailure& failure) {
  const std::string what = "cannot store pattern " + std::to_string(index);
  if (!table_.entryAt(index)) {
    failure = {{}, "there is no such pattern number", what + ": there is no such pattern number"};
    report(failure.detail);
    return false;
  }
  std::string id = table_.patternId(static_cast<uint64_t>(index));
  if (writeRefused(what, &failure)) {
    // Until one lands, what this number holds is not the user's pattern.
    notStored_[id] = false;
    return false;
  }
  bool renewed = false;
  if (!isPlainIdentifier(id)) {
    // Never write under a name that could leave the pattern directory.
    id = table_.renewIdentifier(index, record);
    renewed = true;
  }
  auto path = patternPath(id);
  if (!path) failure = {{}, "there is no pattern folder", "no pattern directory"};
  if (!path || !writePatternFile(*path, record, failure)) {
    notStored_[id] = false;
    report(what + ": " + failure.detail);
    return false;
  }
  notStored_.erase(id);
  PatternRecord kept = record;
  kept.versionParams.dataVersion = Version::dataVersion();
  kept.versionParams.allowableDevice = Version::allowableDevice();
  clampPatternRecord(&kept);
  records_.insert_or_assign(id, kept);
  table_.update(record, index);
  if (renewed) storeIndexTableLocked();
  return true;
}

bool Z31647PatternStore::storePattern(const PatternRecord& record, int32_t index, platform::WriteFailure* failure) {
  bool ok;
  platform::WriteFailure failed;
  {
    std::lock_guard lock(mutex_);
    ok = storePatternLocked(record, index, failed);
  }
  if (!ok && failure) *failure = std::move(failed);
  if (!ok) return false;
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryStoredPattern(index);
  post(kPatternStorePatternStored, {{"patternNumber", platform::Value(index)}});
  return ok;
}

bool Z31647PatternStore::storePattern(const PatternRecord& record, int32_t slot, int32_t bank) {
  return storePattern(record, indexOf(slot, bank));
}

bool Z31647PatternStore::initializePattern(int32_t slot, int32_t bank, platform::WriteFailure* failure) {
  if (bank < kFirstUserBank || bank > kLastUserBank) {
    if (failure) *failure = {{}, "only user patterns are initialized", "only user patterns are initialized"};
    return false;
  }
  const int32_t index = indexOf(slot, bank);
  PatternRecord record;
  initPattern(&record);
  // Observers are told twice, as they always have been; neither time when
  // nothing was written.
  if (!storePattern(record, index, failure)) {
    // What the user is to do again is initialize it.
    std::lock_guard lock(mutex_);
    if (table_.entryAt(index))
      if (auto it = notStored_.find(table_.patternId(static_cast<uint64_t>(index))); it != notStored_.end())
        it->second = true;
    return false;
  }
  post(kPatternStorePatternStored, {{"patternNumber", platform::Value(index)}});
  return true;
}

bool Z31647PatternStore::storeTagInfo(const PatternRecord& record, int32_t index, platform::WriteFailure* failure) {
  const std::string what = "cannot store the name and tags of pattern " + std::to_string(index);
  platform::WriteFailure failed;
  const auto fail = [&](platform::WriteFailure why) {
    report(what + ": " + why.detail);
    if (failure) *failure = std::move(why);
    return false;
  };
  {
    std::lock_guard lock(mutex_);
    if (!table_.entryAt(index)) return fail({{}, "there is no such pattern number", "there is no such pattern number"});
    if (writeRefused(what, failure)) return false;
    std::string id = table_.patternId(static_cast<uint64_t>(index));
    bool renewed = false;
    if (!isPlainIdentifier(id)) {
      id = table_.renewIdentifier(index, record);
      renewed = true;
    }
    const auto where = patternPath(id);
    if (!where) return fail({{}, "there is no pattern folder", "no pattern directory"});
    const fs::path path = *where;
    std::error_code ec;
    PatternRecord updated = PatternRecord::zeroed();
    bool ok;
    if (fs::exists(path, ec)) {
      // Only the texts change; every other byte of the file, header
      // included, stays as it is on disk.
      auto bytes = platform::readFile(path);
      const PatternFileVersion version =
          bytes ? readPatternRecord(*bytes, &updated) : kPatternFileUnusable;
      if (version == kPatternFileUnusable) {
        // An unreadable file is left for the user to recover, not overwritten.
        return fail({path, "the pattern file is unreadable", path.string() + " is unreadable"});
      }
      updated.tagParams = record.tagParams;
      ok = version == kPatternFileCurrent ? platform::writeFileAtomically(path, updated.toBytes(), failed)
                                          : writePatternFile(path, updated, failed);
    } else {
      // The pattern plays as the init pattern while its file is missing; the
      // texts are kept by writing that pattern with them, so they survive
      // the next load.
      updated = initPatternLocked();
      updated.tagParams = record.tagParams;
      ok = writePatternFile(path, updated, failed);
      updated.versionParams.dataVersion = Version::dataVersion();
      updated.versionParams.allowableDevice = Version::allowableDevice();
    }
    if (!ok) return fail(std::move(failed));
    clampPatternRecord(&updated);
    records_.insert_or_assign(id, updated);
    table_.update(record, index);
    if (renewed) storeIndexTableLocked();
  }
  // The texts are part of the record a waiting change will load.
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryStoredPattern(index);
  post(kPatternStorePatternTagStored, {{"patternNumber", platform::Value(index)}});
  return true;
}

bool Z31647PatternStore::storeTagInfo(const PatternRecord& record, int32_t slot, int32_t bank) {
  return storeTagInfo(record, indexOf(slot, bank));
}

bool Z31647PatternStore::movePatterns(int32_t fromSlot, int32_t fromBank, int32_t toSlot, int32_t toBank,
                                      platform::WriteFailure* failure) {
  const int32_t from = indexOf(fromSlot, fromBank);
  int32_t to = indexOf(toSlot, toBank);
  if (fromBank < toBank) to -= 1;
  const std::string what = "cannot move pattern " + std::to_string(from) + " to " + std::to_string(to);
  {
    std::lock_guard lock(mutex_);
    if (!table_.entryAt(from) || !table_.entryAt(to)) {
      report(what + ": no such pattern number");
      if (failure) *failure = {{}, "there is no such pattern number", what + ": there is no such pattern number"};
      return false;
    }
    // The new order would live only in memory: nothing moves.
    if (writeRefused(what, failure)) return false;
    table_.insert(to, from);
    // A reorder is saved at once: otherwise a crash would lose it. One that
    // cannot be saved is taken back, so that the order the user sees is the
    // one the next start reads (and a later save of the table does not
    // bring back a move that was said to have failed).
    platform::WriteFailure failed;
    if (!storeIndexTableLocked(&failed)) {
      table_.insert(from, to);
      report(what + ": " + failed.detail);
      if (failure) *failure = std::move(failed);
      return false;
    }
  }
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryMovedPattern(from, to);
  post(kPatternStorePatternOrderChanged,
       {{"range", platform::Value(platform::Dictionary{{"location", platform::Value(from)},
                                                        {"length", platform::Value(to)}})}});
  return true;
}

// ---------------------------------------------------------------------------
// Edit buffer

bool Z31647PatternStore::editBufferExists() {
  auto path = Utilities::editBufferFilePath();
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

bool Z31647PatternStore::storeEditBuffer(const PatternRecord& record, int32_t index, platform::WriteFailure* failure) {
  auto path = Utilities::editBufferFilePath();
  platform::WriteFailure failed;
  if (!path) failed = {fs::path(), "no data directory", "no data directory"};
  // The record and its number in one write: both land, or the file keeps
  // the last pair that did.
  if (!path || !platform::createFolderFor(*path, failed) ||
      !platform::writeFileAtomically(*path, EditBufferFile::bytes(record, index < 0 ? kNoSlot : index), failed)) {
    // A caller that tries again says it once; reported, each try would be
    // kept among the problems.
    if (failure) *failure = std::move(failed);
    else report("cannot save the edit buffer: " + failed.detail);
    return false;
  }
  return true;
}

void Z31647PatternStore::loadEditBuffer(PatternRecord* record, int32_t* index) {
  auto path = Utilities::editBufferFilePath();
  std::optional<std::vector<uint8_t>> bytes;
  if (path) bytes = platform::readFile(*path);
  std::optional<EditBufferFile> file;
  if (bytes) file = EditBufferFile::read(*bytes);
  std::optional<PatternRecord> whole;
  bool keptAside = false;
  std::error_code ec;
  if (!file && path && fs::exists(fs::symlink_status(*path, ec))) {
    // The first save writes over the file: what it holds goes aside first,
    // the user's edits maybe among it. A record that is whole is loaded
    // all the same, under no number, since none can be trusted.
    if (bytes) whole = EditBufferFile::wholeRecord(*bytes);
    const std::string damage = bytes ? EditBufferFile::damage(*bytes) : "cannot open it";
    report("the edit buffer cannot be read (" + damage + "); " +
           (whole ? "its pattern is loaded under no pattern number" : "pattern 0 is loaded instead"));
    keptAside = platform::keepUnreadableAside(
                    *path, damage, nullptr,
                    whole ? "the pattern you were editing is loaded from it with no slot: which pattern of the "
                            "library it was made from is not known"
                          : "the first pattern of the library is loaded in place of the one you were editing")
                    .has_value();
  }
  if (!file && !whole) {
    *record = patternAt(0);
    *index = 0;
    return;
  }
  if (whole) file = EditBufferFile{*whole, kNoSlot};
  *record = file->record;
  if (clampPatternRecord(record)) report("the edit buffer holds values out of range; clamped");
  std::optional<int64_t> number = file->number;
  if (!file->number) {
    OlderEditBufferNumber older;
    {
      std::lock_guard lock(callbackMutex_);
      older = olderEditBufferNumber_;
    }
    if (older) number = older();
  }
  // Only a pattern of the library labels the record: a number past its
  // end (a record made while the library was empty, a library since made
  // smaller) or none at all names no slot, rather than one it is not.
  *index = number && *number >= 0 && *number < numberOfPatterns() ? static_cast<int32_t>(*number) : kNoSlot;
  // A whole record is written back in place of the kept file: a start that
  // ends before its first save (a crash, a kill) finds the edit again.
  if (whole && keptAside) storeEditBuffer(*record, kNoSlot);
}

void Z31647PatternStore::removeEditBuffer() {
  auto path = Utilities::editBufferFilePath();
  std::error_code ec;
  if (path) fs::remove(*path, ec);
}

// ---------------------------------------------------------------------------
// Loading and installing

bool Z31647PatternStore::patternDirectoryExists() {
  auto dir = Utilities::applicationPatternDirectory();
  std::error_code ec;
  return dir && fs::is_directory(*dir, ec);
}

bool Z31647PatternStore::indexTableExists() {
  auto path = Utilities::applicationIndexTablePath();
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

bool Z31647PatternStore::storeIndexTableLocked(platform::WriteFailure* failure) {
  // An empty table that stands for no library is not the library's to
  // write: the one on disk may belong to a pattern folder on a disk that is
  // not mounted, and is read again once it is.
  if (!libraryInMemory_) return true;
  const std::string what = "cannot save the index table";
  if (writeRefused(what, failure)) return false;
  auto path = Utilities::applicationIndexTablePath();
  platform::WriteFailure failed;
  if (!path) failed = {fs::path(), "no data directory", "no data directory"};
  if (!path || !platform::createFolderFor(*path, failed) || !table_.storeTableAt(*path, failed)) {
    // A caller that is told says it itself.
    if (failure) *failure = std::move(failed);
    else report(what + ": " + failed.detail);
    return false;
  }
  return true;
}

bool Z31647PatternStore::storeIndexTable(platform::WriteFailure* failure) {
  std::lock_guard lock(mutex_);
  return storeIndexTableLocked(failure);
}

void Z31647PatternStore::upgradeLocked() {
  auto dir = Utilities::applicationPatternDirectory();
  // An older file reads converted all the same; it is rewritten by a start
  // that may write the library.
  if (!dir || LibraryWrites::refusal()) return;
  for (const std::string& name : patternFileNames(*dir)) {
    const fs::path path = *dir / name;
    std::error_code ec;
    if (fs::file_size(path, ec) != PatternRecord::kBodySize || ec) continue;
    auto bytes = platform::readFile(path);
    PatternRecord record = PatternRecord::zeroed();
    if (!bytes || readPatternRecord(*bytes, &record) != kPatternFileConverted) continue;
    std::string error;
    if (!writePatternFile(path, record, &error)) report("cannot convert the older pattern file " + path.string() + ": " + error);
  }
}

void Z31647PatternStore::upgradePatternFiles() {
  std::lock_guard lock(mutex_);
  upgradeLocked();
}

std::string Z31647PatternStore::whyLibraryIsEmpty() {
  std::lock_guard lock(mutex_);
  return count_.load(std::memory_order_relaxed) == 0 ? emptyReason_ : std::string();
}

void Z31647PatternStore::emptyLocked() {
  table_.resetTable();
  records_.clear();
  libraryInMemory_ = false;
  emptyReason_.clear();
  publishCount();
}

void Z31647PatternStore::rebuildLocked() {
  table_.resetTable();
  records_.clear();
  libraryInMemory_ = true;
  if (auto dir = Utilities::applicationPatternDirectory()) {
    // Only a name the store gives a pattern goes into the table: any other
    // would make the table unreadable at the next start, which would keep
    // it aside and rebuild it again, at every start.
    std::vector<std::string> notIdentifiers, notPatterns;
    for (const std::string& name : patternFileNames(*dir)) {
      if (!isPatternIdentifier(name)) {
        notIdentifiers.push_back(name);
        continue;
      }
      std::error_code ec;
      if (fs::file_size(*dir / name, ec) != PatternRecord::kSize || ec) {
        notPatterns.push_back(name);
        continue;
      }
      auto record = readPatternFileLocked(name);
      if (!record) continue;
      table_.add(*record, name);
      records_.emplace(name, *record);
    }
    const auto listed = [](const std::vector<std::string>& names) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
      return list;
    };
    if (!notIdentifiers.empty())
      report("the rebuilt index table leaves out the files in " + dir->string() +
             " whose names are not pattern identifiers: " + listed(notIdentifiers));
    if (!notPatterns.empty())
      report("the rebuilt index table leaves out the files in " + dir->string() + " that are not " +
             std::to_string(PatternRecord::kSize) + "-byte patterns: " + listed(notPatterns));
  }
  publishCount();
}

void Z31647PatternStore::rebuildIndexTable() {
  {
    std::lock_guard lock(mutex_);
    rebuildLocked();
  }
  tellLibraryReplaced();
}

void Z31647PatternStore::tellLibraryReplaced() {
  {
    // Another library: what failed to be stored into the old one is not
    // owed to this one.
    std::lock_guard lock(mutex_);
    notStored_.clear();
  }
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryReplacedPatterns();
}

void Z31647PatternStore::load() {
  loadTable();
  tellLibraryReplaced();
}

void Z31647PatternStore::loadTable() {
  {
    std::lock_guard lock(callbackMutex_);
    problems_.clear();
  }
  const bool settled = settleInterruptedInstall();
  if (!patternDirectoryExists()) {
    if (auto dir = Utilities::applicationPatternDirectory(); dir && isPresent(*dir)) {
      // Not a folder, or a link to one that is not there (a disk not
      // mounted): an install would set it aside with the table and the
      // pattern sets, and remove them with it once it finished. All stays
      // as it is, and the library is empty until a folder is there.
      std::error_code ec;
      const fs::path target = fs::read_symlink(*dir, ec);
      const std::string what = ec ? "is not a folder" : "is a link to " + target.string() + ", which is not a folder";
      report("the pattern folder " + dir->string() + " " + what + "; nothing is loaded or installed");
      platform::addStartNotice("The pattern folder " + dir->string() + " " + what +
                               " (a disk that is not mounted?), so the pattern library is empty. Nothing of it was "
                               "changed: once the folder is there again, the next start reads it.");
      std::lock_guard lock(mutex_);
      emptyLocked();
      return;
    }
    // Never over a library that is still set aside: the next install's
    // end would take it for the one it replaced.
    std::string why;
    if (!settled || !installFactoryLibrary(&why)) {
      std::lock_guard lock(mutex_);
      emptyLocked();
      // The pattern browser says it where the patterns would be.
      if (settled && !why.empty()) emptyReason_ = "The factory presets could not be installed: " + why + ".";
    }
    if (settled && !why.empty()) {
      // Nothing else says why the library is empty; a later start, or the
      // FILE screen's reload, installs it once the disk takes it.
      platform::addStartNotice("The factory presets could not be installed: " + why +
                               ". The pattern library is empty until they are. Once that is put right (room on the "
                               "disk, say), tap MENU, then FILE, and choose \"Load Factory Presets\", or start "
                               "the program again.");
    }
    return;
  }
  std::lock_guard lock(mutex_);
  auto tablePath = Utilities::applicationIndexTablePath();
  std::error_code ec;
  const bool tableThere = tablePath && fs::exists(*tablePath, ec);
  // Before the conversion of older files: the check is for the bytes an
  // install leaves.
  if (tablePath && !tableThere && finishUntabledFactoryCopyLocked()) return;
  upgradeLocked();
  std::string lost;
  if (tableThere) {
    std::string error;
    if (table_.loadTableFrom(*tablePath, &error) && table_.numberOfPatterns() > 0) {
      refreshAllLocked();
      return;
    }
    report(error.empty() ? "the index table " + tablePath->string() + " is empty; rebuilt from the pattern files"
                         : "the index table is unreadable (" + error + "); rebuilt from the pattern files");
    // The rebuild writes a table of its own: the one it could not read
    // (all the names and tags of the library) goes aside first, which is
    // said as a start notice there.
    if (!error.empty() && !LibraryWrites::refusal()) platform::keepUnreadableAside(*tablePath, error);
    if (error.empty()) lost = "lists no patterns";
  } else if (tablePath) {
    report("the index table " + tablePath->string() + " is missing; rebuilt from the pattern files, by file name");
    lost = "is missing";
  }
  rebuildLocked();
  if (!lost.empty()) {
    // The table alone held the order: every number, and each pattern set's
    // slot, may now name another pattern.
    platform::addStartNotice("The index table of the pattern library (" + tablePath->string() + ") " + lost +
                             ", so the library was rebuilt from its " + std::to_string(table_.numberOfPatterns()) +
                             " pattern files, numbered in the order of their file names. Pattern numbers, and the "
                             "patterns the pattern sets point at, may have changed.");
  }
}

template <typename F>
bool Z31647PatternStore::sortAndSave(F sort, platform::WriteFailure* failure) {
  // A sort renumbers: the engine's playing record and waiting changes must
  // follow their files, or the next save of the playing pattern would
  // overwrite whichever pattern took its old number.
  std::vector<int32_t> numberOf;
  {
    std::lock_guard lock(mutex_);
    const std::string what = "cannot sort the patterns";
    // The new numbers would live only in memory: nothing is sorted.
    if (writeRefused(what, failure)) return false;
    std::unordered_map<std::string, int32_t> before;
    const int32_t count = table_.numberOfPatterns();
    for (int32_t i = 0; i < count; ++i) before.emplace(table_.patternId(i), i);
    PatternIndicesTable unsorted = table_;
    sort(table_);
    // As with a move: an order that cannot be saved is not kept.
    platform::WriteFailure failed;
    if (!storeIndexTableLocked(&failed)) {
      table_ = std::move(unsorted);
      report(what + ": " + failed.detail);
      if (failure) *failure = std::move(failed);
      return false;
    }
    numberOf.resize(static_cast<size_t>(count));
    std::iota(numberOf.begin(), numberOf.end(), 0);
    for (int32_t i = 0; i < count; ++i) {
      auto it = before.find(table_.patternId(i));
      if (it != before.end()) numberOf[static_cast<size_t>(it->second)] = i;
    }
  }
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryRenumberedPatterns(numberOf);
  return true;
}

bool Z31647PatternStore::sortByFavorite(platform::WriteFailure* failure) {
  return sortAndSave([](PatternIndicesTable& t) { t.sortByFavorite(); }, failure);
}
bool Z31647PatternStore::sortByName(platform::WriteFailure* failure) {
  return sortAndSave([](PatternIndicesTable& t) { t.sortByName(); }, failure);
}
bool Z31647PatternStore::sortByAuthor(platform::WriteFailure* failure) {
  return sortAndSave([](PatternIndicesTable& t) { t.sortByAuthor(); }, failure);
}
bool Z31647PatternStore::sortByTags(platform::WriteFailure* failure) {
  return sortAndSave([](PatternIndicesTable& t) { t.sortByTags(); }, failure);
}
