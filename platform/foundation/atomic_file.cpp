#include "platform/foundation/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

void setError(WriteFailure& failure, const std::string& what, int code) {
  failure.error = code;
  failure.reason = std::strerror(code);
  failure.detail = what + ": " + failure.reason;
}
void setError(WriteFailure& failure, const std::string& what) { setError(failure, what, errno); }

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

std::string partialCopyName(const std::filesystem::path& target) {
  return temporaryNamePrefix(target) + std::to_string(::getpid()) + ".part";
}

std::optional<long> partialCopyOwner(const std::string& fileName) {
  constexpr std::string_view kEnd = ".part";
  if (fileName.size() < 1 + 1 + 1 + 1 + kEnd.size() || fileName[0] != '.' || !fileName.ends_with(kEnd))
    return std::nullopt;
  const size_t digitsEnd = fileName.size() - kEnd.size();
  size_t digits = digitsEnd;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(fileName[digits - 1]))) --digits;
  // ".<name>.<pid>.part" with a name of its own and a pid of at most the
  // kernel's widest (2^22).
  if (digits == digitsEnd || digitsEnd - digits > 7 || digits < 3 || fileName[digits - 1] != '.') return std::nullopt;
  const long pid = std::stol(fileName.substr(digits, digitsEnd - digits));
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code* ec) {
  const auto fail = [ec](int err) {
    if (ec) *ec = std::error_code(err, std::generic_category());
    return false;
  };
  std::filesystem::path made;
  for (const auto& part : dir) {
    made /= part;
    if (part.empty() || part == "/") continue;
    struct stat st {};
    if (::stat(made.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return fail(ENOTDIR);
    }
    // A folder that cannot be looked into (no search permission) is not
    // taken for a missing one.
    if (errno != ENOENT) return fail(errno);
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    const int err = errno;
    std::error_code status;
    // Made meanwhile by someone else: as good.
    if (err == EEXIST && std::filesystem::is_directory(made, status)) continue;
    // The folders beneath this one would each fail as missing; this step's
    // reason is the one that says why.
    return fail(err == EEXIST ? ENOTDIR : err);
  }
  std::error_code status;
  if (std::filesystem::is_directory(dir, status)) return true;
  return fail(ENOTDIR);
}

bool createFolderFor(const std::filesystem::path& file, WriteFailure& failure) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  if (createPrivateDirectories(dir, &ec)) return true;
  failure.path = file;
  setError(failure, "cannot make the folder " + dir.string(), ec.value());
  return false;
}

bool failedForWantOfRoom(const WriteFailure& failure) { return failure.error == ENOSPC || failure.error == EDQUOT; }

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

namespace {

// `path` is a file of its own (not a link) that holds exactly `bytes` with
// `mode`: writing them again would change nothing on disk.
bool alreadyHolds(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if ((st.st_mode & 07777) != (mode & 07777) || static_cast<uint64_t>(st.st_size) != bytes.size()) return false;
  const auto held = readFile(path, bytes.size());
  return held && held->size() == bytes.size() && std::equal(held->begin(), held->end(), bytes.begin());
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, WriteFailure& failure,
                         unsigned mode) {
  failure.path = path;
  // What the disk holds already is saved, even on a disk that is full or
  // read-only now: a save of unchanged state does not fail for want of a
  // write it does not need.
  if (alreadyHolds(path, bytes, mode)) return true;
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

bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, WriteFailure& failure,
              unsigned mode) {
  failure.path = to;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setError(failure, "cannot open " + from.string());
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    setError(failure, "cannot read " + from.string());
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    setError(failure, "cannot create " + to.string());
    ::close(in);
    return false;
  }
  // The mode before the first byte, as for an atomic write.
  bool ok = ::fchmod(out, static_cast<mode_t>(mode & 07777)) == 0;
  if (!ok) setError(failure, "cannot set the mode of " + to.string());
  const AtomicWriteFault fault = ok ? writeFault.load() : nullptr;
  const int injected = fault ? fault(to) : 0;
  // With a fault, the copy stops half way, as a disk that fills up does.
  const auto limit = injected ? static_cast<uint64_t>(st.st_size) / 2 : UINT64_MAX;
  uint64_t copied = 0;
  std::vector<uint8_t> buffer(64 * 1024);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(failure, "cannot read " + from.string());
      ok = false;
      break;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), limit - copied));
    if (!writeAll(out, buffer.data(), take) || take < static_cast<size_t>(n) || (n == 0 && injected)) {
      if (injected) errno = injected;
      setError(failure, "cannot write " + to.string());
      ok = false;
      break;
    }
    copied += take;
    if (n == 0) break;
  }
  if (::close(out) != 0 && ok) {
    setError(failure, "cannot close " + to.string());
    ok = false;
  }
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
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
