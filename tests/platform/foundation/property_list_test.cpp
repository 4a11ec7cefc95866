/*
 * Tests the property-list file readers and writers end to end. Values written to XML or binary
 * come back equal, dates keep their seconds, and the XML text has a fixed shape. Python's plistlib
 * reads the files written here, and the files it writes are read back here. The fixture gives each
 * test its own temporary folder, and runPython runs a script in it and returns what the script
 * printed. Bad input must be refused with a reason, and a failed write must leave the old file and
 * nothing else.
 */
#include "platform/foundation/property_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/foundation/atomic_file.h"
#include "support/temporary_folder.h"
#include "support/quoting.h"

namespace fs = std::filesystem;
using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

class PropertyListTest : public ::testing::Test {
 protected:
  // Writes the script to check.py, runs python3 with stdout and stderr both sent to out.txt, and
  // returns that text. A non-zero exit fails the test and shows the output. The paths are
  // shell-quoted, and each call overwrites the same two files.
  std::string runPython(const std::string& script) {
    const fs::path py = dir / "check.py";
    const fs::path out = dir / "out.txt";
    std::ofstream(py) << script;
    const std::string cmd =
        "python3 " + igbtest::shellQuoted(py) + " > " + igbtest::shellQuoted(out) + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(rc, 0) << ss.str();
    return ss.str();
  }

  igbtest::TemporaryFolder folder{"igb-plist"};
  // Fields are built in declaration order, so folder already exists when its path is read here.
  // Swapping the two lines would read a folder not yet built.
  const fs::path dir = folder.path();
};

// Covers each value kind: both booleans, a negative 64-bit integer, an integer above 32 bits, a
// real, non-ASCII text with a tab, an empty string, the bytes 0 and 255, a date, empty containers,
// and text with & and < to escape.
Value sample() {
  Dictionary inner{{"name", Value("Deep & <House>")}, {"count", Value(42)}};
  return Value(Dictionary{
      {"flag", Value(true)},
      {"off", Value(false)},
      {"int", Value(-123456789012LL)},
      {"big", Value(4000000000LL)},
      {"real", Value(0.1)},
      {"text", Value("héllo\tworld")},
      {"empty", Value("")},
      {"bytes", Value(Data{0, 1, 2, 254, 255})},
      {"when", Value(Date{1700000000.0})},
      {"list", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})})},
      {"inner", Value(inner)},
  });
}

