// XML property lists built against their reader (markup that a tokenizer
// imitated from outside splits in the wrong place, nesting that never
// closes, repeated keys and entities that libplist takes time in the
// square of), through every reader that meets XML from outside: the
// property-list reader, the pattern sets' reader, a restore finding the
// file as the archive's pattern sets or as its index table (which is read
// in the binary form only), the index table's reader and the pattern
// store's start-up load. Each reader works in a child process, so that a
// crash, a stack overflow, a stall or a runaway allocation fails the case
// instead of the run.

#include <gmock/gmock.h>

#include "library/backup/backup_fixture.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "support/hostile_xml_property_lists.h"

namespace {

using namespace backup_test;

constexpr const char* kNeverXml = "keyed archives are read in the binary form only, never as XML";
constexpr const char* kNotSets = "the pattern sets are not an array of 64 pattern numbers";

struct HostileXml {
  const char* label;
  std::function<std::vector<uint8_t>()> make;
  // The property-list reader's refusal, or nullptr when it reads the file
  // and `check` holds of the value.
  const char* reason;
  std::function<bool(const platform::Value&)> check = nullptr;
  // The restore's refusal of the file as the pattern sets (the archive's
  // entry bound turns away the large ones before they are read).
  const char* setsReason = kNotSets;
};

void PrintTo(const HostileXml& h, std::ostream* os) { *os << h.label; }

const char* kDepth = "property list nests deeper than 64 levels";
// The archive's bound on the pattern sets' entry (64 KiB).
const char* kTooLarge = "Archive exceeds the size limits";
constexpr size_t kLevels = 1000;

class HostileXmlPropertyList : public BackupTest, public ::testing::WithParamInterface<HostileXml> {
 public:
  void SetUp() override {
    BackupTest::SetUp();
    makeLibrary(docs, 3);
  }

  // One reader in a child: under 1 s and 256 MB of peak memory (four
  // times each under the sanitizers, which slow and swell every
  // allocation).
  Findings within(const std::function<Findings()>& work) {
    const long scale = kShadowedMemory ? 4 : 1;
    return inChild(work, scale * 256 * 1024, static_cast<double>(scale));
  }
};

TEST_P(HostileXmlPropertyList, IsReadOrRefusedByEveryReaderWithoutHarm) {
  const HostileXml& h = GetParam();
  const std::vector<uint8_t> bytes = h.make();
  ASSERT_FALSE(bytes.empty());
  const fs::path file = root / "hostile.plist";
  writeBytes(file, bytes);
  const fs::path asSets = archiveWith("iGROOVEBIX_patternSet.plist", bytes);
  const fs::path asTable = archiveWithTable(bytes);
  const auto libraryBefore = snapshot(data());
  Findings found;

  found += within([&] {
    std::string error;
    const auto value = platform::propertyListFromBytes(bytes, &error);
    Findings f = readOrRefused("the property-list reader", value.has_value(), error, h.reason);
    if (value && !h.check(*value)) f += "the property-list reader read another value\n";
    return f;
  });
  found += within([&] {
    const bool read = PatternSetStore().loadFromPath(file);
    return read ? Findings("the pattern sets' reader took the file\n") : Findings();
  });
  for (const auto& [what, archive, reason] :
       {std::tuple{"the restore of it as the pattern sets", asSets, h.setsReason},
        std::tuple{"the restore of it as the index table", asTable, kNeverXml}}) {
    found += within([&] {
      std::string error;
      const bool restored = BackupArchive::restore(archive, data(), Utilities::createDataPassword(), &error);
      Findings f = readOrRefused(what, restored, error, reason);
      if (snapshot(data()) != libraryBefore) f += std::string(what) + " changed the library\n";
      return f;
    });
  }
  found += within([&] {
    std::string error;
    PatternIndicesTable table;
    table.resetTable();
    Findings f = readOrRefused("the index table reader", table.loadTableFromBytes(bytes, &error), error, kNeverXml);
    if (table.hasTable()) f += "the index table reader kept a table\n";
    return f;
  });
  // At start-up the store meets the table in its own library, refuses it
  // and rebuilds it from the pattern files.
  const fs::path otherDocs = root / "Other";
  makeLibrary(otherDocs, 3, 1);
  writeBytes(otherDocs / ".igroovebix.d" / "patternIndicesTable.plist", bytes);
  found += within([&] {
    env.set("IGROOVEBIX_HOME", otherDocs.string());
    Z31647PatternStore store;
    store.load();
    const auto problems = store.problems();
    Findings f;
    if (problems.empty() || problems.front().find(kNeverXml) == std::string::npos)
      f += "the store's load gave \"" + (problems.empty() ? std::string() : problems.front()) + "\"\n";
    if (store.numberOfPatterns() != 3) f += "the store rebuilt " + std::to_string(store.numberOfPatterns()) + " patterns\n";
    return f;
  });
  EXPECT_EQ(snapshot(data()), libraryBefore);
  EXPECT_EQ(found, "") << h.label << " (" << bytes.size() << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostileXmlPropertyList,
    ::testing::Values(
        HostileXml{"quoted_close_in_tags", [] { return test_support::xmlQuotedCloseInTags(kLevels); },
                   "<array> with attributes"},
        HostileXml{"quoted_end_in_instruction", [] { return test_support::xmlQuotedEndInInstruction(kLevels); },
                   "processing instruction inside the property list"},
        HostileXml{"doctype_subsets", [] { return test_support::xmlDoctypeSubsets(63, 16); },
                   "declaration or CDATA outside a string"},
        HostileXml{"closed_200000_levels", [] { return test_support::xmlClosedLevels(200000); }, kDepth, nullptr,
                   kTooLarge},
        HostileXml{"unclosed_300000_levels_in_4_MiB", [] { return test_support::xmlUnclosedLevels(300000, 4 << 20); },
                   kDepth, nullptr, kTooLarge},
        HostileXml{"keys_40000_and_40000_repeated", [] { return test_support::xmlRepeatedKeys(40000, 40000); }, nullptr,
                   [](const platform::Value& v) {
                     const auto* d = v.dictionary();
                     return d && d->size() == 40000 && d->at("k0") == platform::Value(false) &&
                            d->at("k39999") == platform::Value(false);
                   },
                   kTooLarge},
        HostileXml{"entities_400000", [] { return test_support::xmlEntities(400000); }, nullptr,
                   [](const platform::Value& v) { return v == platform::Value(std::string(400000, '<')); },
                   kTooLarge}),
    [](const ::testing::TestParamInfo<HostileXml>& info) { return std::string(info.param.label); });

}  // namespace
