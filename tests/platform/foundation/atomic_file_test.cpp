#include "platform/foundation/atomic_file.h"
#include "support/temporary_folder.h"
#include "support/quoting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("igb-atomic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(AtomicFileTest, WritesAndReplaces) {
  const auto p = dir / "a.dat";
  ASSERT_TRUE(platform::writeFileAtomically(p, std::string("first")));
  ASSERT_TRUE(platform::writeFileAtomically(p, std::string("second!")));
  const auto back = platform::readFile(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "second!");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldFileAndReports) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const auto p = dir / "a.dat";
  ASSERT_TRUE(platform::writeFileAtomically(p, std::string("old")));
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  EXPECT_FALSE(platform::writeFileAtomically(p, std::string("new"), &error));
  EXPECT_FALSE(error.empty());
  fs::permissions(dir, fs::perms::owner_all);
  const auto back = platform::readFile(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "old");
}

TEST_F(AtomicFileTest, MissingFolderFailsCleanly) {
  std::string error;
  EXPECT_FALSE(platform::writeFileAtomically(dir / "nope" / "a.dat", std::string("x"), &error));
  EXPECT_NE(error.find("temporary"), std::string::npos);
  EXPECT_FALSE(platform::readFile(dir / "nope" / "a.dat").has_value());
}

