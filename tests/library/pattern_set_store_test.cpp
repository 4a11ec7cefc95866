/*
 * Tests PatternSetStore, a grid of 64 pattern numbers addressed by slot (0–15) and bank (0–3),
 * with element slot + 16 × bank. The store reads the grid from iGROOVEBIX_patternSet.plist in the
 * data folder. When that file is missing or partly unreadable, it takes the grid makeBundle
 * writes, where element i is 2i. The fixture collects every message the store reports in
 * `reported`. The tests cover look-ups and bounds, moving an older file in from the documents
 * folder, refusals while LibraryWrites is refused, damaged files copied aside before a save, and
 * saves failed by a FileSizeLimit.
 */
#include "library/pattern_set_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "library/library_fixture.h"
#include "library/library_writes.h"
#include "platform/foundation/atomic_file.h"
#include "support/quoting.h"

namespace fs = std::filesystem;

namespace {

class PatternSetStoreTest : public LibraryTest {
 protected:
  // The base SetUp runs first, so the home and bundle paths are set before the store is used.
  void SetUp() override {
    LibraryTest::SetUp();
    store.setReporter([this](const std::string& p) { reported.push_back(p); });
  }
  fs::path setFile() const { return data() / "iGROOVEBIX_patternSet.plist"; }
  // Writes the 64 numbers offset, offset+1, … offset+63 as a property list.
  void writeGrid(const fs::path& p, int offset) {
    platform::Array grid;
    for (int i = 0; i < 64; ++i) grid.emplace_back(offset + i);
    ASSERT_TRUE(platform::writePropertyList(p, platform::Value(grid)));
  }

  PatternSetStore store;
  std::vector<std::string> reported;
};

// Before a load there is no grid and every look-up reads 0. Loading without a file takes the
// bundle's grid and writes nothing; only store() creates the file.
TEST_F(PatternSetStoreTest, WithoutAFileTheBundleGridIsLoadedAndStoreCreatesTheFile) {
  makeBundle(0);
  EXPECT_FALSE(store.hasGrid());
  EXPECT_EQ(store.patternIndex(0, 0), 0u);
  ASSERT_TRUE(store.load());
  // Slot 15, bank 3 is element 15 + 3 × 16 = 63, and the bundle holds 2 × 63 = 126 there.
  EXPECT_EQ(store.patternIndex(15, 3), 126u);  // element 63
  EXPECT_EQ(store.patternIndex(1, 0), 2u);
  EXPECT_EQ(store.patternIndex(0, 1), 32u);    // element 16
  EXPECT_FALSE(fs::exists(setFile()));
  store.replace(2, 1, 300);
  EXPECT_TRUE(store.patternEqual(2, 1, 300));
  // The two-argument form takes the flat element: slot 2, bank 1 is 2 + 16 = 18.
  EXPECT_TRUE(store.patternEqual(18, 300));
  EXPECT_FALSE(store.patternEqual(2, 1, 301));
  ASSERT_TRUE(store.store());
  const std::string out = runPython(
      "import plistlib\n"
      "a = plistlib.load(open(" + igbtest::pythonPath(setFile()) + ", 'rb'))\n"
      "assert type(a) is list and len(a) == 64\n"
      "assert all(type(x) is int for x in a)\n"
      "print(a[18], a[63])\n");
  EXPECT_EQ(out, "300 126\n");
  // A second store reads the saved file, not the bundle.
  PatternSetStore fresh;
  ASSERT_TRUE(fresh.load());
  EXPECT_EQ(fresh.patternIndex(2, 1), 300u);
}

TEST_F(PatternSetStoreTest, LayoutAndBounds) {
  makeBundle(0);
  ASSERT_TRUE(store.load());
  EXPECT_EQ(store.numberOfBanks(), 4u);
  EXPECT_EQ(store.numberOfSlotsPerBank(), 16u);
  EXPECT_TRUE(store.exists(0, 0));
  EXPECT_TRUE(store.exists(99, -4));
  // Outside the grid look-ups read 0 and replacements do nothing.
  EXPECT_EQ(store.patternIndex(16, 3), 0u);
  EXPECT_EQ(store.patternIndex(-1, 0), 0u);
  store.replace(64, 5);
  store.replace(-1, 5);
  EXPECT_FALSE(store.patternEqual(64, 5));
  store.append(9);  // the grid is full
  EXPECT_EQ(store.count(), 64u);
  // sharedInstance returns the same object on each call.
  EXPECT_EQ(&PatternSetStore::sharedInstance(), &PatternSetStore::sharedInstance());
}

TEST_F(PatternSetStoreTest, OlderFileInTheDocumentsFolderIsMovedIn) {
  makeBundle(0);
  // A grid left in the documents folder itself, starting at 1000.
  writeGrid(docs / "iGROOVEBIX_patternSet.plist", 1000);
  ASSERT_TRUE(store.load());
  EXPECT_EQ(store.patternIndex(0, 0), 1000u);
  EXPECT_TRUE(fs::exists(setFile()));
  EXPECT_FALSE(fs::exists(docs / "iGROOVEBIX_patternSet.plist"));
  // With a file already in place, the older one is left where it is.
  writeGrid(docs / "iGROOVEBIX_patternSet.plist", 2000);
  ASSERT_TRUE(store.load());
  EXPECT_EQ(store.patternIndex(0, 0), 1000u);
  EXPECT_TRUE(fs::exists(docs / "iGROOVEBIX_patternSet.plist"));
}

// A restore that is pending puts a missing pattern-set file back by its
// identity; the older file is not moved in meanwhile, only read from the
// bundle's.
TEST_F(PatternSetStoreTest, OlderFileStaysWhileLibraryWritesAreRefused) {
  makeBundle(0);
  writeGrid(docs / "iGROOVEBIX_patternSet.plist", 1000);
  // While writes are refused, the load reads the bundle's grid (element 0 is 0) and moves nothing.
  // symlink_status makes even a dangling link at the new path fail the check.
  LibraryWrites::refuse("a restore is pending");
  ASSERT_TRUE(store.load());
  EXPECT_NE(store.patternIndex(0, 0), 1000u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(setFile())));
  EXPECT_TRUE(fs::exists(docs / "iGROOVEBIX_patternSet.plist"));
  // Allowed again, the next load moves it in.
  LibraryWrites::allow();
  ASSERT_TRUE(store.load());
  EXPECT_EQ(store.patternIndex(0, 0), 1000u);
  EXPECT_FALSE(fs::exists(docs / "iGROOVEBIX_patternSet.plist"));
}

