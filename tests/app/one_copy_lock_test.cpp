// The one-copy lock between real processes: the other copy is a small
// program (one_copy_lock_holder) that takes the lock with the program's own
// code.

#include "app/one_copy_lock.h"
#include "platform/foundation/scoped_environment.h"
#include "platform/foundation/shown_path.h"
#include "support/temporary_folder.h"
#include "support/without_file_rights.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {

class OneCopyLockTest : public ::testing::Test {
 protected:
  void TearDown() override { stopOther(SIGKILL); }

  // Starts the other copy and waits until it holds the lock.
  void startOther() {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string holder = IGB_LOCK_HOLDER;
    std::string folder = docs.string();
    char* argv[] = {holder.data(), folder.data(), nullptr};
    const int rc = posix_spawn(&other, holder.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0);
    // The word comes once the lock is held.
    std::string said;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (said.find("locked\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ASSERT_NE(said.find("locked\n"), std::string::npos) << "the other copy said: " << said;
  }
  void stopOther(int sig) {
    if (other <= 0) return;
    ::kill(other, sig);
    ::waitpid(other, nullptr, 0);
    other = -1;
  }

  // Where another user can reach the library, whatever TMPDIR's folders let
  // others do.
  igbtest::TemporaryFolder folder{"igb-lock", igbtest::folderEveryUserReaches()};
  const fs::path root = folder.path(), docs = root / "not yet made" / "Documents";
  pid_t other = -1;
};

TEST_F(OneCopyLockTest, ASecondCopyIsToldWhoHoldsTheLibraryAndACrashedCopyBlocksNobody) {
  startOther();
  ASSERT_TRUE(fs::is_directory(docs));  // the first start made the folder
  OneCopyLock second;
  EXPECT_EQ(second.acquire(docs), OneCopyLock::Result::HeldByAnotherCopy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.holderPid(), other);
  const std::string message = OneCopyLock::alreadyRunningMessage(docs, second.holderPid());
  EXPECT_NE(message.find("process " + std::to_string(other)), std::string::npos) << message;
  EXPECT_NE(message.find(platform::shownPath(docs)), std::string::npos) << message;
  // Under the home folder, the library is written from "~", as every
  // other message writes it.
  {
    platform::ScopedEnvironment env;
    env.set("HOME", root.string());
    const std::string fromHome = OneCopyLock::alreadyRunningMessage(docs, second.holderPid());
    EXPECT_NE(fromHome.find("is using the library in ~/not yet made/Documents. "), std::string::npos) << fromHome;
    EXPECT_EQ(fromHome.find(root.string()), std::string::npos) << fromHome;
  }

  // A crash leaves the file behind, but not the lock.
  stopOther(SIGKILL);
  ASSERT_TRUE(fs::exists(docs / OneCopyLock::kFileName));
  EXPECT_EQ(second.acquire(docs), OneCopyLock::Result::Acquired);
  EXPECT_TRUE(second.held());
}

TEST_F(OneCopyLockTest, TheLockGoesWithItsHolderAndOnlyThen) {
  OneCopyLock first;
  ASSERT_EQ(first.acquire(docs), OneCopyLock::Result::Acquired);
  {
    // Another open of the same file, as a second copy's is: refused even
    // inside one process, since the kernel ties the lock to the open file.
    OneCopyLock second;
    EXPECT_EQ(second.acquire(docs), OneCopyLock::Result::HeldByAnotherCopy);
    EXPECT_EQ(second.holderPid(), ::getpid());
  }
  first.release();
  OneCopyLock third;
  EXPECT_EQ(third.acquire(docs), OneCopyLock::Result::Acquired);
  // A folder that cannot be made is a failure with a reason, not a lock.
  OneCopyLock blocked;
  std::string error;
  const fs::path file = root / "a file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(blocked.acquire(file / "Documents", &error), OneCopyLock::Result::Failed);
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

// Two documents folders that share one library through a link: a copy
// started on either finds the other's lock.
TEST_F(OneCopyLockTest, EveryWayToOneLibraryMeetsOneLock) {
  startOther();
  const fs::path linked = root / "another home" / "Documents";
  fs::create_directories(linked);
  fs::create_directory_symlink(docs / OneCopyLock::kDataFolderName, linked / OneCopyLock::kDataFolderName);
  OneCopyLock second;
  EXPECT_EQ(second.acquire(linked), OneCopyLock::Result::HeldByAnotherCopy);
  EXPECT_EQ(second.holderPid(), other);
  // A library of its own beside it is not held.
  OneCopyLock own;
  EXPECT_EQ(own.acquire(root / "a third home" / "Documents"), OneCopyLock::Result::Acquired);
  stopOther(SIGKILL);
  EXPECT_EQ(second.acquire(linked), OneCopyLock::Result::Acquired);
}

constexpr uid_t kNobody = 65534;

// Runs `body` in a child that may not write the lock files an earlier start
// left (another user's here, as a start after "sudo -E" leaves root's, and
// the child without root's rights over files; a user's own read-only files
// otherwise); its exit status.
int asAnotherUser(const fs::path& docs, int (*body)(const fs::path&)) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      // The folders are this user's, the files another's.
      for (const fs::path& f : {docs / OneCopyLock::kFileName, docs / OneCopyLock::kDataFolderName / OneCopyLock::kFileName})
        if (::chown(f.c_str(), kNobody, kNobody) != 0) ::_exit(90);
      if (!igbtest::giveUpFileRights()) ::_exit(91);
    } else {
      for (const fs::path& f : {docs / OneCopyLock::kFileName, docs / OneCopyLock::kDataFolderName / OneCopyLock::kFileName})
        if (::chmod(f.c_str(), 0444) != 0) ::_exit(92);
    }
    ::_exit(body(docs));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int lockStatus(const fs::path& docs) {
  OneCopyLock lock;
  std::string error;
  const OneCopyLock::Result r = lock.acquire(docs, &error);
  if (r == OneCopyLock::Result::Failed) std::fprintf(stderr, "%s\n", error.c_str());
  return static_cast<int>(r);
}

TEST_F(OneCopyLockTest, LockFilesAnotherUserLeftStillGuardTheLibrary) {
  {
    OneCopyLock earlier;  // the run that left the files
    ASSERT_EQ(earlier.acquire(docs), OneCopyLock::Result::Acquired);
  }
  // Free: this start holds the library, read-only.
  EXPECT_EQ(asAnotherUser(docs, lockStatus), static_cast<int>(OneCopyLock::Result::Acquired));
  // Held: this start is told so, instead of running beside the holder.
  startOther();
  EXPECT_EQ(asAnotherUser(docs, lockStatus), static_cast<int>(OneCopyLock::Result::HeldByAnotherCopy));
}

// What the second copy's window says under a home folder of more than 120
// characters: the library written from "~".
TEST(AlreadyRunningMessageTest, WritesTheLibraryFromTheHomeUnderALongHome) {
  igbtest::TemporaryFolder folder{"igb-second-copy"};
  const fs::path home = folder.path() / (std::string(60, 'h') + "/" + std::string(62, 'i'));
  platform::ScopedEnvironment env;
  env.set("HOME", home.string());
  const std::string message =
      OneCopyLock::alreadyRunningMessage(home / ".local" / "share" / "igroovebix" / "Documents", 4242);
  EXPECT_EQ(message,
            "Another copy (process 4242) is using the library in ~/.local/share/igroovebix/Documents. Two copies "
            "would save over each other's patterns, so this one does not start. Switch to the running copy, or "
            "close it and start again.");
}

}  // namespace