TEST_F(AtomicFileTest, FailedRenameLeavesNoTemporary) {
  // A folder in the way of the final name makes the last step fail, which
  // must clean up the temporary and say so even when running as root.
  const auto p = dir / "taken";
  fs::create_directories(p / "inside");
  std::string error;
  EXPECT_FALSE(platform::writeFileAtomically(p, std::string("x"), &error));
  EXPECT_NE(error.find("rename"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(p / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

namespace {

// The modes the temporary files had when they were complete, as seen by
// the writer's observer just before the rename.
std::vector<unsigned>& observedModes() {
  static std::vector<unsigned> modes;
  return modes;
}

// The temporary files themselves.
std::vector<fs::path>& observedTemporaries() {
  static std::vector<fs::path> paths;
  return paths;
}

void recordMode(const fs::path& temporary) {
  observedTemporaries().push_back(temporary);
  struct stat st{};
  observedModes().push_back(::stat(temporary.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF);
}

}  // namespace

TEST_F(AtomicFileTest, TheFileHasItsModeFromTheStartWhateverTheUmask) {
  const struct {
    unsigned mode;
    mode_t umask;
  } cases[] = {{0600, 0}, {0600, 022}, {0600, 077}, {0644, 0}, {0644, 077}, {0640, 027}, {0400, 0}};
  platform::setAtomicWriteObserverForTesting(&recordMode);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode " << c.mode << " umask " << c.umask);
    const auto p = dir / "secret.dat";
    fs::remove(p);
    observedModes().clear();
    const mode_t old = ::umask(c.umask);
    const bool ok = platform::writeFileAtomically(p, std::string("token"), nullptr, c.mode);
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(observedModes(), std::vector<unsigned>{c.mode});
    // The temporary is beside the file, under the name others are told it has.
    ASSERT_FALSE(observedTemporaries().empty());
    EXPECT_EQ(observedTemporaries().back().parent_path(), dir);
    EXPECT_EQ(observedTemporaries().back().filename().string().rfind(platform::temporaryNamePrefix(p), 0), 0u)
        << observedTemporaries().back();
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  platform::setAtomicWriteObserverForTesting(nullptr);
  // Without a mode the file is an ordinary one.
  observedModes().clear();
  ASSERT_TRUE(platform::writeFileAtomically(dir / "plain.dat", std::string("x")));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "plain.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(observedModes().empty());
}

namespace {

// Folders made for the library or its backups are the user's alone, made
// so at once (whatever the umask); folders that were there keep their mode.
TEST(PrivateDirectories, MissingFoldersAreMade0700AndOthersKeepTheirMode) {
  std::string tmpl = igbtest::temporaryTemplate("igb-private");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path root = tmpl;
  ::chmod(root.c_str(), 0755);
  const mode_t umask = ::umask(0);
  std::error_code ec;
  const bool made = platform::createPrivateDirectories(root / "a" / "b", &ec);
  ::umask(umask);
  EXPECT_TRUE(made) << ec.message();
  const auto modeOf = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(modeOf(root), 0755u);
  EXPECT_EQ(modeOf(root / "a"), 0700u);
  EXPECT_EQ(modeOf(root / "a" / "b"), 0700u);
  // A file in the way is a failure with a reason.
  { std::ofstream(root / "file") << "x"; }
  EXPECT_FALSE(platform::createPrivateDirectories(root / "file" / "c", &ec));
  EXPECT_TRUE(ec);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// A disk that fills up half way through a write: whatever the step that
// fails, the old file stays whole, the temporary goes, and the failure says
// which file and why in the system's words; once there is room again the
// next write lands.
void expectAFullDiskKeepsTheOldFile(const fs::path& dir, const std::function<void()>& fill,
                                    const std::function<void()>& makeRoom) {
  const fs::path p = dir / "state.dat";
  const std::string old(3000, 'o'), next(40000, 'n');
  ASSERT_TRUE(platform::writeFileAtomically(p, old));
  fill();
  platform::WriteFailure failure;
  EXPECT_FALSE(platform::writeFileAtomically(p, next, failure));
  EXPECT_EQ(failure.path, p);
  EXPECT_EQ(failure.reason, std::strerror(ENOSPC));
  EXPECT_NE(failure.detail.find(failure.reason), std::string::npos) << failure.detail;
  // The older form gives the same text.
  std::string error;
  EXPECT_FALSE(platform::writeFileAtomically(p, next, &error));
  EXPECT_NE(error.find(": " + failure.reason), std::string::npos) << error;
  const auto kept = platform::readFile(p);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), old) << "torn";
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(platform::temporaryNamePrefix(p), 0), 0u) << "left: " << e.path();

  makeRoom();
  EXPECT_TRUE(platform::writeFileAtomically(p, next, failure));
  const auto written = platform::readFile(p);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::string(written->begin(), written->end()), next);
}

std::atomic<bool> injectedFull{false};
int failWhileFull(const fs::path&) { return injectedFull.load() ? ENOSPC : 0; }

// A small tmpfs at `at` for as long as this lives, when this machine lets
// the test mount one.
struct SmallTmpfs {
  SmallTmpfs(const fs::path& at, const std::string& size) : path(at) {
    fs::create_directory(path);
    mounted = ::geteuid() == 0 &&
              std::system(("mount -t tmpfs -o size=" + size + " tmpfs " + igbtest::shellQuoted(path) + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted) {
      EXPECT_EQ(std::system(("umount " + igbtest::shellQuoted(path)).c_str()), 0);
    }
  }
  fs::path path;
  bool mounted = false;
};

}  // namespace

TEST_F(AtomicFileTest, AWriteThatRunsOutOfSpaceKeepsTheOldFileAndSaysWhy) {
  platform::setAtomicWriteFaultForTesting(&failWhileFull);
  expectAFullDiskKeepsTheOldFile(dir, [] { injectedFull = true; }, [] { injectedFull = false; });
  platform::setAtomicWriteFaultForTesting(nullptr);
  injectedFull = false;
}

// The same on a real file system that fills up, when this machine lets the
// test mount a small one.
TEST_F(AtomicFileTest, AWriteOnARealFullDiskKeepsTheOldFileAndSaysWhy) {
  const fs::path mnt = dir / "small";
  SmallTmpfs tmpfs(mnt, "256k");
  if (!tmpfs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path filler = mnt / "filler";
  expectAFullDiskKeepsTheOldFile(
      mnt,
      [&] {
        std::ofstream out(filler, std::ios::binary);
        const std::string chunk(4096, 'x');
        while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
        }
      },
      [&] { fs::remove(filler); });
}

// A copy makes a new file with the source's bytes and the mode asked for,
// never over anything there; a copy that cannot finish (the disk fills up
// half way, injected or on a real small file system; the source gone)
// leaves nothing at the target and says which file and the system's reason.
TEST_F(AtomicFileTest, ACopyIsWholeOrNotThereAndSaysWhy) {
  const fs::path from = dir / "from", to = dir / "to";
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(platform::writeFileAtomically(from, bytes));
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::copyFile(from, to, failure, 0640));
  EXPECT_EQ(platform::readFile(to), platform::readFile(from));
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Not over a file that is there.
  EXPECT_FALSE(platform::copyFile(from, to, failure));
  EXPECT_EQ(failure.path, to);
  EXPECT_EQ(failure.reason, std::strerror(EEXIST));
  EXPECT_EQ(platform::readFile(to), platform::readFile(from));
  fs::remove(to);

  // A source that is not there.
  EXPECT_FALSE(platform::copyFile(dir / "missing", to, failure));
  EXPECT_EQ(failure.reason, std::strerror(ENOENT));
  EXPECT_NE(failure.detail.find((dir / "missing").string()), std::string::npos) << failure.detail;
  EXPECT_FALSE(fs::exists(to));

  // A disk that fills up half way.
  platform::setAtomicWriteFaultForTesting(&failWhileFull);
  injectedFull = true;
  EXPECT_FALSE(platform::copyFile(from, to, failure));
  platform::setAtomicWriteFaultForTesting(nullptr);
  injectedFull = false;
  EXPECT_EQ(failure.path, to);
  EXPECT_EQ(failure.reason, std::strerror(ENOSPC));
  EXPECT_NE(failure.detail.find(to.string()), std::string::npos) << failure.detail;
  EXPECT_FALSE(fs::exists(to)) << "a partial copy was left";

  const fs::path mnt = dir / "small";
  SmallTmpfs tmpfs(mnt, "64k");
  if (!tmpfs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_FALSE(platform::copyFile(from, mnt / "to", failure));
  EXPECT_EQ(failure.reason, std::strerror(ENOSPC));
  EXPECT_FALSE(fs::exists(mnt / "to")) << "a partial copy was left";
}

namespace {

// A folder that cannot be made says why, in the words of the step that
// failed: on a read-only file system the first missing folder cannot be
// made there, and the ones beneath it are only missing because of that.
// The write that makes its folder first gives the same reason for its file.
TEST(PrivateDirectories, AFolderThatCannotBeMadeSaysTheReasonOfTheStepThatFailed) {
  std::string tmpl = igbtest::temporaryTemplate("igb-private-ro");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path mnt = tmpl;
  if (::geteuid() != 0 || std::system(("mount -t tmpfs -o ro,size=64k tmpfs " + igbtest::shellQuoted(mnt) + " 2>/dev/null").c_str()) != 0) {
    fs::remove(mnt);
    GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  }
  struct Unmount {
    fs::path p;
    ~Unmount() {
      EXPECT_EQ(std::system(("umount " + igbtest::shellQuoted(p)).c_str()), 0);
      fs::remove(p);
    }
  } unmount{mnt};
  std::error_code ec;
  EXPECT_FALSE(platform::createPrivateDirectories(mnt / "Documents" / ".igroovebix.d", &ec));
  EXPECT_EQ(ec.value(), EROFS) << ec.message();

  const fs::path file = mnt / "Documents" / ".igroovebix.d" / "global.dat";
  platform::WriteFailure failure;
  EXPECT_FALSE(platform::createFolderFor(file, failure));
  EXPECT_EQ(failure.path, file);
  EXPECT_EQ(failure.reason, std::strerror(EROFS));
  EXPECT_EQ(failure.error, EROFS);
  EXPECT_FALSE(platform::failedForWantOfRoom(failure));
  EXPECT_NE(failure.detail.find(file.parent_path().string()), std::string::npos) << failure.detail;
}

// A folder that is there, or can be made, is no failure; the folders made
// are the user's alone.
TEST(PrivateDirectories, AFolderForAFileIsMadeWhenMissing) {
  std::string tmpl = igbtest::temporaryTemplate("igb-private-for");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  platform::WriteFailure failure;
  EXPECT_TRUE(platform::createFolderFor(root / "data" / "state.dat", failure)) << failure.detail;
  struct stat st {};
  ASSERT_EQ(::stat((root / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(platform::createFolderFor(root / "data" / "state.dat", failure));
  EXPECT_TRUE(platform::writeFileAtomically(root / "data" / "state.dat", std::string("x"), failure));
  fs::remove_all(root);
}

std::atomic<bool> nothingFits{false};
int failEveryWrite(const fs::path&) { return nothingFits.load() ? ENOSPC : 0; }

// A write of the bytes a file holds already changes nothing on disk, and
// lands even where no byte could be written; other bytes, another mode, or
// a file that is a link are written (and fail there) as any write.
TEST_F(AtomicFileTest, AWriteOfWhatTheFileHoldsLandsOnAFullDisk) {
  const fs::path p = dir / "state.dat";
  ASSERT_TRUE(platform::writeFileAtomically(p, std::string("same bytes")));
  platform::setAtomicWriteFaultForTesting(&failEveryWrite);
  nothingFits = true;
  platform::WriteFailure failure;
  EXPECT_TRUE(platform::writeFileAtomically(p, std::string("same bytes"), failure));
  EXPECT_FALSE(platform::writeFileAtomically(p, std::string("same bytez"), failure));
  EXPECT_TRUE(platform::failedForWantOfRoom(failure));
  EXPECT_FALSE(platform::writeFileAtomically(p, std::string("same bytes"), failure, 0600));
  const fs::path link = dir / "link.dat";
  fs::create_symlink(p, link);
  EXPECT_FALSE(platform::writeFileAtomically(link, std::string("same bytes"), failure));
  nothingFits = false;
  platform::setAtomicWriteFaultForTesting(nullptr);
  const auto kept = platform::readFile(p);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "same bytes");
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
