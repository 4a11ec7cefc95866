// The Link kit's texts: the strings-table reader, the choice of language in
// "LinkKitResources.bundle", the English fallback, the shipped bundle and the
// count formatting.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "audio/link/localized_string.h"
#include "link_test_support.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/preferred_languages.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;
using igbtest::TemporaryFolder;

namespace {

// Creates any missing parent folders first, so a test can write a file deep inside a fresh
// temporary folder (such as en.lproj/Localizable.strings) in one call; the stream is a temporary,
// so it is flushed and closed at the end of the statement, before anything reads the file back.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using Table = std::map<std::string, std::string>;

}  // namespace

// ------------------------------------------------------------ strings tables

struct ParseCase {
  const char* name;
  std::string text;
  // std::nullopt means parseStringsTable must reject the whole text, while an empty Table means it
  // parsed and found no entries, as in the "empty" case.
  std::optional<Table> expected;
};

class StringsTableParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StringsTableParse, ReadsWhatTheTableSays) {
  const ParseCase& c = GetParam();
  // Comparing the optionals tells a rejected text apart from an accepted empty table.
  EXPECT_EQ(parseStringsTable(c.text), c.expected) << c.name;
}

// Besides well-formed entries with or without spaces around "=" and before ";", comments between
// any tokens, escapes turned into their UTF-8 bytes, a leading byte order mark and a repeated key
// whose later value wins, six malformed texts each make the whole table fail rather than yield the
// entries read before the fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringsTableParse,
    ::testing::Values(
        ParseCase{"entries", "\"a\" = \"one\";\n\"b\"=\"two\" ;", Table{{"a", "one"}, {"b", "two"}}},
        ParseCase{"comments", "/* head\n */ \"a\" = /* mid */ \"x\"; // tail\n// only a comment", Table{{"a", "x"}}},
        ParseCase{"escapes", R"("k" = "line\nnext \"q\" back\\slash tab\t \U00e9\u65e5";)",
                  Table{{"k", "line\nnext \"q\" back\\slash tab\t \xC3\xA9\xE6\x97\xA5"}}},
        ParseCase{"utf8 and bom", "\xEF\xBB\xBF\"k\" = \"\xE6\x8E\xA5\xE7\xB6\x9A\";", Table{{"k", "\xE6\x8E\xA5\xE7\xB6\x9A"}}},
        ParseCase{"later entry wins", "\"k\" = \"1\"; \"k\" = \"2\";", Table{{"k", "2"}}},
        ParseCase{"empty", "  \n ", Table{}},
        ParseCase{"missing semicolon", "\"a\" = \"one\"\n\"b\" = \"two\";", std::nullopt},
        ParseCase{"unterminated string", "\"a\" = \"one;", std::nullopt},
        ParseCase{"unterminated comment", "\"a\" = \"one\"; /* open", std::nullopt},
        ParseCase{"unknown escape", "\"a\" = \"\\q\";", std::nullopt},
        ParseCase{"short unicode escape", "\"a\" = \"\\U00e\";", std::nullopt},
        ParseCase{"bare word", "a = \"one\";", std::nullopt}),
    [](const auto& info) {
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_': "utf8 and bom" becomes "utf8_and_bom".
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(StringsTableRead, MissingFileReadsAsNoTable) {
  TemporaryFolder dir{"igb-link"};
  // A missing file reads as no table at all, not as an empty one; the readable file next to it
  // shows the same call going through the parser.
  EXPECT_FALSE(readStringsTable(dir.path() / "nothing.strings"));
  writeFile(dir.path() / "t.strings", "\"a\" = \"b\";");
  EXPECT_EQ(readStringsTable(dir.path() / "t.strings"), (Table{{"a", "b"}}));
}

// ------------------------------------------------------------ the bundle

struct LanguageCase {
  // Folder names made as "<name>.lproj"; preferred lists the languages asked for, in order; chosen
  // is the folder name expected without ".lproj", or "" when nothing fits.
  std::vector<std::string> folders;
  std::vector<std::string> preferred;
  std::string chosen;
};

class BundleLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(BundleLanguage, PicksTheFolderForThePreferredLanguages) {
  const LanguageCase& c = GetParam();
  TemporaryFolder dir{"igb-link"};
  for (const auto& f : c.folders) fs::create_directories(dir.path() / (f + ".lproj"));
  // A plain file named like a language folder is no language.
  writeFile(dir.path() / "fr.lproj.txt", "x");
  auto bundle = LinkKitResourceBundle::open(dir.path());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->localizationFor(c.preferred), c.chosen);
}

