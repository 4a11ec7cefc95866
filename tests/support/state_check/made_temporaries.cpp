#include "support/state_check/made_temporaries.h"

#include <algorithm>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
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

// Set once, before the first test, and never freed: the calls below run on
// any thread, up to the program's very end.
std::atomic<const char*> gArea{nullptr};
std::atomic<const char*> gCallersFolder{nullptr};

bool under(const char* path, const char* folder) {
  if (!folder || !*folder) return false;
  const size_t n = ::strlen(folder);
  return ::strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// A path the temporary area does not hold, in a folder shared with other
// programs: the calls below note what they make there.
bool sharedTemporary(const char* path) {
  if (!path || path[0] != '/' || !gArea.load()) return false;
  if (under(path, gArea.load())) return false;
  return under(path, "/tmp") || under(path, gCallersFolder.load());
}

bool absent(const char* path) {
  struct stat st;
  return ::lstat(path, &st) != 0;
}

// Notes `path` when it was absent before the call and the call succeeded.
template <typename Call>
auto noteIfMade(const char* path, Call call) {
  const bool watched = sharedTemporary(path) && absent(path);
  auto result = call();
  if (watched && !absent(path)) note(path);
  return result;
}

bool creates(int flags) { return (flags & O_CREAT) != 0 && (flags & O_TMPFILE) != O_TMPFILE; }

bool creates(const char* mode) { return mode && (::strchr(mode, 'w') || ::strchr(mode, 'a')); }

}  // namespace

void watchTheSharedTemporaryFolders(const std::string& area, const char* callersFolder) {
  gArea.store(::strdup(area.c_str()));
  if (callersFolder && *callersFolder) gCallersFolder.store(::strdup(callersFolder));
}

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

// What this process makes under its own name in /tmp, or in the folder the
// caller's TMPDIR named, outside the temporary area: the same calls, noted
// when they made what was not there.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  static const auto real = igbtest::next<int (*)(const char*, mode_t)>("mkdir");
  return igbtest::noteIfMade(path, [&] { return real(path, mode); });
}

namespace {

mode_t modeOf(int flags, va_list args) { return igbtest::creates(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0; }

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto real = igbtest::next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  if (!igbtest::creates(flags)) return real(path, flags, mode);
  return igbtest::noteIfMade(path, [&] { return real(path, flags, mode); });
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = igbtest::next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  if (!igbtest::creates(flags)) return real(path, flags, mode);
  return igbtest::noteIfMade(path, [&] { return real(path, flags, mode); });
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const auto real = igbtest::next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  if (!igbtest::creates(flags)) return real(dir, path, flags, mode);
  return igbtest::noteIfMade(path, [&] { return real(dir, path, flags, mode); });
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = igbtest::next<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  if (!igbtest::creates(flags)) return real(dir, path, flags, mode);
  return igbtest::noteIfMade(path, [&] { return real(dir, path, flags, mode); });
}

extern "C" int creat(const char* path, mode_t mode) {
  static const auto real = igbtest::next<int (*)(const char*, mode_t)>("creat");
  return igbtest::noteIfMade(path, [&] { return real(path, mode); });
}

extern "C" int creat64(const char* path, mode_t mode) {
  static const auto real = igbtest::next<int (*)(const char*, mode_t)>("creat64");
  return igbtest::noteIfMade(path, [&] { return real(path, mode); });
}

extern "C" FILE* fopen(const char* path, const char* mode) {
  static const auto real = igbtest::next<FILE* (*)(const char*, const char*)>("fopen");
  if (!igbtest::creates(mode)) return real(path, mode);
  return igbtest::noteIfMade(path, [&] { return real(path, mode); });
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  static const auto real = igbtest::next<FILE* (*)(const char*, const char*)>("fopen64");
  if (!igbtest::creates(mode)) return real(path, mode);
  return igbtest::noteIfMade(path, [&] { return real(path, mode); });
}

// How a file written whole lands under its name (atomic_file.h).
extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = igbtest::next<int (*)(const char*, const char*)>("rename");
  return igbtest::noteIfMade(to, [&] { return real(from, to); });
}
