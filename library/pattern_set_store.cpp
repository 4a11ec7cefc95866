/*
 * Keeps the 64 pattern numbers of the pattern sets in memory and moves them to and from a
 * property-list file. Each element is stored before size_ is published with release, and readers
 * load size_ with acquire before reading an element, so a reader that sees a count also sees the
 * numbers within it. load picks the data file, or the bundle's file when there is no data
 * directory. loadFromPath repairs a damaged file from the bundle's grid and records its path in
 * mustKeep_; keepDamagedFile then copies that file aside before storeToPath may overwrite it.
 * Problems go to the reporter when one is set, otherwise to stderr.
 */
#include "library/pattern_set_store.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "library/library_writes.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kFileName = "iGROOVEBIX_patternSet.plist";
constexpr const char* kDamagedSuffix = ".damaged";
}

PatternSetStore& PatternSetStore::sharedInstance() {
  // Allocated once and never deleted, so the store stays usable even from code that runs during
  // static destruction. The function-local static is initialised once, even when first calls come
  // at the same time.
  static PatternSetStore* instance = new PatternSetStore();
  return *instance;
}

PatternSetStore::PatternSetStore() {
  // Every element starts at 0 while size_ is 0, so the store has no grid until setGrid runs.
  for (auto& e : grid_) e.store(0, std::memory_order_relaxed);
}

std::vector<std::string> PatternSetStore::stateForTesting() const {
  std::vector<std::string> state;
  // Only the elements within count() are listed; with no grid there is no grid line at all.
  if (const size_t n = count()) {
    std::string grid = "a grid of " + std::to_string(n) + ":";
    for (size_t i = 0; i < n; ++i) grid += " " + std::to_string(grid_[i].load(std::memory_order_relaxed));
    state.push_back(std::move(grid));
  }
  if (reporter_) state.push_back("a reporter");
  if (mustKeep_) state.push_back("a copy of the damaged " + mustKeep_->string() + " to keep");
  if (keepFailureReported_) state.push_back("a failed copy reported");
  return state;
}

void PatternSetStore::resetForTesting() {
  // size_ drops to 0 before the elements are cleared, so a reader on another thread sees no grid
  // rather than a half-cleared one.
  size_.store(0, std::memory_order_release);
  for (auto& e : grid_) e.store(0, std::memory_order_relaxed);
  reporter_ = {};
  mustKeep_.reset();
  keepFailureReported_ = false;
}

void PatternSetStore::report(const std::string& problem) const {
  if (reporter_) reporter_(problem);
  else std::fprintf(stderr, "igroovebix: pattern sets: %s\n", problem.c_str());
}

uint32_t PatternSetStore::patternIndex(int32_t slot, int32_t bank) const {
  // Computed in 64 bits so that a large bank cannot overflow int32. Slot 3 of bank 2 gives element
  // 35.
  const int64_t element = static_cast<int64_t>(slot) + 16 * static_cast<int64_t>(bank);
  // Anything outside 0..63, or past the loaded count, reads 0, which is also a possible pattern
  // number.
  if (!validElement(element) || static_cast<size_t>(element) >= count()) return 0;
  return grid_[static_cast<size_t>(element)].load(std::memory_order_relaxed);
}

bool PatternSetStore::exists(int32_t, int32_t) const { return true; }

bool PatternSetStore::patternEqual(int32_t slot, int32_t bank, uint32_t number) const {
  return patternEqual(static_cast<int64_t>(slot) + 16 * static_cast<int64_t>(bank), number);
}

bool PatternSetStore::patternEqual(int64_t element, uint32_t number) const {
  if (!validElement(element) || static_cast<size_t>(element) >= count()) return false;
  return grid_[static_cast<size_t>(element)].load(std::memory_order_relaxed) == number;
}

void PatternSetStore::append(uint32_t number) {
  const size_t n = count();
  // With no grid (count 0) or a full one (64) nothing is added. The number is stored before the
  // new count is published, so a reader that sees n + 1 elements also sees it.
  if (n == 0 || n >= kNumberOfElements) return;
  grid_[n].store(number, std::memory_order_relaxed);
  size_.store(n + 1, std::memory_order_release);
}

void PatternSetStore::replace(int32_t slot, int32_t bank, uint32_t number) {
  replace(static_cast<int64_t>(slot) + 16 * static_cast<int64_t>(bank), number);
}

void PatternSetStore::replace(int64_t element, uint32_t number) {
  // Only elements within the loaded count can change. A concurrent look-up reads either the old or
  // the new number.
  if (!validElement(element) || static_cast<size_t>(element) >= count()) return;
  grid_[static_cast<size_t>(element)].store(number, std::memory_order_relaxed);
}

std::optional<fs::path> PatternSetStore::patternSetDataPath() {
  auto data = Utilities::applicationDocumentsDirectory();
  // Without a documents directory there is no data path, and load then falls back to the bundle's
  // file.
  if (!data) return std::nullopt;
  return *data / kFileName;
}

