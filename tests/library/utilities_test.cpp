/*
 * Checks how the library's paths follow the environment, and how files of an older layout below
 * the documents folder move into the data folder: once, never over a file already there, and not
 * while library writes are refused. It then checks the naming helpers: a data password that stays
 * the same, the decimal writing of digest bytes, SHA-1, a pattern identifier compared with a
 * digest computed in Python, and the two checks that keep an identifier inside its folder.
 */
#include "library/utilities.h"

#include <gtest/gtest.h>

#include "library/library_fixture.h"
#include "library/library_writes.h"
#include "library/pattern_name_creator.h"
#include "support/quoting.h"

namespace fs = std::filesystem;

namespace {

using UtilitiesTest = LibraryTest;

// The order is traced by unsetting one variable at a time: IGROOVEBIX_HOME wins (the fixture
// points it at docs), then XDG_DATA_HOME plus igroovebix/Documents, then
// .local/share/igroovebix/Documents under the home folder, which in this fixture is root/home.
TEST_F(UtilitiesTest, DocumentsFolderFollowsTheEnvironment) {
  EXPECT_EQ(Utilities::applicationiTunesDocumentsDirectory(), docs);
  env.unset("IGROOVEBIX_HOME");
  env.set("XDG_DATA_HOME", (root / "xdg").string());
  EXPECT_EQ(Utilities::applicationiTunesDocumentsDirectory(), root / "xdg" / "igroovebix" / "Documents");
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(Utilities::applicationiTunesDocumentsDirectory(), root / "home" / ".local" / "share" / "igroovebix" / "Documents");
}

// Only the sound directory is the documents folder itself; the library's own files sit in data(),
// and the store tag directory has no value here.
TEST_F(UtilitiesTest, PathsLiveInTheDataDirectory) {
  EXPECT_EQ(Utilities::applicationDocumentsDirectory(), data());
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(Utilities::applicationPatternDirectory(), data() / "patterns");
  EXPECT_EQ(Utilities::applicationIndexTablePath(), data() / "patternIndicesTable.plist");
  EXPECT_EQ(Utilities::editBufferFilePath(), data() / "gbx_editBuffer.dat");
  EXPECT_EQ(Utilities::applicationSoundDirectory(), docs);
  EXPECT_FALSE(Utilities::applicationStoreTagDirectory());
  // Computing the pattern directory does not create it: its absence is
  // what makes the store install the factory library.
  EXPECT_FALSE(fs::exists(patterns()));
}

// Both files sit where the older layout kept them, directly under docs; the first call for each
// path moves it into data() with its bytes unchanged.
TEST_F(UtilitiesTest, OlderLayoutIsMovedOnceOnFirstUse) {
  writeBytes(docs / "patterns" / "abc", {1, 2, 3});
  writeBytes(docs / "patternIndicesTable.plist", {9});
  EXPECT_EQ(Utilities::applicationPatternDirectory(), patterns());
  EXPECT_EQ(Utilities::applicationIndexTablePath(), data() / "patternIndicesTable.plist");
  EXPECT_EQ(readBytes(patterns() / "abc"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(readBytes(data() / "patternIndicesTable.plist"), (std::vector<uint8_t>{9}));
  EXPECT_FALSE(fs::exists(docs / "patterns"));
  // A later call uses the kept path and moves nothing.
  writeBytes(docs / "patterns" / "late", {4});
  EXPECT_EQ(Utilities::applicationPatternDirectory(), patterns());
  EXPECT_TRUE(fs::exists(docs / "patterns" / "late"));
  EXPECT_FALSE(fs::exists(patterns() / "late"));
}

// Both layouts hold a file, so neither the folder nor the index table moves and each side keeps
// its own bytes: {1} and {3} stay under docs, {2} and {4} under data().
TEST_F(UtilitiesTest, MoveNeverReplacesWhatIsThere) {
  writeBytes(docs / "patterns" / "old", {1});
  writeBytes(patterns() / "new", {2});
  writeBytes(docs / "patternIndicesTable.plist", {3});
  writeBytes(data() / "patternIndicesTable.plist", {4});
  EXPECT_EQ(Utilities::applicationPatternDirectory(), patterns());
  EXPECT_EQ(Utilities::applicationIndexTablePath(), data() / "patternIndicesTable.plist");
  EXPECT_TRUE(fs::exists(docs / "patterns" / "old"));
  EXPECT_TRUE(fs::exists(patterns() / "new"));
  EXPECT_FALSE(fs::exists(patterns() / "old"));
  EXPECT_EQ(readBytes(data() / "patternIndicesTable.plist"), (std::vector<uint8_t>{4}));
  EXPECT_EQ(readBytes(docs / "patternIndicesTable.plist"), (std::vector<uint8_t>{3}));
}

// While library writes are refused, a missing item of the library is one a
// pending restore puts back by its identity: an older file moved in there
// would be one the next start cannot place. It stays where it is.
TEST_F(UtilitiesTest, OlderLayoutStaysWhileLibraryWritesAreRefused) {
  struct Case {
    const char* name;
    std::optional<fs::path> (*path)();
    fs::path older;  // a file of the older layout, below the documents folder
  };
  for (const Case& c : {Case{"patterns", &Utilities::applicationPatternDirectory, "patterns/abc"},
                        Case{"patternIndicesTable.plist", &Utilities::applicationIndexTablePath,
                             "patternIndicesTable.plist"}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own home, so files written or moved by the first case cannot answer for
    // the second.
    const fs::path home = root / (std::string("refused-") + c.name);
    env.set("IGROOVEBIX_HOME", home.string());
    writeBytes(home / c.older, {7});
    LibraryWrites::refuse("a restore is pending");
    EXPECT_EQ(c.path(), home / ".igroovebix.d" / c.name);
    EXPECT_TRUE(fs::exists(home / c.older));
    // symlink_status is used so that even a link left at the data-folder path, dangling or not,
    // would count as a move.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".igroovebix.d" / c.name)));
  }
}

TEST_F(UtilitiesTest, PasswordIsStable) {
  const std::string p = Utilities::createDataPassword();
  EXPECT_EQ(p.substr(0, 3), "igb");
  EXPECT_GT(p.size(), 3u);
  EXPECT_EQ(Utilities::createDataPassword(), p);
}

// Despite the name, each byte is written in decimal, at least two digits wide: {0x00, 0x0A, 0xFF}
// gives "00" + "10" + "255" = "0010255", and no bytes give an empty string.
TEST(StringWithHexBytes, WritesEachByteInDecimal) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, ""},
      {{0x00, 0x0A, 0xFF}, "0010255"},
      {{9, 10, 99, 100}, "091099100"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(stringWithHexBytes(bytes), text);
}

// Only the first and last of the 20 bytes of the well-known SHA-1 of "abc" are compared; at two or
// three digits a byte, the written digest is 40 to 60 characters long.
TEST(Sha1Class, DigestOfAbc) {
  const std::string abc = "abc";
  const auto d = Sha1::getHashBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(abc.data()), 3));
  ASSERT_EQ(d.size(), 20u);
  EXPECT_EQ(d[0], 0xa9);
  EXPECT_EQ(d[19], 0x9d);
  const std::string text = stringWithHexBytes(d);
  EXPECT_GE(text.size(), 40u);
  EXPECT_LE(text.size(), 60u);
}

TEST_F(UtilitiesTest, IdentifierMatchesAnIndependentDigest) {
  PatternRecord r = testRecord(5, "Digest");
  // t ends in a quarter, which std::to_string writes exactly with its six decimals, so Python
  // packs the same double; a time needing more decimals would reach Python rounded.
  const double t = 700000000.25;
  const std::string id = Z31647PatternNameCreator::create(&r, t);
  writeBytes(root / "record.bin", bytesOf(r));
  // Python hashes the record's bytes followed by the time as a little-endian double and prints
  // each digest byte with %02d, the same way stringWithHexBytes writes it.
  const std::string out = runPython(
      "import hashlib, struct\n"
      "b = open(" + igbtest::pythonPath(root / "record.bin") + ", 'rb').read()\n"
      "d = hashlib.sha1(b + struct.pack('<d', " + std::to_string(t) + ")).digest()\n"
      "print(''.join('%02d' % x for x in d), end='')\n");
  EXPECT_EQ(id, out);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(id.size(), 40u);
  EXPECT_LE(id.size(), 60u);
  EXPECT_EQ(Z31647PatternNameCreator::create(&r, t), id);
  EXPECT_NE(Z31647PatternNameCreator::create(&r, t + 1), id);
  EXPECT_TRUE(isPlainIdentifier(id));
}

// A space is allowed; empty names, dot names, any slash, a leading dot, an embedded NUL and a
// 256-character name are refused.
TEST(PlainIdentifier, RefusesNamesThatLeaveTheFolder) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0123456789", true}, {"pattern one", true}, {"", false}, {".", false}, {"..", false},
      {"../x", false},      {"a/b", false},        {"/etc/passwd", false},   {".hidden", false},
      {std::string("a\0b", 3), false}, {std::string(256, '1'), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(isPlainIdentifier(id), ok) << id;
}

// The bounds follow from a 20-byte digest written at two or three digits a byte: 40 to 60 digits
// pass and 61 fail, as do letters, spaces, a newline, a NUL and a path prefix.
TEST(PatternIdentifier, IsDecimalDigitsNoLongerThanTheCreatorMakes) {
  PatternRecord r = testRecord(3, "Any");
  const std::vector<std::pair<std::string, bool>> cases = {
      {Z31647PatternNameCreator::create(&r, 1.0), true},
      {std::string(40, '0'), true},
      {std::string(60, '9'), true},
      {std::string(61, '9'), false},
      {"", false},
      {"A\xd2\x01" "B", false},               // not UTF-8: cut short by the writer
      {"\xd9\xa1\xd9\xa2", false},           // Arabic-Indic digits are not decimal digits here
      {"12a4", false},
      {" 1234", false},
      {"1234\n", false},
      {std::string("12\0" "34", 5), false},
      {"../1234", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(isPatternIdentifier(id), ok) << id;
}

}  // namespace
