// What a backup takes and who may read it: only the library's own files
// (never what an interrupted write left under a hidden name), written for
// the user's eyes only; and a lock file another user left (a backup run as
// root) does not stop the user's own backups.

#include <gmock/gmock.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "library/backup/backup_archive.h"
#include "library/backup/backup_fixture.h"
#include "platform/foundation/atomic_file.h"
#include "support/without_file_rights.h"

namespace {

using namespace backup_test;

constexpr uid_t kNobody = 65534;

class BackupPrivacy : public BackupTest {
 protected:
  // Where nobody can reach the library, whatever TMPDIR's folders let
  // others do.
  BackupPrivacy() : BackupTest(igbtest::folderEveryUserReaches()) {}
  // The entry names of an archive, as unzip lists them.
  std::set<std::string> entries(const fs::path& arch) {
    std::string out;
    EXPECT_EQ(run("unzip -Z1 " + quoted(arch), &out), 0) << out;
    std::set<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.insert(line);
    return names;
  }
};

// A temporary of the atomic writer, named as it names them, left by a kill.
fs::path plantTemporary(const fs::path& beside) {
  std::string name = (beside.parent_path() / (platform::temporaryNamePrefix(beside) + "XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) ::close(fd);
  return name;
}

TEST_F(BackupPrivacy, ABackupTakesTheLibrarysOwnFilesOnlyAndIsTheUsersAlone) {
  makeLibrary(docs, 3);
  std::set<std::string> own;
  for (const auto& [rel, bytes] : snapshot(data()))
    if (rel.back() != '/' && BackupArchive::shouldBackup(rel)) own.insert(rel);
  const fs::path first = data() / "patterns" / "10000211";
  ASSERT_TRUE(fs::exists(first));
  const fs::path planted[] = {plantTemporary(first), plantTemporary(data() / "patternIndicesTable.plist"),
                              plantTemporary(data() / "patterns" / "sub" / "notes.txt")};
  for (const fs::path& p : planted) ASSERT_TRUE(fs::exists(p)) << p;

  const fs::path arch = docs / "private.gbd";
  const mode_t umask = ::umask(0);
  std::string error;
  const bool written = BackupArchive::write(data(), arch, Utilities::createDataPassword(), {}, &error);
  ::umask(umask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(entries(arch), own);
  struct stat st {};
  ASSERT_EQ(::stat(arch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The lock file a backup run as another user (root, after "sudo -E") left
// is theirs; this user's next backup locks it read-only. Run as root, the
// file goes to another user and the backup runs without root's rights over
// files; as a user, the file is made read-only instead.
TEST_F(BackupPrivacy, ALockFileAnotherUserLeftDoesNotStopBackups) {
  makeLibrary(docs, 2);
  const fs::path lock = data() / BackupArchive::lockFileName();
  { std::ofstream(lock) << ""; }
  ::chmod(lock.c_str(), 0644);
  const fs::path d = data();
  const fs::path arch = docs / "as-the-user.gbd";
  const Findings child = inChild(
      [&]() -> Findings {
        if (::geteuid() == 0) {
          if (::lchown(lock.c_str(), kNobody, kNobody) != 0) return "cannot hand the lock file over\n";
          if (!igbtest::giveUpFileRights()) return "cannot give up root's rights over files\n";
        } else if (::chmod(lock.c_str(), 0444) != 0) {
          return "cannot make the lock file read-only\n";
        }
        std::string error;
        if (!BackupArchive::write(d, arch, Utilities::createDataPassword(), {}, &error))
          return "the backup was refused: " + error + "\n";
        return {};
      },
      LONG_MAX);
  EXPECT_EQ(child, "");
  EXPECT_TRUE(fs::exists(arch));
}

}  // namespace
