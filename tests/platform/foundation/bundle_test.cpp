/*
 * Tests how Bundle finds resources and reads its Info.plist. Lookups by name, extension and
 * subfolder return a path only for files that exist inside the bundle folder. The info dictionary
 * comes back empty when Info.plist is missing, damaged or not a dictionary. The main bundle uses a
 * path set with setMainBundlePath, or else the IGB_BUNDLE_DIR environment variable.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/property_list.h"
#include "support/temporary_folder.h"
#include "support/scoped_environment.h"

namespace fs = std::filesystem;
using platform::Bundle;
using platform::Dictionary;
using platform::Value;

namespace {

class BundleTest : public ::testing::Test {
 protected:
  // The main bundle path is shared by every Bundle, so it is cleared after each test to keep one
  // test's path out of the next.
  void TearDown() override { Bundle::setMainBundlePath(std::nullopt); }
  igbtest::TemporaryFolder folder{"igb-bundle"};
  // Members are set up in the order they are declared, so folder must come before dir.
  const fs::path dir = folder.path();
};

TEST_F(BundleTest, ResourcesAreFoundOnlyWhenTheyExistAndInside) {
  fs::create_directories(dir / "help");
  std::ofstream(dir / "drumdata.bin") << "x";
  std::ofstream(dir / "help" / "index.html") << "x";
  const Bundle b(dir);
  EXPECT_EQ(b.pathForResource("drumdata", "bin"), dir / "drumdata.bin");
  // With an empty extension the name is taken as the whole file name.
  EXPECT_EQ(b.pathForResource("drumdata.bin", ""), dir / "drumdata.bin");
  EXPECT_EQ(b.pathForResource("index", "html", "help"), dir / "help" / "index.html");
  EXPECT_FALSE(b.pathForResource("drumdata", "dat"));
  EXPECT_FALSE(b.pathForResource("", "bin"));
  // This name climbs out and back in to the same file, and it is still refused.
  EXPECT_FALSE(b.pathForResource("../" + dir.filename().string() + "/drumdata", "bin"));
  EXPECT_FALSE(b.pathForResource("/etc/passwd", ""));
}

TEST_F(BundleTest, InfoDictionaryIsReadFromInfoPlist) {
  ASSERT_TRUE(platform::writePropertyList(
      dir / "Info.plist",
      Value(Dictionary{{"CFBundleShortVersionString", Value("1.4")}, {"CFBundleVersion", Value("77")}})));
  Bundle::setMainBundlePath(dir);
  EXPECT_EQ(Bundle::mainBundle().resourcePath(), dir);
  EXPECT_EQ(Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion"), Value("77"));
  EXPECT_FALSE(Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName"));
  EXPECT_EQ(Bundle::mainBundle().infoDictionary().size(), 2u);
}

TEST_F(BundleTest, MissingOrDamagedInfoGivesAnEmptyDictionary) {
  EXPECT_TRUE(Bundle(dir).infoDictionary().empty());
  std::ofstream(dir / "Info.plist") << "<plist><dict><key>broken";
  EXPECT_TRUE(Bundle(dir).infoDictionary().empty());
  // A property list that is not a dictionary.
  ASSERT_TRUE(platform::writePropertyList(dir / "Info.plist", Value(platform::Array{Value(1)})));
  EXPECT_TRUE(Bundle(dir).infoDictionary().empty());
}

TEST_F(BundleTest, MainBundleFollowsTheEnvironmentByDefault) {
  // With no path set, mainBundle falls back to the environment.
  Bundle::setMainBundlePath(std::nullopt);
  igbtest::ScopedEnvironment env;
  env.set("IGB_BUNDLE_DIR", dir.string());
  EXPECT_EQ(Bundle::mainBundle().resourcePath(), dir);
}

}  // namespace
