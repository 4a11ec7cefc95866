#include "library/pattern_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/record/init_pattern.h"
#include "library/library_writes.h"
#include "library/pattern_file.h"
#include "library/pattern_name_creator.h"
#include "library/pattern_set_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFirstUserBank = 9;
constexpr int32_t kLastUserBank = 12;

// The regular files of a folder by name, bytewise, so that a rebuilt table
// numbers the same files the same way on every machine. Hidden names (our
// own temporary files among them) are not patterns.
std::vector<std::string> patternFileNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    std::string name = it->path().filename().string();
    if (isPlainIdentifier(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder beside `target` to build a replacement in.
std::optional<fs::path> makeSiblingTempDir(const fs::path& target, const char* tag) {
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + tag + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::nullopt;
  return fs::path(buf.data());
}

// The tags of makeSiblingTempDir's folders: a new library being copied, an
// old one set aside.
constexpr const char* kInstallTag = ".install-";
constexpr const char* kSetAsideTag = ".old-";
// Inside the staging folder and a set-aside one: the pattern folder.
constexpr const char* kPatternsEntry = "patterns";

bool isPresent(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The folders beside `dir` that makeSiblingTempDir(dir, kSetAsideTag) made,
// oldest first.
std::vector<fs::path> setAsideFolders(const fs::path& dir) {
  const std::string prefix = "." + dir.filename().string() + kSetAsideTag;
  std::vector<std::pair<struct timespec, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    found.emplace_back(st.st_mtim, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// What a set-aside folder holds: nothing; this build's layout (a pattern
// folder with the table and pattern sets it went with, or the files alone);
// or an older build's, which set the pattern folder itself aside.
enum class SetAside { Empty, PatternsAndFiles, FilesOnly, PatternFolder };

// The names of the index table and the pattern sets' file.
struct LibraryFiles {
  fs::path table, sets;
};

std::optional<LibraryFiles> libraryFiles() {
  auto table = Utilities::applicationIndexTablePath();
  auto sets = PatternSetStore::patternSetDataPath();
  if (!table || !sets) return std::nullopt;
  return LibraryFiles{*table, *sets};
}

SetAside setAsideLayout(const fs::path& old, const LibraryFiles& files) {
  bool patterns = false, file = false, other = false;
  std::error_code ec;
  for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Whatever stood at the pattern folder's place went aside under this
    // name: a link to a folder elsewhere too.
    if (name == kPatternsEntry) {
      patterns = true;
    } else if (name == files.table.filename() || name == files.sets.filename()) {
      file = true;
    } else {
      other = true;
    }
  }
  if (other || (ec && !patterns && !file)) return SetAside::PatternFolder;
  if (patterns) return SetAside::PatternsAndFiles;
  return file ? SetAside::FilesOnly : SetAside::Empty;
}

// Whether `dir` holds exactly the pattern files of the bundle's folder
// `factory`, byte for byte: a library nobody has saved, added, removed or
// converted a pattern in since an install copied it.
bool holdsExactlyTheFactoryPatterns(const fs::path& dir, const fs::path& factory) {
  const std::vector<std::string> names = patternFileNames(dir);
  if (names.empty() || names != patternFileNames(factory)) return false;
  for (const std::string& name : names) {
    const auto mine = platform::readFile(dir / name);
    if (!mine || mine != platform::readFile(factory / name)) return false;
  }
  return true;
}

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

void Z31647PatternStore::setEditBufferNumberAccess(EditBufferNumberAccess access) {
  std::lock_guard lock(callbackMutex_);
  editBufferNumber_ = std::move(access);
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

std::vector<int32_t> Z31647PatternStore::patternsNotStored() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> numbers;
  if (notStored_.empty()) return numbers;
  // By identifier: a move renumbers them as it does the table.
  for (int32_t i = 0; i < table_.numberOfPatterns(); ++i)
    if (notStored_.count(table_.patternId(static_cast<uint64_t>(i)))) numbers.push_back(i);
  return numbers;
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
    notStored_.insert(id);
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
    notStored_.insert(id);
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

void Z31647PatternStore::initializePattern(int32_t slot, int32_t bank) {
  if (bank < kFirstUserBank || bank > kLastUserBank) return;
  const int32_t index = indexOf(slot, bank);
  PatternRecord record;
  initPattern(&record);
  // Observers are told twice, as they always have been; neither time when
  // nothing was written.
  if (storePattern(record, index)) post(kPatternStorePatternStored, {{"patternNumber", platform::Value(index)}});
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

void Z31647PatternStore::movePatterns(int32_t fromSlot, int32_t fromBank, int32_t toSlot, int32_t toBank) {
  const int32_t from = indexOf(fromSlot, fromBank);
  int32_t to = indexOf(toSlot, toBank);
  if (fromBank < toBank) to -= 1;
  {
    std::lock_guard lock(mutex_);
    if (!table_.entryAt(from) || !table_.entryAt(to)) {
      report("cannot move pattern " + std::to_string(from) + " to " + std::to_string(to) + ": no such pattern number");
      return;
    }
    // The new order would live only in memory: nothing moves.
    if (writeRefused("cannot move pattern " + std::to_string(from) + " to " + std::to_string(to))) return;
    table_.insert(to, from);
    // A reorder is saved at once: otherwise a crash would lose it.
    storeIndexTableLocked();
  }
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryMovedPattern(from, to);
  post(kPatternStorePatternOrderChanged,
       {{"range", platform::Value(platform::Dictionary{{"location", platform::Value(from)},
                                                        {"length", platform::Value(to)}})}});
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
  if (!path || !platform::createFolderFor(*path, failed) || !platform::writeFileAtomically(*path, record.toBytes(), failed)) {
    // A caller that tries again says it once; reported, each try would be
    // kept among the problems.
    if (failure) *failure = std::move(failed);
    else report("cannot save the edit buffer: " + failed.detail);
    return false;
  }
  std::function<bool(int64_t, platform::WriteFailure*)> set;
  {
    std::lock_guard lock(callbackMutex_);
    set = editBufferNumber_.set;
    if (!set) memoryEditBufferNumber_ = index;
  }
  // The record alone is not the edit buffer: with the old number beside it,
  // a start would take it for another pattern. Not landed until both have.
  return !set || set(index, failure);
}

void Z31647PatternStore::loadEditBuffer(PatternRecord* record, int32_t* index) {
  auto path = Utilities::editBufferFilePath();
  std::optional<std::vector<uint8_t>> bytes;
  if (path) bytes = platform::readFile(*path);
  if (!bytes || bytes->size() != PatternRecord::kSize) {
    if (bytes) report("the edit buffer has " + std::to_string(bytes->size()) + " bytes; pattern 0 is loaded instead");
    *record = patternAt(0);
    *index = 0;
    return;
  }
  *record = PatternRecord::fromBytes(std::span<const uint8_t, PatternRecord::kSize>(bytes->data(), bytes->size()));
  if (clampPatternRecord(record)) report("the edit buffer holds values out of range; clamped");
  std::function<std::optional<int64_t>()> get;
  std::optional<int64_t> number;
  {
    std::lock_guard lock(callbackMutex_);
    get = editBufferNumber_.get;
    number = memoryEditBufferNumber_;
  }
  if (get) number = get();
  // The number must name the pattern the buffer came from: any pattern of
  // the library, never one past its end.
  const int64_t last = std::max<int64_t>(numberOfPatterns() - 1, 0);
  *index = static_cast<int32_t>(std::clamp<int64_t>(number.value_or(0), 0, last));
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

void Z31647PatternStore::rebuildLocked() {
  table_.resetTable();
  records_.clear();
  if (auto dir = Utilities::applicationPatternDirectory()) {
    for (const std::string& name : patternFileNames(*dir)) {
      std::error_code ec;
      if (fs::file_size(*dir / name, ec) != PatternRecord::kSize || ec) continue;
      auto record = readPatternFileLocked(name);
      if (!record) continue;
      table_.add(*record, name);
      records_.emplace(name, *record);
    }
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

bool Z31647PatternStore::settleInterruptedInstall() {
  std::lock_guard lock(mutex_);
  return settleSetAsideLibrariesLocked(true);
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
      table_.resetTable();
      records_.clear();
      publishCount();
      return;
    }
    // Never over a library that is still set aside: the next install's
    // end would take it for the one it replaced.
    if (settled) installFactoryLibrary(nullptr);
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

bool Z31647PatternStore::finishUntabledFactoryCopyLocked() {
  const fs::path bundle = Utilities::bundleResourcePath();
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  if (!dir || !tablePath) return false;
  auto tableBytes = platform::readFile(bundle / "patternIndicesTable.plist");
  PatternIndicesTable factory;
  if (!tableBytes || !factory.loadTableFromBytes(*tableBytes) || factory.numberOfPatterns() == 0) return false;
  // Every file as the install copied it: a library the user has worked in
  // (a pattern saved, converted or added) is the user's, and is rebuilt.
  if (!holdsExactlyTheFactoryPatterns(*dir, bundle / "patterns")) return false;
  report("the pattern folder holds the factory patterns without their index table: an install that was stopped "
         "before it wrote the table; the factory table is used");
  // Only the order could differ from what the install left: a user who had
  // only reordered the factory patterns has lost that order.
  platform::addStartNotice("The pattern library (" + dir->string() +
                           ") was found without its index table, holding exactly the factory patterns, as loading "
                           "the factory presets leaves it when stopped before it finished: they are in the factory "
                           "order again. If you had put them in an order of your own, that order is lost.");
  std::string error;
  if (LibraryWrites::refusal()) {
    // Kept in memory only: the next start that may write finishes it.
  } else if (!platform::writeFileAtomically(*tablePath, *tableBytes, &error)) {
    report("cannot write the factory index table: " + error);
  } else {
    fileStep("wrote the factory index table");
  }
  table_.loadTableFromBytes(*tableBytes);
  upgradeLocked();
  refreshAllLocked();
  return true;
}

bool Z31647PatternStore::putBackLocked(const fs::path& old) {
  auto dir = Utilities::applicationPatternDirectory();
  auto files = libraryFiles();
  if (!dir || !files) return false;
  const fs::path& tablePath = files->table;
  const fs::path oldPatterns = old / kPatternsEntry;
  const fs::path oldTable = old / tablePath.filename();
  // The folder first: until the files follow, the set-aside folder holds
  // them alone, and they go back over whatever is in place. (The install
  // writes no pattern sets: the old ones are all there is to put back.)
  if (isPresent(oldPatterns)) {
    if (!isPresent(oldTable) && isPresent(tablePath)) {
      // The old library had no table, so the one in place is the install's.
      std::error_code ec;
      fs::remove(tablePath, ec);
      if (ec) {
        report("cannot put the library set aside in " + old.string() + " back: cannot remove " + tablePath.string() +
               ": " + ec.message());
        return false;
      }
      fileStep("removed the new index table");
    }
    if (!Utilities::moveWithoutReplacing(oldPatterns, *dir)) {
      report("cannot put the library set aside in " + old.string() + " back: cannot move its pattern folder to " +
             dir->string() + ": " + std::strerror(errno));
      return false;
    }
    fileStep("put the old pattern folder back");
  }
  if (isPresent(oldTable)) {
    std::error_code ec;
    fs::rename(oldTable, tablePath, ec);
    if (ec) {
      report("cannot put the index table set aside in " + old.string() + " back: " + ec.message());
      return false;
    }
    fileStep("put the old index table back");
  }
  if (const fs::path oldSets = old / files->sets.filename(); isPresent(oldSets)) {
    std::error_code ec;
    fs::rename(oldSets, files->sets, ec);
    if (ec) {
      report("cannot put the pattern sets set aside in " + old.string() + " back: " + ec.message());
      return false;
    }
    fileStep("put the old pattern sets back");
  }
  platform::syncDirectory(dir->parent_path());
  if (::rmdir(old.c_str()) == 0) fileStep("removed " + old.filename().string());
  return true;
}

void Z31647PatternStore::discardLocked(const fs::path& folder) {
  auto dir = Utilities::applicationPatternDirectory();
  if (!dir) return;
  auto bin = makeSiblingTempDir(*dir, kInstallTag);
  if (!bin) return;
  fileStep("made " + bin->filename().string());
  std::error_code ec;
  fs::rename(folder, *bin / folder.filename(), ec);
  if (!ec) fileStep("moved " + folder.filename().string() + " to be removed");
  fs::remove_all(*bin, ec);
  fileStep("removed " + bin->filename().string());
}

bool Z31647PatternStore::factoryCopyInPlaceLocked() {
  const fs::path bundle = Utilities::bundleResourcePath();
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  if (!dir || !tablePath) return false;
  const auto table = platform::readFile(*tablePath);
  return table && table == platform::readFile(bundle / "patternIndicesTable.plist") &&
         holdsExactlyTheFactoryPatterns(*dir, bundle / "patterns");
}

bool Z31647PatternStore::settleSetAsideLibrariesLocked(bool atStart) {
  // Nothing of the library moves while its writes are refused (a restore
  // left pending tells its items apart by where they are).
  if (LibraryWrites::refusal()) return true;
  auto dir = Utilities::applicationPatternDirectory();
  auto files = libraryFiles();
  if (!dir || !files) return true;
  std::vector<fs::path> folders = setAsideFolders(*dir);
  if (folders.empty()) return true;
  bool settled = true;
  const auto tellPutBack = [&](const fs::path& old) {
    report("loading the factory presets was stopped before it finished; the library set aside in " + old.string() +
           " is back in place");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, so the pattern library is as it was before. "
          "Load them again if you still want them.");
  };
  const bool folderWasInPlace = isPresent(*dir);
  bool choseOne = false;
  // Set aside and to be put back, but not wholly put back, beside a folder
  // in place.
  std::vector<fs::path> unfinished;
  if (!folderWasInPlace) {
    // No pattern folder in place: an install stopped after it set the old
    // library aside and before its own folder moved in. That library comes
    // back (this build's layout before an older build's; the newest of
    // each, the one whose install was stopped last).
    std::optional<size_t> chosen;
    for (size_t i = folders.size(); i-- > 0 && !chosen;)
      if (setAsideLayout(folders[i], *files) == SetAside::PatternsAndFiles) chosen = i;
    for (size_t i = folders.size(); i-- > 0 && !chosen;)
      if (setAsideLayout(folders[i], *files) == SetAside::PatternFolder) chosen = i;
    if (chosen) {
      choseOne = true;
      const fs::path old = folders[*chosen];
      folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(*chosen));
      if (setAsideLayout(old, *files) == SetAside::PatternsAndFiles) {
        settled = putBackLocked(old);
        if (settled) {
          tellPutBack(old);
        } else if (isPresent(*dir)) {
          // The folder came back; its table or pattern sets did not.
          unfinished.push_back(old);
        }
      } else if (Utilities::moveWithoutReplacing(old, *dir)) {
        // An older build set the folder itself aside, and wrote the new
        // table only after the new folder was in place: the old table is
        // still the one in place.
        platform::syncDirectory(dir->parent_path());
        fileStep("put the old pattern folder back");
        tellPutBack(old);
      } else {
        report("cannot put the library set aside in " + old.string() + " back: " + std::strerror(errno));
        settled = false;
      }
    }
  }
  // An install that ran to its end but for the removal of the library it
  // replaced leaves that one library aside, beside the bundle's copy it put
  // in place: no install starts while another's library is aside, and a
  // start settles it before anything can be saved in the copy. Anything
  // else (a folder that came in place otherwise, by a restore, an older
  // layout's move or the put-back above; a second library aside) proves
  // nothing, and what is aside may be the only copy of the user's library.
  const auto ofThisLayout = [&](const fs::path& old) {
    const SetAside layout = setAsideLayout(old, *files);
    return layout == SetAside::PatternsAndFiles || layout == SetAside::FilesOnly;
  };
  const bool alone = !choseOne && std::count_if(folders.begin(), folders.end(), ofThisLayout) == 1;
  std::vector<fs::path> kept;
  for (const fs::path& old : folders) {
    switch (setAsideLayout(old, *files)) {
      case SetAside::Empty:
        if (::rmdir(old.c_str()) == 0) fileStep("removed " + old.filename().string());
        break;
      case SetAside::PatternsAndFiles:
        if (folderWasInPlace && alone && factoryCopyInPlaceLocked()) {
          discardLocked(old);
        } else {
          kept.push_back(old);
        }
        break;
      case SetAside::FilesOnly:
        // Stopped after the files went aside, before the folder followed:
        // they go back to the folder they came from, still in place.
        if (!alone) {
          kept.push_back(old);
        } else if (putBackLocked(old)) {
          tellPutBack(old);
        } else {
          settled = false;
          unfinished.push_back(old);
        }
        break;
      case SetAside::PatternFolder:
        // An older build's, beside a library in place: it may be the only
        // copy of patterns its table lost track of, and stays.
        break;
    }
  }
  for (const fs::path& old : kept) {
    report("the library set aside in " + old.string() + " by loading the factory presets is kept: nothing shows "
           "that it is no longer needed");
    if (atStart)
      platform::addStartNotice(
          "A pattern library (or its index table and pattern sets) that loading the factory presets set aside is kept "
          "in " + old.string() + ": the program cannot tell whether it is still needed, so it leaves it there. The "
          "factory presets cannot be loaded again until it is moved elsewhere.");
  }
  for (const fs::path& old : unfinished) {
    report("what was set aside in " + old.string() + " could not all be put back, and is kept there");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, and what it set aside of the pattern library "
          "(its index table or pattern sets) could not all be put back: it is kept in " + old.string() +
          ", and a later start tries again. The factory presets cannot be loaded until then.");
  }
  if (!settled && !isPresent(*dir)) {
    report("nothing is installed while the library set aside cannot be put back");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, and the pattern library it set aside could "
          "not be put back: it is kept in " + dir->parent_path().string() + ", and the library is empty until a later "
          "start puts it back.");
  }
  return settled;
}

bool Z31647PatternStore::installFactoryPatterns(std::string* why) {
  const bool installed = installFactoryLibrary(why);
  if (installed) tellLibraryReplaced();
  return installed;
}

bool Z31647PatternStore::installFactoryLibrary(std::string* why) {
  const auto fail = [&](const std::string& reason) {
    report("cannot install the factory library: " + reason);
    if (why) *why = reason;
    return false;
  };
  const fs::path bundle = Utilities::bundleResourcePath();
  const fs::path source = bundle / "patterns";
  const fs::path sourceTable = bundle / "patternIndicesTable.plist";
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  auto files = libraryFiles();
  if (const auto refusal = LibraryWrites::refusal()) return fail(*refusal);
  if (!dir || !tablePath || !files) return fail("no data directory");
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return fail(source.string() + " is missing");
  auto tableBytes = platform::readFile(sourceTable);
  PatternIndicesTable check;
  std::string error;
  if (!tableBytes || !check.loadTableFromBytes(*tableBytes, &error))
    return fail(sourceTable.string() + " is " + (tableBytes ? "unreadable (" + error + ")" : std::string("missing")));
  std::vector<std::string> names;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) names.push_back(it->path().filename().string());
  }
  if (ec) return fail("cannot list " + source.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());

  // The data directory is made on first use; it may have gone since.
  const fs::path data = dir->parent_path();
  fs::create_directories(data, ec);
  // The new pattern folder is built beside the old one: a copy that fails
  // part-way leaves the user's library as it was. The copy and its flush
  // take long (the flush is of a whole file system), and touch nothing the
  // store serves: they run before its lock, which every pattern look-up,
  // the MIDI thread's among them, waits for.
  auto staged = makeSiblingTempDir(*dir, kInstallTag);
  if (!staged) return fail("cannot create a folder beside " + dir->string());
  fileStep("made " + staged->filename().string());
  const fs::path stagedPatterns = *staged / kPatternsEntry;
  const auto abandon = [&](const std::string& reason) {
    std::error_code e;
    fs::remove_all(*staged, e);
    return fail(reason);
  };
  if (::mkdir(stagedPatterns.c_str(), 0700) != 0)
    return abandon("cannot create " + stagedPatterns.string() + ": " + std::strerror(errno));
  fileStep("made the new pattern folder");
  for (const std::string& name : names) {
    fs::copy_file(source / name, stagedPatterns / name, ec);
    if (ec) return abandon("copying " + (source / name).string() + " failed: " + ec.message());
    fileStep("copied " + name);
  }
  // The copies are on disk before anything of the old library moves.
  platform::syncFileSystem(*staged);
  fileStep("flushed the new pattern folder");

  std::optional<fs::path> old;
  {
    std::lock_guard lock(mutex_);
    if (const auto refusal = LibraryWrites::refusal()) return abandon(*refusal);
    // Never beside a library an earlier install set aside: this install's
    // end, or the next start, would take it for the one this one replaced.
    const bool settled = settleSetAsideLibrariesLocked(false);
    for (const fs::path& earlier : setAsideFolders(*dir)) {
      const SetAside layout = setAsideLayout(earlier, *files);
      if (layout != SetAside::PatternsAndFiles && layout != SetAside::FilesOnly) continue;
      return abandon(settled ? "what an earlier install set aside is kept in " + earlier.string() +
                                   ", which has to be moved elsewhere first"
                             : "what an earlier install set aside could not be put back from " + earlier.string());
    }
    if (!settled)
      return abandon("the library an earlier install set aside could not be put back; it is kept in " +
                     data.string());
    // Where the old library is when a step below fails and it cannot be
    // put back.
    const auto putBack = [&]() -> std::string {
      if (!old || putBackLocked(*old)) return {};
      return "; the old library could not be put back, and is kept in " + old->string();
    };

    // The old library, folder, table and pattern sets, goes aside into one
    // folder, the files first (see putBackLocked for the way back). The
    // pattern sets go with it: theirs are numbers of the old library, and
    // the factory library's are the bundle's.
    if (isPresent(*dir)) {
      old = makeSiblingTempDir(*dir, kSetAsideTag);
      if (!old) return abandon("cannot create a folder beside " + dir->string() + " to set the old library aside");
      fileStep("made " + old->filename().string());
      for (const auto& [file, what] :
           {std::pair{files->table, "index table"}, std::pair{files->sets, "pattern sets"}}) {
        if (!isPresent(file)) continue;
        if (!Utilities::moveWithoutReplacing(file, *old / file.filename())) {
          const std::string reason = std::string("cannot set the old ") + what + " aside: " + std::strerror(errno);
          return abandon(reason + putBack());
        }
        fileStep(std::string("set the old ") + what + " aside");
      }
      if (!Utilities::moveWithoutReplacing(*dir, *old / kPatternsEntry)) {
        const std::string reason = std::string("cannot set the old library aside: ") + std::strerror(errno);
        return abandon(reason + putBack());
      }
      fileStep("set the old pattern folder aside");
    }
    // The table before the folder: a pattern folder in place has its table.
    if (!platform::writeFileAtomically(*tablePath, *tableBytes, &error)) {
      const std::string reason = "cannot write its index table: " + error;
      return abandon(reason + putBack());
    }
    fileStep("wrote the index table");
    if (!Utilities::moveWithoutReplacing(stagedPatterns, *dir)) {
      const std::string reason =
          "cannot move the new pattern folder to " + dir->string() + ": " + std::strerror(errno);
      return abandon(reason + putBack());
    }
    platform::syncDirectory(data);
    fileStep("moved the new pattern folder into place");
    // The old library leaves in one rename, into the staging folder, which a
    // start removes should this removal be stopped.
    if (old) {
      fs::rename(*old, *staged / old->filename(), ec);
      if (!ec) fileStep("moved " + old->filename().string() + " to be removed");
    }
  }
  fs::remove_all(*staged, ec);
  fileStep("removed " + staged->filename().string());

  std::lock_guard lock(mutex_);
  table_.loadTableFromBytes(*tableBytes);
  upgradeLocked();
  refreshAllLocked();
  return true;
}

template <typename F>
void Z31647PatternStore::sortAndSave(F sort) {
  // A sort renumbers: the engine's playing record and waiting changes must
  // follow their files, or the next save of the playing pattern would
  // overwrite whichever pattern took its old number.
  std::vector<int32_t> numberOf;
  {
    std::lock_guard lock(mutex_);
    // The new numbers would live only in memory: nothing is sorted.
    if (writeRefused("cannot sort the patterns")) return;
    std::unordered_map<std::string, int32_t> before;
    const int32_t count = table_.numberOfPatterns();
    for (int32_t i = 0; i < count; ++i) before.emplace(table_.patternId(i), i);
    sort(table_);
    storeIndexTableLocked();
    numberOf.resize(static_cast<size_t>(count));
    std::iota(numberOf.begin(), numberOf.end(), 0);
    for (int32_t i = 0; i < count; ++i) {
      auto it = before.find(table_.patternId(i));
      if (it != before.end()) numberOf[static_cast<size_t>(it->second)] = i;
    }
  }
  if (PatternLibraryObserver* o = libraryObserver()) o->libraryRenumberedPatterns(numberOf);
}

void Z31647PatternStore::sortByFavorite() {
  sortAndSave([](PatternIndicesTable& t) { t.sortByFavorite(); });
}
void Z31647PatternStore::sortByName() {
  sortAndSave([](PatternIndicesTable& t) { t.sortByName(); });
}
void Z31647PatternStore::sortByAuthor() {
  sortAndSave([](PatternIndicesTable& t) { t.sortByAuthor(); });
}
void Z31647PatternStore::sortByTags() {
  sortAndSave([](PatternIndicesTable& t) { t.sortByTags(); });
}