// Traced: with folders en and ja and preferred {"ja-JP", "en"}, "ja-JP" has no folder of its own,
// so its base "ja" is taken before "en" is tried; with only en and pt-BR, "pt-PT" matches neither
// exactly nor by a "pt" folder and falls to "en". An empty list also gives "en", "Base" is taken
// when there is no "en", and with neither the answer is "" even though "ja" exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleLanguage,
    ::testing::Values(LanguageCase{{"en", "ja"}, {"ja-JP", "en"}, "ja"},        // base language of a region tag
                      LanguageCase{{"en", "ja", "pt-BR"}, {"pt_BR"}, "pt-BR"},  // exact tag, either separator
                      LanguageCase{{"en", "pt-BR"}, {"pt-PT"}, "en"},           // no "pt": development language
                      LanguageCase{{"en", "ja"}, {"fr", "ja"}, "ja"},           // first one present wins
                      LanguageCase{{"EN", "ja"}, {"en"}, "EN"},                 // case-insensitive match
                      LanguageCase{{"en", "ja"}, {}, "en"},
                      LanguageCase{{"Base", "ja"}, {"de"}, "Base"},
                      LanguageCase{{"ja"}, {"de"}, ""}));

// Neither a path that does not exist nor a plain file opens; only a folder does.
TEST(LinkKitResourceBundleTest, OnlyAFolderOpens) {
  TemporaryFolder dir{"igb-link"};
  EXPECT_FALSE(LinkKitResourceBundle::open(dir.path() / "LinkKitResources.bundle"));
  writeFile(dir.path() / "LinkKitResources.bundle", "not a folder");
  EXPECT_FALSE(LinkKitResourceBundle::open(dir.path() / "LinkKitResources.bundle"));
}

// Each lookup that finds no text answers with the key itself: a key absent from the English table,
// a language folder without Localizable.strings, and a table that fails to parse (de lacks its
// semicolon). None of them falls back to the English text.
TEST(LinkKitResourceBundleTest, AMissingEntryOrTableShowsTheKey) {
  TemporaryFolder dir{"igb-link"};
  writeFile(dir.path() / "en.lproj" / "Localizable.strings", "\"LinkZero\" = \"Nobody\";");
  fs::create_directories(dir.path() / "ja.lproj");  // a language without a table
  writeFile(dir.path() / "de.lproj" / "Localizable.strings", "\"LinkZero\" = \"Niemand\"");  // malformed
  auto bundle = LinkKitResourceBundle::open(dir.path());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->localizedString("LinkZero", {"en"}), "Nobody");
  EXPECT_EQ(bundle->localizedString("LinkOne", {"en"}), "LinkOne");
  EXPECT_EQ(bundle->localizedString("LinkZero", {"ja"}), "LinkZero");
  EXPECT_EQ(bundle->localizedString("LinkZero", {"de"}), "LinkZero");
}

// ------------------------------------------------------------ texts

TEST(LinkKitTextsTest, WithoutTheBundleEveryTextIsEnglish) {
  // A lookup that never finds anything, so build uses each entry's built-in English;
  // texts.*(e.field) reads the member that table entry points at, so every text is checked without
  // naming its field.
  const LinkKitTexts texts = LinkKitTexts::build([](const std::string&) { return std::optional<std::string>(); });
  for (const auto& e : LinkKitTexts::table()) EXPECT_EQ(texts.*(e.field), e.english) << e.key;
  // Zero, one and more each take their own text, and only the form for more carries the count.
  EXPECT_EQ(linkKitPeersConnectedText(texts, 0), "No peers connected");
  EXPECT_EQ(linkKitPeersConnectedText(texts, 1), "Connected to 1 peer");
  EXPECT_EQ(linkKitPeersConnectedText(texts, 5), "Connected to 5 peers");
  EXPECT_EQ(linkKitNotificationText(texts, 0), "No Links");
  EXPECT_EQ(linkKitNotificationText(texts, 1), "1 Link");
  EXPECT_EQ(linkKitNotificationText(texts, 3), "3 Links");
}

