#pragma once
// Restores that fail half way, so that the old library cannot be wholly put
// back: the journal and the staging folder (with the old items) stay for the
// next start, and until then the library must not be written, since a save
// would replace a half-swapped item by a file no start can place. Every flow
// that restores (the archive itself, the cloud screens' restorer, the local
// screen) runs these cases.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "library/backup/backup_archive.h"

namespace restore_failures {

// The staging folder of a restore into `dataDir`; empty when there is none.
inline std::filesystem::path stagingFolderIn(const std::filesystem::path& dataDir) {
  for (const auto& e : std::filesystem::directory_iterator(dataDir))
    if (e.path().filename().string().rfind(".restore-", 0) == 0) return e.path();
  return {};
}

struct HalfWay {
  const char* label;
  bool noExchange;
  // Breaks the restore into `dataDir` at one of its steps (a StepHook's
  // argument).
  void (*breakAt)(const std::filesystem::path& dataDir, const std::string& step);
  bool newLibrary;  // which library the next start must find
};

inline void PrintTo(const HalfWay& h, std::ostream* os) { *os << h.label; }

inline std::vector<HalfWay> halfWayFailures() {
  return {
      // The pattern folder's swap fails (its staged one is gone), and so
      // does the undo of the pattern sets' exchange.
      HalfWay{"undo_fails", false,
              [](const std::filesystem::path& dataDir, const std::string& s) {
                if (s != "swapped iGROOVEBIX_patternSet.plist") return;
                std::filesystem::remove_all(stagingFolderIn(dataDir) / "patterns");
                BackupArchive::setFailingMoveForTesting(std::string("iGROOVEBIX_patternSet.plist"));
              },
              false},
      // Without an exchange the live pattern folder is moved aside; then
      // neither the new one can be moved in nor the old one back, and the
      // old one is in the staging folder only.
      HalfWay{"moved_aside_item_cannot_go_back", true,
              [](const std::filesystem::path&, const std::string& s) {
                if (s == "moved aside patterns") BackupArchive::setFailingMoveForTesting(std::string("patterns"));
              },
              true},
  };
}

// The restores into `dataDir` from now on fail as `h` says, until disarm().
inline void arm(const HalfWay& h, const std::filesystem::path& dataDir) {
  BackupArchive::setExchangeUnavailableForTesting(h.noExchange);
  BackupArchive::setStepHookForTesting([h, dataDir](const std::string& s) { h.breakAt(dataDir, s); });
}

inline void disarm() {
  BackupArchive::setStepHookForTesting(nullptr);
  BackupArchive::setFailingMoveForTesting(std::nullopt);
  BackupArchive::setExchangeUnavailableForTesting(false);
}

inline std::string caseName(const HalfWay& h) { return h.label; }

}  // namespace restore_failures
