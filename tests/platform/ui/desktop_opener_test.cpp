// The desktop's openers as the user meets them: a missing one, one that
// runs and fails, one that works; and the "Open in Browser" and "Open with
// the Default Application" buttons when the desktop cannot open anything.
// The openers here are small scripts on a PATH of the test's own.

#include "platform/ui/desktop_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/document_interaction.h"
#include "platform/ui/headless/headless_backend.h"
#include "platform/ui/web_view.h"
#include "support/temporary_folder.h"
#include "support/scoped_environment.h"
#include "support/quoting.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A desktop that opens nothing: what the window back end answers when
// xdg-open is not installed.
class NoOpener : public Backend {
 public:
  bool openURL(const std::string& url) override {
    asked.push_back(url);
    return false;
  }
  std::vector<std::string> asked;
};

class DesktopOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "bin");
    env.set("PATH", (dir / "bin").string());
    window = hb.makeWindow();
  }
  void TearDown() override {
    while (hb.alertVisible()) hb.answerAlert(0);
    Application::sharedApplication().setBackend(&hb);
    env.restore();
  }
  // An opener that notes its arguments and ends with `status`.
  void installOpener(const std::string& name, int status) {
    const fs::path script = dir / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << igbtest::shellQuoted(dir / (name + ".args")) << "\nexit "
                          << status << "\n";
    ::chmod(script.c_str(), 0755);
  }
  // Runs the loop until an alert shows (the opener's exit is reaped on a
  // worker), or gives up after `seconds`.
  bool waitForAlert(double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!hb.alertVisible() && std::chrono::steady_clock::now() < end) {
      hb.advance(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return hb.alertVisible();
  }
  std::string argsOf(const std::string& name) {
    std::ifstream in(dir / (name + ".args"));
    std::string line;
    std::getline(in, line);
    return line;
  }

  // First, so that it goes last.
  igbtest::TemporaryFolder folder{"igb-opener"};
  const fs::path dir = folder.path();
  HeadlessBackend hb;
  std::shared_ptr<Window> window;
  igbtest::ScopedEnvironment env;
};

TEST_F(DesktopOpenerTest, AMissingOrFailingOpenerIsToldAndAWorkingOneIsQuiet) {
  const std::string page = "https://example.org/help/index.html";
  // Not installed: known at once.
  EXPECT_FALSE(startDesktopOpener({"xdg-open", page}, describeAddress(page)));
  EXPECT_FALSE(hb.alertVisible()) << "the caller says it";

  // Installed, but it found nothing to open the page with (xdg-open's 3).
  installOpener("xdg-open", 3);
  ASSERT_TRUE(startDesktopOpener({"xdg-open", page}, describeAddress(page)));
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(hb.alertTitle(), kOpenerAlertTitle);
  EXPECT_EQ(hb.alertMessage(),
            "xdg-open could not open the page " + page +
                " (no program is set up to open it, status 3). Install a web browser (and set the default "
                "applications), then try again.");
  EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
  hb.answerAlert(0);
  EXPECT_EQ(argsOf("xdg-open"), page);

  // Working: it ran, and after it no alert comes.
  installOpener("xdg-email", 0);
  ASSERT_TRUE(startDesktopOpener({"xdg-email", "--subject", "hi"}, "a new mail"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (argsOf("xdg-email").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(argsOf("xdg-email"), "--subject hi");
  EXPECT_FALSE(waitForAlert(0.5));
}

TEST_F(DesktopOpenerTest, ButtonsThatHandOverToTheDesktopSaySoWhenNothingOpens) {
  NoOpener none;
  Application::sharedApplication().setBackend(&none);

  // "Open in Browser".
  auto web = std::make_shared<WebView>(Rect(0, 0, 400, 300));
  window->addSubview(web);
  web->loadRequest("https://example.org/igroovebix/help/index.html");
  hb.runPass();
  hb.tap(web->openButton().convertPointTo({80, 18}, nullptr));
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), "Cannot Open");
  EXPECT_EQ(hb.alertMessage(), openerMissingMessage("xdg-open", "the page https://example.org/igroovebix/help/index.html"));
  EXPECT_NE(hb.alertMessage().find("xdg-utils"), std::string::npos);
  hb.answerAlert(0);

  // "Open with the Default Application": the copy is made and named.
  env.set("IGB_EXPORT_DIR", (dir / "Export").string());
  const fs::path wav = dir / "take.wav";
  std::ofstream(wav) << "RIFF....WAVE";
  auto anchor = std::make_shared<View>(Rect(300, 100, 60, 30));
  window->addSubview(anchor);
  auto menu = DocumentInteractionController::interactionControllerWithURL(wav);
  ASSERT_TRUE(menu->presentOpenInMenuFromRect(anchor->bounds(), anchor.get(), false));
  menu->selectItem(DocumentInteractionController::kOpen);
  ASSERT_TRUE(menu->lastCopy());
  EXPECT_TRUE(fs::exists(*menu->lastCopy()));
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertMessage(), openerMissingMessage("xdg-open", "the file " + menu->lastCopy()->string()));
  EXPECT_NE(hb.alertMessage().find("a program for this kind of file"), std::string::npos) << hb.alertMessage();
  EXPECT_EQ(none.asked, (std::vector<std::string>{"https://example.org/igroovebix/help/index.html",
                                                  "file://" + menu->lastCopy()->string()}));
}

}  // namespace
