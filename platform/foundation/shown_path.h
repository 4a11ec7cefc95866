#pragma once
// A path as a message shows it to the user: the home folder written as "~",
// and a path longer than a message line or two shortened in its middle
// ("~/.local/…/.igroovebix.d/global.dat"). The file's name always stays
// whole, as does the start of the path, so that the user can still tell
// the disk and find the file. The home folder is $HOME.
//
// Thread-safe (reads the environment only).

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Characters (not bytes) of a shown path that are kept before it is
// shortened: a path in the program's default place fits whole.
inline constexpr size_t kShownPathLength = 80;

std::string shownPath(const std::filesystem::path& path, size_t limit = kShownPathLength);

// Paths said together, in their order: those in one folder have that
// folder written one way in each (shortened as much as the longest name
// among them needs), so that one folder never reads as several.
std::vector<std::string> shownPaths(const std::vector<std::filesystem::path>& paths, size_t limit = kShownPathLength);

}  // namespace platform
