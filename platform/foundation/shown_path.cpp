#include "platform/foundation/shown_path.h"

#include <cstdlib>
#include <deque>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// UTF-8 characters: every byte that does not continue one.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string homeWrittenAsTilde(const std::string& path) {
  const char* env = std::getenv("HOME");
  std::string home = env ? env : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
    return "~" + path.substr(home.size());
  return path;
}

std::vector<std::string> splitAtSlashes(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) return parts;
    from = slash + 1;
  }
}

std::string joined(const std::deque<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

std::string shownPath(const std::filesystem::path& path, size_t limit) {
  const std::string whole = homeWrittenAsTilde(path.string());
  if (characters(whole) <= limit) return whole;
  const std::vector<std::string> parts = splitAtSlashes(whole);
  // Nothing between the start and the name to leave out.
  if (parts.size() <= 2) return whole;
  const auto shortened = [](const std::deque<std::string>& front, const std::deque<std::string>& back) {
    return joined(front) + "/" + std::string(kEllipsis) + "/" + joined(back);
  };
  // The start ("~", or the root's empty name) and the file's name are kept;
  // folders are taken back from both ends, the file's nearest first, while
  // they fit.
  std::deque<std::string> front{parts.front()}, back{parts.back()};
  if (characters(shortened(front, back)) > limit) return std::string(kEllipsis) + "/" + parts.back();
  size_t next = 1, last = parts.size() - 2;
  // An end whose next folder does not fit takes no more: the other end may
  // still have shorter ones that do.
  bool backOpen = true, frontOpen = true, fromBack = true;
  while (next <= last && (backOpen || frontOpen)) {
    if (!(fromBack ? backOpen : frontOpen)) fromBack = !fromBack;
    std::deque<std::string> f = front, b = back;
    if (fromBack) b.push_front(parts[last]);
    else f.push_back(parts[next]);
    if (characters(shortened(f, b)) > limit) {
      (fromBack ? backOpen : frontOpen) = false;
    } else {
      front = std::move(f);
      back = std::move(b);
      if (fromBack) --last;
      else ++next;
    }
    fromBack = !fromBack;
  }
  if (next > last) return whole;
  return shortened(front, back);
}

std::vector<std::string> shownPaths(const std::vector<std::filesystem::path>& paths, size_t limit) {
  std::vector<std::string> shown;
  shown.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    // The longest name in this path's folder decides how the folder is
    // written: shown with it, the folder is what comes before its name.
    const std::filesystem::path folder = path.parent_path();
    const std::filesystem::path* longest = &path;
    for (const std::filesystem::path& other : paths)
      if (other.parent_path() == folder && characters(other.filename().string()) > characters(longest->filename().string()))
        longest = &other;
    const std::string name = path.filename().string();
    if (longest == &path || folder.empty() || name.empty()) {
      shown.push_back(shownPath(path, limit));
      continue;
    }
    const std::string withLongest = shownPath(*longest, limit);
    const size_t slash = withLongest.rfind('/');
    shown.push_back(slash == std::string::npos ? shownPath(path, limit) : withLongest.substr(0, slash + 1) + name);
  }
  return shown;
}

}  // namespace platform
