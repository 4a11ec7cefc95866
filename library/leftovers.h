#pragma once
// What a write that was killed part-way leaves behind, removed at the next
// start before the library is read: the temporaries of atomic writes
// (".<name>.XXXXXX", platform/foundation/atomic_file.h) in the library's
// folders and beside the settings, hidden partial backups (".<stem>.XXXXXX",
// empty or begun as a zip archive) in the documents folder, and the staging
// folders of factory installs (".patterns.install-XXXXXX") in the data
// folder; and the hidden files of whole-file copies cut off part-way
// (".<name>.<pid>.part", platform::partialCopyName): the backups' copies
// into the documents folder (begun as a zip archive) and the bounces'
// copies of the Open-In menu in the export folder (begun as a WAV). Only
// what is older than the program's own start goes, and only what is named
// as those writers name it; a copy's file only when the process it names
// is gone, since another copy of the program may be writing into the
// export folder, which the one-copy lock does not hold. A set-aside old library
// (".patterns.old-XXXXXX") may be the only copy of the user's patterns, and
// is left to the pattern store's load, which puts it back or removes it.
//
// Run by the copy that holds the one-copy lock, so that no other copy of
// the program is writing meanwhile.

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace leftovers {

struct Folders {
  std::filesystem::path documents;  // partial backups
  std::filesystem::path data;       // atomic-write temporaries, factory installs; patterns/ below it
  std::filesystem::path settings;   // atomic-write temporaries of the settings file
  std::filesystem::path exports;    // the Open-In menu's copies (DocumentInteractionController)
};

// Removes what `folders` hold of the above, older than `start`; returns
// what it removed.
std::vector<std::filesystem::path> removeStale(const Folders& folders, std::time_t start);

// Whether a file name is one an atomic write or a backup gives its
// temporary (".<name>.XXXXXX" with six letters or digits).
bool isWriteTemporaryName(const std::string& name);

}  // namespace leftovers