TEST(LinkKitTextsTest, TheTableHasFourteenDistinctKeysEachWithItsOwnText) {
  std::set<std::string> keys;
  for (const auto& e : LinkKitTexts::table()) keys.insert(e.key);
  // Fourteen entries whose keys fill a set of size fourteen: no key appears twice.
  EXPECT_EQ(keys.size(), 14u);
  // A lookup that answers each key with itself: if two keys shared a text,
  // one of them would read the other's key.
  const LinkKitTexts texts = LinkKitTexts::build([](const std::string& key) { return std::optional<std::string>(key); });
  for (const auto& e : LinkKitTexts::table()) EXPECT_EQ(texts.*(e.field), e.key);
}

TEST(LinkKitTextsTest, ABundleMissingAKeyShowsThatKey) {
  TemporaryFolder dir{"igb-link"};
  writeFile(dir.path() / "en.lproj" / "Localizable.strings", "\"LinkZero\" = \"Nobody here\";");
  auto bundle = LinkKitResourceBundle::open(dir.path());
  ASSERT_TRUE(bundle);
  const LinkKitTexts texts = LinkKitTexts::build(
      [&](const std::string& key) { return std::optional<std::string>(bundle->localizedString(key, {"en"})); });
  EXPECT_EQ(texts.linkZero, "Nobody here");
  EXPECT_EQ(texts.linkOne, "LinkOne");
  // The notification text for one uses that field as it stands, so the key shows through.
  EXPECT_EQ(linkKitNotificationText(texts, 1), "LinkOne");
  EXPECT_EQ(texts.descriptionLong, "DescriptionLong");
}

// The shipped bundle: English exactly as built in, every language complete,
// and the count formats of every language still take the count.
TEST(LinkKitTextsTest, TheShippedBundleIsCompleteInEveryLanguage) {
  // The macro IGB_BUNDLE_DIR names the folder the shipped resources are built into.
  const fs::path path = fs::path(IGB_BUNDLE_DIR) / "LinkKitResources.bundle";
  auto bundle = LinkKitResourceBundle::open(path);
  ASSERT_TRUE(bundle) << path;
  int languages = 0;
  // Only ".lproj" entries count as languages; each table must parse, hold as many entries as the
  // built-in table and contain each of its keys, so no language can lack or add one.
  for (const auto& entry : fs::directory_iterator(path)) {
    if (entry.path().extension() != ".lproj") continue;
    ++languages;
    const std::string language = entry.path().stem().string();
    const auto table = readStringsTable(entry.path() / "Localizable.strings");
    ASSERT_TRUE(table) << language;
    EXPECT_EQ(table->size(), LinkKitTexts::table().size()) << language;
    for (const auto& e : LinkKitTexts::table()) {
      auto it = table->find(e.key);
      ASSERT_NE(it, table->end()) << language << " " << e.key;
      if (language == "en") {
        EXPECT_EQ(it->second, e.english) << e.key;
      }
    }
    // A count of 47 must appear in the formatted text, so each language's format still holds a
    // conversion that formatCount fills.
    EXPECT_NE(formatCount(table->at("LinkOther"), 47).find("47"), std::string::npos) << language;
    EXPECT_NE(formatCount(table->at("PeersConnectedMany"), 47).find("47"), std::string::npos) << language;
  }
  // At least two languages, so the loop above cannot pass by finding none.
  EXPECT_GE(languages, 2);
  // localizedString gives the stored format with its conversion unfilled.
  EXPECT_EQ(bundle->localizedString("LinkOther", {"en"}), "%u Links");
}

