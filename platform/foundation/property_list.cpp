/*
 * Converts between the platform's Value tree and property lists, using libplist for the node trees
 * and the binary and XML encodings. Input bytes that are not binary go to the XML reader. Binary
 * bytes are parsed into a libplist tree by parsePropertyListTree, which also gathers each date's
 * exact seconds, and TreeReader then turns that tree into Values. Writing goes the other way
 * through toPlist. The XML form escapes carriage returns. The binary form writes each date as a
 * placeholder index and patches the exact seconds into the encoded bytes afterwards. Writing a
 * file always uses the XML form and goes through writeFileAtomically.
 */
#include "platform/foundation/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list_input.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/utf8.h"

namespace platform {
namespace {

// Property-list dates count from 2001-01-01; Value dates from 1970-01-01.
constexpr double kReferenceDateOffset = kPropertyListReferenceDate;

// Frees a whole libplist node tree when its PlistPtr goes out of scope; a null pointer is skipped.
struct PlistDeleter {
  void operator()(plist_t p) const {
    if (p) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Callers pass a null `error` when they do not want the reason; it is then dropped here.
void setError(std::string* error, const std::string& what) {
  if (error) *error = what;
}

// True when firstNonUtf8Byte finds no offending byte.
bool isUtf8(std::string_view text) { return !firstNonUtf8Byte(text); }

// The tree libplist read, as Values. A value no writer writes back is
// refused, or left out (`skipped` then tells it from a refusal).
struct TreeReader {
  // Refuse sets `error` and fails the read; LeaveOut drops the value and marks `skipped` instead.
  UnwritableValues unwritable;
  std::string* error;
  // The dates' exact seconds since 2001, which the date nodes index
  // (parsePropertyListTree).
  const std::vector<double>* dates = nullptr;
  // Lets a container tell a child that was left out from one that failed, since both come back as
  // an empty optional.
  bool skipped = false;

  // Returns an empty optional in both modes; only the Refuse mode writes a reason.
  std::optional<Value> unwritableValue(const std::string& what) {
    if (unwritable == UnwritableValues::LeaveOut) {
      skipped = true;
      return std::nullopt;
    }
    setError(error, "property list holds " + what + ", which no property-list writer writes back");
    return std::nullopt;
  }

  std::optional<Value> read(plist_t node);
};

// Recursive: the binary input's nesting was bounded before it was parsed.
std::optional<Value> TreeReader::read(plist_t node) {
  // Each case builds one Value. An empty optional means failure with `error` set, unless `skipped`
  // was set by unwritableValue.
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // libplist keeps integers as 64 bits; negative ones come back in two's
      // complement, which is how the platform's signed integers read.
      return Value(static_cast<long long>(static_cast<int64_t>(u)));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      // (The walk before the parse noted any left out.)
      if (!std::isfinite(d)) return unwritableValue("a real that is not finite");
      return Value(d);
    }
    case PLIST_STRING: {
      auto s = plistStringValue(node);
      // An empty optional from plistStringValue is reported as a string holding a NUL, and it
      // stays a refusal even under LeaveOut.
      if (!s) {
        setError(error, "property list holds a string with a NUL character");
        return std::nullopt;
      }
      if (!isUtf8(*s)) {
        // Under LeaveOut a non-UTF-8 string is dropped; otherwise it fails with its own message.
        if (unwritable == UnwritableValues::LeaveOut) return unwritableValue("a string that is not UTF-8");
        setError(error, "property list holds text that is not UTF-8");
        return std::nullopt;
      }
      return Value(std::move(*s));
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      Data bytes;
      // A null buffer or a zero length gives empty Data; the buffer from libplist is released with
      // std::free either way.
      if (d && len) bytes.assign(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + len);
      std::free(d);
      return Value(std::move(bytes));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // This is the plain reading of seconds plus microseconds since 2001. With the side table,
      // `sec` is only an index: a node holding sec=2 reads as (*dates)[2] plus the offset, and
      // `usec` is ignored.
      double date = static_cast<double>(sec) + static_cast<double>(usec) / 1e6 + kReferenceDateOffset;
      if (dates) {
        // An index the table does not have cannot be resolved, so the read fails instead of
        // guessing a date.
        if (sec < 0 || static_cast<size_t>(sec) >= dates->size()) {
          setError(error, "property list holds a date the reader lost track of");
          return std::nullopt;
        }
        date = (*dates)[static_cast<size_t>(sec)] + kReferenceDateOffset;
      }
      // The range check is done on seconds since 1970, the same test toPlist applies before
      // writing.
      if (!isWritablePropertyListDate(date)) return unwritableValue("a date outside the range a property list holds");
      return Value(Date{date});
    }
    case PLIST_ARRAY: {
      Array out;
      out.reserve(plist_array_get_size(node));
      // The callback goes on when it produced an item, or when the item was left out, and it
      // clears `skipped` for the next child. A refusal stops the walk, and then the whole array
      // fails.
      const bool whole = forEachPlistArrayItem(node, [&](plist_t child) {
        auto item = read(child);
        if (item) out.push_back(std::move(*item));
        return item.has_value() || std::exchange(skipped, false);
      });
      if (!whole) return std::nullopt;
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      Dictionary out;
      const bool whole = forEachPlistDictEntry(node, [&](std::string key, plist_t child) {
        // Keys are refused when not UTF-8 even under LeaveOut, because a key cannot be dropped
        // without its value.
        if (!isUtf8(key)) {
          setError(error, "property list holds text that is not UTF-8");
          return false;
        }
        auto item = read(child);
        // insert_or_assign: if a key occurs twice, the later value wins.
        if (item) out.insert_or_assign(std::move(key), std::move(*item));
        return item.has_value() || std::exchange(skipped, false);
      });
      if (!whole) return std::nullopt;
      return Value(std::move(out));
    }
    default:
      setError(error, "property list holds an element of unknown type");
      return std::nullopt;
  }
}

// The seconds since 2001 that read back (+ the reference date) as
// `secondsSince1970` exactly, when there are such: the difference itself
// may be off by a unit in the last place.
double secondsSince2001(double secondsSince1970) {
  // Subtracting the offset can land one or two units in the last place off. The search walks up to
  // four steps up and down with nextafter and returns the first candidate that adds back exactly.
  // If none does, it returns the plain difference.
  const double first = secondsSince1970 - kReferenceDateOffset;
  double up = first, down = first;
  for (int step = 0; step < 4; ++step) {
    if (up + kReferenceDateOffset == secondsSince1970) return up;
    if (down + kReferenceDateOffset == secondsSince1970) return down;
    up = std::nextafter(up, std::numeric_limits<double>::infinity());
    down = std::nextafter(down, -std::numeric_limits<double>::infinity());
  }
  return first;
}

// For the binary form: libplist writes a date as seconds plus microseconds
// (rounding the fraction), so each distinct date goes to it as the number
// of its exact value here, which replaces it in the bytes written.
struct DatePlaceholders {
  // Maps each exact seconds-since-2001 value to its placeholder number, so equal dates share one
  // number.
  std::map<double, int32_t> index;
  // Exact values in order of first use: exact[k] is the date that placeholder k stands for.
  std::vector<double> exact;
};

// Builds a libplist node tree that the caller owns. `where` is the path used in messages, such as
// root.items[2].name. On any failure the partly built subtree is freed and nullptr returned.
plist_t toPlist(const Value& value, const std::string& where, std::string* error,
                DatePlaceholders* dates = nullptr) {
  switch (value.type()) {
    case Value::Type::Null:
      setError(error, "a null value cannot be written to a property list (at " + where + ")");
      return nullptr;
    case Value::Type::Bool:
      return plist_new_bool(value.boolValue() ? 1 : 0);
    case Value::Type::Integer:
      // Negative integers are stored in two's complement, the mirror of the cast in
      // TreeReader::read.
      return plist_new_uint(static_cast<uint64_t>(value.integerValue()));
    case Value::Type::Real: {
      const double d = value.realValue();
      if (!std::isfinite(d)) {
        setError(error, "a non-finite real cannot be written to a property list (at " + where + ")");
        return nullptr;
      }
      return plist_new_real(d);
    }
    case Value::Type::String:
      if (!isUtf8(*value.string())) {
        setError(error, "text that is not UTF-8 cannot be written to a property list (at " + where + ")");
        return nullptr;
      }
      return plist_new_string(value.string()->c_str());
    case Value::Type::Data: {
      const Data& d = *value.data();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
      const double since2001 = value.date()->secondsSince1970 - kReferenceDateOffset;
      if (!isWritablePropertyListDate(value.date()->secondsSince1970)) {
        setError(error, "date out of the property-list range (at " + where + ")");
        return nullptr;
      }
      if (dates) {
        const double exact = secondsSince2001(value.date()->secondsSince1970);
        // The new number is the current count. For dates A, B, A the placeholders are 0, 1, 0, and
        // `exact` holds A and B.
        const auto [it, added] = dates->index.try_emplace(exact, static_cast<int32_t>(dates->exact.size()));
        if (added) dates->exact.push_back(exact);
        return plist_new_date(it->second, 0);
      }
      // The XML form holds whole seconds: the second the date falls in
      // (libplist would cut a date before 2001 toward zero, a second late).
      return plist_new_date(static_cast<int32_t>(std::floor(since2001)), 0);
    }
    case Value::Type::Array: {
      plist_t arr = plist_new_array();
      size_t i = 0;
      for (const Value& item : *value.array()) {
        plist_t p = toPlist(item, where + "[" + std::to_string(i++) + "]", error, dates);
        if (!p) {
          plist_free(arr);
          return nullptr;
        }
        // From here the item belongs to `arr`, so plist_free(arr) on a later failure frees it as
        // well.
        plist_array_append_item(arr, p);
      }
      return arr;
    }
    case Value::Type::Dictionary: {
      plist_t dict = plist_new_dict();
      // The map is sorted, so keys are written in the platform's order.
      for (const auto& [key, item] : *value.dictionary()) {
        if (!isUtf8(key)) {
          setError(error, "text that is not UTF-8 cannot be written to a property list (a key at " + where + ")");
          plist_free(dict);
          return nullptr;
        }
        plist_t p = toPlist(item, where + "." + key, error, dates);
        if (!p) {
          plist_free(dict);
          return nullptr;
        }
        // As with the array, the item now belongs to `dict`.
        plist_dict_set_item(dict, key.c_str(), p);
      }
      return dict;
    }
  }
  setError(error, "unknown value type");
  return nullptr;
}

}  // namespace

std::optional<Value> propertyListFromBytes(std::span<const uint8_t> bytes, std::string* error) {
  return propertyListFromBytes(bytes, error, UnwritableValues::Refuse, nullptr);
}

std::optional<Value> propertyListFromBytes(std::span<const uint8_t> bytes, std::string* error,
                                           UnwritableValues unwritable, LeftOut* leftOut) {
  // Empty input is refused before the format is looked at.
  if (bytes.empty()) {
    setError(error, "empty property list");
    return std::nullopt;
  }
  // Anything without the binary signature is treated as XML text, byte for byte.
  if (!isBinaryPropertyList(bytes))
    return propertyListFromXml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
                               unwritable, leftOut);
  std::vector<double> dates;
  // parsePropertyListTree fills `dates`, which the date nodes of the tree index.
  PlistTree root = parsePropertyListTree(bytes, error, unwritable, leftOut, &dates);
  if (!root) return std::nullopt;
  TreeReader reader{unwritable, error, &dates};
  auto value = reader.read(static_cast<plist_t>(root.get()));
  // If the top-level value itself was left out, there is nothing to return, and the message says
  // so rather than staying empty.
  if (!value && reader.skipped) setError(error, "the property list holds nothing but a value left out");
  return value;
}

