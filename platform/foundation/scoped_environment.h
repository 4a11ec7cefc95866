#pragma once
// Environment variables set or cleared for a while (a test, a tour of the
// program run inside another process): each is put back as the caller had
// it (set to its value, or unset) when the object goes or restore() is
// called, so that nothing after it runs with variables it did not set.
//
// Not thread-safe, as setenv is not: set and restore while no other thread
// reads the environment.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { restore(); }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Sets `name` only where the caller left it unset.
  void setDefault(const std::string& name, const std::string& value) {
    if (!::getenv(name.c_str())) set(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
      // The C library reads the time zone once per tzset.
      if (it->first == "TZ") ::tzset();
    }
    saved_.clear();
  }

 private:
  void remember(const std::string& name) {
    for (const auto& s : saved_)
      if (s.first == name) return;
    const char* value = ::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace platform
