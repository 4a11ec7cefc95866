/*
 * Lists a folder's pattern files in one bytewise order, and tells whether a path is taken without
 * following its final link.
 */
#include "library/pattern_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "library/pattern_name_creator.h"

namespace fs = std::filesystem;

namespace pattern_folder {

std::vector<std::string> patternFileNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    std::string name = it->path().filename().string();
    if (isPlainIdentifier(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isPresent(const fs::path& p) {
  struct stat st {};
  // lstat does not follow a final link, so a link that leads nowhere still counts as present.
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace pattern_folder
