// The program itself in a real window: the test starts its own Xvfb, runs
// the igroovebix binary against a temporary root, waits for its window,
// reads the panel back from the X server into a PNG, clicks a step button
// with the X test extension, closes the window as a window manager does,
// and checks that the program saved the click on its way out.
//
// With $IGB_SCREENSHOT_OUT set, the screenshot is also copied there.

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/record/pattern_record.h"
#include "library/backup/backup_archive.h"
#include "library/edit_buffer_file.h"
#include "library/pattern_indices_table.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"
#include "platform/gfx/image.h"

// Last: X11's headers define names (None, Window, Screen) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/audio/jack_test_support.h"
#include "platform/audio/pipewire_test_support.h"
#include "platform/audio/server_test_support.h"
#include "support/scoped_environment.h"
#include "support/xvfb/program_under_xvfb.h"

namespace fs = std::filesystem;

namespace {

using igbtest::XTest;

struct Rgb {
  int r, g, b;
};

class ProgramWindowTest : public igbtest::ProgramUnderXvfbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramUnderXvfbTest::SetUp());
    fs::create_directories(root / "Documents");
  }
  void TearDown() override {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ProgramUnderXvfbTest::TearDown();
  }

  // `ignoreInterrupt`: started as a shell starts a background job, with
  // SIGINT ignored.
  // `extraEnv` ("NAME=value") replaces what the environment has of the same names.
  void launchProgram(bool ignoreInterrupt = false, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = launchEnvironment();
    for (const std::string& extra : extraEnv) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
    ASSERT_EQ(spawnProgram(IGB_PROGRAM, env, root / "program.log", &child, ignoreInterrupt), 0);
  }

  std::string programLog() const { return readText(root / "program.log"); }

  // The program's edit buffer file, found as the program finds it.
  std::optional<fs::path> editBufferFile() const {
    igbtest::ScopedEnvironment env;
    programDocuments(env);
    return Utilities::editBufferFilePath();
  }
  // Points `env` at the program's documents folder, for code of the
  // program that the test runs itself.
  void programDocuments(igbtest::ScopedEnvironment& env) const {
    env.set("IGROOVEBIX_HOME", (root / "Documents").string());
  }

  // The window's pixels as an image of the platform's graphics layer.
  platform::ImagePtr grab(int w, int h) {
    XImage* x = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!x) return nullptr;
    platform::ImagePtr img = platform::Image::create(w, h, 1.0);
    cairo_surface_t* s = img->surface();
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
      for (int px = 0; px < w; ++px) row[px] = 0xFF000000u | (XGetPixel(x, px, y) & 0xFFFFFFu);
    }
    cairo_surface_mark_dirty(s);
    XDestroyImage(x);
    return img;
  }

  static Rgb pixel(const platform::ImagePtr& img, int x, int y) {
    cairo_surface_t* s = img->surface();
    const uint32_t v = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                          y * cairo_image_surface_get_stride(s))[x];
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
  // How many pixels of a rectangle are clearly of one hue.
  template <typename F>
  static int count(const platform::ImagePtr& img, int x0, int y0, int w, int h, F pred) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += pred(pixel(img, x, y)) ? 1 : 0;
    return n;
  }

  void click(int x, int y) { xtest.click(dpy, win, x, y, std::chrono::milliseconds(150)); }

  // Waits until the panel is up: the first pattern's name lights the LCD.
  void waitForThePanel() {
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
    ASSERT_TRUE(waitFor([&] {
      platform::ImagePtr shot = grab(a.width, a.height);
      return shot && count(shot, 84, 56, 140, 55, [](Rgb p) { return p.r > 150 && p.g < 90 && p.b < 90; }) > 200;
    }, 60.0)) << "the LCD never lit; the program said:\n" << programLog();
  }

  // Whether the process blocks SIGINT and SIGTERM in its main thread (the
  // program takes them on a thread of its own).
  static bool signalsTakenOver(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (mask & wanted) == wanted;
    }
    return false;
  }

  // A start up to the panel, its window in `win`.
  void launchToThePanel() {
    launchProgram();
    ASSERT_TRUE(waitFor([&] { return (win = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
        << "no window; the program said:\n" << programLog();
    waitForThePanel();
  }

  ::Window win = 0;
  pid_t child = -1;
  XTest xtest;
};

}  // namespace

TEST_F(ProgramWindowTest, OpensWithThePanelTakesAClickAndSavesOnClose) {
  ASSERT_TRUE(xtest.motion && xtest.button) << "the X test extension is missing";
  // A launch after the first: the first one's tutorial would cover the panel.
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  ASSERT_TRUE(seeded.synchronize());
  launchProgram();
  ASSERT_TRUE(waitFor([&] { return (win = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
      << "no window; the program said:\n" << programLog();
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
  EXPECT_EQ(a.width, 736);
  EXPECT_EQ(a.height, 414);

  // The panel shows once the first pattern is loaded: its name lights the LCD.
  auto lcdLit = [&](const platform::ImagePtr& img) {
    return count(img, 84, 56, 140, 55, [](Rgb p) { return p.r > 150 && p.g < 90 && p.b < 90; });
  };
  platform::ImagePtr shot;
  ASSERT_TRUE(waitFor([&] {
    shot = grab(a.width, a.height);
    return shot && lcdLit(shot) > 200;
  }, 60.0)) << "the LCD never lit; the program said:\n" << programLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shot = grab(a.width, a.height);
  ASSERT_TRUE(shot);
  const fs::path png = root / "main-screen.png";
  ASSERT_TRUE(shot->writePNG(png));
  if (const char* out = std::getenv("IGB_SCREENSHOT_OUT"); out && *out) {
    fs::copy_file(png, out, fs::copy_options::overwrite_existing);
  }
  // The current part's button is the selected (green) one.
  EXPECT_GT(count(shot, 287, 278, 46, 57, [](Rgb p) { return p.g > 120 && p.g > p.r + 40 && p.g > p.b + 40; }), 500);
  EXPECT_LT(count(shot, 341, 278, 46, 57, [](Rgb p) { return p.g > 120 && p.g > p.r + 40 && p.g > p.b + 40; }), 50);

  // A click on the second step button of the first page.
  const int stepX = static_cast<int>(24.5 + 43.5 * 1 + 17);
  const int stepY = 342 + 31;
  auto reddish = [&](const platform::ImagePtr& img) {
    return count(img, static_cast<int>(24.5 + 43.5 * 1) + 2, 345, 30, 56, [](Rgb p) { return p.r > 100 && p.r > p.g + 40; });
  };
  const int before = reddish(shot);
  click(stepX, stepY);
  ASSERT_TRUE(waitFor([&] {
    platform::ImagePtr now = grab(a.width, a.height);
    return now && (reddish(now) > before + 300 || reddish(now) + 300 < before);
  }, 30.0)) << "the step button did not change";

  igbtest::sendDeleteWindow(dpy, win);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();

  // The click reached the record, and closing the window saved it.
  igbtest::ScopedEnvironment env;
  programDocuments(env);
  const std::optional<fs::path> editBuffer = Utilities::editBufferFilePath();
  ASSERT_TRUE(editBuffer && fs::exists(*editBuffer));
  auto bytes = platform::readFile(*editBuffer);
  const std::optional<EditBufferFile> file = bytes ? EditBufferFile::read(*bytes) : std::nullopt;
  ASSERT_TRUE(file);
  const PatternRecord saved = file->record;
  Z31647PatternStore store;
  store.load();
  const PatternRecord original = store.patternAt(0);
  EXPECT_NE(saved.sequencerParams.trigger[0][1], original.sequencerParams.trigger[0][1]);
  for (int s = 0; s < kNumSteps; ++s) {
    if (s != 1) {
      EXPECT_EQ(saved.sequencerParams.trigger[0][s], original.sequencerParams.trigger[0][s]) << s;
    }
  }
}

// Ctrl-C and SIGTERM leave the program as closing its window does: it saves
// the edit buffer and the global settings on its way out and exits with 0,
// also when the shell started it with SIGINT ignored.
struct SignalCase {
  int sig;
  bool startedIgnoringInterrupt;
  const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgramSignalTest : public ProgramWindowTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ProgramSignalTest, SavesAndExitsCleanly) {
  const int sig = GetParam().sig;
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  ASSERT_TRUE(seeded.synchronize());
  launchProgram(GetParam().startedIgnoringInterrupt);
  ASSERT_TRUE(waitFor([&] { return (win = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
      << "no window; the program said:\n" << programLog();
  waitForThePanel();
  if (HasFatalFailure()) return;

  const std::optional<fs::path> editBuffer = editBufferFile();
  ASSERT_TRUE(editBuffer);
  const fs::path global = editBuffer->parent_path() / "global.dat";
  // Whatever start-up wrote goes: what is there afterwards the signal saved.
  std::error_code ec;
  fs::remove(*editBuffer, ec);
  fs::remove(global, ec);
  ASSERT_FALSE(fs::exists(*editBuffer));
  ASSERT_FALSE(fs::exists(global));

  ASSERT_EQ(::kill(child, sig), 0);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
  ASSERT_TRUE(fs::exists(*editBuffer)) << programLog();
  EXPECT_EQ(fs::file_size(*editBuffer), EditBufferFile::kSize);
  ASSERT_TRUE(fs::exists(global)) << programLog();
  EXPECT_GT(fs::file_size(global), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest,
                         ::testing::Values(SignalCase{SIGINT, false, "Interrupt"},
                                           SignalCase{SIGINT, true, "InterruptInBackgroundJob"},
                                           SignalCase{SIGTERM, false, "Terminate"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Every file of the library (the documents folder and the user defaults)
// by path, with its bytes; the one-copy lock files hold the running
// process's id and are left out.
static std::map<std::string, std::vector<uint8_t>> libraryFiles(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const char* top : {"Documents", "config"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file() || e.path().filename() == ".igroovebix.lock") continue;
      out[fs::relative(e.path(), root).string()] = platform::readFile(e.path()).value_or(std::vector<uint8_t>{});
    }
  }
  return out;
}

static std::string libraryDifferences(const std::map<std::string, std::vector<uint8_t>>& before,
                               const std::map<std::string, std::vector<uint8_t>>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      out += name + " is gone\n";
    } else if (it->second != bytes) {
      out += name + " changed\n";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) out += name + " is new\n";
  }
  return out;
}

// SIGTERM, Ctrl-C or the window's close at any moment of the start and of
// the shutdown: every start, ended at a moment spread over its start-up
// (from main()'s first line, before the window, to well after the panel),
// exits with status 0, without a crash, and leaves every file
// of an edited library byte for byte as it was: what it writes on its way
// out is only what it read. Every other start gets a second signal while it
// shuts down, which changes nothing.
TEST_F(ProgramWindowTest, EndedAtAnyMomentOfItsStartOrShutdownItExitsCleanlyAndKeepsTheLibrary) {
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  ASSERT_TRUE(seeded.synchronize());
  // A library made by a first start, whose saved edit buffer the user has
  // since edited (another tempo, a step).
  launchToThePanel();
  if (HasFatalFailure()) return;
  igbtest::sendDeleteWindow(dpy, win);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
  const std::optional<fs::path> editBuffer = editBufferFile();
  ASSERT_TRUE(editBuffer);
  {
    auto bytes = platform::readFile(*editBuffer);
    std::optional<EditBufferFile> file = bytes ? EditBufferFile::read(*bytes) : std::nullopt;
    ASSERT_TRUE(file && file->number) << programLog();
    PatternRecord& edited = file->record;
    edited.sequencerParams.tempo = edited.sequencerParams.tempo == 1337 ? 1402 : 1337;
    edited.sequencerParams.trigger[0][1] = edited.sequencerParams.trigger[0][1] ? 0 : 1;
    std::string error;
    ASSERT_TRUE(platform::writeFileAtomically(*editBuffer, EditBufferFile::bytes(edited, *file->number), &error)) << error;
  }
  const auto before = libraryFiles(root);

  // The window is shown before the launch reads anything, so the moments
  // are taken from it: a third before it (from main()'s first line), a
  // third in its first quarter second (the launch, and the second stage
  // that reads the saved edit buffer), a third up to a second and a half.
  constexpr int kStarts = 24;
  unsigned seed = 4801;
  const int ends[] = {SIGTERM, SIGINT, 0 /* the window's close */};
  for (int i = 0; i < kStarts; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int phase = i * 3 / kStarts;
    const int k = i % (kStarts / 3);
    const int jitter = static_cast<int>((seed >> 16) % 10);
    const int delayMs = phase == 0 ? k * 25 + jitter : phase == 1 ? k * 30 + jitter : 300 + k * 150 + jitter;
    const int how = ends[i % 3];
    SCOPED_TRACE("start " + std::to_string(i) + " ended " + std::to_string(delayMs) + " ms after " +
                 (phase == 0 ? "main() took the signals" : "its window showed") + " by " +
                 (how == SIGTERM ? "SIGTERM" : how == SIGINT ? "SIGINT" : "closing the window"));
    launchProgram();
    // From the moment main() has taken the signals over (before it, in the
    // dynamic loader, a signal ends any program): its main thread blocks them.
    ASSERT_TRUE(waitFor([&] { return signalsTakenOver(child); }, 60.0)) << programLog();
    if (phase > 0) {
      ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") != 0; }, 60.0)) << programLog();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (how != 0) {
      ASSERT_EQ(::kill(child, how), 0);
    } else {
      // No window yet: nothing to close, the signal instead.
      const ::Window w = windowNamed("iGROOVEBIX");
      if (w) {
        igbtest::sendDeleteWindow(dpy, w);
        XFlush(dpy);
      } else {
        ASSERT_EQ(::kill(child, SIGTERM), 0);
      }
    }
    if (i % 2 == 1) {
      // A second one while it shuts down.
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((seed >> 8) % 200)));
      ::kill(child, SIGTERM);
    }
    const int status = waitExit(child, 120.0);
    const std::string log = programLog();
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    const std::string changed = libraryDifferences(before, libraryFiles(root));
    EXPECT_TRUE(changed.empty()) << changed << "the program said:\n" << log;
    if (!changed.empty()) {
      // Each start is judged on its own: the library goes back as it was.
      for (const auto& [name, bytes] : libraryFiles(root)) {
        if (!before.count(name)) fs::remove(root / name);
      }
      for (const auto& [name, bytes] : before) ASSERT_TRUE(platform::writeFileAtomically(root / name, bytes));
    }
    ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 30.0));
  }
}

// The window's close, SIGTERM or Ctrl-C at many moments of a restore from
// the backup list (from the question just before it to after it is done):
// every start exits with status 0, with no crash or sanitizer report, and
// leaves one whole library, the one it had or the backup's, with nothing
// of the restore left for the next start to settle (no journal, no
// unpacked folder). Each start ends at its own moment, spread over the
// length of one restore as the program takes it on this machine (measured
// first). $IGB_RESTORE_ENDS sets how many starts (nine by default: the
// sanitizer build takes some seconds for each).
class ProgramRestoreEndTest : public ProgramWindowTest {
 protected:
  static constexpr const char* kTable = "patternIndicesTable.plist";
  static constexpr const char* kSets = "iGROOVEBIX_patternSet.plist";
  using Files = std::map<std::string, std::vector<uint8_t>>;

  fs::path dataDir() const { return root / "Documents" / ".igroovebix.d"; }
  fs::path cloudDocuments() const { return root / "share" / "igroovebix" / "iCloud" / "Documents"; }

  // The library's three items, by path below the data folder.
  Files library() const {
    Files out;
    for (const char* item : {kTable, kSets}) out[item] = platform::readFile(dataDir() / item).value_or(std::vector<uint8_t>{});
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dataDir() / "patterns", ec))
      if (e.is_regular_file()) out[fs::relative(e.path(), dataDir()).string()] = *platform::readFile(e.path());
    return out;
  }
  // What a restore leaves in the data folder while it runs, or after it
  // stopped: its journal and its unpacked folder.
  std::vector<std::string> restoreLeftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dataDir())) {
      const std::string name = e.path().filename().string();
      if (name == ".restore.journal" || name.rfind(".restore-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // The library on disk made `files` again, file by file.
  void putBack(const Files& files) {
    for (const auto& [name, bytes] : library())
      if (!files.count(name)) fs::remove(dataDir() / name);
    const Files now = library();
    for (const auto& [name, bytes] : files) {
      const auto it = now.find(name);
      if (it == now.end() || it->second != bytes) {
        ASSERT_TRUE(platform::writeFileAtomically(dataDir() / name, bytes));
      }
    }
  }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // From the panel to the backup's "Restore" question, answered OK: the
  // menu bar, its file button, the first backup of the list, its
  // "Restore" row. The screens take their time to slide in.
  void askForTheRestore() {
    pause(1500);  // the second stage finds the cloud folder
    click(54, 137);
    pause(900);
    click(137, 15);
    pause(1800);
    click(220, 129);
    pause(1200);
    click(220, 207);
    pause(900);
  }
  void answerOK() { click(435, 260); }
};

TEST_F(ProgramRestoreEndTest, EndedAtAnyMomentOfARestoreItExitsCleanlyWithOneWholeLibrary) {
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  ASSERT_TRUE(seeded.synchronize());
  fs::create_directories(cloudDocuments());
  // A library made by a first start, and a backup of it in the cloud.
  launchToThePanel();
  if (HasFatalFailure()) return;
  igbtest::sendDeleteWindow(dpy, win);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
  const Files archived = library();
  ASSERT_TRUE(BackupArchive::write(dataDir(), cloudDocuments() / "Backup.gbd", Utilities::createDataPassword()));

  // Since then the user changed all three items: a pattern's name, the
  // order of the index table, a pattern set.
  {
    PatternIndicesTable table;
    ASSERT_TRUE(table.loadTableFrom(dataDir() / kTable));
    const std::string id = table.entryAt(0)->identifier();
    auto bytes = platform::readFile(dataDir() / "patterns" / id);
    ASSERT_TRUE(bytes && bytes->size() == PatternRecord::kSize);
    PatternRecord r =
        PatternRecord::fromBytes(std::span<const uint8_t, PatternRecord::kSize>(bytes->data(), PatternRecord::kSize));
    std::snprintf(r.tagParams.name, sizeof r.tagParams.name, "Mine");
    ASSERT_TRUE(platform::writeFileAtomically(dataDir() / "patterns" / id, r.toBytes()));
    table.insert(0, 5);
    ASSERT_TRUE(table.storeTableAt(dataDir() / kTable));
    auto sets = platform::readPropertyList(dataDir() / kSets);
    ASSERT_TRUE(sets && sets->array());
    platform::Array grid = *sets->array();
    grid[0] = platform::Value(static_cast<int64_t>(grid[0].integerValue() == 7 ? 8 : 7));
    ASSERT_TRUE(platform::writePropertyList(dataDir() / kSets, platform::Value(grid)));
  }
  // A start reads it and writes it in its own way on the way out.
  launchToThePanel();
  if (HasFatalFailure()) return;
  igbtest::sendDeleteWindow(dpy, win);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
  const Files mine = library();
  for (const char* item : {kTable, kSets}) ASSERT_NE(mine.at(item), archived.at(item)) << item;
  ASSERT_NE(mine, archived);

  // How long a restore takes here: from the OK to the new pattern folder.
  double restoreSeconds = 0;
  {
    launchToThePanel();
    if (HasFatalFailure()) return;
    askForTheRestore();
    const ino_t before = inode(dataDir() / "patterns");
    const auto asked = std::chrono::steady_clock::now();
    answerOK();
    ASSERT_TRUE(waitFor([&] { return inode(dataDir() / "patterns") != before && restoreLeftovers().empty(); }, 120.0))
        << "the restore never came through; the program said:\n" << programLog();
    restoreSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    igbtest::sendDeleteWindow(dpy, win);
    ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
    ASSERT_TRUE(library() == archived) << "the restore did not give the backup's library";
    ASSERT_NO_FATAL_FAILURE(putBack(mine));
  }
  std::printf("one restore took %.3f s from the OK (with the click)\n", restoreSeconds);

  int starts = 9;
  if (const char* n = std::getenv("IGB_RESTORE_ENDS"); n && std::atoi(n) > 0) starts = std::atoi(n);
  const int ends[] = {SIGTERM, SIGINT, 0 /* the window's close */};
  int restored = 0, kept = 0;
  unsigned seed = 6007;
  for (int i = 0; i < starts; ++i) {
    seed = seed * 1103515245u + 12345u;
    // From a tenth of a restore before the OK to a third past its end.
    const double at = restoreSeconds * (-0.1 + 1.43 * (i + (seed >> 16) % 100 / 100.0) / starts);
    const int how = ends[i % 3];
    SCOPED_TRACE("start " + std::to_string(i) + " ended " + std::to_string(static_cast<int>(at * 1000)) +
                 " ms after the OK by " + (how == SIGTERM ? "SIGTERM" : how == SIGINT ? "SIGINT" : "closing the window"));
    launchToThePanel();
    if (HasFatalFailure()) return;
    askForTheRestore();
    if (at < 0) pause(static_cast<int>(-at * 1000));
    answerOK();
    if (at > 0) pause(static_cast<int>(at * 1000));
    if (how != 0) {
      ASSERT_EQ(::kill(child, how), 0);
    } else {
      igbtest::sendDeleteWindow(dpy, win);
      XFlush(dpy);
    }
    const int status = waitExit(child, 120.0);
    const std::string log = programLog();
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    EXPECT_THAT(restoreLeftovers(), ::testing::IsEmpty()) << log;
    const Files now = library();
    const bool isMine = now == mine, isBackup = now == archived;
    EXPECT_TRUE(isMine || isBackup) << "the library is neither the one it had nor the backup's\n" << log;
    restored += isBackup;
    kept += isMine;
    if (!isMine) {
      ASSERT_NO_FATAL_FAILURE(putBack(mine));
    }
    ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 30.0));
  }
  std::printf("%d starts ended during a restore: %d with the backup's library, %d with their own\n", starts, restored,
              kept);
  // Ends late enough came after the restore had begun.
  EXPECT_GT(restored, 0);
}

// What the user changed survives a kill -9 a few seconds later: a tempo
// typed into the settings, the knob gesture, the pattern-change grid, Tempo
// Lock and a step are on disk before the kill (the program writes them on
// its own, a little after the change), and the next start comes back with
// all of them: what it holds, its exit save writes again.
class ProgramKilledTest : public ProgramWindowTest {
 protected:
  void key(const char* name) {
    const KeySym sym = XStringToKeysym(name);
    const unsigned code = XKeysymToKeycode(dpy, sym);
    xtest.key(dpy, code, True, 0);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    xtest.key(dpy, code, False, 0);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // The settings popover is up: its light panel covers the dark main screen.
  bool settingsShown() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a)) return false;
    platform::ImagePtr shot = grab(a.width, a.height);
    return shot && count(shot, 30, 180, 100, 40, [](Rgb p) { return p.r > 220 && p.g > 220 && p.b > 220; }) > 3000;
  }
  struct Saved {
    int tempo = -1;
    bool step = false;
    int knobMode = -1, grid = -1, tempoLock = -1;
  };
  Saved saved() {
    Saved out;
    const std::optional<fs::path> editBuffer = editBufferFile();
    if (!editBuffer) return out;
    const std::optional<std::vector<uint8_t>> bytes = platform::readFile(*editBuffer);
    if (const std::optional<EditBufferFile> file = bytes ? EditBufferFile::read(*bytes) : std::nullopt) {
      const PatternRecord& r = file->record;
      out.tempo = r.sequencerParams.tempo;
      out.step = r.sequencerParams.trigger[0][1] != 0;
    }
    // global.dat: a version, then one little-endian word a setting.
    if (auto g = platform::readFile(editBuffer->parent_path() / "global.dat"); g && g->size() >= 4 + 4 * 9) {
      auto word = [&](size_t i) {
        const uint8_t* p = g->data() + 4 + 4 * i;
        return static_cast<int>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
      };
      out.tempoLock = word(0);
      out.knobMode = word(1);
      out.grid = word(4);
    }
    return out;
  }
};

TEST_F(ProgramKilledTest, ChangesMadeSecondsBeforeAKillComeBackAtTheNextStart) {
  ASSERT_TRUE(xtest.ok() && xtest.key) << "the X test extension is missing";
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  ASSERT_TRUE(seeded.synchronize());
  launchToThePanel();
  if (HasFatalFailure()) return;
  // What the start left on disk (the first pattern, the defaults).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Saved before = saved();
  ASSERT_NE(before.tempo, 1337);

  // A step of the first part, then the settings from the menu bar.
  click(static_cast<int>(24.5 + 43.5 * 1 + 17), 342 + 31);
  click(54, 137);  // the menu
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  click(87, 15);  // its settings button
  ASSERT_TRUE(waitFor([&] { return settingsShown(); }, 30.0)) << "no settings popover";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  click(230, 241);  // Knob Gesture: Linear
  click(275, 285);  // Pattern Change Grid: 4
  click(195, 330);  // Tempo Lock on
  click(380, 65);   // the tempo field, then 133.7 and Return
  for (const char* k : {"1", "3", "3", "period", "7", "Return"}) key(k);

  // The program writes it all by itself a little later.
  Saved now;
  const bool written = waitFor([&] {
    now = saved();
    return now.tempo == 1337 && now.step != before.step && now.knobMode == 0 && now.grid == 3 && now.tempoLock == 1;
  }, 60.0);
  EXPECT_TRUE(written) << "on disk: tempo " << now.tempo << " step " << now.step << " (was " << before.step
                       << ") knob " << now.knobMode << " grid " << now.grid << " lock " << now.tempoLock << "\n"
                       << programLog();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(waitExit(child, 60.0), 128 + SIGKILL);
  if (!written) return;

  // The next start holds all of it: with the files gone, its exit save
  // writes what it came back with.
  win = 0;
  ASSERT_TRUE(waitFor([&] { return windowNamed("iGROOVEBIX") == 0; }, 30.0));
  launchToThePanel();
  if (HasFatalFailure()) return;
  // Once the start has restored the edit state (a start writes nothing
  // back before a change), the files go.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const fs::path editBuffer = *editBufferFile();
  std::error_code ec;
  fs::remove(editBuffer, ec);
  fs::remove(editBuffer.parent_path() / "global.dat", ec);
  igbtest::sendDeleteWindow(dpy, win);
  ASSERT_EQ(waitExit(child, 60.0), 0) << programLog();
  const Saved after = saved();
  EXPECT_EQ(after.tempo, 1337);
  EXPECT_EQ(after.step, now.step);
  EXPECT_EQ(after.knobMode, 0);
  EXPECT_EQ(after.grid, 3);
  EXPECT_EQ(after.tempoLock, 1);
}

// The program on a real sound server: a server killed while the program
// plays (Play pressed on the panel) is noticed within a second of the
// program's own time, the whole program uses next to no CPU while it is
// gone, the program takes the server again once it is back and sounds again
// (where the test can hear the server), and with the server gone again
// SIGTERM still ends it at once, its state saved. "Within" and "at once"
// are the program's own time and the test's (servertest::OwnSpan): a busy
// machine's delays do not count.
class ProgramSoundLossTest : public ProgramWindowTest {
 protected:
  // The program's CPU time (all its threads) in seconds, from its stat
  // line; -1 when it cannot be read.
  double programCpuSeconds() const {
    const std::string stat = servertest::readProcFile("/proc/" + std::to_string(child) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Whether the sink of the PulseAudio server at `address` carries sound
  // (a peak over 1,000) within `seconds`, recorded from its monitor.
  bool heard(const std::string& address, double seconds) {
    const fs::path file = root / ("monitor-" + std::to_string(++recordings_) + ".raw");
    servertest::MonitorRecorder recorder(address, file, 100);
    return waitFor([&] {
      for (int16_t v : recorder.samples())
        if (v > 1000 || v < -1000) return true;
      return false;
    }, seconds);
  }
  int recordings_ = 0;

  // `soundWithin`, where the test can hear the server: whether the program
  // is heard within so many seconds from now.
  void playLoseAndTerminate(const std::vector<std::string>& env, const std::string& driver,
                            const std::function<void()>& lose, const std::function<void()>& restore,
                            const std::function<bool(double)>& soundWithin = nullptr) {
    platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
    seeded.setBool(true, "app_launched");
    ASSERT_TRUE(seeded.synchronize());
    launchProgram(false, env);
    ASSERT_TRUE(waitFor([&] { return (win = windowNamed("iGROOVEBIX")) != 0; }, 60.0))
        << "no window; the program said:\n" << programLog();
    auto said = [&](const std::string& text) {
      const std::string log = programLog();
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    ASSERT_TRUE(waitFor([&] { return said("output on " + driver) == 1; }, 30.0)) << programLog();
    waitForThePanel();
    if (HasFatalFailure()) return;
    click(199, 237);  // Play
    if (soundWithin) {
      ASSERT_TRUE(soundWithin(10.0)) << "Play gave no sound; the program said:\n" << programLog();
    }

    // The program's own time and this test's (its wait for the line),
    // less what a busy machine kept them waiting for a processor.
    servertest::OwnSpan lostAt(child);
    lose();
    ASSERT_TRUE(waitFor([&] { return said("went away") == 1; }, 60.0)) << programLog();
    EXPECT_LT(lostAt.seconds(), 1.0 * servertest::kSlowBuild) << "seconds from the loss to the notice";
    // Lost: nothing spins, in any thread of the program.
    const double cpu0 = programCpuSeconds();
    const auto cpuFrom = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu1 = programCpuSeconds();
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - cpuFrom).count();
    ASSERT_GE(cpu0, 0.0);
    ASSERT_GE(cpu1, cpu0);
    // A sanitizer build spends several times the CPU on the same work.
    EXPECT_LT((cpu1 - cpu0) / span, 0.05 * servertest::kSlowBuild) << "share of a core the program used while lost";

    // The return waits on the server's process too, which a busy machine
    // slows as it likes: a hang guard only.
    restore();
    const auto backAt = std::chrono::steady_clock::now();
    const auto sinceBack = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - backAt).count(); };
    ASSERT_TRUE(waitFor([&] { return said("output back on " + driver) == 1; }, 60.0)) << programLog();
    if (soundWithin) {
      // The transport played on through the loss: the pattern sounds again.
      EXPECT_TRUE(soundWithin(std::max(60.0 - sinceBack(), 0.5))) << "no sound within a minute of the server's return";
    }
    EXPECT_LT(sinceBack(), 60.0) << "seconds from the server's return to sound";

    lose();
    ASSERT_TRUE(waitFor([&] { return said("went away") == 2; }, 60.0)) << programLog();
    const std::optional<fs::path> editBuffer = editBufferFile();
    ASSERT_TRUE(editBuffer);
    std::error_code ec;
    fs::remove(*editBuffer, ec);
    // Sampled while the program runs: once it has ended, its threads can
    // no longer say what the machine kept them waiting.
    servertest::OwnSpan termAt(child);
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int exitStatus = -1;
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         exitStatus < 0 && std::chrono::steady_clock::now() < guard;) {
      termAt.sample();
      exitStatus = waitExit(child, 0.005);
    }
    ASSERT_EQ(exitStatus, 0) << programLog();
    EXPECT_LT(termAt.seconds(), 2.0 * servertest::kSlowBuild) << "seconds from SIGTERM to the exit, the sound server gone";
    EXPECT_TRUE(fs::exists(*editBuffer)) << programLog();
  }
};