fs::path PatternSetStore::patternSetInitialDataPath() { return Utilities::bundleResourcePath() / kFileName; }

std::optional<PatternSetStore::Grid> PatternSetStore::readGrid(const fs::path& path, std::string* error,
                                                              const Grid* defaults, std::string* repaired) {
  // The bound keeps a file over 64 KiB from being parsed. error must not be null, since it is
  // written below without a check.
  auto value = platform::readPropertyList(path, error, kFileSizeBound);
  if (!value) return std::nullopt;
  const platform::Array* array = value->array();
  if (!array) {
    *error = path.string() + ": not an array";
    return std::nullopt;
  }
  std::vector<std::string> repairs;
  // Any length other than 64 is an error when there are no defaults; with defaults it is a repair.
  // An array of 70 keeps elements 0..63, and an array of 60 takes 60..63 from the defaults.
  if (array->size() != kNumberOfElements) {
    const std::string count = std::to_string(array->size()) + " elements, not " + std::to_string(kNumberOfElements);
    if (!defaults) {
      *error = path.string() + ": " + count;
      return std::nullopt;
    }
    repairs.push_back(count + (array->size() > kNumberOfElements ? " (cut to 64)" : " (filled up from the bundle's)"));
  }
  Grid grid{};
  for (size_t i = 0; i < kNumberOfElements; ++i) {
    // Reached only with defaults, since a short array without them has already returned.
    if (i >= array->size()) {
      grid[i] = (*defaults)[i];
      continue;
    }
    const platform::Value& v = (*array)[i];
    // A non-integer, a negative number or one above UINT32_MAX is not a pattern number. With
    // defaults, -1 or 4294967296 takes the default of its slot.
    if (!v.isInteger() || v.integerValue() < 0 || v.integerValue() > UINT32_MAX) {
      if (!defaults) {
        *error = path.string() + ": element " + std::to_string(i) + " is not a pattern number";
        return std::nullopt;
      }
      repairs.push_back("element " + std::to_string(i) + " is not a pattern number (the bundle's is used)");
      grid[i] = (*defaults)[i];
      continue;
    }
    grid[i] = static_cast<uint32_t>(v.integerValue());
  }
  if (repaired) {
    repaired->clear();
    // Repairs are joined with "; ", so a single repair stands alone and two read "a; b". With
    // none, repaired is cleared, which loadFromPath reads as a clean file.
    for (const std::string& r : repairs) *repaired += (repaired->empty() ? "" : "; ") + r;
  }
  return grid;
}

void PatternSetStore::setGrid(const Grid& grid) {
  // All 64 elements are written before size_ is published with release.
  for (size_t i = 0; i < kNumberOfElements; ++i) grid_[i].store(grid[i], std::memory_order_relaxed);
  size_.store(kNumberOfElements, std::memory_order_release);
}

bool PatternSetStore::load() {
  auto path = patternSetDataPath();
  // Without a data directory only the bundle's file is read, with no repair and no damaged-file
  // handling.
  if (!path) {
    report("no data directory; the bundle's pattern sets are used");
    std::string error;
    auto grid = readGrid(patternSetInitialDataPath(), &error);
    if (!grid) {
      report("cannot read the bundle's pattern sets: " + error);
      // A failed bundle read drops any grid, so look-ups read 0 and edits do nothing.
      size_.store(0, std::memory_order_release);
      return false;
    }
    setGrid(*grid);
    return true;
  }
  return loadFromPath(*path);
}

bool PatternSetStore::keepDamagedFile() {
  // When nothing is recorded there is nothing to copy, which counts as success.
  if (!mustKeep_) return true;
  const fs::path& original = *mustKeep_;
  // A file past any size a pattern-set file has is not taken into memory
  // to be copied: it keeps a second name instead (the store replaces the
  // first by a new file, never writes into this one).
  auto bytes = platform::readFile(original, kFileSizeBound);
  if (!bytes) {
    // Nothing left to keep: the file went meanwhile.
    std::error_code ec;
    // symlink_status makes a dangling link count as still there, so only a file that is truly gone
    // clears the pending copy. Otherwise this returns false and a later call tries again.
    if (!fs::exists(fs::symlink_status(original, ec))) mustKeep_.reset();
    return !mustKeep_;
  }
  // readFile was given the bound, so a size above it marks a file larger than any pattern-set
  // file. Such a file gets a hard link instead of an in-memory copy.
  const bool large = bytes->size() > kFileSizeBound;
  for (int n = 1; n < 1000; ++n) {
    // The names run "….plist.damaged", "….plist.damaged-2", and so on up to "-999".
    const fs::path copy =
        original.string() + kDamagedSuffix + (n == 1 ? std::string() : "-" + std::to_string(n));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(copy, ec))) {
      // The same bytes kept by an earlier start need no second copy.
      const bool same = large ? fs::equivalent(copy, original, ec) : platform::readFile(copy, bytes->size()) == bytes;
      if (same) {
        mustKeep_.reset();
        return true;
      }
      // A taken name holding other bytes is left alone, and the next number is tried.
      continue;
    }
    std::string error;
    bool kept = false;
    if (large) {
      fs::create_hard_link(original, copy, ec);
      kept = !ec;
      if (ec) error = ec.message();
    } else {
      kept = platform::writeFileAtomically(copy, *bytes, &error);
    }
    if (!kept) {
      // Every save tries again (the autosave's once a second on a full
      // disk): said once, until a load finds a damaged file anew.
      if (!keepFailureReported_) report("cannot keep a copy of the damaged pattern sets: " + error);
      keepFailureReported_ = true;
      return false;
    }
    // A successful copy is reported each time, and the pending copy is cleared.
    report("the damaged pattern sets are kept as " + copy.filename().string());
    mustKeep_.reset();
    return true;
  }
  if (!keepFailureReported_) report("cannot keep a copy of the damaged pattern sets: every name is taken");
  keepFailureReported_ = true;
  return false;
}