// The program's texts: no bundle in the resources means no text; once the
// bundle is there it is found and used, in the preferred language.
TEST(LinkKitTextsTest, TheProgramFindsTheBundleInTheMainResources) {
  TemporaryFolder empty{"igb-link"};
  // The main bundle path and the preferred languages are process-wide settings; both are put back
  // at the end of the test.
  platform::Bundle::setMainBundlePath(empty.path());
  // With no LinkKitResources.bundle in the resources there is no answer at all, not even the key;
  // the comment argument plays no part in the lookup here or below.
  EXPECT_FALSE(LocalizedString::resourcesLocalizedString("LinkOne", ""));

  TemporaryFolder resources{"igb-link"};
  writeFile(resources.path() / "LinkKitResources.bundle" / "ja.lproj" / "Localizable.strings",
            "\"LinkOne\" = \"one-ja\"; \"PeersConnectedMany\" = \"%zu-ja\";");
  writeFile(resources.path() / "LinkKitResources.bundle" / "en.lproj" / "Localizable.strings",
            "\"LinkOne\" = \"one-en\";");
  platform::Bundle::setMainBundlePath(resources.path());
  platform::setPreferredLanguagesOverride(std::vector<std::string>{"ja-JP"});
  // "ja-JP" finds ja.lproj by its base language; once the bundle exists, a key in no table
  // ("LinkZero") comes back as itself.
  EXPECT_EQ(LocalizedString::resourcesLocalizedString("LinkOne", "comment"), "one-ja");
  EXPECT_EQ(LocalizedString::resourcesLocalizedString("LinkZero", ""), "LinkZero");

  // linkKitTexts builds its texts once and returns the same object from then on, so what it shows
  // here comes from the bundle and language set above.
  const LinkKitTexts& texts = linkKitTexts();
  EXPECT_EQ(texts.linkOne, "one-ja");
  // The Japanese format "%zu-ja" filled with 4 gives "4-ja".
  EXPECT_EQ(linkKitPeersConnectedText(texts, 4), "4-ja");
  EXPECT_EQ(texts.browsing, "Browsing");  // the bundle is there but lacks the key
  EXPECT_EQ(&texts, &linkKitTexts());     // made once

  // Both overrides are cleared so later tests see the process's own bundle and languages.
  platform::setPreferredLanguagesOverride(std::nullopt);
  platform::Bundle::setMainBundlePath(std::nullopt);
}

// ------------------------------------------------------------ formatting

struct FormatCase {
  std::string format;
  uint64_t count;
  std::string expected;
};

class FormatCount : public ::testing::TestWithParam<FormatCase> {};

// The other parameter names its format when a case fails.
TEST_P(FormatCount, FillsOnlyTheFirstIntegerConversion) {
  EXPECT_EQ(formatCount(GetParam().format, GetParam().count), GetParam().expected) << GetParam().format;
}

// Traced: in "%lu / %llu / %lld" only the first conversion takes 7; "%@" counts as the integer
// conversion; "%%" prints as one "%"; "%s" and "%n" are left as written and passed over, so the
// following "%u" takes 9; a lone "%" at the end stays; the largest uint64_t prints all twenty
// digits; a text without a conversion, or an empty one, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, FormatCount,
                         ::testing::Values(FormatCase{"%u Links", 3, "3 Links"},
                                           FormatCase{"Connected to %zu peers", 5, "Connected to 5 peers"},
                                           FormatCase{"%lu / %llu / %lld", 7, "7 / %llu / %lld"},
                                           FormatCase{"%@ Links", 12, "12 Links"},
                                           FormatCase{"100%% of %u", 2, "100% of 2"},
                                           FormatCase{"%s and %n and %u", 9, "%s and %n and 9"},
                                           FormatCase{"no count", 4, "no count"},
                                           FormatCase{"ends in %", 4, "ends in %"},
                                           FormatCase{"%u", 18446744073709551615ull, "18446744073709551615"},
                                           FormatCase{"", 1, ""}));
