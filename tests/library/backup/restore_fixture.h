#pragma once
// An archive of one library and another library in place of it, for the
// tests of what a restore of the one over the other leaves; and a restore
// that dies at one of its steps, as a crash would.

#include <gtest/gtest.h>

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

class RestoreTest : public BackupTest {
 public:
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
