#pragma once
// User defaults: the small key/value store of the user's preferences, kept as
// an XML property list in $XDG_CONFIG_HOME/igroovebix/ (default
// ~/.config/igroovebix/), file "UserDefaults.plist".
//
// Every change is written through at once (atomically, see atomic_file.h), so
// no caller needs to synchronize for a change to survive the process (a value
// set again as it stands is no change, and writes nothing); a write
// that fails keeps the change in memory, is retried by the next change or by
// synchronize(), and synchronize() reports it; a failed write is logged with
// its reason, once until a write lands again (a retry that fails as before
// is not news). A missing or damaged file reads as empty defaults; a
// value in it that no property-list writer writes back (a real that is not
// finite, a date out of range) is left out and logged, and a setter refuses
// one, so that one such value never stops the others from being saved.
//
// Typed reads follow the platform's conversions: numbers and the strings
// "YES"/"true"/non-zero digits read as true; numeric strings read as numbers;
// anything else as false / 0 / empty.
//
// Thread-safe (one mutex per instance). Not real-time-safe: file I/O.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/value.h"

namespace platform {

class UserDefaults {
 public:
  // The process's defaults at standardPath(), created on first use.
  static UserDefaults& standardUserDefaults();
  // Those defaults if anything has asked for them yet, else nullptr: for
  // whoever only looks at them (a test's check), since asking makes them,
  // bound for the whole run to the path the environment names just then.
  static UserDefaults* standardUserDefaultsIfMade();
  // $XDG_CONFIG_HOME/igroovebix/UserDefaults.plist, with $HOME/.config when
  // XDG_CONFIG_HOME is unset or not absolute.
  static std::filesystem::path standardPath();

  // Defaults kept in `file` (read now if it exists).
  explicit UserDefaults(std::filesystem::path file);

  // The stored object, or nothing when the key is absent (a presence test).
  std::optional<Value> objectForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  // Strings as they are, numbers in their decimal form; empty otherwise.
  std::optional<std::string> stringForKey(const std::string& key) const;

  // Stores `value` (a null value removes the key). Values must have a
  // property-list form; one with a null inside, or any value the writer
  // refuses, is refused (returns false, logged).
  bool setObject(const Value& value, const std::string& key);
  bool setBool(bool value, const std::string& key) { return setObject(Value(value), key); }
  bool setInteger(int64_t value, const std::string& key) { return setObject(Value(value), key); }
  bool setDouble(double value, const std::string& key) { return setObject(Value(value), key); }
  bool setString(const std::string& value, const std::string& key) { return setObject(Value(value), key); }
  void removeObjectForKey(const std::string& key);

  // Writes any change a failed write left behind; true when the file holds
  // every change. With `failure`, a failed write is told there instead of
  // logged (a caller that tries again says it once, not at every try).
  bool synchronize(WriteFailure* failure = nullptr);

  Dictionary dictionaryRepresentation() const;

  // Where failed saves and values left out are logged; nullptr: standard
  // error.
  static void setLogHandler(std::function<void(const std::string&)> handler);
  const std::filesystem::path& path() const { return file_; }

 private:
  bool writeLocked(WriteFailure* failure = nullptr);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Dictionary values_;
  bool dirty_ = false;
  // A failed write was logged and none has landed since.
  bool failureLogged_ = false;
};

}  // namespace platform
