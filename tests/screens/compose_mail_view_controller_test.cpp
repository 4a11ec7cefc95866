/*
 * Tests the compose-mail screen and the desktop mail composer. Each test installs a FakeComposer
 * as the current MailComposer, so every message the screen hands over is recorded instead of sent.
 * The fixture presents a ComposeMailViewController whose clock is pinned to 10 December 2026 and
 * whose runtime folder is inside the test's own folder. The tests touch the buttons, then check
 * the message, the attachment copy in its private folder, and the alerts shown when mail is
 * unavailable, the pattern file is missing or the disk refuses writes. The last test runs the real
 * desktop composer against a fake xdg-email script placed on the PATH.
 */
#include "screens/compose_mail_view_controller.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/ui/alert_view.h"
#include "screen_test_support.h"
#include "support/disk_fault.h"
#include "support/temporary_folder.h"
#include "support/quoting.h"

namespace {

using platform::Rect;

// canSendMail reports canSend. compose records every message it is given, even when it then
// reports failure through starts.
class FakeComposer : public MailComposer {
 public:
  bool canSendMail() const override { return canSend; }
  bool compose(const MailMessage& m) override {
    sent.push_back(m);
    return starts;
  }
  bool canSend = true;
  bool starts = true;
  std::vector<MailMessage> sent;
};

// Noon with tm_isdst = -1 lets mktime choose daylight saving itself, so a one-hour shift cannot
// move the result onto another day. For example, (2026, 12, 10) gives tm_year 126 and tm_mon 11.
std::time_t localTime(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ComposeMailTest : public screentest::ScreenTest {
 protected:
  // The composer is made current before the screen exists. The runtime folder is created before
  // XDG_RUNTIME_DIR points at it, so attachment folders land inside the test's folder. runPass
  // lets the presented view load before any test looks at it.
  void SetUp() override {
    ScreenTest::SetUp();
    MailComposer::setCurrent(&composer);
    std::filesystem::create_directories(dir / "runtime");
    env.set("XDG_RUNTIME_DIR", (dir / "runtime").string());
    screen = std::make_shared<ComposeMailViewController>();
    screen->setClock([] { return localTime(2026, 12, 10); });
    host->presentViewController(screen, false, {});
    backend.runPass();
  }
  // Alerts are dismissed in a loop because closing one may uncover another. The screen is released
  // before the base teardown so its attachment folder is removed while the test folder still
  // exists.
  void TearDown() override {
    MailComposer::setCurrent(nullptr);
    while (platform::AlertView::visibleAlert()) platform::AlertView::visibleAlert()->dismissWithClickedButtonIndex(0, false);
    screen.reset();
    ScreenTest::TearDown();
  }
  // The atomic write replaces any earlier pattern file whole. An ASSERT here only leaves this
  // helper, not the calling test.
  void writePatternFile(size_t bytes) {
    std::string data(bytes, '\x5A');
    ASSERT_TRUE(platform::writeFileAtomically(documents() / "gbx_pattern.dat", data));
  }
  // Both buttons act as soon as they are touched.
  void touchDown(platform::View& v) { backend.touchDown(centreOf(v)); }

  FakeComposer composer;
  std::shared_ptr<ComposeMailViewController> screen;
};

TEST_F(ComposeMailTest, ABlackScreenWithTwoButtons) {
  EXPECT_EQ(screen->view()->backgroundColor(), platform::Color::black());
  EXPECT_EQ(screen->sendButton()->titleForState(platform::ControlState::Normal), "Send Pattern");
  EXPECT_EQ(screen->closeButton()->titleForState(platform::ControlState::Normal), "Close");
  // The send button sits at a fixed spot in the top-left.
  EXPECT_EQ(screen->sendButton()->frame(), (Rect{10, 10, 120, 50}));
  // 130 points left of the edge given by the view's height at load.
  EXPECT_EQ(screen->closeButton()->frame(), (Rect{screen->view()->frame().size.height - 130, 10, 120, 50}));
  EXPECT_EQ(screen->supportedInterfaceOrientations(), 24u);
}

TEST_F(ComposeMailTest, SendPatternAttachesTheFileWithItsSizeAndDate) {
  writePatternFile(29320);
  touchDown(*screen->sendButton());
  ASSERT_EQ(composer.sent.size(), 1u);
  const MailMessage& m = composer.sent[0];
  EXPECT_EQ(m.subject, "Z31647 pattern data");
  // The file name is built from the pinned clock date, and the size is the pattern file's byte
  // count.
  EXPECT_EQ(m.body, "Z31647 pattern data file is attached.\ngbx_pattern_2026-12-10.dat (size: 29320 bytes)\n");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].mimeType, "application/octet-stream");
  EXPECT_EQ(m.attachments[0].file.filename(), "gbx_pattern_2026-12-10.dat");
  EXPECT_EQ(std::filesystem::file_size(m.attachments[0].file), 29320u);
  // The size is read again at each touch.
  backend.touchUp(centreOf(*screen->sendButton()));
  writePatternFile(12);
  touchDown(*screen->sendButton());
  ASSERT_EQ(composer.sent.size(), 2u);
  EXPECT_NE(composer.sent[1].body.find("(size: 12 bytes)"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(composer.sent[1].attachments[0].file), 12u);
}

TEST_F(ComposeMailTest, TheCopyIsInAPrivateFolderThatGoesWithTheScreen) {
  writePatternFile(64);
  // The four bases are the candidate parents for the attachment folder, tried in the order that
  // the cases below check.
  const std::filesystem::path runtime = dir / "runtime", cache = dir / "cache", home = dir / "home", tmp = dir / "tmp";
  // The system's temporary folder is this test's own.
  std::filesystem::create_directories(tmp);
  env.set("TMPDIR", tmp.string());
  const struct {
    const char* label;
    std::optional<std::string> runtimeDir;  // nullopt: unset
    std::optional<std::string> cacheHome;
    std::filesystem::path expectedParent;
  } cases[] = {
      {"runtime folder", runtime.string(), cache.string(), runtime},
      {"no runtime folder: the cache folder", std::nullopt, cache.string(), cache},
      {"a runtime folder that is not there: the cache folder", (dir / "gone").string(), cache.string(), cache},
      {"a relative runtime folder: the cache folder", "runtime", cache.string(), cache},
      {"neither: the home folder's cache", std::nullopt, std::nullopt, home / ".cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // These are recreated on each round so every case starts with the same folders in place.
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    // Another local user got there first with the old fixed name, open to all.
    for (const auto& base : {runtime, cache, home / ".cache", tmp}) {
      std::filesystem::create_directories(base / "igroovebix-mail");
    }
    if (c.runtimeDir) env.set("XDG_RUNTIME_DIR", *c.runtimeDir);
    else env.unset("XDG_RUNTIME_DIR");
    if (c.cacheHome) env.set("XDG_CACHE_HOME", *c.cacheHome);
    else env.unset("XDG_CACHE_HOME");
    env.set("HOME", home.string());

    // The screens here are never presented; composeMail is called directly instead of through a
    // touch.
    auto first = std::make_shared<ComposeMailViewController>();
    first->setClock([] { return localTime(2026, 12, 10); });
    first->composeMail();
    ASSERT_EQ(composer.sent.size(), 1u);
    const std::filesystem::path copy = composer.sent[0].attachments[0].file;
    const std::filesystem::path folder = copy.parent_path();
    EXPECT_EQ(folder, first->attachmentDirectory());
    EXPECT_EQ(folder.parent_path(), c.expectedParent);
    // The folder name only has to start with the prefix; the suffix makes it unique.
    EXPECT_EQ(folder.filename().string().rfind("igroovebix-mail-", 0), 0u) << folder;
    EXPECT_EQ(std::filesystem::file_size(copy), 64u);
    struct stat st{};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder must be a real directory, not a link (lstat), with mode 0700 and owned by the
    // effective user.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A second touch uses the same folder; another screen has its own.
    first->composeMail();
    ASSERT_EQ(composer.sent.size(), 2u);
    EXPECT_EQ(composer.sent[1].attachments[0].file, copy);
    // The second screen keeps the real clock, so only its folder is compared, not the file name.
    auto second = std::make_shared<ComposeMailViewController>();
    second->composeMail();
    ASSERT_EQ(composer.sent.size(), 3u);
    EXPECT_NE(composer.sent[2].attachments[0].file.parent_path(), folder);
    // When a screen goes, its folder goes with it, and nothing else.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(composer.sent[2].attachments[0].file));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(composer.sent[2].attachments[0].file.parent_path()));
    for (const auto& base : {runtime, cache, home / ".cache", tmp}) {
      std::error_code ec;
      // The pre-made fixed-name folders must stay empty; they are then removed so the next case
      // starts clean.
      EXPECT_TRUE(std::filesystem::is_empty(base / "igroovebix-mail", ec)) << base;
      std::filesystem::remove_all(base / "igroovebix-mail", ec);
    }
    composer.sent.clear();
  }
}

TEST_F(ComposeMailTest, TheAttachmentCarriesTheCalendarYear) {
  const struct {
    int y, m, d;
    const char* name;
  } cases[] = {{2026, 12, 31, "gbx_pattern_2026-12-31.dat"},  // week 1 of 2027
               {2027, 1, 1, "gbx_pattern_2027-01-01.dat"},    // week 53 of 2026
               {2024, 2, 29, "gbx_pattern_2024-02-29.dat"}};
  for (const auto& c : cases) EXPECT_EQ(ComposeMailViewController::attachmentName(localTime(c.y, c.m, c.d)), c.name);
}

TEST_F(ComposeMailTest, WithoutMailOrWithoutTheFileTheUserIsTold) {
  writePatternFile(100);
  composer.canSend = false;
  touchDown(*screen->sendButton());
  ASSERT_TRUE(backend.alertVisible());
  // The "cannot send" alert has an empty title and a single Close button.
  EXPECT_EQ(backend.alertTitle(), "");
  EXPECT_EQ(backend.alertMessage(), "This device is not able to send mail");
  EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"Close"}));
  EXPECT_TRUE(composer.sent.empty());
  backend.answerAlert(0);
  backend.touchUp(centreOf(*screen->sendButton()));
  // No pattern file: no mail without its attachment.
  composer.canSend = true;
  std::filesystem::remove(documents() / "gbx_pattern.dat");
  touchDown(*screen->sendButton());
  ASSERT_TRUE(backend.alertVisible());
  EXPECT_EQ(backend.alertMessage(), ComposeMailViewController::kNoFileMessage);
  EXPECT_TRUE(composer.sent.empty());
  // A failed send leaves the screen presented.
  EXPECT_EQ(host->presentedViewController(), screen.get());
}

