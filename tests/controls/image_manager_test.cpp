/*
 * Tests ImageManager, which maps integer image ids to images loaded from a folder of PNGs, against
 * a fresh KitTestBundle in which each distinct file has a colour of its own. The table binds 393
 * indices to 388 file names, so five pairs of indices name the same file and must come back as one
 * shared image. The manager is built over a folder with a thread count and loads through a worker
 * pool. uiimage gives null for ids outside the table and for missing or unreadable files. The last
 * test runs against the bundle the build generates.
 */
#include "controls/image_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <set>

#include "controls/image_table.h"
#include "kit_test_bundle.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// A fresh bundle of the whole table per test, so that a test may remove or
// spoil files.
class ImageManagerTest : public ::testing::Test {
 protected:
  fs::path dir() const { return bundle.dir(); }
  platform::Image::RGBA colour(std::string_view name) const { return bundle.colour(std::string(name)); }

  // Made anew for each test and removed with its folder afterwards, so a test may delete or spoil
  // files freely.
  controls_test::KitTestBundle bundle;
};

// 393 − 388 = 5, the number of shared pairs listed in the test below.
TEST_F(ImageManagerTest, TableHas393IndicesOver388Files) {
  EXPECT_EQ(image_table::names().size(), 393u);
  EXPECT_EQ(bundle.fileCount(), 388u);
  // Spot checks of the binding rules.
  EXPECT_EQ(image_table::nameOf(0), "Encoder");
  // Names follow base + stride × n + offset. For example, 41 + 3 × 63 + 2 = 232 gives
  // seq64Selected, and 232 is also the base of the highlighted run, so 232 + 1 is
  // seq1Active_Highlighted and 232 + 64 = 296 is seq64Active_Highlighted.
  EXPECT_EQ(image_table::nameOf(1 + 3 * 4 + 1), "partHHClosedActive");
  EXPECT_EQ(image_table::nameOf(25 + 7), "partSDClapActive_Highlighted");
  EXPECT_EQ(image_table::nameOf(41 + 3 * 63 + 2), "seq64Selected");
  EXPECT_EQ(image_table::nameOf(232 + 1), "seq1Active_Highlighted");
  EXPECT_EQ(image_table::nameOf(296), "seq64Active_Highlighted");
  EXPECT_EQ(image_table::nameOf(305), "lcdFont");
  EXPECT_EQ(image_table::nameOf(324 + 3 * 4 + 2), "tapButtonActive_Highlighted");
  EXPECT_EQ(image_table::nameOf(359 + 4 * 2 + 3), "sourceStep33-48Active_Highlighted");
  EXPECT_EQ(image_table::nameOf(375 + 4 * 3), "destStep49-64Normal");
  EXPECT_EQ(image_table::nameOf(392), "knob_gesture_rotary");
  // Both one past the end and −1 give an empty name.
  EXPECT_EQ(image_table::nameOf(393), "");
  EXPECT_EQ(image_table::nameOf(-1), "");
  EXPECT_EQ(image_table::indexOf("ledGreen"), 298);
  EXPECT_EQ(image_table::indexOf("muteButtonActive"), 34);
  EXPECT_FALSE(image_table::indexOf("nothing"));
}

TEST_F(ImageManagerTest, EveryIndexLoadsItsOwnFile) {
  ImageManager manager(dir(), 4);
  for (ImageId i = 0; i < image_table::kCount; ++i) {
    platform::ImagePtr image = manager.uiimage(i);
    ASSERT_TRUE(image) << i;
    // The 4-pixel-wide file, read at the bundle scale, is expected to measure 2 points wide.
    EXPECT_EQ(image->scale(), platform::kBundleImageScale) << i;
    EXPECT_EQ(image->size().width, 2.0) << i;
    // The colour at (1,1) matches the one written for that index's name, so each index got its own
    // file and not a neighbour's.
    EXPECT_EQ(image->pixel(1, 1), colour(image_table::nameOf(i))) << i;
  }
}

