#pragma once
// Property lists: the platform's file format for small structured data (the
// pattern index, pattern sets, user defaults). Reading accepts both the XML
// and the binary form; writing produces the XML form exactly as the platform
// writes it (Apple's DOCTYPE, tab indentation, sorted dictionary keys), so the
// files open in any property-list tool.
//
// Mapping to Value: dict -> Dictionary, array -> Array, string -> String,
// integer -> Integer (signed 64-bit), real -> Real, true/false -> Bool,
// data -> Data, date -> Date, UID (binary only) -> Integer. A null Value has no property
// list form; writing one fails with an error naming where it sits. XML dates
// are whole seconds, as the platform writes them.
//
// Thread-safe (no shared state). Not real-time-safe: allocation and file I/O.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list_values.h"
#include "platform/foundation/value.h"

namespace platform {

// Reads an XML or binary property list; empty when the file cannot be read,
// is larger than kPropertyListMaxXmlBytes (or than `maxBytes`, for a caller
// that knows how large its kind of file gets) or is not a property list.
// Nothing past the bound is read. `error` (when given) receives a short
// reason.
std::optional<Value> readPropertyList(const std::filesystem::path& path);
std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error);
std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error, size_t maxBytes);
// The same, with a value no writer writes back (property_list_values.h)
// refused or left out.
std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error, size_t maxBytes,
                                      UnwritableValues unwritable, LeftOut* leftOut = nullptr);

// Text must be UTF-8, reals finite and dates within the range of
// property_list_values.h; the readers refuse anything else, so that what
// they read the writers write back. A CR in text is written &#13;.
//
// Writes `value` as an XML property list, atomically (see atomic_file.h).
// On failure the old file is untouched and `error` receives the reason.
bool writePropertyList(const std::filesystem::path& path, const Value& value,
                       std::string* error = nullptr);
// The same, saying on failure which file, why and where it failed (a value
// no writer takes gives the writer's reason).
bool writePropertyList(const std::filesystem::path& path, const Value& value, WriteFailure& failure);

// In-memory forms of the same. XML is read by property_list_xml.h (and
// refused past kPropertyListMaxXmlBytes), binary through libplist after
// property_list_input.h's checks.
std::optional<Value> propertyListFromBytes(std::span<const uint8_t> bytes, std::string* error = nullptr);
std::optional<Value> propertyListFromBytes(std::span<const uint8_t> bytes, std::string* error,
                                           UnwritableValues unwritable, LeftOut* leftOut = nullptr);
std::optional<std::string> propertyListToXML(const Value& value, std::string* error = nullptr);
std::optional<std::vector<uint8_t>> propertyListToBinary(const Value& value, std::string* error = nullptr);

}  // namespace platform
