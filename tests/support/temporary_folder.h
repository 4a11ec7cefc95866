#pragma once
// A fresh folder in the temporary folder ("$TMPDIR/<prefix>-XXXXXX", made
// with mkdtemp) or in a folder given, removed with everything in it when
// the object goes.
// Declared before the members that write into it (user defaults, a
// program's delegate), it goes after them, so that nothing they write on
// their way out makes it again.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace igbtest {

// "$TMPDIR/<prefix>-XXXXXX": the template for mkdtemp or mkstemp where the
// caller keeps what is made for longer than one object's life.
inline std::string temporaryTemplate(const std::string& prefix) {
  return (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
}

// Whether every user may pass through `dir`: each folder from the root
// down searchable by others.
inline bool everyUserReaches(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  std::filesystem::path at = whole.root_path();
  for (const std::filesystem::path& part : whole.relative_path()) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// A folder that every user may pass through, to make one in that a test
// hands to another user: the temporary folder when it is one, else the
// system's own. A caller's TMPDIR may lie inside a folder of their own
// (`mktemp -d` makes it 0700), which another user cannot enter whatever the
// test opens below.
inline std::filesystem::path folderEveryUserReaches() {
  const auto reachable = [](const std::filesystem::path& dir) { return everyUserReaches(dir); };
  std::error_code ec;
  const std::filesystem::path own = std::filesystem::temp_directory_path(ec);
  if (!ec && reachable(own)) return own;
  for (const char* dir : {"/tmp", "/dev/shm", "/var/tmp"})
    if (reachable(dir)) return dir;
  std::fprintf(stderr, "no temporary folder that every user may enter\n");
  std::abort();
}

class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix) : TemporaryFolder(prefix, std::filesystem::temp_directory_path()) {}
  // "<in>/<prefix>-XXXXXX".
  TemporaryFolder(const std::string& prefix, const std::filesystem::path& in) {
    std::string tmpl = (in / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace igbtest
