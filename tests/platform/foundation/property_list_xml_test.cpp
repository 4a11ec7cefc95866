/*
 * Tests the XML property-list reader against the values it must produce and the input it must
 * refuse. It checks how each element maps to a Value, a round trip through propertyListToXML, the
 * last-wins rule for repeated keys, and the nesting-depth cap. It also checks the whole-text size
 * cap, a caller's bound on a file being read, and the memory bound shared with the binary form. A
 * table of malformed documents is each refused with a given error text. Every read goes through
 * the read helper, so all tests use one entry point.
 */
#include "platform/foundation/property_list_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_input.h"
#include "support/hostile_xml_property_lists.h"
#include "support/temporary_folder.h"

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

using test_support::xmlPlistText;

// The error pointer defaults to null for tests that only check whether a read succeeds.
std::optional<Value> read(const std::string& text, std::string* error = nullptr) {
  return platform::propertyListFromXml(text, error);
}

TEST(PropertyListXml, MapsEveryElementAsThePlatformReadsIt) {
  const std::string text = xmlPlistText(
      "<dict>\n"
      "\t<key>array</key>\n\t<array>\n\t\t<integer>1</integer>\n\t\t<string/>\n\t\t<array/>\n\t\t<dict/>\n\t</array>\n"
      "\t<key>text &amp; more</key>\n\t<string> a&lt;b&gt;&quot;&apos;&#233;&#x20AC;<![CDATA[<raw>&amp;]]><!-- gone -->z </string>\n"
      "\t<key>integers</key><array><integer>-42</integer><integer>0x1F</integer><integer>+7</integer>"
      "<integer>-9223372036854775808</integer><integer>9223372036854775807</integer>"
      "<integer>18446744073709551615</integer><integer> 12 </integer></array>\n"
      "\t<key>reals</key><array><real>1.5</real><real>-2e3</real><real>+0.25</real><real>7</real></array>\n"
      "\t<key>flags</key><array><true/><false/><true></true></array>\n"
      "\t<key>data</key><data>\n\tAAEC\n\t/w==\n\t</data>\n"
      "\t<key>short data</key><data>YQ</data>\n"
      "\t<key>dates</key><array><date>2001-01-01T00:00:00Z</date><date>2024-02-29T23:59:59Z</date>"
      "<date>1969-12-31T00:00:01Z</date></array>\n"
      "\t<key>uid</key><dict><key>CF$UID</key><integer>5</integer></dict>\n"
      "\t<key></key><string>empty key</string>\n"
      "</dict>");
  std::string error;
  const auto v = read(text, &error);
  ASSERT_TRUE(v) << error;
  const Dictionary& d = *v->dictionary();
  EXPECT_EQ(d.at("array"), Value(Array{Value(1), Value(""), Value(Array{}), Value(Dictionary{})}));
  // References are decoded: &#233; becomes C3 A9 and &#x20AC; becomes E2 82 AC in UTF-8. CDATA is
  // kept raw, so its &amp; stays literal, and the comment is dropped. The spaces at both ends
  // survive.
  EXPECT_EQ(d.at("text & more"), Value(" a<b>\"'\xC3\xA9\xE2\x82\xAC<raw>&amp;z "));
  // 0x1F is read as hex, giving 31, and the leading + is dropped. 18446744073709551615 (2^64-1) is
  // accepted and comes back as -1, its int64 bit pattern. The spaces around 12 are trimmed.
  EXPECT_EQ(d.at("integers"), Value(Array{Value(-42), Value(31), Value(7), Value(std::numeric_limits<int64_t>::min()),
                                          Value(std::numeric_limits<int64_t>::max()), Value(-1), Value(12)}));
  const Array& reals = *d.at("reals").array();
  ASSERT_EQ(reals.size(), 4u);
  EXPECT_EQ(reals[0], Value(1.5));
  EXPECT_EQ(reals[1], Value(-2000.0));
  EXPECT_EQ(reals[2], Value(0.25));
  // A real written without a point, as in 7, still reads as a real and not an integer.
  EXPECT_TRUE(reals[3].isReal());
  EXPECT_EQ(d.at("flags"), Value(Array{Value(true), Value(false), Value(true)}));
  // Whitespace inside data is skipped: AAEC gives 00 01 02, and /w== gives FF.
  EXPECT_EQ(d.at("data"), Value(Data{0, 1, 2, 0xFF}));
  // Base64 without its padding is accepted: YQ decodes to the single byte 'a'.
  EXPECT_EQ(d.at("short data"), Value(Data{'a'}));
  // A Date holds seconds from the Unix epoch: 2001-01-01 is 978307200. 1969-12-31T00:00:01Z is one
  // second after the day before the epoch, so -86400 + 1 = -86399.
  EXPECT_EQ(d.at("dates"), Value(Array{Value(Date{978307200.0}), Value(Date{1709251199.0}), Value(Date{-86399.0})}));
  // XML has no UIDs: the dictionary that stands for one elsewhere stays one.
  EXPECT_EQ(d.at("uid"), Value(Dictionary{{"CF$UID", Value(5)}}));
  EXPECT_EQ(d.at(""), Value("empty key"));
}

