/*
 * Tests how GlobalSettings loads, clamps, saves and moves in its file, each in a fresh temporary
 * folder whose data subfolder SetUp creates. writeFile builds a global.dat from a little-endian
 * version word and values, readFile returns its bytes, and expectKeptAside drains the start
 * notices that a rejected file leaves behind. Most tests construct GlobalSettings directly against
 * the data and docs folders. TearDown also destroys the global instance, so one made by
 * createGlobalSettings never reaches the next test.
 */
#include "engine/settings/global_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

class GlobalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data); }
  void TearDown() override {
    // Runs after every test, so GlobalPointerLifeCycle always starts with globalSettings()
    // returning null.
    destroyGlobalSettings();
  }

  // A global.dat with the given version word and values.
  void writeFile(uint32_t version, const std::vector<int32_t>& values, size_t extraBytes = 0) {
    std::vector<uint8_t> bytes;
    // Low byte first: version 6 becomes 06 00 00 00, and -1 becomes FF FF FF FF.
    auto put = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(version);
    for (int32_t v : values) put(static_cast<uint32_t>(v));
    // Trailing 0xAB bytes let a test add a partial word after the payload.
    bytes.insert(bytes.end(), extraBytes, 0xAB);
    std::ofstream(data / "global.dat", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<uint8_t> readFile() {
    std::ifstream in(data / "global.dat", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Takes the start notices the load left, as the program's window takes
  // them: there must be one, saying global.dat was kept aside.
  void expectKeptAside(const std::string& what) {
    const std::vector<std::string> notices = platform::takeStartNotices();
    // The notice must begin with this text; the name of the kept copy that follows it varies, so
    // only the prefix is compared.
    const std::string said = "Could not read " + platform::shownPath(data / "global.dat") + "; what it held is kept as ";
    ASSERT_EQ(notices.size(), 1u) << what;
    // rfind with position 0 can only match at the start, so a result of 0 means the notice starts
    // with the prefix.
    EXPECT_EQ(notices[0].rfind(said, 0), 0u) << what << ": " << notices[0];
  }

  std::vector<int32_t> values(const GlobalSettings& g) {
    std::vector<int32_t> v;
    for (int i = 0; i < 9; ++i) v.push_back(g.get(i));
    return v;
  }

  igbtest::TemporaryFolder folder{"igb-settings"};
  const fs::path root = folder.path(), data = root / ".igroovebix.d", docs = root;
  const std::vector<int32_t> defaults = {0, 1, 127, 0, 0, 1, 1, 1, 0};
};

TEST_F(GlobalSettingsTest, DefaultsWithoutAFile) {
  GlobalSettings g(data, docs);
  EXPECT_EQ(values(g), defaults);
  EXPECT_EQ(g.get(-1), 0);
  EXPECT_EQ(g.get(9), 0);
}

TEST_F(GlobalSettingsTest, EveryVersionLoadsItsValues) {
  // version, payload values; settings past the payload keep their defaults.
  const std::vector<int32_t> stored = {1, 0, 90, 33, 5, 0, 0, 0, 1};
  // Values each version holds: 2 for version 0 and version + 3 after that, e.g. 9 for version 6.
  const size_t counts[] = {2, 4, 5, 6, 7, 8, 9};
  for (uint32_t version = 0; version <= 6; ++version) {
    const size_t n = counts[version];
    writeFile(version, std::vector<int32_t>(stored.begin(), stored.begin() + static_cast<long>(n)));
    GlobalSettings g(data, docs);
    for (size_t i = 0; i < 9; ++i)
      EXPECT_EQ(g.get(static_cast<int32_t>(i)), i < n ? stored[i] : defaults[i]) << "version " << version << " setting " << i;
  }
}

TEST_F(GlobalSettingsTest, ShortNewerAndTinyFilesAreIgnoredWhole) {
  struct Case { const char* what; uint32_t version; size_t values; };
  // Version 3 needs 6 values and version 6 needs 9, so each of the first two rows is one value
  // short. 0xFFFFFFFF is read as a very new version, not as -1.
  const Case cases[] = {
      {"version 3 one value short", 3, 5},
      {"version 6 one value short", 6, 8},
      {"version 7", 7, 9},
      {"version 0xFFFFFFFF", 0xFFFFFFFFu, 9},
  };
  for (const auto& c : cases) {
    writeFile(c.version, std::vector<int32_t>(c.values, 1));
    GlobalSettings g(data, docs);
    EXPECT_EQ(values(g), defaults) << c.what;
    expectKeptAside(c.what);
  }
  // Two bytes cannot even hold the version word.
  std::ofstream(data / "global.dat", std::ios::binary).write("\x01\x00", 2);
  GlobalSettings g(data, docs);
  EXPECT_EQ(values(g), defaults) << "two-byte file";
  expectKeptAside("two-byte file");
}

TEST_F(GlobalSettingsTest, OutOfRangeValuesAreClampedAndTrailingBytesIgnored) {
  // Expected clamps: 200 in setting 2 becomes 127, 9 in setting 4 becomes 7, and 100 in setting 8
  // becomes 1. The 7 extra bytes make no whole word and are ignored.
  writeFile(6, {5, -1, 200, -5, 9, 2, 3, 4, 100}, 7);
  GlobalSettings g(data, docs);
  EXPECT_EQ(values(g), (std::vector<int32_t>{1, 0, 127, 0, 7, 1, 1, 1, 1}));
  g.set(2, 300);
  EXPECT_EQ(g.get(2), 127);
  // Index 9 is one past the last setting, so the call changes nothing.
  g.set(9, 1);  // ignored
  g.set(4, -2);
  EXPECT_EQ(g.get(4), 0);
}

TEST_F(GlobalSettingsTest, SaveWritesVersion6AndLoadsBack) {
  writeFile(7, std::vector<int32_t>(9, 1));
  {
    GlobalSettings g(data, docs);
    // The newer file went aside before the save took its place.
    expectKeptAside("version 7");
    g.set(3, 90);
    ASSERT_TRUE(g.saveGlobalSettings());
  }
  const auto bytes = readFile();
  // 40 bytes are one version word plus 9 four-byte values.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(bytes[16], 90);  // setting 3 at offset 4 + 3 × 4
  // Offset 12 holds setting 2, still at its default of 127 because the version 7 file was ignored.
  EXPECT_EQ(bytes[12], 127);
  GlobalSettings again(data, docs);
  EXPECT_EQ(again.get(GlobalSettings::kTubeGain), 90);
}

TEST_F(GlobalSettingsTest, FailedSaveKeepsTheOldFile) {
  writeFile(6, {1, 0, 50, 60, 2, 0, 0, 0, 0});
  GlobalSettings g(data, docs);
  g.set(2, 10);
  // A folder in place of the temporary's rename target makes the write fail.
  const auto before = readFile();
  fs::rename(data / "global.dat", data / "kept.dat");
  // A folder at global.dat's path, holding a file so it is not empty, makes the save fail with
  // EISDIR.
  fs::create_directories(data / "global.dat" / "blocker");
  EXPECT_FALSE(g.saveGlobalSettings());
  // A caller that asks is told which file and why.
  platform::WriteFailure failure;
  EXPECT_FALSE(g.saveGlobalSettings(&failure));
  EXPECT_EQ(failure.path, data / "global.dat");
  // The failure text is the strerror message for EISDIR.
  EXPECT_EQ(failure.reason, std::strerror(EISDIR));
  fs::remove_all(data / "global.dat");
  // Puts the original file back so readFile can compare its bytes.
  fs::rename(data / "kept.dat", data / "global.dat");
  EXPECT_EQ(readFile(), before);
  // No temporary left behind.
  for (const auto& e : fs::directory_iterator(data)) EXPECT_EQ(e.path().filename(), "global.dat");
}

TEST_F(GlobalSettingsTest, OlderFileIsMovedInOnce) {
  // Version 0 with its two values, 1 and 0: 12 bytes in all.
  std::vector<uint8_t> bytes = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  std::ofstream(docs / "gbx_global.dat", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 12);
  // Without the data folder the load still succeeds and leaves global.dat there.
  fs::remove_all(data);
  GlobalSettings g(data, docs);
  EXPECT_EQ(g.get(0), 1);
  EXPECT_EQ(g.get(1), 0);
  EXPECT_EQ(g.get(2), 127);
  EXPECT_FALSE(fs::exists(docs / "gbx_global.dat"));
  EXPECT_TRUE(fs::exists(data / "global.dat"));

  // With a current file in place, the older one stays where it is.
  std::ofstream(docs / "gbx_global.dat", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 12);
  // global.dat now exists, so this load must leave the older file where it is.
  GlobalSettings h(data, docs);
  EXPECT_TRUE(fs::exists(docs / "gbx_global.dat"));
}

TEST_F(GlobalSettingsTest, NamesAndValueTexts) {
  EXPECT_EQ(GlobalSettings::name(0), "Tempo Lock");
  EXPECT_EQ(GlobalSettings::name(7), "Quilla2 Native Mode");
  EXPECT_EQ(GlobalSettings::name(9), "");
  struct Case { uint32_t index, value; const char* text; };
  // Setting 2 shows three digits; setting 4 shows 12 for value 6 and 16 for value 7; values past a
  // setting's range and indices past the last give empty text.
  const Case cases[] = {{2, 5, "005"}, {3, 127, "127"}, {4, 6, "12"}, {4, 7, "16"}, {4, 8, ""},
                        {0, 2, ""},    {0, 1, "On"},    {1, 0, "Linear"}, {1, 1, "Rotary"}, {8, 0, "Off"},
                        {9, 0, ""}};
  for (const auto& c : cases) EXPECT_EQ(GlobalSettings::valueTextFor(c.index, c.value), c.text) << c.index << "/" << c.value;
  GlobalSettings g(data, docs);
  EXPECT_EQ(g.valueText(1), "Rotary");
  // Through an instance, index -3 yields "Off", unlike valueTextFor(9, 0), which gives an empty
  // text.
  EXPECT_EQ(g.valueText(-3), "Off");
}

TEST_F(GlobalSettingsTest, GlobalPointerLifeCycle) {
  EXPECT_EQ(globalSettings(), nullptr);
  GlobalSettings* g = createGlobalSettings(data, docs);
  EXPECT_EQ(globalSettings(), g);
  destroyGlobalSettings();
  EXPECT_EQ(globalSettings(), nullptr);
}

}  // namespace
