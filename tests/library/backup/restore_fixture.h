#pragma once
// An archive of one library and another library in place of it, for the
// tests of what a restore of the one over the other leaves; a restore that
// dies at one of its steps, as a crash would, and one held at a step in
// another process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "library/backup/backup_archive.h"
#include "library/backup/backup_fixture.h"
#include "library/backup/restore_failures.h"
#include "library/utilities.h"

namespace backup_test {

// How a child that died at a step ends, and what inChild() makes of it.
inline constexpr int kCrashed = 77;
inline constexpr const char* kCrashedFinding = "the child exited with 77\n";

// A restore in another process (as a second copy of the program runs one),
// held at one of its steps until let go.
class HeldRestore {
 public:
  HeldRestore() = default;
  HeldRestore(const HeldRestore&) = delete;
  HeldRestore& operator=(const HeldRestore&) = delete;
  ~HeldRestore() {
    if (child_ > 0) {
      letGo();
      finish();
    }
    for (int fd : {paused_, resume_})
      if (fd >= 0) ::close(fd);
  }

  // Starts a restore of `arch` into `dataDir`; whether it reached `step`.
  bool start(const fs::path& arch, const fs::path& dataDir, const std::string& step) {
    int paused[2], resume[2];
    if (::pipe(paused) != 0) return false;
    paused_ = paused[0];
    if (::pipe(resume) != 0) {
      ::close(paused[1]);
      return false;
    }
    resume_ = resume[1];
    child_ = ::fork();
    if (child_ < 0) return false;
    if (child_ == 0) {
      ::alarm(60);
      BackupArchive::setStepHookForTesting([&](const std::string& s) {
        if (s != step) return;
        char c = 'p';
        if (::write(paused[1], &c, 1) != 1) ::_exit(2);
        if (::read(resume[0], &c, 1) != 1) ::_exit(3);
      });
      std::string error;
      ::_exit(BackupArchive::restore(arch, dataDir, Utilities::createDataPassword(), &error) ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(resume[0]);
    char c = 0;
    return ::read(paused_, &c, 1) == 1;
  }

  // Lets the restore go on (once); whether it was told.
  bool letGo() {
    if (released_) return true;
    released_ = true;
    const char c = 'r';
    return ::write(resume_, &c, 1) == 1;
  }
  bool released() const { return released_; }

  // Waits for the restore to end; whether it went through.
  bool finish() {
    if (child_ <= 0) return false;
    int status = 0;
    const bool reaped = ::waitpid(child_, &status, 0) == child_;
    EXPECT_TRUE(reaped) << "the restoring process could not be waited for";
    child_ = 0;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int paused_ = -1, resume_ = -1;
  pid_t child_ = 0;
  bool released_ = false;
};

class RestoreTest : public BackupTest {
 public:
  using BackupTest::BackupTest;
  void SetUp() override {
    BackupTest::SetUp();
    // The archive holds a library of five patterns; a library of three
    // other ones, with other settings, is in place when it is restored.
    makeLibrary(docs, 5);
    arch = root / "new.gbd";
    std::string error;
    ASSERT_TRUE(BackupArchive::write(data(), arch, Utilities::createDataPassword(), {}, &error)) << error;
    const auto archived = snapshot(data());
    fs::remove_all(data());
    makeLibrary(docs, 3, 40);
    oldLibrary = snapshot(data());
    for (const auto& [rel, bytes] : oldLibrary)
      if (!BackupArchive::shouldBackup(rel)) newLibrary[rel] = bytes;
    for (const auto& [rel, bytes] : archived)
      if (BackupArchive::shouldBackup(rel)) newLibrary[rel] = bytes;
    ASSERT_NE(oldLibrary, newLibrary);
  }

  fs::path journal() const { return data() / ".restore.journal"; }
  fs::path stagingFolder() const { return restore_failures::stagingFolderIn(data()); }

  // Runs `work` in a child that ends at `step`; what the child found.
  Findings dieAt(const std::string& step, const std::function<std::string()>& work) {
    return inChild(
        [&]() -> Findings {
          BackupArchive::setStepHookForTesting([&](const std::string& s) {
            if (s == step) ::_exit(kCrashed);
          });
          return "ran past \"" + step + "\": " + work() + "\n";
        },
        LONG_MAX);
  }

  // A restore of `arch` in a child that ends at `step`.
  Findings restoreDyingAt(const std::string& step) {
    return dieAt(step, [&] {
      std::string error;
      BackupArchive::restore(arch, data(), Utilities::createDataPassword(), &error);
      return error;
    });
  }

  fs::path arch;
  std::map<std::string, std::string> oldLibrary, newLibrary;
};

}  // namespace backup_test