// The name needs &, quotes and angle brackets escaped, and the 1000-byte blob gives a long base64
// run. Equality then compares the whole tree, types included.
TEST(PropertyListXml, ReadsBackWhatThePlatformWrites) {
  Dictionary d;
  d["name"] = Value("Tom & \"Jerry\" <3>");
  d["numbers"] = Value(Array{Value(0), Value(-1), Value(std::numeric_limits<int64_t>::max())});
  d["ratio"] = Value(0.125);
  d["on"] = Value(true);
  d["blob"] = Value(Data(1000, 0xA5));
  d["when"] = Value(Date{1700000000.0});
  d["nested"] = Value(Dictionary{{"empty", Value(Array{})}, {"inner", Value(Dictionary{})}});
  const Value original(d);
  const auto xml = platform::propertyListToXML(original);
  ASSERT_TRUE(xml);
  std::string error;
  const auto back = read(*xml, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, original);
}

TEST(PropertyListXml, RepeatedKeyKeepsTheLastValue) {
  const auto v = read(xmlPlistText("<dict><key>a</key><integer>1</integer><key>b</key><string>x</string>"
                          "<key>a</key><array><integer>2</integer></array><key>a</key><integer>3</integer></dict>"));
  ASSERT_TRUE(v);
  // The key keeps its last value even when it changed kind, from array to integer. It still counts
  // once.
  EXPECT_EQ(*v, Value(Dictionary{{"a", Value(3)}, {"b", Value("x")}}));

  const auto many = test_support::xmlRepeatedKeys(1000, 1500);
  // The generated bytes are copied into a std::string for the reader.
  const auto w = read(std::string(many.begin(), many.end()));
  ASSERT_TRUE(w);
  const Dictionary& entries = *w->dictionary();
  ASSERT_EQ(entries.size(), 1000u);
  // Keys 0..499 were given three times, the rest twice; false came last.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(entries.at("k" + std::to_string(i)), Value(false)) << i;
}

TEST(PropertyListXml, NestsToTheDepthCapAndNoFurther) {
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    return xmlPlistText(test_support::repeated(open, static_cast<size_t>(levels)) + "<true/>" +
               test_support::repeated(close, static_cast<size_t>(levels)));
  };
  // The expected message below writes 64 literally, so it must follow any change to
  // kPropertyListMaxDepth.
  const int cap = platform::kPropertyListMaxDepth;
  EXPECT_TRUE(read(nested(cap, "<array>", "</array>")));
  EXPECT_TRUE(read(nested(cap, "<dict><key>k</key>", "</dict>")));
  // An empty container opens no level.
  EXPECT_TRUE(read(xmlPlistText(test_support::repeated("<array>", cap) + "<array/><dict/>" + test_support::repeated("</array>", cap))));
  // Both container kinds count toward the depth, and a dictionary level holds one key before its
  // child.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"<array>", "</array>"}, {"<dict><key>k</key>", "</dict>"}}) {
    std::string error;
    EXPECT_FALSE(read(nested(cap + 1, open, close), &error)) << open;
    EXPECT_EQ(error, "property list nests deeper than 64 levels") << open;
  }
}

