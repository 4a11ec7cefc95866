#pragma once
// The pattern folder as the pattern store and its factory install read it.
//
// Thread-safe (no shared state). Not real-time-safe: file I/O.

#include <filesystem>
#include <string>
#include <vector>

namespace pattern_folder {

// The regular files of a folder by name, bytewise, so that a rebuilt table
// numbers the same files the same way on every machine. Hidden names (our
// own temporary files among them) are not patterns.
std::vector<std::string> patternFileNames(const std::filesystem::path& dir);

// Whether anything is at `p`, a link that leads nowhere included.
bool isPresent(const std::filesystem::path& p);

}  // namespace pattern_folder