// Serialises a value as an XML property list; the result is used without checking it.
std::vector<uint8_t> xmlOf(const platform::Value& v) {
  auto s = *platform::propertyListToXML(v);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A damaged pattern-sets file and the grid the store makes of it: what the
// file holds where it can be read, the bundle's number (2 × element) where
// it cannot.
struct Damaged {
  const char* label;
  std::function<std::vector<uint8_t>()> bytes;
  // The number the store must hold at each flat element.
  std::function<uint32_t(size_t element)> expected;
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.label; }

// makeBundle writes element i as i × 2.
uint32_t bundleNumber(size_t element) { return static_cast<uint32_t>(element * 2); }

class DamagedPatternSets : public PatternSetStoreTest, public ::testing::WithParamInterface<Damaged> {};

// The damaged file still loads, with a report. Whatever reads as numbers is kept, and the rest
// comes from the bundle. The original bytes are copied to .damaged, and the file itself is only
// replaced by the next save.
TEST_P(DamagedPatternSets, KeepWhatCanBeReadAndACopyBeforeTheNextSave) {
  makeBundle(0);
  const auto original = GetParam().bytes();
  writeBytes(setFile(), original);
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(reported.empty());
  ASSERT_EQ(store.count(), 64u);
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(store.patternIndex(static_cast<int32_t>(i % 16), static_cast<int32_t>(i / 16)), GetParam().expected(i))
        << "element " << i;
  const fs::path copy = data() / "iGROOVEBIX_patternSet.plist.damaged";
  ASSERT_TRUE(fs::is_regular_file(copy));
  EXPECT_EQ(readBytes(copy), original);
  EXPECT_EQ(readBytes(setFile()), original) << "the damaged file is left until the next save";

  // The save writes the whole grid; the copy stays, and a start with the
  // saved file finds nothing to keep.
  ASSERT_TRUE(store.store());
  EXPECT_EQ(readBytes(copy), original);
  PatternSetStore fresh;
  reported.clear();
  fresh.setReporter([this](const std::string& p) { reported.push_back(p); });
  ASSERT_TRUE(fresh.load());
  // A clean start reports nothing; front() is only evaluated if the check fails.
  EXPECT_TRUE(reported.empty()) << reported.front();
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(fresh.patternIndex(static_cast<int32_t>(i % 16), static_cast<int32_t>(i / 16)), GetParam().expected(i));
  // The second load finds a valid file, so no further copy is made.
  EXPECT_FALSE(fs::exists(data() / "iGROOVEBIX_patternSet.plist.damaged-2"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedPatternSets,
    ::testing::Values(
        Damaged{"short_array",
                [] {
                  platform::Array a;
                  for (int i = 0; i < 10; ++i) a.emplace_back(500 + i);
                  return xmlOf(platform::Value(a));
                },
                [](size_t i) { return i < 10 ? static_cast<uint32_t>(500 + i) : bundleNumber(i); }},
        Damaged{"long_array",
                [] {
                  platform::Array a;
                  for (int i = 0; i < 70; ++i) a.emplace_back(700 + i);
                  return xmlOf(platform::Value(a));
                },
                [](size_t i) { return static_cast<uint32_t>(700 + i); }},
        Damaged{"empty_array", [] { return xmlOf(platform::Value(platform::Array{})); }, bundleNumber},
        Damaged{"bad_elements",
                [] {
                  platform::Array a;
                  for (int i = 0; i < 64; ++i) a.emplace_back(300 + i);
                  // A string, a negative number and 2^32 each fall back to the bundle number at
                  // their place.
                  a[5] = platform::Value("3");
                  a[6] = platform::Value(-1);
                  a[7] = platform::Value(static_cast<long long>(UINT32_MAX) + 1);
                  return xmlOf(platform::Value(a));
                },
                [](size_t i) { return i >= 5 && i <= 7 ? bundleNumber(i) : static_cast<uint32_t>(300 + i); }},
        Damaged{"empty_file", [] { return std::vector<uint8_t>{}; }, bundleNumber},
        Damaged{"garbage", [] { return std::vector<uint8_t>(300, 'q'); }, bundleNumber},
        Damaged{"truncated",
                [] {
                  auto full = xmlOf(platform::Value(platform::Array(64, platform::Value(7))));
                  // The first half of a valid XML file.
                  return std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(full.size() / 2));
                },
                bundleNumber},
        // A whole grid, padded one byte past the bound: refused unread.
        Damaged{"past_the_size_bound",
                [] {
                  auto padded = xmlOf(platform::Value(platform::Array(64, platform::Value(9))));
                  // Padded with spaces to one byte past kFileSizeBound.
                  padded.resize(PatternSetStore::kFileSizeBound + 1, ' ');
                  return padded;
                },
                bundleNumber},
        Damaged{"not_an_array", [] { return xmlOf(platform::Value(platform::Dictionary{{"a", platform::Value(1)}})); },
                bundleNumber}),
    [](const ::testing::TestParamInfo<Damaged>& info) { return std::string(info.param.label); });

// An existing .damaged file is left as it is, and the new copy goes to the next free name,
// .damaged-2.
TEST_F(PatternSetStoreTest, EarlierCopiesAreNeverOverwritten) {
  makeBundle(0);
  const fs::path copy = data() / "iGROOVEBIX_patternSet.plist.damaged";
  writeBytes(copy, std::vector<uint8_t>(5, 'a'));
  writeBytes(setFile(), std::vector<uint8_t>(7, 'b'));
  ASSERT_TRUE(store.load());
  EXPECT_EQ(readBytes(copy), std::vector<uint8_t>(5, 'a'));
  EXPECT_EQ(readBytes(data() / "iGROOVEBIX_patternSet.plist.damaged-2"), std::vector<uint8_t>(7, 'b'));
  // Loaded again before any save: the same bytes are kept only once.
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(fs::exists(data() / "iGROOVEBIX_patternSet.plist.damaged-3"));
}

TEST_F(PatternSetStoreTest, DamagedFileIsNotOverwrittenWhileNoCopyCanBeKept) {
  makeBundle(0);
  // Larger than the file-size limit below; the grid's file is smaller.
  const std::vector<uint8_t> original(6000, 'z');
  writeBytes(setFile(), original);
  const auto copyFailuresSaid = [&] {
    return std::count_if(reported.begin(), reported.end(), [](const std::string& r) {
      return r.find("cannot keep a copy of the damaged pattern sets") != std::string::npos;
    });
  };
  {
    FileSizeLimit limit(4000);
    ASSERT_TRUE(store.load());
    // With no copy kept, the save refuses to overwrite the damaged file.
    EXPECT_FALSE(store.store());
    // "Load Factory Presets" leaves the damaged file just as unsaved.
    ASSERT_TRUE(store.loadFromPath(PatternSetStore::patternSetInitialDataPath()));
    EXPECT_FALSE(store.store());
    // A caller that tries again at every look (and says its own failure
    // once) is not echoed by a report of the copy at each try.
    platform::WriteFailure failure;
    // Five failed saves that pass a failure record; the copy failure is still reported only once
    // across all the saves.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.store(&failure));
    EXPECT_EQ(copyFailuresSaid(), 1);
    // A damaged file found anew is news again.
    ASSERT_TRUE(store.load());
    EXPECT_EQ(copyFailuresSaid(), 2);
  }
  EXPECT_EQ(readBytes(setFile()), original);
  EXPECT_FALSE(fs::exists(data() / "iGROOVEBIX_patternSet.plist.damaged"));
  // Once a copy can be written, the save keeps it first.
  ASSERT_TRUE(store.store());
  EXPECT_EQ(readBytes(data() / "iGROOVEBIX_patternSet.plist.damaged"), original);
  EXPECT_EQ(store.patternIndex(15, 3), 126u);
  PatternSetStore fresh;
  ASSERT_TRUE(fresh.loadFromPath(setFile()));
  EXPECT_EQ(fresh.patternIndex(15, 3), 126u);
}

// No bundle and an unreadable file, so there is no grid at all: look-ups read 0, replace and
// append are ignored, and store writes nothing.
TEST_F(PatternSetStoreTest, NoGridAtAllReadsZeroAndStoresNothing) {
  writeBytes(setFile(), std::vector<uint8_t>(20, 'x'));
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(store.hasGrid());
  EXPECT_EQ(store.patternIndex(3, 0), 0u);
  store.replace(3, 0, 5);
  store.append(5);
  EXPECT_EQ(store.patternIndex(3, 0), 0u);
  EXPECT_FALSE(store.store());
  EXPECT_EQ(readBytes(setFile()), std::vector<uint8_t>(20, 'x'));
}

TEST_F(PatternSetStoreTest, StoreIsRefusedWhileLibraryWritesAre) {
  makeBundle(0);
  ASSERT_TRUE(store.load());
  ASSERT_TRUE(store.store());
  const auto before = readBytes(setFile());
  // The one-index form sets flat element 5, which is slot 5 in bank 0.
  store.replace(int64_t{5}, 99);
  LibraryWrites::refuse("a restore is pending");
  EXPECT_FALSE(store.store());
  EXPECT_EQ(readBytes(setFile()), before);
  ASSERT_FALSE(reported.empty());
  // The report is the save message followed by the reason given to refuse().
  EXPECT_EQ(reported.back(), "cannot save the pattern sets: a restore is pending");
  platform::WriteFailure failure;
  // With a failure record the reason and path come back to the caller.
  EXPECT_FALSE(store.store(&failure));
  EXPECT_EQ(failure.reason, "a restore is pending");
  EXPECT_EQ(failure.path, setFile());
  LibraryWrites::allow();
  EXPECT_TRUE(store.store());
  PatternSetStore fresh;
  ASSERT_TRUE(fresh.load());
  EXPECT_EQ(fresh.patternIndex(5, 0), 99u);
}

TEST_F(PatternSetStoreTest, FailedStoreLeavesTheOldFile) {
  makeBundle(0);
  ASSERT_TRUE(store.load());
  ASSERT_TRUE(store.store());
  const auto before = readBytes(setFile());
  store.replace(0, 0, 123456);
  platform::WriteFailure failure;
  {
    // FileSizeLimit ignores SIGXFSZ, so a write past 100 bytes fails with EFBIG instead of ending
    // the process.
    FileSizeLimit limit(100);
    EXPECT_FALSE(store.store());
    // Without a failure record, the failure is reported once.
    ASSERT_EQ(reported.size(), 1u);
    // A caller that asks is told which file and why, and nothing is reported.
    EXPECT_FALSE(store.store(&failure));
    EXPECT_EQ(reported.size(), 1u);
  }
  // The old file's bytes survive the failed write.
  EXPECT_EQ(readBytes(setFile()), before);
  EXPECT_EQ(failure.path, setFile());
  EXPECT_EQ(failure.reason, std::strerror(EFBIG));
  // The report starts with the save and write prefix and ends with the same reason the failure
  // record got.
  EXPECT_EQ(reported[0].rfind("cannot save the pattern sets: cannot write ", 0), 0u) << reported[0];
  EXPECT_EQ(reported[0].substr(reported[0].rfind(": ") + 2), failure.reason) << reported[0];
}

}  // namespace