TEST(PropertyListXml, SizeIsCappedBeforeReading) {
  std::string error;
  std::string text = xmlPlistText("<string>x</string>");
  // Padding with trailing spaces after the document makes the text one byte over the cap. The next
  // check shows the cap is inclusive, since trailing whitespace alone is accepted.
  text.resize(platform::kPropertyListMaxXmlBytes + 1, ' ');
  EXPECT_FALSE(read(text, &error));
  EXPECT_NE(error.find("more than the 16777216"), std::string::npos) << error;
  // Shrinking drops one padding space, leaving exactly kPropertyListMaxXmlBytes bytes.
  text.resize(platform::kPropertyListMaxXmlBytes);
  EXPECT_TRUE(read(text, &error)) << error;

  // A caller's own bound, on the file as it is read.
  std::string tmpl = igbtest::temporaryTemplate("igb-plist-xml");
  // mkdtemp rewrites the template in place, which is why tmpl.data() is passed and tmpl names the
  // folder afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(tmpl) / "small.plist";
  const std::string small = xmlPlistText("<integer>5</integer>");
  ASSERT_TRUE(platform::writeFileAtomically(file, small));
  // The caller's bound is inclusive: a file of exactly that many bytes is read, and one byte less
  // refuses it.
  EXPECT_TRUE(platform::readPropertyList(file, &error, small.size())) << error;
  EXPECT_FALSE(platform::readPropertyList(file, &error, small.size() - 1));
  EXPECT_NE(error.find("larger than the " + std::to_string(small.size() - 1) + " bytes"), std::string::npos) << error;
  // The folder is removed only when every assertion above passed.
  std::filesystem::remove_all(tmpl);
}

TEST(PropertyListXml, MemoryIsHeldToTheBinaryFormsBound) {
  // 600,000 values of 7 bytes each are 77 MB of nodes at the binary form's
  // cost, past its ceiling; 400,000 fit.
  std::string error;
  EXPECT_FALSE(read(xmlPlistText("<array>" + test_support::repeated("<true/>", 600000) + "</array>"), &error));
  EXPECT_NE(error.find("would expand to more than 67108864 bytes"), std::string::npos) << error;
  // 400,000 of the same values stay under the 67108864-byte bound.
  const auto v = read(xmlPlistText("<array>" + test_support::repeated("<true/>", 400000) + "</array>"), &error);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(v->array()->size(), 400000u);
}

// A label names the test instance and is what PrintTo shows. The reason only has to appear
// somewhere in the error, not be all of it.
struct Refusal {
  const char* label;
  std::string text;
  std::string reason;
};