std::optional<Value> readPropertyList(const std::filesystem::path& path) {
  return readPropertyList(path, nullptr);
}

std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error) {
  return readPropertyList(path, error, kPropertyListMaxXmlBytes);
}

std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error, size_t maxBytes) {
  return readPropertyList(path, error, maxBytes, UnwritableValues::Refuse, nullptr);
}

std::optional<Value> readPropertyList(const std::filesystem::path& path, std::string* error, size_t maxBytes,
                                      UnwritableValues unwritable, LeftOut* leftOut) {
  // readFile reads at most maxBytes + 1 bytes, so one byte more than the limit shows up in the
  // size check below.
  auto bytes = readFile(path, maxBytes);
  if (!bytes) {
    setError(error, "cannot read " + path.string());
    return std::nullopt;
  }
  if (bytes->size() > maxBytes) {
    setError(error, path.string() + ": larger than the " + std::to_string(maxBytes) + " bytes a file of its kind may have");
    return std::nullopt;
  }
  std::string why;
  auto value = propertyListFromBytes(*bytes, &why, unwritable, leftOut);
  // The parser's reason is prefixed with the file's path.
  if (!value) setError(error, path.string() + ": " + why);
  return value;
}

std::optional<std::string> propertyListToXML(const Value& value, std::string* error) {
  // No DatePlaceholders here: the XML form writes each date as the whole second it falls in.
  PlistPtr root(toPlist(value, "root", error));
  if (!root) return std::nullopt;
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.get(), &xml, &len);
  if (!xml) {
    setError(error, "cannot encode property list");
    return std::nullopt;
  }
  // libplist writes a CR in text as it is, which any XML reader (ours
  // too) reads as a line feed: it goes out as a character reference. The
  // writer's own line ends are LF, so every CR is one of the text's.
  std::string out;
  out.reserve(len);
  for (const char c : std::string_view(xml, len)) {
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  plist_to_xml_free(xml);
  return out;
}