using igbtest::Disk;

// The folders the copy for the mail program can go to take no writes: a
// full disk or a read-only one made up (each write fails half way), or a
// read-only mount (the folder is not even made there).

class ComposeMailOnFailingDiskTest : public ComposeMailTest, public ::testing::WithParamInterface<Disk> {
 protected:
  // Healing comes first so the base teardown can delete the screen's folder on a disk that takes
  // writes again.
  void TearDown() override {
    EXPECT_TRUE(disk.heal());
    ComposeMailTest::TearDown();
  }
  // XDG_CACHE_HOME is pointed at the same path, so the cache fallback lands on the failing disk
  // too. GTEST_SKIP inside a helper only returns from the helper, which is why the test checks
  // IsSkipped after calling it.
  void breakDisk() {
    // The cache folder, the runtime folder's stand-in, is on the same disk.
    env.set("XDG_CACHE_HOME", runtime().string());
    if (!disk.fail(GetParam(), runtime())) GTEST_SKIP() << "cannot mount here";
  }
  std::filesystem::path runtime() const { return dir / "runtime"; }
  // The expected error text is strerror of the errno that this kind of fault produces.
  std::string reason() const { return std::strerror(igbtest::diskErrno(GetParam())); }
  std::string when() const {
    return GetParam() == Disk::Full ? "once there is room on the disk" : "once the disk lets the program write there again";
  }