bool PatternSetStore::loadFromPath(const fs::path& path) {
  // An item of the older layout in the iTunes documents folder is moved to `path` before anything
  // is read.
  if (auto docs = Utilities::applicationiTunesDocumentsDirectory())
    Utilities::moveOlderLayoutItem(*docs / kFileName, path);
  std::error_code ec;
  std::string error;
  const fs::path bundle = patternSetInitialDataPath();
  // The bundle's own file is never a user file, so it is never repaired or marked damaged.
  const bool userFile = path != bundle;
  auto bundleGrid = readGrid(bundle, &error);
  // The bundle's error is saved here because `error` is reused by the next read.
  const std::string bundleError = error;
  if (fs::exists(path, ec) && userFile) {
    // When the bundle's grid is unreadable, the defaults are all 0.
    const Grid defaults = bundleGrid.value_or(Grid{});
    std::string repaired;
    auto grid = readGrid(path, &error, &defaults, &repaired);
    if (grid && repaired.empty()) {
      // A clean load clears a pending copy only when that copy was for this same path; a copy due
      // for another path stays due.
      if (mustKeep_ == path) mustKeep_.reset();
      setGrid(*grid);
      return true;
    }
    // A repaired file and an unreadable file are both recorded as damaged. Clearing the flag lets
    // a fresh failure to copy be reported once again.
    mustKeep_ = path;
    keepFailureReported_ = false;
    if (grid) {
      report("the pattern sets were damaged (" + path.string() + ": " + repaired + "); what could be read is kept");
      // The copy is tried at once; if it fails, storeToPath tries again before overwriting the
      // file.
      keepDamagedFile();
      setGrid(*grid);
      return true;
    }
    report("the pattern sets are unreadable (" + error + "); the bundle's pattern sets are used");
    // An unreadable file falls through to the bundle's grid below, while still recorded for
    // copying.
    keepDamagedFile();
  }
  // A missing user file also ends up here and takes the bundle's grid.
  if (!bundleGrid) {
    report("cannot read the bundle's pattern sets: " + bundleError);
    size_.store(0, std::memory_order_release);
    return false;
  }
  setGrid(*bundleGrid);
  return true;
}

bool PatternSetStore::storeToPath(const fs::path& path, std::string* error) {
  platform::WriteFailure failure;
  if (storeToPath(path, failure)) return true;
  // Only the failure's detail is passed on as text.
  if (error) *error = failure.detail;
  return false;
}

bool PatternSetStore::storeToPath(const fs::path& path, platform::WriteFailure& failure) {
  const auto fail = [&](const std::string& why) {
    failure = {path, why, why};
    return false;
  };
  const size_t n = count();
  // With no grid nothing is written, so an empty file never replaces the old one.
  if (n == 0) return fail("no pattern sets loaded");
  // The damaged-file copy is needed only when writing to the path the damaged file came from.
  // While that copy fails, the file is never overwritten.
  if (mustKeep_ == path && !keepDamagedFile())
    return fail("the damaged file there could not be copied aside, so it is not overwritten");
  platform::Array array;
  array.reserve(n);
  // Each number is written as a 64-bit integer, with the elements read relaxed on the main thread
  // that also edits them.
  for (size_t i = 0; i < n; ++i) array.emplace_back(static_cast<long long>(grid_[i].load(std::memory_order_relaxed)));
  return platform::writePropertyList(path, platform::Value(std::move(array)), failure);
}

bool PatternSetStore::store(platform::WriteFailure* failure) {
  auto path = patternSetDataPath();
  platform::WriteFailure failed;
  // The LibraryWrites refusal is checked first, so it wins even when a data directory exists.
  if (const auto refusal = LibraryWrites::refusal()) {
    failed = {path.value_or(fs::path()), *refusal, *refusal};
  } else if (!path) {
    failed = {fs::path(), "no data directory", "no data directory"};
  } else if (platform::createFolderFor(*path, failed) && storeToPath(*path, failed)) {
    return true;
  }
  if (failure) *failure = std::move(failed);
  else report("cannot save the pattern sets: " + failed.detail);
  return false;
}
