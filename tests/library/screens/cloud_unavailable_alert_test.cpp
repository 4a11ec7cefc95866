// The "iCloud is disabled" alert under a home folder of more than 120
// characters: its reason writes the cloud folder from "~", and every line
// of it shows in the smallest window (the panel drawn at 0.75) and at 2.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/backup/icloud_manager.h"
#include "library/screens/backup_item_table_view_controller.h"
#include "platform/cloud/cloud_container.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/headless/headless_backend.h"
#include "support/alert_fit.h"
#include "support/scoped_environment.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(CloudUnavailableAlertTest, TheReasonWritesTheHomeAsATildeAndShowsWholeAtEveryScale) {
  igbtest::TemporaryFolder folder{"igb-cloud-alert"};
  const fs::path home = folder.path() / (std::string(60, 'h') + "/" + std::string(62, 'i'));
  fs::create_directories(home / ".local" / "share" / "igroovebix");
  igbtest::ScopedEnvironment env;
  env.set("HOME", home.string());
  // A file where the cloud folder would be made.
  const fs::path cloud = home / ".local" / "share" / "igroovebix" / "iCloud";
  std::ofstream(cloud) << "in the way";
  auto manager = ICloudManager::create(std::make_shared<platform::DirectoryCloudContainer>(cloud));
  // The look-up runs on a global queue and reports on the main loop; a hang
  // guard only.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (manager->status() == 0 && std::chrono::steady_clock::now() < end) platform::RunLoop::main().runOnce(0.01);
  ASSERT_EQ(manager->status(), 2);
  const std::string message = cloudUnavailableMessage(manager.get());
  EXPECT_NE(message.find("Backups go to the folder ~/.local/share/igroovebix/iCloud, but a file of that name is in "
                         "the way."),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find(home.string()), std::string::npos) << "the home is written whole: " << message;

  for (const double scale : {0.75, 2.0}) {
    SCOPED_TRACE(scale);
    platform::HeadlessBackend backend({736, 414}, scale);
    std::shared_ptr<platform::Window> window = backend.makeWindow();
    auto alert = std::make_shared<platform::AlertView>(kCloudUnavailableTitle, message, nullptr, std::string("OK"),
                                                       std::vector<std::string>{});
    alert->show();
    backend.runPass();
    struct Answered {
      platform::AlertView& a;
      ~Answered() {
        if (a.isVisible()) a.dismissWithClickedButtonIndex(0, false);
        a.withdraw();
      }
    } answered{*alert};
    ASSERT_TRUE(alert->isVisible());
    igbtest::expectAlertFitsWindow(*window, *alert);
    igbtest::expectAlertTextWhole(backend, *alert);
    if (const char* dir = std::getenv("IGB_SCREENSHOT_DIR")) {
      char name[64];
      std::snprintf(name, sizeof name, "icloud-is-disabled@%gx.png", scale);
      EXPECT_TRUE(backend.renderToPNG(fs::path(dir) / name));
    }
  }
}

}  // namespace