std::optional<std::vector<uint8_t>> propertyListToBinary(const Value& value, std::string* error) {
  DatePlaceholders dates;
  PlistPtr root(toPlist(value, "root", error, &dates));
  if (!root) return std::nullopt;
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root.get(), &bin, &len);
  if (!bin) {
    setError(error, "cannot encode property list");
    return std::nullopt;
  }
  std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(bin), reinterpret_cast<uint8_t*>(bin) + len);
  plist_to_bin_free(bin);
  // Each date slot in the encoded bytes holds a placeholder index. It must be non-negative, within
  // the table and a whole number, or the encoding fails. A slot holding 1.0 is overwritten with
  // exact[1].
  for (const size_t at : binaryDateOffsets(out)) {
    const double placeholder = binaryDateAt(out, at);
    const auto k = static_cast<size_t>(placeholder);
    if (placeholder < 0 || k >= dates.exact.size() || static_cast<double>(k) != placeholder) {
      setError(error, "cannot encode the dates of a property list");
      return std::nullopt;
    }
    setBinaryDateAt(out, at, dates.exact[k]);
  }
  return out;
}

bool writePropertyList(const std::filesystem::path& path, const Value& value, std::string* error) {
  WriteFailure failure;
  if (writePropertyList(path, value, failure)) return true;
  if (error) *error = failure.detail;
  return false;
}

bool writePropertyList(const std::filesystem::path& path, const Value& value, WriteFailure& failure) {
  std::string why;
  auto xml = propertyListToXML(value, &why);
  if (!xml) {
    // This failure carries no errno (error stays 0), so failedForWantOfRoom is false for it.
    failure = {path, why, why};
    return false;
  }
  // The file gets the default kUserFileMode, and a file that already holds these bytes is left as
  // it is.
  return writeFileAtomically(path, *xml, failure);
}

}  // namespace platform
