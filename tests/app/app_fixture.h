#pragma once
// A temporary root for one test of the program: the documents folder
// ($IGROOVEBIX_HOME) and the XDG folders point into a fresh directory, the
// user defaults live there too, and the audio output plays to the null
// device. Everything is removed afterwards, after the fixture's other
// members (whatever they write on their way out goes with it), and the
// environment is the caller's again.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/user_defaults.h"
#include "platform/runloop/run_loop.h"
#include "support/program_singletons.h"
#include "support/scoped_environment.h"
#include "support/temporary_folder.h"

class AppRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = root / "Documents";
    std::filesystem::create_directories(docs);
    env.set("IGROOVEBIX_HOME", docs.string());
    // Paths in messages are written from the home folder (~): one of the
    // test's own, so that no verdict depends on the caller's.
    std::filesystem::create_directories(root / "home");
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_HOME", (root / "share").string());
    env.set("XDG_CACHE_HOME", (root / "cache").string());
    defaults = std::make_unique<platform::UserDefaults>(root / "config" / "igroovebix" / "UserDefaults.plist");
    // The generated bundle, also when the binary runs outside ctest.
    env.setDefault("IGB_BUNDLE_DIR", IGB_BUNDLE_DIR);
  }
  void TearDown() override {
    // Whatever the engine observer still holds is posted now, not into the
    // next test.
    runFor(0.02);
    igbtest::resetProgramSingletons();
  }

  std::filesystem::path data() const { return docs / ".igroovebix.d"; }

  // Runs the main loop until `condition` holds or `seconds` pass.
  static bool runUntil(const std::function<bool()>& condition, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::RunLoop::main().runOnce(0.005);
    }
    return true;
  }
  static void runFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) platform::RunLoop::main().runOnce(0.005);
  }

  // First, so that it goes last.
  igbtest::TemporaryFolder folder{"igb-app"};
  igbtest::ScopedEnvironment env;
  const std::filesystem::path root = folder.path();
  std::filesystem::path docs;
  std::unique_ptr<platform::UserDefaults> defaults;
};
