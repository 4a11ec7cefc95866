// libFuzzer target for the readers that meet property lists from outside:
// the property-list reader (user defaults, pattern sets, the keychain,
// Info.plist) and the keyed-archive reader behind the index table. Besides
// crashes, leaks, sanitizer reports, timeouts and runaway memory, the run
// stops when a refusal gives no reason, when a value read cannot be written
// back in either form, or reads back changed (XML keeps whole seconds of a
// date, as documented), when a table is read with an identifier that is
// not one, or when a table read back from its own saved form names
// different files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "library/pattern_indices_table.h"
#include "library/pattern_name_creator.h"
#include "platform/foundation/property_list.h"

namespace {

[[noreturn]] void stop(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_property_list: %s %s\n", what, detail.c_str());
  std::abort();
}

// `v` as the XML form holds it: dates in whole seconds.
platform::Value wholeSeconds(const platform::Value& v) {
  if (const platform::Date* d = v.date()) return platform::Value(platform::Date{std::floor(d->secondsSince1970)});
  if (const platform::Array* a = v.array()) {
    platform::Array out;
    for (const platform::Value& item : *a) out.push_back(wholeSeconds(item));
    return platform::Value(std::move(out));
  }
  if (const platform::Dictionary* d = v.dictionary()) {
    platform::Dictionary out;
    for (const auto& [key, item] : *d) out.emplace(key, wholeSeconds(item));
    return platform::Value(std::move(out));
  }
  return v;
}

// What the reader took, both writers write, and it reads back the same.
void expectWrittenBack(const platform::Value& value) {
  std::string error;
  const auto binary = platform::propertyListToBinary(value, &error);
  if (!binary) stop("read a value the binary writer refuses:", error);
  // The binary form is far denser than XML, so a large XML list may cost
  // more in memory than its binary form's size allows (a bound of the
  // reader's, not a value it cannot take): that is the one refusal allowed.
  const auto fromBinary = platform::propertyListFromBytes(*binary, &error);
  if (!fromBinary && error.find("would expand to more than") == std::string::npos)
    stop("cannot read the binary form back:", error);
  if (fromBinary && !(*fromBinary == value)) stop("the binary form reads back changed");
  const auto xml = platform::propertyListToXML(value, &error);
  if (!xml) stop("read a value the XML writer refuses:", error);
  const auto fromXml = platform::propertyListFromBytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml->data()), xml->size()), &error);
  if (!fromXml) stop("cannot read the XML form back:", error);
  if (!(*fromXml == wholeSeconds(value))) stop("the XML form reads back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  std::string error;
  const auto value = platform::propertyListFromBytes(bytes, &error);
  if (!value && error.empty()) stop("the property-list reader refused without a reason");
  if (value) expectWrittenBack(*value);

  PatternIndicesTable table;
  error.clear();
  if (!table.loadTableFromBytes(bytes, &error)) {
    if (error.empty()) stop("the index table reader refused without a reason");
    if (table.hasTable()) stop("a refused index table was kept");
    return 0;
  }
  for (int64_t i = 0; i < table.numberOfPatterns(); ++i)
    if (!isPatternIdentifier(table.entryAt(i)->identifier())) stop("read an identifier that is not one");
  // The table as the program saves it must name the same files.
  PatternIndicesTable again;
  error.clear();
  if (!again.loadTableFromBytes(table.archivedBytes(), &error)) stop("cannot read the saved table back:", error);
  if (again.numberOfPatterns() != table.numberOfPatterns()) stop("the saved table has another length");
  for (int64_t i = 0; i < table.numberOfPatterns(); ++i)
    if (again.entryAt(i)->identifier() != table.entryAt(i)->identifier())
      stop("the saved table names another file:", again.entryAt(i)->identifier());
  return 0;
}
