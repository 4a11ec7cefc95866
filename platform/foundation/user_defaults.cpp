#include "platform/foundation/user_defaults.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex gLogMutex;
std::function<void(const std::string&)> gLog;

// standardUserDefaults(), once made.
std::atomic<UserDefaults*> gStandard{nullptr};

void log(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLog)
    gLog(line);
  else
    std::fprintf(stderr, "igroovebix defaults: %s\n", line.c_str());
}

// The platform's string-to-bool rule: optional blanks, an optional sign and
// leading zeros, then Y/y/T/t or a digit 1-9 means true.
bool stringBool(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults defaults(standardPath());
  gStandard.store(&defaults, std::memory_order_release);
  return defaults;
}

UserDefaults* UserDefaults::standardUserDefaultsIfMade() { return gStandard.load(std::memory_order_acquire); }

fs::path UserDefaults::standardPath() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    // No home at all (a service's bare environment): the temporary folder
    // the caller named, as every other temporary of the process.
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = fs::path("/tmp");
  }
  return base / "igroovebix" / "UserDefaults.plist";
}

void UserDefaults::setLogHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog = std::move(handler);
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
  // A value no writer writes back is left out: kept, it would fail every
  // later save of all the others.
  LeftOut leftOut;
  std::string why;
  auto v = readPropertyList(file_, &why, kPropertyListMaxXmlBytes, UnwritableValues::LeaveOut, &leftOut);
  if (v && v->dictionary()) values_ = *v->dictionary();
  for (const std::string& line : leftOut) log(file_.string() + ": " + line);
  // Nothing may be written over a file that could not be read: it goes
  // aside first, under a dated name that the log and the window give.
  std::error_code ec;
  if (!v && fs::exists(fs::symlink_status(file_, ec))) keepUnreadableAside(file_, why + "; the settings start empty", &log);
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return false;
  if (v->isNumber()) return v->realValue() != 0.0;
  if (v->isString()) return stringBool(*v->string());
  return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->isNumber()) return v->integerValue();
  if (v->isString()) return std::strtoll(v->string()->c_str(), nullptr, 10);
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0.0;
  if (v->isNumber()) return v->realValue();
  if (v->isString()) return std::strtod(v->string()->c_str(), nullptr);
  return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (v->isString()) return *v->string();
  if (v->isBool()) return std::string(v->boolValue() ? "1" : "0");
  if (v->isInteger()) return std::to_string(v->integerValue());
  if (v->isReal()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v->realValue());
    return std::string(buf);
  }
  return std::nullopt;
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return true;
  }
  // Anything no writer takes (a null inside, a real that is not finite, a
  // date out of range, text that is not UTF-8) is refused here, before it
  // could stop every later save.
  std::string why;
  if (!propertyListToXML(value, &why)) {
    log("refused the value of " + key + ": " + why);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A value set again as it was is no change: the file is left alone
  // (unless an earlier write failed, which this one retries).
  if (const auto it = values_.find(key); it != values_.end() && it->second == value && !dirty_) return true;
  values_[key] = value;
  dirty_ = true;
  writeLocked();
  return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (values_.erase(key) == 0) return;
  dirty_ = true;
  writeLocked();
}

bool UserDefaults::synchronize(WriteFailure* failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dirty_) return true;
  return writeLocked(failure);
}

bool UserDefaults::writeLocked(WriteFailure* failure) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  WriteFailure failed;
  if (!writePropertyList(file_, Value(values_), failed)) {
    // Said once until a write lands: a full disk refuses every retry for
    // the same reason, and a caller that retries often would fill the log.
    if (failure) {
      *failure = std::move(failed);
    } else if (!failureLogged_) {
      failureLogged_ = true;
      log("cannot save " + file_.string() + " (kept in memory, tried again at the next change): " + failed.detail);
    }
    return false;
  }
  dirty_ = false;
  if (failureLogged_) {
    failureLogged_ = false;
    log("saved " + file_.string() + " again");
  }
  return true;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

}  // namespace platform
