#include "support/state_check/made_temporaries.h"

#include <algorithm>

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <utility>

#include "support/state_check/state_check.h"

namespace igbtest {
namespace {

// Never destroyed: the check at exit reads them after the statics made
// during the tests are gone.
std::mutex& madeMutex() {
  static auto* const m = new std::mutex;
  return *m;
}

std::vector<std::string>& made() {
  static auto* const paths = new std::vector<std::string>;
  return *paths;
}

std::vector<std::string>& kept() {
  static auto* const paths = new std::vector<std::string>;
  return *paths;
}

void note(const char* path) {
  std::lock_guard<std::mutex> lock(madeMutex());
  made().emplace_back(path);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<std::string> takeMadeTemporaries() {
  std::lock_guard<std::mutex> lock(madeMutex());
  return std::exchange(made(), {});
}

std::vector<std::string> keptForTheProgram() {
  std::lock_guard<std::mutex> lock(madeMutex());
  return kept();
}

void keepForTheProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(madeMutex());
  std::erase(made(), path);
  kept().push_back(path);
}

}  // namespace igbtest

// Defined in the executable, these take the place of the C library's for
// every call the binary makes (tests and the static libraries under test
// alike); each hands over to the C library's own.
extern "C" char* mkdtemp(char* tmpl) noexcept {
  static const auto real = igbtest::next<char* (*)(char*)>("mkdtemp");
  char* made = real(tmpl);
  if (made) igbtest::note(made);
  return made;
}

extern "C" int mkstemp(char* tmpl) {
  static const auto real = igbtest::next<int (*)(char*)>("mkstemp");
  const int fd = real(tmpl);
  if (fd >= 0) igbtest::note(tmpl);
  return fd;
}
