#include "platform/foundation/reserved_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr const char* kHeading = "igroovebix note";
// The most a heading line takes: the words, a length and a checksum.
constexpr size_t kHeadingRoom = 64;

void setError(WriteFailure& failure, const std::string& what, int code) {
  failure.error = code;
  failure.reason = std::strerror(code);
  failure.detail = what + ": " + failure.reason;
}

uint64_t checksum(const char* text, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 1099511628211ull;
  }
  return h;
}

std::string heading(const std::string& text) {
  char line[kHeadingRoom];
  std::snprintf(line, sizeof line, "%s %zu %016" PRIx64 "\n", kHeading, text.size(), checksum(text.data(), text.size()));
  return line;
}

// `text` cut to `room` bytes, not inside a character.
std::string cut(const std::string& text, size_t room) {
  if (text.size() <= room) return text;
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool isNoteFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == kReservedNoteSize;
}

}  // namespace

bool reserveNote(const std::filesystem::path& file, WriteFailure& failure) {
  failure.path = file;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && isNoteFile(st)) return true;
  if (!createFolderFor(file, failure)) return false;
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::string tmpl = (dir / (temporaryNamePrefix(file) + "XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    setError(failure, "cannot create a temporary file in " + dir.string(), errno);
    return false;
  }
  const std::string tmp(name.data());
  // Its room is taken now, while the disk has some: writes later only
  // overwrite it.
  int err = injectedWriteFault(file);
  if (!err) err = ::posix_fallocate(fd, 0, static_cast<off_t>(kReservedNoteSize));
  std::string what = "cannot take room for " + tmp;
  if (!err && ::fsync(fd) != 0) {
    err = errno;
    what = "cannot flush " + tmp;
  }
  if (::close(fd) != 0 && !err) {
    err = errno;
    what = "cannot close " + tmp;
  }
  if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) {
    err = errno;
    what = "cannot rename onto " + file.string();
  }
  if (err) {
    ::unlink(tmp.c_str());
    setError(failure, what, err);
    return false;
  }
  syncDirectory(dir);
  return true;
}

bool writeReservedNote(const std::filesystem::path& file, const std::string& text, WriteFailure& failure) {
  failure.path = file;
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    setError(failure, "cannot open " + file.string(), errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !isNoteFile(st)) {
    const int err = errno;
    ::close(fd);
    failure.error = 0;
    failure.reason = "it has no room kept for a note";
    failure.detail = "cannot write " + file.string() + ": " + (err ? std::strerror(err) : failure.reason);
    return false;
  }
  std::vector<char> bytes(kReservedNoteSize, '\0');
  if (!text.empty()) {
    const std::string kept = cut(text, kReservedNoteSize - kHeadingRoom);
    const std::string line = heading(kept);
    std::memcpy(bytes.data(), line.data(), line.size());
    std::memcpy(bytes.data() + line.size(), kept.data(), kept.size());
  }
  // A full disk takes bytes written over its own; any other refusal (a
  // read-only disk) takes none, as that disk would not have opened it.
  int err = injectedWriteFault(file);
  if (err == ENOSPC || err == EDQUOT) err = 0;
  bool ok = !err && writeAll(fd, bytes.data(), bytes.size());
  if (!ok && !err) err = errno;
  std::string what = "cannot write " + file.string();
  if (ok && ::fdatasync(fd) != 0) {
    ok = false;
    err = errno;
    what = "cannot flush " + file.string();
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
    what = "cannot close " + file.string();
  }
  if (!ok) setError(failure, what, err);
  return ok;
}

std::optional<std::string> readReservedNote(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !isNoteFile(st)) return std::nullopt;
  const auto bytes = readFile(file, kReservedNoteSize);
  if (!bytes || bytes->size() != kReservedNoteSize) return std::nullopt;
  const char* data = reinterpret_cast<const char*>(bytes->data());
  const void* newline = std::memchr(data, '\n', kHeadingRoom);
  if (!newline) return std::nullopt;
  const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(newline) - data) + 1;
  size_t size = 0;
  uint64_t sum = 0;
  char words[2][16] = {};
  if (std::sscanf(std::string(data, lineEnd).c_str(), "%15s %15s %zu %16" SCNx64, words[0], words[1], &size, &sum) != 4 ||
      std::string(words[0]) + " " + words[1] != kHeading)
    return std::nullopt;
  if (size == 0 || size > kReservedNoteSize - lineEnd) return std::nullopt;
  const std::string text(data + lineEnd, size);
  // A write that a crash cut off holds part of one note and part of what
  // was there before.
  if (checksum(text.data(), text.size()) != sum || heading(text) != std::string(data, lineEnd)) return std::nullopt;
  return text;
}

}  // namespace platform