  igbtest::FailingDisk disk;
};

TEST_P(ComposeMailOnFailingDiskTest, ACopyThatCannotBeWrittenIsSaidAndNoMailStartsWithoutIt) {
  writePatternFile(29320);
  breakDisk();
  if (IsSkipped()) return;
  touchDown(*screen->sendButton());
  ASSERT_TRUE(backend.alertVisible()) << "the attachment that could not be made is not said";
  EXPECT_EQ(backend.alertTitle(), "Not Attached");
  // Where the disk takes no folder the folder is named, else the copy.
  const std::filesystem::path where = GetParam() == Disk::ReadOnlyMount
                                          ? runtime()
                                          : screen->attachmentDirectory() / "gbx_pattern_2026-12-10.dat";
  EXPECT_EQ(backend.alertMessage(),
            "The pattern data file could not be attached: its copy for the mail program could not be written to " +
                platform::shownPath(where) + ": " + reason() + ".\n\nNo mail was started. Send it again " + when() + ".");
  EXPECT_EQ(backend.alertButtons(), (std::vector<std::string>{"Close"}));
  // A screenshot is written only when IGB_SCREENSHOT_DIR is set, and only for the full-disk case.
  if (const char* shots = std::getenv("IGB_SCREENSHOT_DIR"); shots && GetParam() == Disk::Full) {
    EXPECT_TRUE(backend.renderToPNG(std::filesystem::path(shots) / "mail-not-attached.png"));
  }
  ASSERT_TRUE(backend.answerAlert(0));
  EXPECT_TRUE(composer.sent.empty()) << "a mail was started without its attachment";
  // attachmentDirectory is empty when no folder was ever made.
  if (!screen->attachmentDirectory().empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(screen->attachmentDirectory())) << "a part of the copy was left";
  }
  EXPECT_EQ(host->presentedViewController(), screen.get());

  // The disk takes writes again: the same touch sends the whole file.
  ASSERT_TRUE(disk.heal());
  backend.touchUp(centreOf(*screen->sendButton()));
  touchDown(*screen->sendButton());
  EXPECT_FALSE(backend.alertVisible()) << backend.alertMessage();
  ASSERT_EQ(composer.sent.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(composer.sent[0].attachments[0].file), 29320u);
}

