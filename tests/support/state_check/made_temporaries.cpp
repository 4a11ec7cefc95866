#include "support/state_check/made_temporaries.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <utility>

namespace igbtest {
namespace {

std::mutex& madeMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& made() {
  static std::vector<std::string> paths;
  return paths;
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
