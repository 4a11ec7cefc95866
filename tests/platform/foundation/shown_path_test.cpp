// Paths as messages show them: the home folder as "~", and a long path
// shortened in its middle with the start and the file's name whole.
#include "platform/foundation/shown_path.h"

#include <gtest/gtest.h>

#include "platform/foundation/scoped_environment.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using platform::shownPath;

namespace {

class ShownPathTest : public ::testing::Test {
 protected:
  // HOME as the caller had it again when the test ends.
  void setHome(const char* home) {
    if (home) env_.set("HOME", home);
    else env_.unset("HOME");
  }

 private:
  platform::ScopedEnvironment env_;
};

// A folder name of `n` characters.
std::string folder(size_t n, char c = 'h') { return std::string(n, c); }

size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST_F(ShownPathTest, WritesTheHomeFolderAsATildeAndShortensTheMiddleKeepingTheName) {
  const std::string longHome = "/home/" + folder(60) + "/" + folder(60, 'i');
  const std::string data = "/.local/share/igroovebix/Documents/.igroovebix.d";
  const struct {
    const char* name;
    const char* home;
    std::string path;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"outside home, short", "/home/ann", "/tmp/x/global.dat", 72, "/tmp/x/global.dat"},
      {"home itself", "/home/ann", "/home/ann", 72, "~"},
      {"under home", "/home/ann/", "/home/ann/Documents/a.dat", 72, "~/Documents/a.dat"},
      {"a longer name sharing the start is not home", "/home/ann", "/home/anna/a.dat", 72, "/home/anna/a.dat"},
      {"no home", nullptr, "/home/ann/a.dat", 72, "/home/ann/a.dat"},
      {"root as home", "/", "/etc/a.dat", 72, "/etc/a.dat"},
      // The program's default place under a home of 120 characters: whole.
      {"default place under a long home", longHome.c_str(), longHome + data + "/gbx_editBuffer.dat", 72,
       "~" + data + "/gbx_editBuffer.dat"},
      // The same library given elsewhere: its start and its end stay.
      {"long, outside home", "/home/ann", longHome + data + "/gbx_editBuffer.dat", 72,
       "/home/\u2026/share/igroovebix/Documents/.igroovebix.d/gbx_editBuffer.dat"},
      {"long under home", "/r", "/r/" + folder(40) + "/b/" + folder(40, 'c') + "/global.dat", 40,
       "~/\u2026/global.dat"},
      {"folders from both ends", "/r", "/r/a/" + folder(30) + "/b/c/global.dat", 30, "~/a/\u2026/b/c/global.dat"},
      // A name longer than the limit is still whole.
      {"name alone too long", "/r", "/r/a/b/" + folder(80, 'n') + ".dat", 40, "\u2026/" + folder(80, 'n') + ".dat"},
      {"nothing to leave out", "/r", "/" + folder(90, 'n'), 40, "/" + folder(90, 'n')},
      // Characters, not bytes: twelve two-byte letters count twelve.
      {"counted in characters", "/r", "/r/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/a",
       17, "~/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHome(c.home);
    const std::string shown = shownPath(c.path, c.limit);
    EXPECT_EQ(shown, c.shown);
    if (shown.find("\u2026") != std::string::npos) {
      EXPECT_LE(characters(shown), std::max(c.limit, characters(c.shown)));
      EXPECT_EQ(shown.substr(shown.rfind('/')), c.path.substr(c.path.rfind('/'))) << "the name was cut";
    }
  }
}

// Paths said together: each folder is written one way in all of them, as
// short as its longest name needs; a path in another folder is written as
// it is on its own.
TEST_F(ShownPathTest, PathsSaidTogetherWriteTheirFolderOneWay) {
  setHome("/home/ann");
  const std::string data = "/srv/" + folder(40, 'e') + "/Documents/.igroovebix.d/";
  const std::vector<std::filesystem::path> paths = {data + "gbx_editBuffer.dat", data + "global.dat",
                                                    data + "iGROOVEBIX_patternSet.plist",
                                                    "/home/ann/.config/igroovebix/UserDefaults.plist"};
  // On their own, the folder reads differently beside a short name and a
  // long one.
  const auto folderOf = [](const std::string& shown) { return shown.substr(0, shown.rfind('/') + 1); };
  ASSERT_NE(folderOf(shownPath(paths[1])), folderOf(shownPath(paths[2])));
  const std::vector<std::string> shown = platform::shownPaths(paths);
  ASSERT_EQ(shown.size(), paths.size());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(shown[i]);
    EXPECT_EQ(folderOf(shown[i]), folderOf(shownPath(paths[2]))) << "the folder is not written one way";
    EXPECT_EQ(shown[i].substr(shown[i].rfind('/') + 1), paths[i].filename().string()) << "the name was cut";
    EXPECT_LE(characters(shown[i]), platform::kShownPathLength);
  }
  EXPECT_EQ(shown[3], "~/.config/igroovebix/UserDefaults.plist");
  // One path alone is written as shownPath writes it.
  EXPECT_EQ(platform::shownPaths({paths[1]}), std::vector<std::string>{shownPath(paths[1])});
}

}  // namespace
