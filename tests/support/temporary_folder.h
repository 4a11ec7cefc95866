#pragma once
// A fresh folder in the temporary folder ("$TMPDIR/<prefix>-XXXXXX", made
// with mkdtemp), removed with everything in it when the object goes.
// Declared before the members that write into it (user defaults, a
// program's delegate), it goes after them, so that nothing they write on
// their way out makes it again.

#include <stdlib.h>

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

class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix) {
    std::string tmpl = temporaryTemplate(prefix);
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
