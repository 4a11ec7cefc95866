#pragma once
// Copies every backup of the cloud list into the documents folder (the
// menu's "Duplicate Backups"), and says how that went as the alert puts it.
//
// Only a whole copy ever gets a backup's name: the bytes go to a hidden
// name beside it first, are flushed, and are then renamed; a copy that
// fails (a disk that fills up half way) takes its partial file away again.
// So a backup already there under its name is whole, and a retry after a
// failure copies what is missing.
//
// Main thread (reads the manager's list). Not real-time-safe: file I/O.

#include <filesystem>
#include <optional>
#include <string>

class ICloudManager;

struct DuplicateBackupsOutcome {
  std::string title;    // "Success" or "Error"
  std::string message;  // the alert's text
};

DuplicateBackupsOutcome duplicateBackups(const ICloudManager* manager,
                                         const std::optional<std::filesystem::path>& documents);
