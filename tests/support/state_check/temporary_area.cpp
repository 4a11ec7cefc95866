#include "support/state_check/temporary_area.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/state_check/made_temporaries.h"

namespace fs = std::filesystem;

namespace igbtest {
namespace {

// Never destroyed: the exit handler reads them after the statics are gone.
std::string& areaPath() {
  static auto* const path = new std::string;
  return *path;
}

// The TMPDIR the program was given (or /tmp).
std::string& callersFolder() {
  static auto* const path = new std::string;
  return *path;
}

bool within(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

pid_t& areaOwner() {
  static pid_t owner = 0;
  return owner;
}

// A death-test child dies by design, before any destructor runs, so what
// it made is left: it gets a folder of its own, which its parent removes.
constexpr const char* kDeathTestChild = "death-test-child-";

bool isDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

}  // namespace

void openTemporaryArea(int argc, char** argv) {
  const bool child = isDeathTestChild(argc, argv);
  const char* caller = std::getenv("TMPDIR");
  const std::string base = caller && *caller ? caller : "/tmp";
  const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : "test";
  std::string tmpl = base + "/" + (child ? kDeathTestChild : program + "-") + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror(("cannot make the tests' temporary folder " + tmpl).c_str());
    std::exit(1);
  }
  // A test's child that runs as another user reaches the folders the test
  // opened to it, as it would in /tmp, but cannot list what is here.
  ::chmod(tmpl.c_str(), 0711);
  ::setenv("TMPDIR", tmpl.c_str(), 1);
  if (child) return;
  areaPath() = tmpl;
  areaOwner() = ::getpid();
  callersFolder() = base;
  watchTheSharedTemporaryFolders(tmpl, base.c_str());
}

void removeDeathTestChildren() {
  for (const auto& entry : temporaryAreaEntries()) {
    if (!fs::path(entry).filename().string().starts_with(kDeathTestChild)) continue;
    std::error_code ec;
    fs::remove_all(entry, ec);
  }
}

const std::string& temporaryAreaPath() { return areaPath(); }

bool inATemporaryFolder(const std::string& path) {
  return within(path, areaPath()) || within(path, "/tmp") || within(path, callersFolder());
}

std::vector<std::string> temporaryAreaEntries() {
  std::vector<std::string> entries;
  if (areaPath().empty() || areaOwner() != ::getpid()) return entries;
  std::error_code ec;
  for (fs::directory_iterator it(areaPath(), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string withWhatItHolds(const std::string& path) {
  constexpr int kNamed = 3;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return path;
  std::vector<std::string> files;
  int more = 0;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    if (files.size() < kNamed)
      files.push_back(fs::relative(it->path(), path, ec).string());
    else
      ++more;
  }
  if (files.empty()) return path;
  std::sort(files.begin(), files.end());
  std::string out = path + " (holding ";
  for (size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + files[i];
  if (more) out += " and " + std::to_string(more) + " more";
  return out + ")";
}

void closeTemporaryArea() {
  if (areaPath().empty() || areaOwner() != ::getpid()) return;
  std::error_code ec;
  fs::remove_all(areaPath(), ec);
  if (ec) std::fprintf(stderr, "cannot remove %s: %s\n", areaPath().c_str(), ec.message().c_str());
  areaPath().clear();
}

}  // namespace igbtest
