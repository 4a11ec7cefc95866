#include "support/state_check/temporary_area.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace igbtest {
namespace {

// Never destroyed: the exit handler reads them after the statics are gone.
std::string& areaPath() {
  static auto* const path = new std::string;
  return *path;
}

pid_t& areaOwner() {
  static pid_t owner = 0;
  return owner;
}

bool isDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

}  // namespace

void openTemporaryArea(int argc, char** argv) {
  if (isDeathTestChild(argc, argv)) return;
  const char* caller = std::getenv("TMPDIR");
  const std::string base = caller && *caller ? caller : "/tmp";
  const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : "test";
  std::string tmpl = base + "/" + program + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror(("cannot make the tests' temporary folder " + tmpl).c_str());
    std::exit(1);
  }
  areaPath() = tmpl;
  areaOwner() = ::getpid();
  ::setenv("TMPDIR", tmpl.c_str(), 1);
}

const std::string& temporaryAreaPath() { return areaPath(); }

std::vector<std::string> temporaryAreaEntries() {
  std::vector<std::string> entries;
  if (areaPath().empty()) return entries;
  std::error_code ec;
  for (fs::directory_iterator it(areaPath(), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> closeTemporaryArea() {
  if (areaPath().empty() || areaOwner() != ::getpid()) return {};
  auto left = temporaryAreaEntries();
  std::error_code ec;
  fs::remove_all(areaPath(), ec);
  if (ec) std::fprintf(stderr, "cannot remove %s: %s\n", areaPath().c_str(), ec.message().c_str());
  areaPath().clear();
  return left;
}

}  // namespace igbtest