TEST_F(ProgramSoundLossTest, OnPulseAudio) {
  servertest::PulseServer server(root / "pulse");
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  playLoseAndTerminate({"IGROOVEBIX_AUDIO_DRIVERS=pulse", "PULSE_SERVER=" + server.address()}, "pulse",
                       [&] { server.killHard(); }, [&] { ASSERT_TRUE(server.start()); },
                       [&](double seconds) { return heard(server.address(), seconds); });
}

// PipeWire's PulseAudio server: the whole of PipeWire goes (graph,
// PulseAudio server, session manager) and comes back.
TEST_F(ProgramSoundLossTest, OnPipeWire) {
  servertest::PipeWireServer server(root / "pipewire");
  ASSERT_TRUE(server.start()) << "PipeWire did not start:\n" << server.logs();
  playLoseAndTerminate({"IGROOVEBIX_AUDIO_DRIVERS=pulse", "PULSE_SERVER=" + server.address()}, "pulse",
                       [&] { server.killHard(); }, [&] { ASSERT_TRUE(server.start()) << server.logs(); },
                       [&](double seconds) { return heard(server.address(), seconds); });
}

// ALSA's default PCM is the jack plugin over a dummy JACK server; there is
// no control device.
TEST_F(ProgramSoundLossTest, OnAlsaThroughTheJackPlugin) {
  jacktest::Server server(jacktest::testServerName(), 44100, 256);
  ASSERT_TRUE(server.start()) << server.whyNotStarted();
  fs::create_directories(root / "alsa-home");
  std::ofstream(root / "alsa-home" / ".asoundrc")
      << "pcm.!default { type plug slave.pcm { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } } }\n";
  playLoseAndTerminate({"IGROOVEBIX_AUDIO_DRIVERS=alsa", "HOME=" + (root / "alsa-home").string(),
                        "JACK_DEFAULT_SERVER=" + server.name(), "JACK_NO_START_SERVER=1"},
                       "alsa", [&] { server.killHard(); }, [&] { ASSERT_TRUE(server.start()) << server.whyNotStarted(); });
}
