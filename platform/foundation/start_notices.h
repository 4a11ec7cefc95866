#pragma once
// What a start has to tell the user before the instrument is used: a
// library it runs on without its one-copy guard, a settings or library file
// it could not read and kept aside. Said where it happens (in the log) and
// gathered here, for the program's window to show once it is up.
//
// Thread-safe. Not real-time-safe.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Adds `text` unless the same text is already waiting to be taken.
void addStartNotice(std::string text);
// The notices so far, in order; the list is empty afterwards.
std::vector<std::string> takeStartNotices();
// The notices waiting, left waiting.
std::vector<std::string> startNotices();

// What a start notice of a file kept aside says the program does without
// it, unless its reader says more.
inline constexpr const char* kGoesOnWithoutIt = "the program goes on without it";

// Renames a file that could not be read to a dated name beside it
// ("<name>.unreadable-YYYYMMDD-HHMMSS", a number after it when taken), so
// that nothing written in its place costs what it holds; says where in
// the log (`log`, with whole paths) and as a start notice (paths as
// shownPath() writes them), which ends with `consequence`: what the
// program does instead. Empty when it could not be moved (nothing is then
// to be written over it either: the caller's choice).
std::optional<std::filesystem::path> keepUnreadableAside(const std::filesystem::path& file, const std::string& why,
                                                         void (*log)(const std::string&) = nullptr,
                                                         const std::string& consequence = kGoesOnWithoutIt);

}  // namespace platform
