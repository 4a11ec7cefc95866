// A start that finds the global settings, the index table or the edit
// buffer unreadable keeps each aside under a dated name before anything is
// written in its place, and the program's window says where; what it kept
// holds the bytes it found.

#include <gmock/gmock.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class StartNoticesTest : public HeadlessAppTest {
 protected:
  void TearDown() override {
    while (headlessBackend().alertVisible()) headlessBackend().answerAlert(0);
    platform::takeStartNotices();
    HeadlessAppTest::TearDown();
  }
  // The one file in the data folder whose name begins with `name`'s and
  // goes on ".unreadable-".
  fs::path keptCopyOf(const std::string& name) const {
    fs::path found;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().rfind(name + ".unreadable-", 0) == 0) {
        EXPECT_TRUE(found.empty()) << "kept twice: " << found << ", " << e.path();
        found = e.path();
      }
    return found;
  }
};

TEST_F(StartNoticesTest, UnreadableFilesAreKeptAsideAndTheWindowSaysWhere) {
  start();
  quit();
  // A later build's global settings (a form this one does not know), and
  // an index table cut short.
  const std::vector<uint8_t> global{99, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_TRUE(platform::writeFileAtomically(data() / "global.dat", global));
  auto table = platform::readFile(data() / "patternIndicesTable.plist").value();
  table.resize(table.size() / 2);
  ASSERT_TRUE(platform::writeFileAtomically(data() / "patternIndicesTable.plist", table));
  platform::takeStartNotices();

  start();
  const fs::path keptGlobal = keptCopyOf("global.dat");
  const fs::path keptTable = keptCopyOf("patternIndicesTable.plist");
  ASSERT_FALSE(keptGlobal.empty());
  ASSERT_FALSE(keptTable.empty());
  EXPECT_EQ(platform::readFile(keptGlobal), global);
  EXPECT_EQ(platform::readFile(keptTable), table);
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the user was not told";
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr(platform::shownPath(keptGlobal)));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr(platform::shownPath(keptTable)));
  headlessBackend().answerAlert(0);
  quit();

  // What the program wrote in their place reads, and nothing more is kept.
  start();
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_EQ(keptCopyOf("global.dat"), keptGlobal);
  EXPECT_EQ(keptCopyOf("patternIndicesTable.plist"), keptTable);
}

}  // namespace

namespace {

// A library whose index table is gone is rebuilt from its pattern files,
// numbered by file name: the window says so, since pattern numbers and the
// pattern sets may now name other patterns.
TEST_F(StartNoticesTest, ALibraryRebuiltWithoutItsTableIsSaidInTheWindow) {
  start();
  quit();
  // A pattern of the user's own (a factory library as it was installed,
  // without its table, is taken for an install stopped before its table).
  const fs::path patterns = data() / "patterns";
  const fs::path first = fs::directory_iterator(patterns)->path();
  fs::copy_file(first, patterns / "0000");
  ASSERT_TRUE(fs::remove(data() / "patternIndicesTable.plist"));
  platform::takeStartNotices();

  start();
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the user was not told";
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  EXPECT_THAT(headlessBackend().alertMessage(),
              HasSubstr((data() / "patternIndicesTable.plist").string() + ") is missing"));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr("numbered in the order of their file names"));
  headlessBackend().answerAlert(0);
  // The numbers are the files' by name: the user's copy, "0000", first.
  EXPECT_EQ(Z31647PatternStore::getInstance().indicesTable().patternId(0), "0000");
}

}  // namespace

