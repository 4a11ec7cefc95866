#pragma once
// Writing the user's files so that a crash or a full disk never leaves a
// half-written file under the real name: the bytes go to a temporary file in
// the same folder, are flushed to disk, and only then renamed over the old
// file; the folder is flushed too so the rename itself survives a power cut.
//
// Thread-safe (no shared state). Not real-time-safe: file I/O.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The mode of an ordinary user data file, whatever the umask.
inline constexpr unsigned kUserFileMode = 0644;

// Writes `bytes` to `path` atomically. On failure the old file (if any) is
// untouched, no temporary file is left behind, and `error` (when given)
// receives a short reason. A file that holds exactly `bytes` with `mode`
// already (its own, not a link) is left as it is: that write lands even
// where no byte could be written. The file gets exactly `mode` (the umask does not
// apply), and the temporary file has it before it holds a single byte, so
// a secret written with 0600 is never readable by others on the way.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error = nullptr, unsigned mode = kUserFileMode);
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::string* error = nullptr, unsigned mode = kUserFileMode);

// A write that did not reach the disk, as a user is told it: the file it
// was for and the system's reason in its own words ("No space left on
// device"); and, for the log, the step that failed with the temporary
// file's name (the text `error` receives above).
struct WriteFailure {
  std::filesystem::path path;
  std::string reason;
  std::string detail;
  // The errno behind `reason` (0 when the write was not tried, a refusal):
  // whether the disk will take the write by itself later depends on it.
  int error = 0;
};

// Whether a write failed for want of room (a full disk, a quota): it lands
// once room is made. Other reasons (a read-only file system, a folder the
// user may not write) last until what causes them is put right.
bool failedForWantOfRoom(const WriteFailure& failure);

// The same, saying on failure which file, why and where it failed.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, WriteFailure& failure,
                         unsigned mode = kUserFileMode);
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, WriteFailure& failure,
                         unsigned mode = kUserFileMode);

// How the name of every temporary file writeFileAtomically makes for `path`
// begins (it is in the same folder), so that one a crash left behind can be
// told apart from the user's files.
std::string temporaryNamePrefix(const std::filesystem::path& path);

// The hidden name a whole-file copy to `target` is written under, in the
// same folder, until it is complete, flushed and renamed to `target`
// (".<name>.<pid>.part"): a copy cut off by a kill or a power cut never
// passes for the whole file, and the process it names tells a copy under
// way from one left behind.
std::string partialCopyName(const std::filesystem::path& target);
// The process a partial copy's file name names; none for any other name.
std::optional<long> partialCopyOwner(const std::string& fileName);

// Tests only: called with the temporary file's path when it is complete,
// just before it is renamed into place (nullptr: none). Any thread.
using AtomicWriteObserver = void (*)(const std::filesystem::path& temporary);
void setAtomicWriteObserverForTesting(AtomicWriteObserver observer);

// Tests only: asked with the file's path before the bytes of each write go
// in (of writeFileAtomically and of copyFile); a non-zero answer is an errno
// the write then fails with after half of its bytes went to the file, as on
// a disk that fills up midway (nullptr: none). Any thread.
using AtomicWriteFault = int (*)(const std::filesystem::path& path);
void setAtomicWriteFaultForTesting(AtomicWriteFault fault);
// What that fault answers for a write of `path` (0: none set, or no
// fault): other writers of the user's files that stand for the same disk
// (the unpacking of a backup) ask it too.
int injectedWriteFault(const std::filesystem::path& path);

// Copies the file `from` to a new file `to` (never over anything there),
// which gets exactly `mode`. It is not flushed: a caller that copies many
// files flushes them together (syncFileSystem). On failure nothing is left
// at `to`, and `failure` says which file and the system's reason, of the
// read or of the write.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, WriteFailure& failure,
              unsigned mode = kUserFileMode);

// Writes all `size` bytes to `fd`, going on after short writes and
// interrupted calls; false on the first error (errno says which).
bool writeAll(int fd, const void* data, size_t size);

// Flushes a folder's entries to disk, so that a file renamed or created in it
// survives a power cut. Best effort: a folder that cannot be opened is left.
void syncDirectory(const std::filesystem::path& dir);
// Flushes everything written to the file system that holds the folder
// `dir` (many files at once, cheaper than a flush of each). Best effort, as
// above.
void syncFileSystem(const std::filesystem::path& dir);

// Creates `dir` and whichever folders above it are missing, each 0700 (a
// folder that holds the library, or backups of it, is the user's alone);
// folders that exist keep their mode. False when `dir` is not a folder
// afterwards; `ec` then holds the reason of the step that failed (the
// first folder that could not be made: "Read-only file system", not the
// "No such file or directory" of the ones beneath it).
bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code* ec = nullptr);

// Makes the folder `file` is written in, as createPrivateDirectories does,
// for the writer of a folder the program owns that may not be there (the
// data directory, which a disk read-only at the start could not take, or
// which went meanwhile): a write into a missing folder would only say that
// it is missing. False when it is not a folder afterwards, with `failure`
// naming `file` and giving the reason of the step that failed.
bool createFolderFor(const std::filesystem::path& file, WriteFailure& failure);

// Reads a whole file; empty optional when it cannot be opened or read.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path);

// The same, but reads no more than `maxBytes` + 1 bytes: a result longer
// than `maxBytes` says the file is larger than the caller takes, whatever
// it grows to meanwhile.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace platform
