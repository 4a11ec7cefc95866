#include "library/leftovers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/foundation/atomic_file.h"

namespace fs = std::filesystem;

namespace leftovers {
namespace {

constexpr size_t kRandomPart = 6;  // mkstemp's and mkdtemp's XXXXXX

bool isRandomPart(std::string_view s) {
  if (s.size() != kRandomPart) return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool olderThan(const struct stat& st, std::time_t start) { return st.st_mtim.tv_sec < start; }

// Whether a file is empty or begins as a zip archive does: what a backup
// killed part-way leaves. The documents folder may be one the user shares
// with other programs, whose hidden files are theirs.
bool emptyOrBegins(const fs::path& p, const struct stat& st, std::string_view magic) {
  if (st.st_size == 0) return true;
  char head[4] = {};
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  const bool begins = std::fread(head, 1, magic.size(), f) == magic.size() && magic == std::string_view(head, magic.size());
  std::fclose(f);
  return begins;
}
bool emptyOrZip(const fs::path& p, const struct stat& st) { return emptyOrBegins(p, st, "PK"); }
// What the Open-In menu copies out is a bounce.
bool emptyOrWav(const fs::path& p, const struct stat& st) { return emptyOrBegins(p, st, "RIFF"); }

void removeFiles(const fs::path& dir, std::time_t start, bool (*named)(const std::string&),
                 bool (*content)(const fs::path&, const struct stat&), std::vector<fs::path>* removed) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    struct stat st {};
    if (!named(p.filename().string()) || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !olderThan(st, start) || (content && !content(p, st)))
      continue;
    if (::unlink(p.c_str()) == 0) removed->push_back(p);
  }
}

// A whole-file copy's hidden name (platform::partialCopyName) whose
// process is gone: the copy of a process still running, another copy of
// the program writing into the same folder, is under way.
bool isDeadProcessCopyName(const std::string& name) {
  const std::optional<long> pid = platform::partialCopyOwner(name);
  return pid && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

// A backup's temporary: its name's stem has no dot (BackupArchive::write).
bool isBackupTemporaryName(const std::string& name) {
  return isWriteTemporaryName(name) && name.find('.', 1) == name.size() - kRandomPart - 1;
}

bool isFactoryInstallName(const std::string& name) {
  static const std::string prefix = ".patterns.install-";
  return name.size() == prefix.size() + kRandomPart && name.starts_with(prefix) &&
         isRandomPart(std::string_view(name).substr(prefix.size()));
}

}  // namespace

bool isWriteTemporaryName(const std::string& name) {
  if (name.size() < 1 + 1 + 1 + kRandomPart || name[0] != '.') return false;
  const size_t dot = name.size() - kRandomPart - 1;
  return name[dot] == '.' && isRandomPart(std::string_view(name).substr(dot + 1));
}

std::vector<fs::path> removeStale(const Folders& folders, std::time_t start) {
  std::vector<fs::path> removed;
  if (!folders.data.empty()) {
    removeFiles(folders.data, start, isWriteTemporaryName, nullptr, &removed);
    removeFiles(folders.data / "patterns", start, isWriteTemporaryName, nullptr, &removed);
    std::error_code ec;
    for (fs::directory_iterator it(folders.data, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      const fs::path p = it->path();
      if (!isFactoryInstallName(p.filename().string()) || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          !olderThan(st, start))
        continue;
      std::error_code rc;
      if (fs::remove_all(p, rc) != static_cast<std::uintmax_t>(-1) && !rc) removed.push_back(p);
    }
  }
  if (!folders.documents.empty()) {
    removeFiles(folders.documents, start, isBackupTemporaryName, emptyOrZip, &removed);
    removeFiles(folders.documents, start, isDeadProcessCopyName, emptyOrZip, &removed);
  }
  if (!folders.settings.empty()) removeFiles(folders.settings, start, isWriteTemporaryName, nullptr, &removed);
  if (!folders.exports.empty()) removeFiles(folders.exports, start, isDeadProcessCopyName, emptyOrWav, &removed);
  for (const fs::path& p : removed) std::fprintf(stderr, "igroovebix: removed %s, left by an interrupted write\n", p.c_str());
  return removed;
}

}  // namespace leftovers