// Without this, gtest would print the struct's raw bytes when a case fails.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class PropertyListXmlRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PropertyListXmlRefusal, SaysWhy) {
  std::string error;
  EXPECT_FALSE(read(GetParam().text, &error));
  // find makes reason a substring match, so messages can carry more context around it.
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Some cases hide markup inside quotes or declarations, as in quote_in_tag and instruction_inside,
// to show that the reader does not take it for a closing tag. doctype_subset keeps &a; from ever
// expanding. The integer cases sit one past each end: 2^64 and -2^63-1. date_day fails because
// 2023 is not a leap year. long_encoding shows the quoted value cut to 40 characters and "...", so
// its newline never reaches the message. The name generator uses each label, so labels must be
// unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyListXmlRefusal,
    ::testing::Values(
        Refusal{"attribute", xmlPlistText("<array id=\"1\"></array>"), "<array> with attributes"},
        Refusal{"quote_in_tag", xmlPlistText("<array \"></dict>\"></array>"), "<array> with attributes"},
        Refusal{"plist_attribute", "<plist version=\"1.0\" x=\"y\"><true/></plist>", "attribute other than version"},
        Refusal{"instruction_inside", xmlPlistText("<array><?x \"?>\"?></array>"), "processing instruction"},
        Refusal{"doctype_subset", "<!DOCTYPE plist [ <!ENTITY a \"b\"> ]><plist><string>&a;</string></plist>",
                "DOCTYPE with declarations"},
        Refusal{"doctype_inside", xmlPlistText("<array><!DOCTYPE x [ ></array>]></array>"), "declaration or CDATA outside"},
        Refusal{"unknown_entity", xmlPlistText("<string>&a;</string>"), "unknown entity &a;"},
        Refusal{"nul_reference", xmlPlistText("<string>a&#0;b</string>"), "string with a NUL character"},
        Refusal{"nul_byte", xmlPlistText("<string>a" + std::string(1, '\0') + "b</string>"), "NUL byte"},
        Refusal{"surrogate_reference", xmlPlistText("<string>&#xD800;</string>"), "reference to no character"},
        Refusal{"unknown_element", xmlPlistText("<uid>1</uid>"), "unknown element <uid>"},
        Refusal{"text_beside", xmlPlistText("<array>x<true/></array>"), "text outside a string"},
        Refusal{"key_outside", xmlPlistText("<array><key>k</key></array>"), "key outside a dictionary"},
        Refusal{"value_without_key", xmlPlistText("<dict><true/></dict>"), "value without a key"},
        Refusal{"key_without_value", xmlPlistText("<dict><key>k</key></dict>"), "key without a value"},
        Refusal{"element_in_string", xmlPlistText("<string>a<true/></string>"), "markup inside <string>"},
        Refusal{"crossed_close", xmlPlistText("<array></dict>"), "</dict> closes <array>"},
        Refusal{"unclosed", xmlPlistText("<array><array>"), "closes <array>"},
        Refusal{"cut_short", "<plist><array><string>abc", "<string> does not end"},
        Refusal{"two_values", xmlPlistText("<true/><false/>"), "more than one value"},
        Refusal{"nothing", xmlPlistText(""), "holds nothing"},
        Refusal{"integer_text", xmlPlistText("<integer>12a</integer>"), "integer that is not one"},
        Refusal{"integer_overflow", xmlPlistText("<integer>18446744073709551616</integer>"), "out of range"},
        Refusal{"integer_negative_overflow", xmlPlistText("<integer>-9223372036854775809</integer>"), "out of range"},
        Refusal{"real_text", xmlPlistText("<real>1.5x</real>"), "real that is not a number"},
        Refusal{"real_two_signs", xmlPlistText("<real>+-1</real>"), "real that is not a number"},
        Refusal{"bool_text", xmlPlistText("<true>yes</true>"), "<true> holding text"},
        Refusal{"date_form", xmlPlistText("<date>2001-01-01 00:00:00</date>"), "date not written"},
        Refusal{"date_day", xmlPlistText("<date>2023-02-29T00:00:00Z</date>"), "date not written"},
        Refusal{"base64", xmlPlistText("<data>AA*A</data>"), "not base64"},
        Refusal{"encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>", "UTF-8 only"},
        // What the file says is quoted short and printable: errors go to logs and alerts.
        Refusal{"long_encoding",
                "<?xml version=\"1.0\" encoding=\"" + std::string(5000, 'x') + "\nlog line\"?><plist><true/></plist>",
                "text in " + std::string(40, 'x') + "...; property lists are read in UTF-8 only"},
        Refusal{"trailing", xmlPlistText("<true/>") + "<plist><true/></plist>", "text after the property list"},
        Refusal{"no_plist", "<?xml version=\"1.0\"?><array/>", "not a property list"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

}  // namespace
