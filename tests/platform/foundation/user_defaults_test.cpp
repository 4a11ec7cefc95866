#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"
#include "support/scoped_environment.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  // A test that took the folders' rights away gives them back, so that
  // they can go.
  void TearDown() override {
    ::chmod(dir.c_str(), 0700);
    if (fs::exists(dir / "igroovebix")) ::chmod((dir / "igroovebix").c_str(), 0700);
  }
  // The defaults read from `file`, with what the reading logged, and no
  // start notice from before.
  std::unique_ptr<UserDefaults> readLogged(std::vector<std::string>* lines) {
    UserDefaults::setLogHandler([lines](const std::string& line) { lines->push_back(line); });
    platform::takeStartNotices();
    auto d = std::make_unique<UserDefaults>(file);
    UserDefaults::setLogHandler(nullptr);
    return d;
  }

  igbtest::TemporaryFolder folder{"igb-defaults"};
  const fs::path dir = folder.path();
  const fs::path file = dir / "igroovebix" / "UserDefaults.plist";
};

TEST_F(UserDefaultsTest, ChangesPersistWithoutSynchronize) {
  {
    UserDefaults d(file);
    EXPECT_FALSE(d.objectForKey("app_launched"));
    d.setBool(true, "app_launched");
    d.setInteger(256, "audio_latency");
    d.setString("1.4 (77)", "application_version");
  }
  UserDefaults again(file);
  EXPECT_EQ(again.objectForKey("app_launched"), Value(true));
  EXPECT_EQ(again.integerForKey("audio_latency"), 256);
  EXPECT_EQ(again.stringForKey("application_version"), "1.4 (77)");
  // The file is a property list any tool reads.
  auto plist = platform::readPropertyList(file);
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->find("audio_latency")->integerValue(), 256);
}

TEST_F(UserDefaultsTest, RemovingAndNullValues) {
  UserDefaults d(file);
  d.setInteger(1, "EditBufferPatternNumber");
  d.setObject(Value(), "EditBufferPatternNumber");
  EXPECT_FALSE(d.objectForKey("EditBufferPatternNumber"));
  d.setInteger(3, "x");
  d.removeObjectForKey("x");
  EXPECT_FALSE(UserDefaults(file).objectForKey("x"));
  // A value that has no property-list form is refused and changes nothing.
  EXPECT_FALSE(d.setObject(Value(platform::Array{Value(1), Value()}), "list"));
  EXPECT_FALSE(d.objectForKey("list"));
}

struct Conversion {
  Value stored;
  bool asBool;
  int64_t asInteger;
  double asDouble;
};

TEST_F(UserDefaultsTest, TypedReadsConvertAsThePlatformDoes) {
  const Conversion cases[] = {
      {Value(true), true, 1, 1.0},        {Value(false), false, 0, 0.0},
      {Value(0), false, 0, 0.0},          {Value(512), true, 512, 512.0},
      {Value(0.25), true, 0, 0.25},       {Value("YES"), true, 0, 0.0},
      {Value("yes"), true, 0, 0.0},       {Value("true"), true, 0, 0.0},
      {Value("NO"), false, 0, 0.0},       {Value("  007"), true, 7, 7.0},
      {Value("0"), false, 0, 0.0},        {Value("-3.5"), true, -3, -3.5},
      {Value(platform::Data{1}), false, 0, 0.0},
  };
  UserDefaults d(file);
  for (const Conversion& c : cases) {
    d.setObject(c.stored, "k");
    EXPECT_EQ(d.boolForKey("k"), c.asBool) << static_cast<int>(c.stored.type());
    EXPECT_EQ(d.integerForKey("k"), c.asInteger);
    EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble);
  }
  EXPECT_FALSE(d.boolForKey("absent"));
  EXPECT_EQ(d.integerForKey("absent"), 0);
  d.setInteger(128, "n");
  EXPECT_EQ(d.stringForKey("n"), "128");
  EXPECT_FALSE(d.stringForKey("absent"));
}

// A file that cannot be read goes aside under a dated name, which the log
// and the start's notices give, before the first save writes the settings
// in its place; the settings start empty.
TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideBeforeAnythingIsWrittenInItsPlace) {
  fs::create_directories(file.parent_path());
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
  std::ofstream(file) << damaged;
  std::vector<std::string> lines;
  const auto defaults = readLogged(&lines);
  UserDefaults& d = *defaults;
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  d.setBool(true, "enable_network_midi");
  EXPECT_EQ(UserDefaults(file).objectForKey("enable_network_midi"), Value(true));

  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path() != file) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << "the damaged file was not kept";
  EXPECT_EQ(kept[0].filename().string().rfind("UserDefaults.plist.unreadable-20", 0), 0u) << kept[0];
  std::ifstream in(kept[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(kept[0].string()), std::string::npos) << lines[0];
  const auto notices = platform::takeStartNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(platform::shownPath(kept[0])), std::string::npos) << notices[0];
}

