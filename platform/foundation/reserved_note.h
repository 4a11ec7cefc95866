#pragma once
// A short text kept for the next start in a file whose room was taken
// while the disk had some: writing the text only overwrites bytes the file
// already holds, so a disk that has filled up since still takes it (on a
// file system that writes in place, as ext4, xfs and tmpfs do; a
// copy-on-write one may refuse it, and a read-only one does). Nothing is
// created or made longer by a write, and the file keeps its size.
//
// The file holds a heading line with the text's length and checksum, the
// text, and zero bytes after it. A file without a whole note (never
// written, cleared, or a write cut off by a crash) holds none.
//
// Thread-safe (no shared state). Not real-time-safe: file I/O.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/atomic_file.h"

namespace platform {

// The room a note file takes on disk, and the most a note (heading
// included) holds.
inline constexpr size_t kReservedNoteSize = 16384;

// Makes `file` a note file of kReservedNoteSize bytes of room, its folder
// too, unless it is one already (its note, if any, stays). False, with
// `failure`, when the disk did not take it.
bool reserveNote(const std::filesystem::path& file, WriteFailure& failure);

// Writes `text` into the note file at `file` in place, over whatever note
// it held; an empty text clears it. A text longer than the room is cut at a
// character boundary. False, with `failure`, when `file` is no note file
// (nothing is then made) or the disk refused the write.
bool writeReservedNote(const std::filesystem::path& file, const std::string& text, WriteFailure& failure);

// The note in `file`; nothing when it holds none, or is no note file.
std::optional<std::string> readReservedNote(const std::filesystem::path& file);

}  // namespace platform
