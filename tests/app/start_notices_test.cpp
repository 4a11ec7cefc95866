// A start that finds the global settings or the index table unreadable
// keeps each aside under a dated name before anything is written in its
// place, and the program's window says where; what it kept holds the
// bytes it found.

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "library/pattern_store.h"
#include "platform/foundation/atomic_file.h"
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
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr(keptGlobal.string()));
  EXPECT_THAT(headlessBackend().alertMessage(), HasSubstr(keptTable.string()));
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