// A name typed in another encoding (Latin-1 here) costs that value alone:
// the others are read, and a save keeps them.
TEST_F(UserDefaultsTest, TextThatIsNotUtf8CostsOnlyItsValue) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>audio_latency</key><integer>256</integer>"
                         "<key>device_name</key><string>Caf\xE9 Studio</string>"
                         "<key>names</key><array><string>ok</string><string>na\xEFve</string></array>"
                         "<key>tutorial_done</key><true/>"
                         "</dict></plist>";
  std::vector<std::string> lines;
  const auto defaults = readLogged(&lines);
  UserDefaults& d = *defaults;
  EXPECT_EQ(d.integerForKey("audio_latency"), 256);
  EXPECT_TRUE(d.boolForKey("tutorial_done"));
  EXPECT_FALSE(d.objectForKey("device_name"));
  EXPECT_EQ(d.objectForKey("names"), Value(platform::Array{Value("ok")}));
  EXPECT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_NE(line.find("not UTF-8"), std::string::npos) << line;
  EXPECT_TRUE(platform::takeStartNotices().empty());

  EXPECT_TRUE(d.setBool(true, "app_launched"));
  UserDefaults again(file);
  EXPECT_EQ(again.integerForKey("audio_latency"), 256);
  EXPECT_TRUE(again.boolForKey("tutorial_done"));
  EXPECT_TRUE(again.boolForKey("app_launched"));
}

// A value no writer can write back (a real that is not finite, a date past
// what a property list holds) is left out when the file is read, and a
// setter refuses one: the defaults are always saved whole.
TEST_F(UserDefaultsTest, UnwritableValuesAreLeftOutAndNeverStopASave) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>audio_latency</key><integer>256</integer>"
                         "<key>volume</key><real>nan</real>"
                         "<key>levels</key><array><real>0.5</real><real>-inf</real></array>"
                         "<key>last_run</key><date>2100-01-01T00:00:00Z</date>"
                         "</dict></plist>";
  UserDefaults d(file);
  EXPECT_EQ(d.integerForKey("audio_latency"), 256);
  EXPECT_FALSE(d.objectForKey("volume"));
  EXPECT_FALSE(d.objectForKey("last_run"));
  EXPECT_EQ(d.objectForKey("levels"), Value(platform::Array{Value(0.5)}));

  EXPECT_TRUE(d.setBool(true, "app_launched"));
  EXPECT_TRUE(d.synchronize());
  UserDefaults again(file);
  EXPECT_EQ(again.objectForKey("app_launched"), Value(true));
  EXPECT_EQ(again.integerForKey("audio_latency"), 256);

  // Refused when set: stored, it would fail every later save.
  EXPECT_FALSE(d.setDouble(std::numeric_limits<double>::quiet_NaN(), "volume"));
  EXPECT_FALSE(d.setObject(Value(platform::Date{-1e12}), "last_run"));
  EXPECT_FALSE(d.setString("\xC0\xAF", "name"));
  EXPECT_FALSE(d.objectForKey("volume"));
  EXPECT_TRUE(d.setInteger(512, "audio_latency"));
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(file).integerForKey("audio_latency"), 512);
}

// A save that fails says why, where the program's diagnostics go.
TEST_F(UserDefaultsTest, FailedSaveIsLoggedWithItsReason) {
  std::vector<std::string> lines;
  UserDefaults::setLogHandler([&](const std::string& line) { lines.push_back(line); });
  const fs::path blocked = dir / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  UserDefaults d(blocked / "UserDefaults.plist");
  d.setInteger(512, "audio_latency");
  UserDefaults::setLogHandler(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find((blocked / "UserDefaults.plist").string()), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("cannot"), std::string::npos) << lines.front();
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheChangeAndSynchronizeReportsIt) {
  if (::geteuid() == 0) {
    // Root ignores directory permissions; block the folder with a file instead.
    const fs::path blocked = dir / "blocked";
    std::ofstream(blocked) << "a file where the folder should be";
    UserDefaults d(blocked / "UserDefaults.plist");
    d.setInteger(512, "audio_latency");
    EXPECT_EQ(d.integerForKey("audio_latency"), 512);
    EXPECT_FALSE(d.synchronize());
    fs::remove(blocked);
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(blocked / "UserDefaults.plist").integerForKey("audio_latency"), 512);
    return;
  }
  fs::create_directories(file.parent_path());
  ::chmod(file.parent_path().c_str(), 0500);
  UserDefaults d(file);
  d.setInteger(512, "audio_latency");
  EXPECT_EQ(d.integerForKey("audio_latency"), 512);
  EXPECT_FALSE(d.synchronize());
  ::chmod(file.parent_path().c_str(), 0700);
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(file).integerForKey("audio_latency"), 512);
}