namespace {

// The edit buffer as damage leaves it: the edit goes aside as it was and
// the window says where; where the record is whole it is what the start
// plays, under no slot, and what the exit saves.
struct EditBufferShape {
  const char* name;
  void (*damage)(std::vector<uint8_t>&);
  bool recordWhole;
};

void PrintTo(const EditBufferShape& shape, std::ostream* os) { *os << shape.name; }

class DamagedEditBufferStartTest : public StartNoticesTest, public ::testing::WithParamInterface<EditBufferShape> {};

TEST_P(DamagedEditBufferStartTest, TheEditIsKeptAsideTheWindowSaysWhereAndAWholeRecordPlays) {
  // The documents under the home: the window writes their paths from "~".
  env.set("HOME", root.string());
  start();
  const PatternRecord first = *synth()->currentPattern();
  tap(stepButton(6));
  const PatternRecord edited = *synth()->currentPattern();
  ASSERT_FALSE(edited == first);
  quit();
  const fs::path file = *Utilities::editBufferFilePath();
  std::vector<uint8_t> damaged = platform::readFile(file).value();
  ASSERT_EQ(damaged, EditBufferFile::bytes(edited, 0)) << "the edit was not saved";
  GetParam().damage(damaged);
  ASSERT_TRUE(platform::writeFileAtomically(file, damaged));
  platform::takeStartNotices();

  launch();
  if (HasFatalFailure()) return;
  pump(0.3);
  const fs::path kept = keptCopyOf("gbx_editBuffer.dat");
  ASSERT_FALSE(kept.empty()) << "not kept aside";
  EXPECT_EQ(platform::readFile(kept), damaged);
  ASSERT_TRUE(headlessBackend().alertVisible()) << "the user was not told";
  EXPECT_EQ(headlessBackend().alertTitle(), kStartNoticesAlertTitle);
  const std::string message = headlessBackend().alertMessage();
  EXPECT_THAT(message, HasSubstr("Could not read ~/Documents/.igroovebix.d/gbx_editBuffer.dat; what it held is kept "
                                 "as ~/Documents/.igroovebix.d/" + kept.filename().string() + ", and "));
  if (GetParam().recordWhole) {
    EXPECT_THAT(message, HasSubstr("the pattern you were editing is loaded from it with no slot"));
    EXPECT_TRUE(*synth()->currentPattern() == edited) << "the whole record was not loaded";
    EXPECT_EQ(synth()->currentPatternIndex(), Synth::kNoPattern) << "labelled with a slot it may not be";
    // Already in place: a start killed now finds it.
    EXPECT_EQ(platform::readFile(file), EditBufferFile::bytes(edited, DataProvider::kNoSlot));
  } else {
    EXPECT_THAT(message, HasSubstr("the first pattern of the library is loaded in place of the one you were editing"));
    EXPECT_TRUE(*synth()->currentPattern() == first);
    EXPECT_EQ(synth()->currentPatternIndex(), 0);
  }
  headlessBackend().answerAlert(0);
  quit();

  // The exit wrote the program's own file beside the kept one, which it
  // left as it was; the next start reads it without a word.
  EXPECT_EQ(platform::readFile(kept), damaged);
  const std::optional<std::vector<uint8_t>> saved = platform::readFile(file);
  ASSERT_TRUE(saved);
  const std::optional<EditBufferFile> read = EditBufferFile::read(*saved);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->record == (GetParam().recordWhole ? edited : first));
  EXPECT_EQ(read->number, GetParam().recordWhole ? DataProvider::kNoSlot : 0);
  launch();
  if (HasFatalFailure()) return;
  pump(0.3);
  EXPECT_FALSE(headlessBackend().alertVisible()) << headlessBackend().alertMessage();
  EXPECT_EQ(keptCopyOf("gbx_editBuffer.dat"), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DamagedEditBufferStartTest,
    ::testing::Values(
        EditBufferShape{"OneByteShort", [](std::vector<uint8_t>& b) { b.pop_back(); }, true},
        EditBufferShape{"TwoBytesLong", [](std::vector<uint8_t>& b) { b.insert(b.end(), {0, 0}); }, true},
        EditBufferShape{"BadTag", [](std::vector<uint8_t>& b) { b[PatternRecord::kSize + 1] = 'X'; }, true},
        EditBufferShape{"Bytes29000", [](std::vector<uint8_t>& b) { b.resize(29000); }, false},
        EditBufferShape{"Bytes100", [](std::vector<uint8_t>& b) { b.resize(100); }, false},
        EditBufferShape{"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, false}),
    [](const ::testing::TestParamInfo<EditBufferShape>& info) { return std::string(info.param.name); });

}  // namespace