TEST_F(PropertyListTest, XmlRoundTripKeepsEveryType) {
  const fs::path p = dir / "a.plist";
  std::string err;
  ASSERT_TRUE(platform::writePropertyList(p, sample(), &err)) << err;
  auto back = platform::readPropertyList(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

TEST_F(PropertyListTest, XmlDatesAreWholeSeconds) {
  auto xml = platform::propertyListToXML(Value(Array{Value(Date{1700000000.75})}));
  ASSERT_TRUE(xml);
  // The .75 is dropped, so 1700000000 seconds is written as 22:13:20.
  EXPECT_NE(xml->find("<date>2023-11-14T22:13:20Z</date>"), std::string::npos) << *xml;
  // The second a date falls in, before 2001 too.
  xml = platform::propertyListToXML(Value(Array{Value(Date{978307200.0 - 1.5}), Value(Date{978307199.9999999})}));
  ASSERT_TRUE(xml);
  // The first date is -1.5 seconds from 2001 and is written as 23:59:58, the second it falls in.
  // Rounding -1.5 toward zero would have given 23:59:59.
  EXPECT_NE(xml->find("<date>2000-12-31T23:59:58Z</date>"), std::string::npos) << *xml;
  EXPECT_NE(xml->find("<date>2000-12-31T23:59:59Z</date>"), std::string::npos) << *xml;
}

TEST_F(PropertyListTest, BinaryIsReadToo) {
  auto bin = platform::propertyListToBinary(sample());
  ASSERT_TRUE(bin);
  ASSERT_GE(bin->size(), 8u);
  EXPECT_EQ(std::string(bin->begin(), bin->begin() + 8), "bplist00");
  const fs::path p = dir / "b.plist";
  // Written as raw bytes, so readPropertyList must tell the binary form from XML by itself.
  ASSERT_TRUE(platform::writeFileAtomically(p, *bin));
  auto back = platform::readPropertyList(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

// A binary property list of one array of dates, each given as the seconds
// since 2001 the file holds.
std::vector<uint8_t> binaryDates(const std::vector<double>& since2001) {
  // The layout is the 8-byte header, then an array object of one-byte references, then each date
  // as marker 0x33 followed by a big-endian double. The count must stay below 15 to fit the array
  // marker, and the file must stay under 256 bytes because offsets are one byte. The nine dates
  // used here make 99 bytes.
  std::vector<uint8_t> b{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets{8};
  b.push_back(static_cast<uint8_t>(0xA0 | since2001.size()));
  for (size_t i = 0; i < since2001.size(); ++i) b.push_back(static_cast<uint8_t>(i + 1));
  for (const double d : since2001) {
    offsets.push_back(static_cast<uint8_t>(b.size()));
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    b.push_back(0x33);
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(bits >> shift));
  }
  const uint64_t table = b.size();
  b.insert(b.end(), offsets.begin(), offsets.end());
  // The trailer is six unused bytes, then offset size 1 and reference size 1, then the big-endian
  // 64-bit object count, top object 0 and the offset table's position.
  const uint8_t head[8] = {0, 0, 0, 0, 0, 0, 1, 1};
  b.insert(b.end(), head, head + 8);
  for (const uint64_t v : {uint64_t{offsets.size()}, uint64_t{0}, table})
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  return b;
}

// Dates in the binary form are read as the file has them and written back
// as they are, to the last bit: with a fraction of a second, before 2001
// (negative seconds) and after, near either end of the range.
TEST_F(PropertyListTest, BinaryDatesRoundTripExactly) {
  // Seconds from 1970 to 2001, added to each file value to get secondsSince1970.
  constexpr double kSince1970 = 978307200.0;
  const std::vector<double> since2001{-1.5, -300000000.7, 0.1, 1.25, 123456789.123456789, 2.5e-7, -2147483647.999,
                                      2147483646.999999, 694224000.000001};
  const auto read = platform::propertyListFromBytes(binaryDates(since2001));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->array());
  ASSERT_EQ(read->array()->size(), since2001.size());
  for (size_t i = 0; i < since2001.size(); ++i) {
    ASSERT_TRUE((*read->array())[i].date());
    // Compared exactly, so the reader must produce the same double that this addition gives.
    EXPECT_EQ((*read->array())[i].date()->secondsSince1970, since2001[i] + kSince1970) << "date " << i;
  }
  const auto written = platform::propertyListToBinary(*read);
  ASSERT_TRUE(written);
  const auto again = platform::propertyListFromBytes(*written);
  ASSERT_TRUE(again);
  // Written again and read back, the dates must equal the first read bit for bit.
  EXPECT_EQ(*again, *read);

  // Dates the program makes (now, with its fraction) come back as they went.
  Array made;
  // The list includes a date 1e-7 seconds before 2001 and one before 1970.
  for (const double t : {1765622400.123456789, 1000000000.999999, -86400.5, 978307199.9999999})
    made.emplace_back(Date{t});
  const auto bin = platform::propertyListToBinary(Value(made));
  ASSERT_TRUE(bin);
  const auto back = platform::propertyListFromBytes(*bin);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < made.size(); ++i)
    EXPECT_EQ((*back->array())[i].date()->secondsSince1970, made[i].date()->secondsSince1970) << "date " << i;
}

TEST_F(PropertyListTest, XmlHasThePlatformsShape) {
  auto xml = platform::propertyListToXML(Value(Dictionary{{"b", Value(1)}, {"a", Value(true)}}));
  ASSERT_TRUE(xml);
  // The expected text lists key a before b although b is given first, and it indents entries with
  // tabs.
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>a</key>\n"
            "\t<true/>\n"
            "\t<key>b</key>\n"
            "\t<integer>1</integer>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST_F(PropertyListTest, PythonPlistlibReadsWhatWeWrite) {
  const fs::path p = dir / "c.plist";
  ASSERT_TRUE(platform::writePropertyList(p, sample()));
  // The date may be off by up to one second because the XML form keeps only whole seconds.
  const std::string out = runPython(
      "import plistlib, datetime\n"
      "d = plistlib.load(open(" + igbtest::pythonPath(p) + ", 'rb'))\n"
      "assert d['flag'] is True and d['off'] is False\n"
      "assert d['int'] == -123456789012 and type(d['int']) is int\n"
      "assert d['big'] == 4000000000\n"
      "assert type(d['real']) is float and d['real'] == 0.1\n"
      "assert d['text'] == 'h\\u00e9llo\\tworld' and d['empty'] == ''\n"
      "assert d['bytes'] == bytes([0, 1, 2, 254, 255])\n"
      "assert isinstance(d['when'], datetime.datetime)\n"
      "assert abs(d['when'].replace(tzinfo=datetime.timezone.utc).timestamp() - 1700000000) <= 1\n"
      "assert d['list'] == [1, 'two', [], {}]\n"
      "assert d['inner'] == {'name': 'Deep & <House>', 'count': 42}\n"
      "print('ok')\n");
  EXPECT_EQ(out, "ok\n");
}

TEST_F(PropertyListTest, WeReadWhatPythonWrites) {
  const fs::path x = dir / "py.xml";
  const fs::path b = dir / "py.bin";
  // Only the written files matter here, but runPython still fails the test if Python exits
  // non-zero.
  runPython(
      "import plistlib\n"
      "v = {'k': [1, -2, 2.5, 'x', b'\\x00\\x01', True], 'n': {'deep': 'y'}}\n"
      "open(" + igbtest::pythonPath(x) + ", 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_XML))\n"
      "open(" + igbtest::pythonPath(b) + ", 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))\n");
  const Value expected(Dictionary{
      {"k", Value(Array{Value(1), Value(-2), Value(2.5), Value("x"), Value(Data{0, 1}), Value(true)})},
      {"n", Value(Dictionary{{"deep", Value("y")}})}});
  // The XML file and the binary file must both read as the same value.
  for (const fs::path& p : {x, b}) {
    auto v = platform::readPropertyList(p);
    ASSERT_TRUE(v) << p;
    EXPECT_EQ(*v, expected) << p;
  }
}

TEST_F(PropertyListTest, BadInputIsRefusedWithAReason) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"garbage", "this is not a property list at all"},
      {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str"},
      {"truncated binary", "bplist00\xd1\x01\x02"},
  };
  for (const auto& [name, text] : cases) {
    const fs::path p = dir / "bad.plist";
    // Each case overwrites the same path, and every one must leave a non-empty error.
    ASSERT_TRUE(platform::writeFileAtomically(p, text));
    std::string err;
    EXPECT_FALSE(platform::readPropertyList(p, &err)) << name;
    EXPECT_FALSE(err.empty()) << name;
  }
  std::string err;
  EXPECT_FALSE(platform::readPropertyList(dir / "missing.plist", &err));
  // The error for a missing file must name the path.
  EXPECT_NE(err.find("missing.plist"), std::string::npos);
}

TEST_F(PropertyListTest, UnwritableValueLeavesTheOldFile) {
  const fs::path p = dir / "keep.plist";
  ASSERT_TRUE(platform::writePropertyList(p, Value(Dictionary{{"a", Value(1)}})));
  std::string err;
  // The empty Value inside the array cannot be written, and the error names it by its path a[0].
  EXPECT_FALSE(platform::writePropertyList(p, Value(Dictionary{{"a", Value(Array{Value()})}}), &err));
  EXPECT_NE(err.find("a[0]"), std::string::npos) << err;
  auto back = platform::readPropertyList(p);
  ASSERT_TRUE(back);
  // The earlier contents survive, and the directory count below finds no temporary file left
  // beside keep.plist.
  EXPECT_EQ(*back, Value(Dictionary{{"a", Value(1)}}));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
