// What the property-list readers take, the writers write back unchanged,
// in both forms: text that is not UTF-8, reals that are not finite and
// dates the writers cannot hold are refused on reading, with the reason;
// line ends in text read as an XML reader reads them, and a CR that was
// meant survives the writer as a character reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_xml.h"
#include "support/hostile_xml_property_lists.h"

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

using test_support::xmlPlistText;

// A binary property list of these objects, the first one the top.
std::vector<uint8_t> binaryOf(const std::vector<std::vector<uint8_t>>& objects) {
  std::vector<uint8_t> b{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(static_cast<uint8_t>(b.size()));
    b.insert(b.end(), object.begin(), object.end());
  }
  const size_t table = b.size();
  b.insert(b.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = static_cast<uint8_t>(objects.size());
  trailer[31] = static_cast<uint8_t>(table);
  b.insert(b.end(), trailer.begin(), trailer.end());
  return b;
}

std::vector<uint8_t> oneObjectBinary(const std::vector<uint8_t>& object) { return binaryOf({object}); }

std::vector<uint8_t> bigEndianDouble(uint8_t marker, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  std::vector<uint8_t> out{marker};
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  return out;
}

// The value the readers should build, or the reason they refuse.
struct Row {
  const char* label;
  std::string body;                // inside <plist>
  std::optional<Value> expected;   // nothing: refused
  std::string reason;              // part of the refusal
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

class PropertyListAgreement : public ::testing::TestWithParam<Row> {};

// Read from XML, written in both forms and read back: the same value, or a
// refusal that says why.
TEST_P(PropertyListAgreement, ReadersAndWritersAgree) {
  const Row& row = GetParam();
  std::string error;
  const auto v = platform::propertyListFromXml(xmlPlistText(row.body), &error);
  if (!row.expected) {
    EXPECT_FALSE(v) << "read as a value no writer writes back";
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(*v, *row.expected);

  const auto binary = platform::propertyListToBinary(*v, &error);
  ASSERT_TRUE(binary) << error;
  const auto fromBinary = platform::propertyListFromBytes(*binary, &error);
  ASSERT_TRUE(fromBinary) << error;
  EXPECT_EQ(*fromBinary, *v) << "changed by the binary form";

  const auto xml = platform::propertyListToXML(*v, &error);
  ASSERT_TRUE(xml) << error;
  const auto fromXml = platform::propertyListFromXml(*xml, &error);
  ASSERT_TRUE(fromXml) << error;
  EXPECT_EQ(*fromXml, *v) << "changed by the XML form:\n" << *xml;
}

Value str(const std::string& s) { return Value(s); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyListAgreement,
    ::testing::Values(
        // UTF-8: only the shortest forms of characters.
        Row{"overlong_slash", "<string>a\xC0\xAF</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"overlong_three_bytes", "<string>\xE0\x80\xAF</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"encoded_surrogate", "<string>\xED\xA0\x80</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"lone_continuation", "<string>\x80</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"cut_sequence", "<string>\xE2\x82</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"past_the_last_character", "<string>\xF4\x90\x80\x80</string>", std::nullopt, "not UTF-8 at byte"},
        Row{"in_a_key", "<dict><key>\xFF</key><true/></dict>", std::nullopt, "not UTF-8 at byte"},
        Row{"four_bytes", "<string>\xF0\x9F\x8E\xB9 \xE2\x82\xAC \xC3\xA9</string>",
            str("\xF0\x9F\x8E\xB9 \xE2\x82\xAC \xC3\xA9"), ""},
        Row{"last_character", "<string>\xF4\x8F\xBF\xBF</string>", str("\xF4\x8F\xBF\xBF"), ""},
        // Reals the writers refuse are refused when read.
        Row{"nan", "<real>nan</real>", std::nullopt, "not finite"},
        Row{"infinity", "<array><real>1</real><real>inf</real></array>", std::nullopt, "not finite"},
        Row{"minus_infinity", "<real>-infinity</real>", std::nullopt, "not finite"},
        Row{"largest_real", "<real>1.7976931348623157e308</real>", Value(std::numeric_limits<double>::max()), ""},
        Row{"smallest_real", "<real>4.9406564584124654e-324</real>",
            Value(std::numeric_limits<double>::denorm_min()), ""},
        // Dates: seconds since 2001 in 32 bits.
        Row{"first_date", "<date>1932-12-13T20:45:52Z</date>", Value(Date{978307200.0 - 2147483648.0}), ""},
        Row{"last_date", "<date>2069-01-19T03:14:06Z</date>", Value(Date{978307200.0 + 2147483646.0}), ""},
        Row{"date_before", "<date>1932-12-13T20:45:51Z</date>", std::nullopt, "date outside"},
        Row{"date_after", "<date>2069-01-19T03:14:07Z</date>", std::nullopt, "date outside"},
        Row{"date_far", "<dict><key>d</key><date>0001-01-01T00:00:00Z</date></dict>", std::nullopt, "date outside"},
        // Line ends read as XML reads them; a CR by reference is kept.
        Row{"crlf", "<string>a\r\nb</string>", str("a\nb"), ""},
        Row{"cr", "<string>a\rb\r</string>", str("a\nb\n"), ""},
        Row{"cr_cr_lf", "<string>a\r\r\nb</string>", str("a\n\nb"), ""},
        Row{"crlf_in_cdata", "<string><![CDATA[a\r\nb\rc]]></string>", str("a\nb\nc"), ""},
        Row{"crlf_in_key", "<dict><key>k\r\n</key><true/></dict>", Value(Dictionary{{"k\n", Value(true)}}), ""},
        Row{"cr_by_reference", "<string>a&#13;&#xD;&#10;b</string>", str("a\r\r\nb"), ""},
        Row{"cr_before_entity", "<string>a\r&amp;\nb</string>", str("a\n&\nb"), "" }),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

TEST(PropertyListAgreementWriters, ACrIsWrittenAsAReferenceAndReadBack) {
  const Value v(Dictionary{{"line\rkey", Value("one\rtwo\r\nthree")}});
  std::string error;
  const auto xml = platform::propertyListToXML(v, &error);
  ASSERT_TRUE(xml) << error;
  EXPECT_EQ(xml->find('\r'), std::string::npos) << *xml;
  EXPECT_NE(xml->find("one&#13;two&#13;\nthree"), std::string::npos) << *xml;
  const auto back = platform::propertyListFromXml(*xml, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, v);
}

TEST(PropertyListAgreementWriters, RefuseWhatNoReaderTakes) {
  struct Case {
    const char* label;
    Value value;
    std::string reason;
  };
  const Case cases[] = {
      {"overlong", Value(Array{Value("a\xC0\xAF")}), "not UTF-8"},
      {"surrogate_key", Value(Dictionary{{"\xED\xB0\x80", Value(1)}}), "not UTF-8"},
      {"nan", Value(std::nan("")), "non-finite"},
      {"far_date", Value(Date{-1e12}), "date out of"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::propertyListToXML(c.value, &error)) << c.label;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
    error.clear();
    EXPECT_FALSE(platform::propertyListToBinary(c.value, &error)) << c.label;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
  }
}

// The binary reader refuses what the XML reader refuses: the two forms
// of one file never read differently.
TEST(PropertyListAgreementBinary, RefusesWhatTheXmlReaderRefuses) {
  struct Case {
    const char* label;
    std::vector<uint8_t> object;
    std::string reason;
  };
  const Case cases[] = {
      {"ascii_overlong", {0x52, 0xC0, 0xAF}, "not UTF-8"},
      {"utf16_lone_surrogate", {0x61, 0xD8, 0x00}, "unpaired surrogate"},
      {"utf16_low_first", {0x62, 0xDC, 0x00, 0xD8, 0x00}, "unpaired surrogate"},
      {"nan", bigEndianDouble(0x23, std::nan("")), "not finite"},
      {"infinity", bigEndianDouble(0x23, std::numeric_limits<double>::infinity()), "not finite"},
      {"date_after", bigEndianDouble(0x33, 2147483647.0), "date outside"},
      {"date_before", bigEndianDouble(0x33, -2147483649.0), "date outside"},
      {"date_nan", bigEndianDouble(0x33, std::nan("")), "date outside"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::propertyListFromBytes(oneObjectBinary(c.object), &error)) << c.label;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
  }
  std::string error;
  const auto date = platform::propertyListFromBytes(oneObjectBinary(bigEndianDouble(0x33, 2147483646.5)), &error);
  ASSERT_TRUE(date) << error;
  EXPECT_EQ(*date, Value(Date{978307200.0 + 2147483646.5}));
}

// A reader that leaves such values out (the user defaults) keeps the rest.
TEST(PropertyListAgreementLenient, LeavesOutWhatNoWriterWritesBack) {
  const std::string text = xmlPlistText(
      "<dict><key>keep</key><integer>3</integer><key>volume</key><real>nan</real>"
      "<key>list</key><array><real>1</real><date>1800-01-01T00:00:00Z</date><real>2</real></array>"
      "<key>when</key><date>2100-01-01T00:00:00Z</date></dict>");
  std::vector<std::string> dropped;
  std::string error;
  const auto v = platform::propertyListFromXml(text, &error, platform::UnwritableValues::LeaveOut, &dropped);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(*v, Value(Dictionary{{"keep", Value(3)}, {"list", Value(Array{Value(1.0), Value(2.0)})}}));
  EXPECT_EQ(dropped.size(), 3u);

  // The binary form of the same: an array of 1.0, a date no writer takes
  // and NaN.
  std::vector<std::string> droppedBinary;
  const auto binary = platform::propertyListFromBytes(
      binaryOf({{0xA3, 1, 2, 3}, bigEndianDouble(0x23, 1.0), bigEndianDouble(0x33, -3e9), bigEndianDouble(0x23, NAN)}),
      &error, platform::UnwritableValues::LeaveOut, &droppedBinary);
  ASSERT_TRUE(binary) << error;
  EXPECT_EQ(*binary, Value(Array{Value(1.0)}));
  EXPECT_EQ(droppedBinary.size(), 2u);
}

}  // namespace