// The parameter names come from igbtest::diskName.
INSTANTIATE_TEST_SUITE_P(Disks, ComposeMailOnFailingDiskTest,
                         ::testing::Values(Disk::Full, Disk::ReadOnly, Disk::ReadOnlyMount), igbtest::diskName);

TEST_F(ComposeMailTest, CloseActsOnTouchDown) {
  touchDown(*screen->closeButton());
  // The half second lets the dismissal run to completion before the check.
  backend.advance(0.5);
  EXPECT_EQ(host->presentedViewController(), nullptr);
}

}  // namespace

namespace {

// The desktop's composer runs xdg-email from the PATH with the message.
TEST(DesktopMailComposerTest, HandsTheMessageToXdgEmail) {
  std::string tmpl = igbtest::temporaryTemplate("igb-mail");
  // mkdtemp fills in the template in place, so tmpl becomes the new folder's path.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  igbtest::ScopedEnvironment env;
  MailComposer desktop;
  env.set("PATH", dir.string());
  // With only the empty folder on the PATH, xdg-email cannot be found. The later true result shows
  // the PATH is looked up at each call.
  EXPECT_FALSE(desktop.canSendMail());
  {
    std::ofstream script(dir / "xdg-email");
    // Each argument is written followed by '|' into a temporary file, which is then moved into
    // place, so the reader never sees a half-written args file.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > " << igbtest::shellQuoted(dir / "args.tmp") << "\n"
           << "mv " << igbtest::shellQuoted(dir / "args.tmp") << " " << igbtest::shellQuoted(dir / "args") << "\n";
  }
  // owner_all makes the script executable.
  std::filesystem::permissions(dir / "xdg-email", std::filesystem::perms::owner_all);
  // The old PATH is appended so the script can still find mv.
  env.set("PATH", dir.string() + ":" + oldPath);
  EXPECT_TRUE(desktop.canSendMail());
  MailMessage m{"Subject line", "Body\ntext", {{dir / "gbx_pattern_2026-12-10.dat", "application/octet-stream"}}};
  EXPECT_TRUE(desktop.compose(m));
  // compose returns without waiting for the script, so this polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "args"); ++i) ::usleep(10000);
  env.restore();
  std::ifstream in(dir / "args");
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "--utf8|--subject|Subject line|--body|Body\ntext|--attach|" + (dir / "gbx_pattern_2026-12-10.dat").string() + "|");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
