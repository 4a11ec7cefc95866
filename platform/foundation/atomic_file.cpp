#include "platform/foundation/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace platform {
namespace {

void setError(WriteFailure& failure, const std::string& what) {
  const int code = errno;
  failure.reason = std::strerror(code);
  failure.detail = what + ": " + failure.reason;
}

std::atomic<AtomicWriteObserver> writeObserver{nullptr};
std::atomic<AtomicWriteFault> writeFault{nullptr};

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void syncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void syncFileSystem(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

std::string temporaryNamePrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code* ec) {
  std::filesystem::path made;
  int err = 0;
  for (const auto& part : dir) {
    made /= part;
    if (part.empty() || part == "/") continue;
    // EEXIST: a folder (or what is in the way, which the check below finds).
    err = ::mkdir(made.c_str(), 0700) == 0 ? 0 : errno;
  }
  std::error_code status;
  if (std::filesystem::is_directory(dir, status)) return true;
  if (ec) *ec = std::error_code(err && err != EEXIST ? err : ENOTDIR, std::generic_category());
  return false;
}

void setAtomicWriteObserverForTesting(AtomicWriteObserver observer) { writeObserver.store(observer); }

void setAtomicWriteFaultForTesting(AtomicWriteFault fault) { writeFault.store(fault); }

int injectedWriteFault(const std::filesystem::path& path) {
  const AtomicWriteFault fault = writeFault.load();
  return fault ? fault(path) : 0;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error, unsigned mode) {
  WriteFailure failure;
  if (writeFileAtomically(path, bytes, failure, mode)) return true;
  if (error) *error = failure.detail;
  return false;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, WriteFailure& failure,
                         unsigned mode) {
  failure.path = path;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::string tmpl = (dir / (temporaryNamePrefix(path) + "XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    setError(failure, "cannot create temporary file in " + dir.string());
    return false;
  }
  const std::string tmp(name.data());
  // mkstemp makes the file 0600 less the umask; it takes its final mode
  // before any byte goes in, so the bytes are never under wider rights.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
  if (!ok) setError(failure, "cannot set the mode of " + tmp);
  if (ok) {
    const int injected = injectedWriteFault(path);
    const size_t part = injected ? bytes.size() / 2 : bytes.size();
    if (!writeAll(fd, bytes.data(), part) || injected) {
      if (injected) errno = injected;
      setError(failure, "cannot write " + tmp);
      ok = false;
    }
  }
  if (ok && ::fsync(fd) != 0) {
    setError(failure, "cannot flush " + tmp);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    setError(failure, "cannot close " + tmp);
    ok = false;
  }
  if (ok) {
    if (const AtomicWriteObserver observer = writeObserver.load()) observer(tmp);
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    setError(failure, "cannot rename onto " + path.string());
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  syncDirectory(dir);
  return true;
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::string* error, unsigned mode) {
  return writeFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      error, mode);
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, WriteFailure& failure,
                         unsigned mode) {
  return writeFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      failure, mode);
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) { return readFile(path, SIZE_MAX); }

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const size_t want = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  // One read of the size the file has, instead of a growing copy byte by
  // byte; a file that grew, or whose size was not known, is read on in
  // pieces up to the bound.
  std::vector<uint8_t> bytes(ec ? 0 : static_cast<size_t>(std::min<uintmax_t>(size, want)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  char piece[4096];
  while (!in.eof() && !in.bad() && bytes.size() < want) {
    in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, want - bytes.size())));
    bytes.insert(bytes.end(), piece, piece + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace platform