TEST_F(ImageManagerTest, IndicesSharingAFileShareOneImage) {
  ImageManager manager(dir(), 3);
  const std::pair<ImageId, ImageId> shared[] = {{34, 35}, {37, 38}, {307, 308}, {310, 311}, {313, 314}};
  for (auto [a, b] : shared) {
    ASSERT_TRUE(manager.uiimage(a)) << a;
    EXPECT_EQ(manager.uiimage(a), manager.uiimage(b)) << a << "/" << b;
    // Reads the file directly at scale 2.0 to compare its pixels with the shared image.
    auto file = platform::Image::fromPNG(dir() / (std::string(image_table::nameOf(a)) + ".png"), 2.0);
    ASSERT_TRUE(file);
    EXPECT_TRUE(manager.uiimage(a)->samePixels(*file));
  }
  // And no other two indices share an image.
  std::set<platform::Image*> distinct;
  // 388 distinct pointers, one per file, shows that sharing happens only within the five pairs.
  for (ImageId i = 0; i < image_table::kCount; ++i) distinct.insert(manager.uiimage(i).get());
  EXPECT_EQ(distinct.size(), 388u);
}

TEST_F(ImageManagerTest, AMissingFileGivesNilAndTheRestStillLoads) {
  // 298 is ledGreen; 34 is muteButtonActive, and index 35 shares that file, so both go missing.
  fs::remove(dir() / "ledGreen.png");
  fs::remove(dir() / "muteButtonActive.png");
  // An unreadable file counts as missing too.
  { std::ofstream(dir() / "seq7Normal.png") << "not a png"; }
  ImageManager manager(dir(), 2);
  // 41 + 3 × 6 = 59 is seq7Normal, whose file was overwritten with text.
  const std::set<ImageId> missing = {298, 34, 35, 41 + 3 * 6};
  for (ImageId i = 0; i < image_table::kCount; ++i) {
    if (missing.count(i)) {
      EXPECT_FALSE(manager.uiimage(i)) << i;
    } else {
      EXPECT_TRUE(manager.uiimage(i)) << i;
    }
  }
}

TEST_F(ImageManagerTest, IndicesOutsideTheTableGiveNil) {
  ImageManager manager(dir(), 1);
  for (ImageId i : {-1, -393, 393, 394, 100000}) EXPECT_FALSE(manager.uiimage(i)) << i;
}

TEST_F(ImageManagerTest, ZeroReportedCoresStillLoadsEverything) {
  // A count of zero still yields one loading thread.
  ImageManager manager(dir(), 0);
  EXPECT_EQ(manager.pool().threadCount(), 1);
  for (ImageId i = 0; i < image_table::kCount; ++i) EXPECT_TRUE(manager.uiimage(i)) << i;
}

TEST_F(ImageManagerTest, WorkersStayIdleAfterLoading) {
  ImageManager manager(dir(), 3);
  EXPECT_EQ(manager.pool().workerCount(), 3u);
  // pool() returns a const reference, while the dispatcher's queries need a non-const pool.
  auto& pool = const_cast<ImageManager::Pool&>(manager.pool());
  EXPECT_EQ(pool.dispatcher().queuedCount(), 0u);
  // Workers that found the queue already empty go back to sleep.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.dispatcher().busyCount() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.dispatcher().busyCount(), 0);
  // Idle workers stay up; the dispatcher is still running and has not been shut down.
  EXPECT_TRUE(pool.dispatcher().isRunning());
}

TEST_F(ImageManagerTest, EmptyBundleLoadsNothingAndReturns) {
  std::string tmpl = igbtest::temporaryTemplate("igb-imagemanager-empty");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Over an empty folder, the constructor must return and every id gives null.
  ImageManager manager(tmpl, 2);
  for (ImageId i = 0; i < image_table::kCount; ++i) EXPECT_FALSE(manager.uiimage(i)) << i;
  fs::remove_all(tmpl);
}

// The bundle the build generates: every index has its picture.
TEST(GeneratedBundleTest, EveryIndexResolvesToAGeneratedImage) {
  // IGB_BUNDLE_DIR is supplied by the build and points at the generated artwork.
  ImageManager manager(IGB_BUNDLE_DIR, 4);
  for (ImageId i = 0; i < image_table::kCount; ++i) {
    platform::ImagePtr image = manager.uiimage(i);
    ASSERT_TRUE(image) << i << " " << image_table::nameOf(i);
    EXPECT_GT(image->pixelWidth(), 0);
  }
  // The same file sharing holds in the generated bundle.
  EXPECT_EQ(manager.uiimage(34), manager.uiimage(35));
  EXPECT_EQ(manager.uiimage(313), manager.uiimage(314));
}

}  // namespace
