#pragma once
// The library's screens over a disk that takes no writes in the data folder:
// full or read-only through atomic_file.h's fault hook (ENOSPC or EROFS half
// way through the bytes of each write there), or really read-only, the data
// folder bound read-only over itself where this machine lets the test mount
// (skipped elsewhere). A test is a table over the three.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screens_fixture.h"
#include "support/disk_fault.h"

using igbtest::Disk;
using igbtest::diskName;

class FailingDiskTest : public ScreensTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void TearDown() override {
    healDisk();
    ScreensTest::TearDown();
  }

  // From now on the library's folder takes no writes (from the `from`-th
  // write on, when the disk is a made-up one).
  void breakDisk(int from = 0) {
    if (GetParam() == Disk::ReadOnlyMount) {
      if (!mount_.engage(data())) {
        ASSERT_FALSE(mount_.bound()) << "bound, but not read-only";
        GTEST_SKIP() << "cannot mount here";
      }
      return;
    }
    igbtest::DiskFault::fail(data(), igbtest::diskErrno(GetParam()), from);
  }
  void healDisk() {
    igbtest::DiskFault::heal();
    EXPECT_TRUE(mount_.release());
  }
  // The system's reason, and when the alert says the write will land.
  std::string reason() const { return std::strerror(igbtest::diskErrno(GetParam())); }
  std::string when() const {
    return GetParam() == Disk::Full ? "once there is room on the disk" : "once the disk lets the program write there again";
  }

  // The screen as it is now, at both scales, into IGB_SCREENSHOT_DIR (when
  // set): once per made-up disk, which says the same as the mounted one.
  void writePicture(const std::string& name) {
    const char* dir = std::getenv("IGB_SCREENSHOT_DIR");
    if (!dir || GetParam() == Disk::ReadOnlyMount) return;
    const std::string stem = std::string(dir) + "/" + name + (GetParam() == Disk::Full ? "-full" : "-read-only");
    hb.runPass();
    hb.renderToPNG(stem + "@2x.png");
    hb.setScale(1.0);
    hb.renderToPNG(stem + "@1x.png");
    hb.setScale(2.0);
  }

 private:
  igbtest::ReadOnlyBind mount_;
};
