// What kills of the program's writers leave, planted as those writers name
// it, goes at the next start when it is older than the start; everything
// else of the library and the documents folder stays.

#include "library/leftovers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& d : {data / "patterns", settings}) fs::create_directories(d);
  }

  static void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // What mkstemp or mkdtemp makes of `pattern` (ending in XXXXXX).
  static fs::path made(const fs::path& pattern, bool folder = false) {
    std::string name = pattern.string();
    if (folder) {
      if (!::mkdtemp(name.data())) return {};
      write(fs::path(name) / "patterns" / "10000211");
    } else {
      const int fd = ::mkstemp(name.data());
      if (fd < 0) return {};
      ::close(fd);
    }
    return name;
  }
  // A partial backup: what the zip writer puts first.
  static fs::path zipBegun(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << "PK\x03\x04";
    return p;
  }
  // An atomic write's temporary of `file`, named as the writer names it.
  static fs::path temporaryOf(const fs::path& file) {
    return made(file.parent_path() / (platform::temporaryNamePrefix(file) + "XXXXXX"));
  }
  static void age(const fs::path& p, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  std::set<fs::path> everything() const {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path());
    return out;
  }

  igbtest::TemporaryFolder folder{"igb-leftovers"};
  const fs::path root = folder.path(), docs = root / "Documents", data = docs / ".igroovebix.d",
                 settings = root / "config" / "igroovebix";
};

TEST_F(LeftoversTest, WhatKilledWritesLeftGoesAndNothingElse) {
  const std::time_t start = std::time(nullptr);
  // The library and what the program keeps beside it.
  for (const fs::path& p : {data / "global.dat", data / "gbx_editBuffer.dat", data / "patternIndicesTable.plist",
                            data / "iGROOVEBIX_patternSet.plist", data / "patterns" / "10000211",
                            data / ".library.lock", data / ".igroovebix.lock", data / ".restore.journal",
                            docs / ".igroovebix.lock", docs / "Test_Device_2026-12-13.gbd", docs / "my sound.wav",
                            docs / ".hidden", docs / ".a.b.cdefgh", settings / "UserDefaults.plist"})
    write(p);
  // Left by kills: atomic writes' temporaries, a backup's, a half-copied
  // factory library.
  const std::set<fs::path> leftovers{
      temporaryOf(data / "global.dat"),
      temporaryOf(data / "patternIndicesTable.plist"),
      temporaryOf(data / "patterns" / "10000211"),
      temporaryOf(data / "patterns" / "10010211"),
      temporaryOf(settings / "UserDefaults.plist"),
      made(docs / ".Test_Device_2026-12-13.XXXXXX"),
      zipBegun(made(docs / ".Test_Device_2026-12-14.XXXXXX")),
      made(data / ".patterns.install-XXXXXX", true),
  };
  // Never removed: a set-aside old library may be the only copy of the
  // user's patterns, a restore's staging folder is the restore's.
  const fs::path old = made(data / ".patterns.old-XXXXXX", true);
  // Another program's file of the same shape in the documents folder.
  std::ofstream(made(docs / ".session.XXXXXX")) << "not ours";
  const fs::path staging = made(data / ".restore-XXXXXX", true);
  for (const fs::path& p : everything()) age(p, start - 3600);
  // Written since the start: a write of this copy's own, under way.
  const fs::path current = temporaryOf(data / "global.dat");
  age(current, start);
  for (const fs::path& p : leftovers) ASSERT_FALSE(p.empty());

  std::set<fs::path> expected;
  for (const fs::path& p : everything()) {
    const bool inLeftover = std::any_of(leftovers.begin(), leftovers.end(), [&](const fs::path& l) {
      return p == l || p.string().rfind(l.string() + "/", 0) == 0;
    });
    if (!inLeftover) expected.insert(p);
  }
  const auto removed = leftovers::removeStale({docs, data, settings, {}}, start);
  EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()), leftovers);
  EXPECT_EQ(everything(), expected);
  EXPECT_TRUE(fs::exists(old / "patterns" / "10000211"));
  EXPECT_TRUE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(current));
}

// A whole-file copy killed part-way leaves its hidden ".<name>.<pid>.part":
// the backups' copies into the documents folder and the bounces' copies
// into the export folder. What a process now gone left goes; the copy of a
// process that runs (another copy of the program writing into the same
// export folder) stays, as do another program's file of that shape and
// one written since the start.
TEST_F(LeftoversTest, CopiesOfProcessesNowGoneGoAndTheirsOfLiveOnesStay) {
  const std::time_t start = std::time(nullptr);
  const fs::path exports = root / "Downloads";
  fs::create_directories(exports);
  // A process that ran and has ended, and one that runs.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Planted {
    fs::path path;
    const char* head;
    bool goes;
  };
  const auto part = [](const fs::path& dir, const std::string& name, pid_t pid) {
    return dir / ("." + name + "." + std::to_string(pid) + ".part");
  };
  const std::vector<Planted> planted{
      {part(docs, "Test_Device_2026-12-13.gbd", gone), "PK\x03\x04", true},
      {part(docs, "Cloud Backup.gbd", gone), "", true},
      {part(exports, "Pattern 01 120bpm.wav", gone), "RIFF\x24\x00", true},
      {part(exports, "Pattern 02 120bpm.wav", gone), "", true},
      {part(exports, "Pattern 01 120bpm.wav", running), "RIFF\x24\x00", false},
      {part(docs, "Test_Device_2026-12-14.gbd", running), "PK\x03\x04", false},
      // Another program's, of the same shape.
      {part(exports, "notes.txt", gone), "dear diary", false},
      {part(docs, "session.db", gone), "SQLite format 3", false},
      // Not a copy's name.
      {exports / ".Pattern 03 120bpm.wav.part", "RIFF", false},
      {exports / ".Pattern 03 120bpm.wav.x12.part", "RIFF", false},
      {exports / "..12.part", "RIFF", false},
      {exports / "Pattern 04 120bpm.wav", "RIFF", false},
  };
  for (const Planted& p : planted) std::ofstream(p.path, std::ios::binary) << p.head;
  for (const fs::path& p : everything()) age(p, start - 3600);
  // Written since the start: not a leftover of an earlier run, whichever
  // process it names.
  const fs::path recent = part(exports, "Pattern 05 120bpm.wav", gone);
  std::ofstream(recent, std::ios::binary) << "RIFF";
  age(recent, start);

  std::set<fs::path> goes;
  for (const Planted& p : planted)
    if (p.goes) goes.insert(p.path);
  const auto removed = leftovers::removeStale({docs, data, settings, exports}, start);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()), goes);
  for (const Planted& p : planted) EXPECT_EQ(fs::exists(p.path), !p.goes) << p.path;
  EXPECT_TRUE(fs::exists(recent));
}

}  // namespace
