// Process-wide state of the foundation layer: what the standard user
// defaults hold in memory, which every later reader in the run sees
// whatever their file says (a switch left on, a key a test added).
// Defaults nobody has asked for yet are left unmade: making them binds
// them, for the whole run, to the file the environment names just then.
// That file, when it lies in a temporary folder, is a test's: made there,
// the run's defaults go on writing into a folder that goes with the test
// that made it (or with the program), and make it again, in the next
// test's name.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "support/state_check/state_check.h"
#include "support/state_check/temporary_area.h"

namespace {

using platform::Value;

constexpr size_t kLongest = 200;

// A value's text, whole: two values with the same text are the same value.
void write(const Value& v, std::string& out) {
  char number[40];
  switch (v.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += v.boolValue() ? "YES" : "NO"; return;
    case Value::Type::Integer: out += std::to_string(v.integerValue()); return;
    case Value::Type::Real:
      std::snprintf(number, sizeof number, "%.17g", v.realValue());
      out += number;
      return;
    case Value::Type::String: out += "\"" + *v.string() + "\""; return;
    case Value::Type::Date:
      std::snprintf(number, sizeof number, "date %.17g", v.date()->secondsSince1970);
      out += number;
      return;
    case Value::Type::Data:
      out += "<";
      for (const uint8_t b : *v.data()) {
        std::snprintf(number, sizeof number, "%02x", b);
        out += number;
      }
      out += ">";
      return;
    case Value::Type::Array:
      out += "(";
      for (const Value& item : *v.array()) write(item, out), out += ", ";
      out += ")";
      return;
    case Value::Type::Dictionary:
      out += "{";
      for (const auto& [key, item] : *v.dictionary()) out += key + " = ", write(item, out), out += "; ";
      out += "}";
      return;
  }
}

std::vector<std::string> contents() {
  const platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaultsIfMade();
  if (!defaults) return {};
  std::vector<std::string> out;
  for (const auto& [key, value] : defaults->dictionaryRepresentation()) {
    std::string line = key + " = ";
    write(value, line);
    // A long value is told apart by its length and a hash of the rest.
    if (line.size() > kLongest)
      line = line.substr(0, kLongest) + "... (" + std::to_string(line.size()) + " characters, hash " +
             std::to_string(std::hash<std::string>{}(line)) + ")";
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> keptInATemporaryFolder() {
  const platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaultsIfMade();
  if (!defaults || !igbtest::inATemporaryFolder(defaults->path().lexically_normal().string())) return {};
  return {"kept in " + defaults->path().string() + ", in a temporary folder"};
}

const bool kRegistered[] = {
    igbtest::registerStateProbe({"what the standard user defaults hold", contents}),
    igbtest::registerStateProbe({"where the standard user defaults are kept", keptInATemporaryFolder}),
};

}  // namespace