// A value set again as it stands is no change: the file is not written
// (every write replaces the file, so its inode tells), while a value that
// differs in content or in kind is.
TEST_F(UserDefaultsTest, AValueSetAgainAsItWasLeavesTheFileAlone) {
  UserDefaults d(file);
  d.setInteger(7, "EditBufferPatternNumber");
  d.setString("1.4 (77)", "application_version");
  d.setObject(Value(Dictionary{{"a", Value(1.5)}}), "nested");
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  };
  const ino_t first = inode();
  d.setInteger(7, "EditBufferPatternNumber");
  d.setString("1.4 (77)", "application_version");
  d.setObject(Value(Dictionary{{"a", Value(1.5)}}), "nested");
  EXPECT_EQ(inode(), first) << "a value set as it was rewrote the file";

  struct Change {
    const char* what;
    Value value;
    const char* key;
  };
  const Change changes[] = {
      {"another number", Value(int64_t{8}), "EditBufferPatternNumber"},
      {"the same digits as text", Value(std::string("8")), "EditBufferPatternNumber"},
      {"another string", Value(std::string("1.5 (80)")), "application_version"},
      {"a nested value", Value(Dictionary{{"a", Value(2.5)}}), "nested"},
      {"a new key", Value(true), "app_launched"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const ino_t before = inode();
    d.setObject(c.value, c.key);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(UserDefaults(file).objectForKey(c.key), c.value);
  }
}

// After a write that failed, the same value set again is the retry the
// next change would have been.
TEST_F(UserDefaultsTest, AValueSetAgainAfterAFailedWriteIsWritten) {
  const fs::path blocked = dir / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  UserDefaults d(blocked / "UserDefaults.plist");
  d.setInteger(3, "EditBufferPatternNumber");
  fs::remove(blocked);
  d.setInteger(3, "EditBufferPatternNumber");
  EXPECT_EQ(UserDefaults(blocked / "UserDefaults.plist").integerForKey("EditBufferPatternNumber"), 3);
}

std::atomic<bool> diskFull{false};
int failWhileFull(const fs::path&) { return diskFull.load() ? ENOSPC : 0; }

// A caller that tries again (the autosave, for the edit buffer's number) is
// told which file and why, and says it itself: nothing is logged at each try.
TEST_F(UserDefaultsTest, ASynchronizeThatIsToldWhyLeavesTheSayingToItsCaller) {
  std::vector<std::string> lines;
  UserDefaults::setLogHandler([&](const std::string& line) { lines.push_back(line); });
  platform::setAtomicWriteFaultForTesting(&failWhileFull);
  UserDefaults d(file);
  d.setInteger(1, "EditBufferPatternNumber");
  diskFull = true;
  d.setInteger(7, "EditBufferPatternNumber");
  const size_t logged = lines.size();
  EXPECT_EQ(logged, 1u) << "the change's own write is logged";
  platform::WriteFailure failure;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(d.synchronize(&failure));
  EXPECT_EQ(lines.size(), logged);
  EXPECT_EQ(failure.path, file);
  EXPECT_EQ(failure.reason, std::strerror(ENOSPC));
  EXPECT_EQ(UserDefaults(file).integerForKey("EditBufferPatternNumber"), 1) << "the old file is whole";
  diskFull = false;
  EXPECT_TRUE(d.synchronize(&failure));
  EXPECT_EQ(UserDefaults(file).integerForKey("EditBufferPatternNumber"), 7);
  platform::setAtomicWriteFaultForTesting(nullptr);
  UserDefaults::setLogHandler(nullptr);
}

// A caller that sets its value at every try while the disk is full (the
// edit buffer's number, once a second) retries the write each time, and
// the log hears of the failure once, until a write lands; a later failure
// is news again.
TEST_F(UserDefaultsTest, AFileThatKeepsRefusingWritesIsLoggedOnceUntilOneLands) {
  std::vector<std::string> lines;
  UserDefaults::setLogHandler([&](const std::string& line) { lines.push_back(line); });
  platform::setAtomicWriteFaultForTesting(&failWhileFull);
  const auto failuresLogged = [&] {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("cannot save ", 0) == 0; });
  };
  UserDefaults d(file);
  diskFull = true;
  for (int i = 0; i < 5; ++i) d.setInteger(7, "EditBufferPatternNumber");
  d.setInteger(8, "EditBufferPatternNumber");
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(failuresLogged(), 1);
  diskFull = false;
  d.setInteger(8, "EditBufferPatternNumber");
  EXPECT_EQ(UserDefaults(file).integerForKey("EditBufferPatternNumber"), 8) << "the same value set again is the retry";
  diskFull = true;
  d.setInteger(9, "EditBufferPatternNumber");
  EXPECT_EQ(failuresLogged(), 2);
  diskFull = false;
  platform::setAtomicWriteFaultForTesting(nullptr);
  UserDefaults::setLogHandler(nullptr);
}

TEST_F(UserDefaultsTest, StandardPathWithoutAHomeIsInTheTemporaryFolder) {
  igbtest::ScopedEnvironment env;
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  env.set("TMPDIR", dir.string());
  EXPECT_EQ(UserDefaults::standardPath(), dir / "igroovebix" / "UserDefaults.plist");
}

TEST_F(UserDefaultsTest, StandardPathFollowsXdgConfigHome) {
  igbtest::ScopedEnvironment env;
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CONFIG_HOME", dir.string());
  EXPECT_EQ(UserDefaults::standardPath(), dir / "igroovebix" / "UserDefaults.plist");
  // A relative value is ignored, as the XDG base-directory rules require.
  env.set("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(UserDefaults::standardPath(), dir / "home" / ".config" / "igroovebix" / "UserDefaults.plist");
}

}  // namespace
