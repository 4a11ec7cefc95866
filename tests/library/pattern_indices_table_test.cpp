/*
 * Tests PatternIndicesTable, the list of pattern entries (name, author, tags, tempo, identifier,
 * favorite) that the library keeps in a keyed-archive file. Most tests build tables with tableOf,
 * whose entries are named A0, A1, … with identifiers from idOf, and read their order back through
 * names(). The in-memory tests cover filling entries from records, clamped readers, moving entries
 * with insert, sorting, update and identifier renewal. The archive tests use the LibraryTest
 * temporary folder: they check a store/load round trip, check the bytes with Python's plistlib,
 * and feed hand-built, oversized or damaged archives to loadTableFromBytes. A failed load must
 * leave no table, with hasTable false and zero patterns.
 */
#include "library/pattern_indices_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "library/keyed_archive.h"
#include "platform/foundation/property_list_input.h"
#include "platform/foundation/property_list.h"
#include "library/library_fixture.h"
#include "support/keyed_archive_layouts.h"
#include "support/quoting.h"

namespace {

using IndexTableTest = LibraryTest;

// Identifiers are decimal digits; these are short, for readable checks.
std::string idOf(int i) { return "900" + std::to_string(i); }

// resetTable comes first, then entry i is testRecord(i) named "A"+i with identifier idOf(i);
// tableOf(3) holds A0 A1 A2 with identifiers 9000 9001 9002.
PatternIndicesTable tableOf(int n) {
  PatternIndicesTable t;
  t.resetTable();
  for (int i = 0; i < n; ++i) t.add(testRecord(i, ("A" + std::to_string(i)).c_str()), idOf(i));
  return t;
}

// Joins the names with single spaces and no leading space, so a whole ordering is checked with one
// string comparison after insert, sort or remove.
std::string names(const PatternIndicesTable& t) {
  std::string s;
  for (int i = 0; i < t.numberOfPatterns(); ++i) s += (i ? " " : "") + t.patternName(i);
  return s;
}

// Adding a record copies its name, author, tags and tempo into the entry and starts its favorite
// at 0.
TEST(PatternIndicesTable, AddFillsFromTheRecord) {
  PatternIndicesTable t;
  EXPECT_EQ(t.numberOfPatterns(), 0);
  PatternRecord r = testRecord(1);
  // Texts of the longest allowed lengths, each closed by a zero byte.
  std::memset(r.tagParams.name, 'n', 15);
  r.tagParams.name[15] = 0;
  std::memset(r.tagParams.author, 'a', 15);
  r.tagParams.author[15] = 0;
  std::memset(r.tagParams.tags, 't', 255);
  r.tagParams.tags[255] = 0;
  r.sequencerParams.tempo = 1205;
  t.add(r, "first");
  ASSERT_EQ(t.numberOfPatterns(), 1);
  EXPECT_EQ(t.patternName(0), std::string(15, 'n'));
  EXPECT_EQ(t.patternAuthor(0), std::string(15, 'a'));
  EXPECT_EQ(t.patternTags(0), std::string(255, 't'));
  // The tempo is kept in tenths of a beat per minute: 1205 reads back as "120.5".
  EXPECT_EQ(t.patternBPM(0), "120.5");
  EXPECT_EQ(t.patternId(0), "first");
  EXPECT_EQ(t.entryAt(0)->favorite(), 0u);
}

// With no zero byte anywhere, the reader takes the whole field, 16 or 256 bytes, and stops there,
// never reading into the next field.
TEST(PatternIndicesTable, TextWithoutZeroStopsAtItsField) {
  PatternRecord r = testRecord(1);
  std::memset(r.tagParams.name, 'x', 16);
  std::memset(r.tagParams.author, 'y', 16);
  std::memset(r.tagParams.tags, 'z', 256);
  PatternIndicesTable t;
  t.add(r, "id");
  EXPECT_EQ(t.patternName(0), std::string(16, 'x'));
  EXPECT_EQ(t.patternAuthor(0), std::string(16, 'y'));
  EXPECT_EQ(t.patternTags(0), std::string(256, 'z'));
}

// The four-argument add takes name, author, tags and tempo in tenths; the text has one decimal and
// is padded on the left to five characters: 600 gives " 60.0", 6000 gives "600.0".
TEST(PatternIndicesTable, BpmText) {
  PatternIndicesTable t;
  for (int tempo : {600, 6000, 905, 200}) t.add("n", "a", "t", tempo);
  EXPECT_EQ(t.patternBPM(0), " 60.0");
  EXPECT_EQ(t.patternBPM(1), "600.0");
  EXPECT_EQ(t.patternBPM(2), " 90.5");
  EXPECT_EQ(t.patternBPM(3), " 20.0");
}

// An index past the end reads the last entry, so both 99 and the largest uint64_t give A2. An
// empty table has nothing to clamp to and gives empty text.
TEST(PatternIndicesTable, ReadersClampFromAboveAndEmptyReadsNothing) {
  PatternIndicesTable t = tableOf(3);
  EXPECT_EQ(t.patternName(2), "A2");
  EXPECT_EQ(t.patternName(99), "A2");
  EXPECT_EQ(t.patternId(static_cast<uint64_t>(-1)), idOf(2));
  PatternIndicesTable empty;
  EXPECT_EQ(empty.patternName(0), "");
  EXPECT_EQ(empty.patternId(static_cast<uint64_t>(-1)), "");
}

// insert(to, from) takes the entry at from and puts it at to, shifting the entries between by one.
// insert(3, 7) puts A7 before A3, and insert(7, 3) puts A3 after A7.
TEST(PatternIndicesTable, InsertMovesOneEntry) {
  PatternIndicesTable a = tableOf(10);
  a.insert(3, 7);
  EXPECT_EQ(names(a), "A0 A1 A2 A7 A3 A4 A5 A6 A8 A9");
  PatternIndicesTable b = tableOf(10);
  b.insert(7, 3);
  EXPECT_EQ(names(b), "A0 A1 A2 A4 A5 A6 A7 A3 A8 A9");
  PatternIndicesTable c = tableOf(4);
  // A move onto itself, a target past the end and a negative source each leave the order
  // unchanged.
  c.insert(2, 2);
  c.insert(9, 0);
  c.insert(0, -1);
  EXPECT_EQ(names(c), "A0 A1 A2 A3");
}

// The name, author and tag sorts ignore case: "Alpha" comes before "beta", "Bob" before "Zed", "C"
// after "b".
TEST(PatternIndicesTable, SortsAndFavoriteOrder) {
  PatternIndicesTable t;
  t.add("beta", "Zed", "b", 1200);
  t.add("Alpha", "amy", "C", 1200);
  t.add("gamma", "Bob", "a", 1200);
  t.sortByName();
  EXPECT_EQ(names(t), "Alpha beta gamma");
  t.sortByAuthor();
  EXPECT_EQ(t.patternAuthor(0) + t.patternAuthor(1) + t.patternAuthor(2), "amyBobZed");
  t.sortByTags();
  EXPECT_EQ(t.patternTags(0) + t.patternTags(1) + t.patternTags(2), "abC");
  // Every favorite is 0 here, and the expected order is the order the entries were added in, not
  // the tag order left by the sort just before.
  t.sortByFavorite();
  EXPECT_EQ(names(t), "beta Alpha gamma");
}

// insert(0, 2) gives A2 A0 A1, so position 0 carries idOf(2). Update rewrites the texts from the
// new record, keeps that identifier and resets the favorite to 0.
TEST(PatternIndicesTable, UpdateKeepsIdentifierAndSetsFavorite) {
  PatternIndicesTable t = tableOf(3);
  t.insert(0, 2);
  t.update(testRecord(9, "new"), 0);
  EXPECT_EQ(t.patternName(0), "new");
  EXPECT_EQ(t.patternId(0), idOf(2));
  EXPECT_EQ(t.entryAt(0)->favorite(), 0u);
  t.update(testRecord(9, "ignored"), 3);  // past the end: nothing
  EXPECT_EQ(t.numberOfPatterns(), 3);
  // Removing index 1 takes out A0, which leaves "new A1".
  t.removeAt(1);
  EXPECT_EQ(names(t), "new A1");
}

// The new identifier is stored at that position and made only of decimal digits. Unlike the
// readers, renewIdentifier does not clamp: index 5 of two entries returns empty text.
TEST(PatternIndicesTable, RenewIdentifierGivesAFreshDigitName) {
  PatternIndicesTable t = tableOf(2);
  const std::string id = t.renewIdentifier(1, testRecord(1));
  EXPECT_EQ(t.patternId(1), id);
  EXPECT_NE(id, idOf(1));
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(t.renewIdentifier(5, testRecord(1)), "");
}

// The file holds identifiers only. After a reload the texts are empty and the tempo and favorite
// are 0.
TEST_F(IndexTableTest, ArchiveRoundTripKeepsOnlyIdentifiers) {
  PatternIndicesTable t = tableOf(5);
  const auto path = root / "patternIndicesTable.plist";
  ASSERT_TRUE(t.storeTableAt(path));
  PatternIndicesTable back;
  ASSERT_TRUE(back.loadTableFrom(path));
  ASSERT_EQ(back.numberOfPatterns(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(back.patternId(i), idOf(i));
    EXPECT_EQ(back.patternName(i), "");
    EXPECT_EQ(back.patternAuthor(i), "");
    EXPECT_EQ(back.patternTags(i), "");
    EXPECT_EQ(back.entryAt(i)->patternTempo(), 0);
    EXPECT_EQ(back.entryAt(i)->favorite(), 0u);
  }
}

TEST_F(IndexTableTest, PlistlibReadsTheKeyedArchive) {
  PatternIndicesTable t = tableOf(3);
  const auto path = root / "patternIndicesTable.plist";
  ASSERT_TRUE(t.storeTableAt(path));
  const auto bytes = readBytes(path);
  ASSERT_GE(bytes.size(), 8u);
  // The first eight bytes are the binary property-list signature.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  // The script walks the archive the way plistlib sees it. $objects[0] is "$null", the root is an
  // NSMutableArray, and each entry's class chain ends in NSObject. Each entry carries just its
  // identifier and $class, and every identifier is a string, printed in table order.
  const std::string out = runPython(
      "import plistlib\n"
      "a = plistlib.load(open(" + igbtest::pythonPath(path) + ", 'rb'))\n"
      "assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000\n"
      "objs = a['$objects']\n"
      "assert objs[0] == '$null'\n"
      "root = objs[a['$top']['root'].data]\n"
      "assert objs[root['$class'].data]['$classname'] == 'NSMutableArray'\n"
      "ids = []\n"
      "for ref in root['NS.objects']:\n"
      "    assert isinstance(ref, plistlib.UID)\n"
      "    e = objs[ref.data]\n"
      "    cls = objs[e['$class'].data]\n"
      "    assert cls['$classname'] == 'PatternBibliographicInformation'\n"
      "    assert cls['$classes'][-1] == 'NSObject'\n"
      "    assert set(e.keys()) == {'identifier', '$class'}\n"
      "    ident = objs[e['identifier'].data]\n"
      "    assert type(ident) is str\n"
      "    ids.append(ident)\n"
      "print(' '.join(ids))\n");
  // print adds the trailing newline.
  EXPECT_EQ(out, idOf(0) + " " + idOf(1) + " " + idOf(2) + "\n");
}

TEST_F(IndexTableTest, ReadsAnArchiveBuiltByHandInTheBinaryFormOnly) {
  // An archive as another writer might lay it out: NSArray, the entry
  // class with a longer chain and an extra key, references as CF$UID
  // dictionaries. Written here in XML, it is read once made binary.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>$archiver</key><string>NSKeyedArchiver</string>"
      "<key>$version</key><integer>100000</integer>"
      "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
      "<key>$objects</key><array>"
      "<string>$null</string>"
      "<dict><key>NS.objects</key><array><dict><key>CF$UID</key><integer>3</integer></dict></array>"
      "<key>$class</key><dict><key>CF$UID</key><integer>2</integer></dict></dict>"
      "<dict><key>$classname</key><string>NSArray</string><key>$classes</key><array><string>NSArray</string><string>NSObject</string></array></dict>"
      "<dict><key>identifier</key><dict><key>CF$UID</key><integer>4</integer></dict>"
      "<key>extra</key><integer>5</integer>"
      "<key>$class</key><dict><key>CF$UID</key><integer>5</integer></dict></dict>"
      "<string>12345678</string>"
      "<dict><key>$classname</key><string>PatternBibliographicInformation</string><key>$classes</key><array><string>PatternBibliographicInformation</string><string>NSObject</string></array></dict>"
      "</array></dict></plist>\n";
  const std::span<const uint8_t> xmlBytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  PatternIndicesTable t;
  std::string error;
  // Given the XML bytes as they are, the load fails with this message and sets no table.
  EXPECT_FALSE(t.loadTableFromBytes(xmlBytes, &error));
  EXPECT_NE(error.find("keyed archives are read in the binary form only, never as XML"), std::string::npos) << error;
  EXPECT_FALSE(t.hasTable());

  // The same archive converted to binary is read; the NSArray root, the extra key and the CF$UID
  // references are all accepted.
  const auto value = platform::propertyListFromBytes(xmlBytes, &error);
  ASSERT_TRUE(value) << error;
  const auto binary = platform::propertyListToBinary(*value, &error);
  ASSERT_TRUE(binary) << error;
  ASSERT_TRUE(t.loadTableFromBytes(*binary, &error)) << error;
  ASSERT_EQ(t.numberOfPatterns(), 1);
  EXPECT_EQ(t.patternId(0), "12345678");
}

TEST_F(IndexTableTest, FileIsRefusedUnreadPastItsSizeBound) {
  // A table with padding after its trailer: at the bound it is read (and
  // found malformed), one byte past it refused for its size.
  const std::filesystem::path file = root / "padded.plist";
  // Valid archive bytes, zero-padded to exactly kFileSizeBound.
  std::vector<uint8_t> bytes = tableOf(2).archivedBytes();
  bytes.resize(PatternIndicesTable::kFileSizeBound, 0);
  ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
  PatternIndicesTable t = tableOf(2);
  std::string error;
  EXPECT_FALSE(t.loadTableFrom(file, &error));
  // At the bound the file is parsed, and the padding after the trailer makes it malformed.
  EXPECT_NE(error.find("malformed binary property list"), std::string::npos) << error;
  // One byte more is refused for its size alone, before parsing; the message quotes the bound in
  // bytes.
  bytes.push_back(0);
  ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
  t = tableOf(2);
  EXPECT_FALSE(t.loadTableFrom(file, &error));
  EXPECT_NE(error.find("larger than the 4194304 bytes an index table may have"), std::string::npos) << error;
  EXPECT_FALSE(t.hasTable());
}

// Each case starts from a loaded three-entry table, so a failed load is seen to drop the entries,
// not just to keep them.
TEST_F(IndexTableTest, BadArchivesLeaveNoTable) {
  const auto good = tableOf(2).archivedBytes();
  // A root that is not an array, and an entry whose identifier is a number.
  const auto notArray = keyedArchive(ArchivedObject::makeString("hello"));
  ArchivedObject numberId;
  numberId.kind = ArchivedObject::Kind::Integer;
  numberId.integer = 5;
  const auto badId = keyedArchive(ArchivedObject::makeArray(
      {ArchivedObject::makeObject("PatternBibliographicInformation", {{"identifier", numberId}})}));
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(100, 0x41)},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"plain plist", std::vector<uint8_t>{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
      {"root not array", notArray},
      {"identifier not text", badId},
  };
  for (const auto& [name, bytes] : cases) {
    PatternIndicesTable t = tableOf(3);
    std::string error;
    EXPECT_FALSE(t.loadTableFromBytes(bytes, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_EQ(t.numberOfPatterns(), 0) << name;
    EXPECT_FALSE(t.hasTable()) << name;
  }
  // A file that does not exist also clears the table.
  PatternIndicesTable missing = tableOf(1);
  EXPECT_FALSE(missing.loadTableFrom(root / "nothing.plist"));
  EXPECT_EQ(missing.numberOfPatterns(), 0);
}

// Archives that are small as property lists and grow only as their
// references are followed: the decoded objects are costed as they are
// made, against the bound the file's size earns.
struct Sharing {
  // Test name, also used by PrintTo and as the suffix of the instance name.
  const char* label;
  // Builds the archive bytes when the test runs, not when the instances are listed.
  std::function<std::vector<uint8_t>()> make;
  // Text expected in the error when the load is refused.
  const char* reason;  // nullptr: read
  // Entries expected after a read; each identifier is sixty '7' characters.
  int entries = 0;     // when read
};

// Lets gtest print a case by its label instead of its bytes.
void PrintTo(const Sharing& c, std::ostream* os) { *os << c.label; }

class SharedEntries : public ::testing::TestWithParam<Sharing> {};

TEST_P(SharedEntries, AreCostedAsTheyAreDecoded) {
  const Sharing& c = GetParam();
  const std::vector<uint8_t> bytes = c.make();
  std::string error;
  // The bytes first pass the property-list bounds, so any refusal below comes from the cost of the
  // decoded objects.
  ASSERT_TRUE(platform::propertyListWithinBounds(bytes, &error)) << error;
  PatternIndicesTable t = tableOf(2);
  const bool read = t.loadTableFromBytes(bytes, &error);
  if (c.reason) {
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(t.hasTable());
  } else {
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(t.numberOfPatterns(), c.entries);
    for (int i = 0; i < c.entries; ++i) EXPECT_EQ(t.patternId(i), std::string(60, '7')) << i;
  }
}

// Two layouts are read, and three are refused for what they would expand to.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SharedEntries,
    ::testing::Values(
        Sharing{"one_entry_64_times", [] { return test_support::sharedEntryTable(64, std::string(60, '7')); }, nullptr, 64},
        // 40,000 entries past 40,000 other objects: read in time in
        // proportion to both, not their product.
        Sharing{"one_entry_far_down_the_objects",
                [] { return test_support::farEntryTable(40000, 40000, std::string(60, '7'), 3 << 19); }, nullptr, 40000},
        // 1.3 MB of file; 64 GiB of identifiers once decoded.
        Sharing{"a_long_identifier_65535_times",
                [] { return test_support::sharedEntryTable(65535, std::string(1 << 20, '7')); },
                "keyed archive would expand to more than"},
        // Every entry copies its class's chain of 20,000 names.
        Sharing{"a_long_class_chain",
                [] { return test_support::sharedEntryTable(1000, std::string(60, '7'), 20000); },
                "keyed archive would expand to more than"},
        // Every entry is 20,000 fields, inline, so never a reference.
        Sharing{"a_wide_entry", [] { return test_support::sharedEntryTable(1000, std::string(60, '7'), 2, 20000); },
                "keyed archive would expand to more than"}),
    [](const ::testing::TestParamInfo<Sharing>& info) { return std::string(info.param.label); });

}  // namespace
