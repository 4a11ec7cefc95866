#pragma once
// The one way in to libplist for property-list bytes that come from
// outside: backups, the keychain, files other programs wrote. libplist
// trusts its input more than we can: it recurses as deep as the file nests
// (parsing and freeing), parses a shared reference once for every place
// that names it, and aborts on a string holding a NUL character. Only the
// binary form reaches it, walked first as libplist will read it; strings
// are read back with their length. XML never does: its tokenizer splits
// text in ways no check from outside can follow, and it takes time in the
// square of a dictionary's repeated keys. XML is read by
// property_list_xml.h instead.
//
// Every reader of binary property lists (property_list.cpp, the keyed
// archive) parses through parsePropertyListTree.
//
// Thread-safe (no shared state). Not real-time-safe: allocation.

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/property_list_values.h"

namespace platform {

// Nesting beyond this many arrays and dictionaries is refused. Nothing this
// system writes comes near it (a keyed archive nests five deep).
inline constexpr int kPropertyListMaxDepth = 64;

// A binary property list names each object once in its table but may refer
// to it from many places, and libplist parses every reference into a copy
// of its own: nodes, string and data payloads alike. The expanded tree is
// therefore costed before it is parsed, in bytes of memory: each node
// (dictionary keys included) kPropertyListNodeCost, and each string, key
// or data its payload (a 16-bit string at 3 bytes a unit, which is the most
// UTF-8 takes for it). The cost may reach kPropertyListCostPerByte for each
// byte of the file, or kPropertyListMinCost when that is more, and never
// more than kPropertyListMaxCost.
//
// The numbers: libplist gives a node 96 bytes of heap and a container's
// list of children 32 more, and rounds a payload up to its allocation, so
// 128 a node stays above what it takes. The index table the program writes
// costs 11 times its size with identifiers of the length the name creator
// gives them, and 24 times with one- to four-digit ones; 32 leaves room.
// The floor keeps small files of one repeated value readable: 65,536
// nodes. The ceiling is more than six times the cost of an index table of
// the 10,000 patterns a backup may bring (under 10 MB); a Value converted
// from the tree costs about as much again, so the worst file read takes
// about 128 MiB at its peak.
//
// XML names no object twice, but its reader (property_list_xml.h) holds
// its tree to the same bound, so that a file of small values costs no more
// in one form than in the other.
inline constexpr uint64_t kPropertyListNodeCost = 128;
inline constexpr uint64_t kPropertyListCostPerByte = 32;
inline constexpr uint64_t kPropertyListMinCost = uint64_t{8} << 20;
inline constexpr uint64_t kPropertyListMaxCost = uint64_t{64} << 20;

// The cost (above) that a binary property list of `fileSize` bytes may
// expand to. The keyed-archive reader holds its decoded objects to the same.
uint64_t propertyListCostBound(uint64_t fileSize);

// Whether `bytes` are a binary property list by their header; anything
// else is read as XML, or refused where only the binary form is taken.
bool isBinaryPropertyList(std::span<const uint8_t> bytes);

// Whether libplist may be given `bytes`: a binary list whose object graph
// nests at most kPropertyListMaxDepth deep, costs no more than
// propertyListCostBound of its size once expanded, holds no string with
// a NUL and no real or date that no writer writes back. Anything else, XML included, is refused. Other malformations are
// left to libplist. `error` (when given) receives the reason.
bool propertyListWithinBounds(std::span<const uint8_t> bytes, std::string* error = nullptr);

struct PlistTreeDeleter {
  void operator()(void* p) const {
    if (p) plist_free(static_cast<plist_t>(p));
  }
};
using PlistTree = std::unique_ptr<void, PlistTreeDeleter>;

// Checks `bytes` (above) and parses them; empty with `error` when they are
// refused (XML always) or do not parse. A real that is not finite or a date
// the writers do not hold (property_list_values.h) is refused too, or, with
// LeaveOut, noted in `leftOut` and given to libplist as a real that is not
// finite (a date's seconds libplist would cut to 32 bits), for the reader
// of the tree to leave out.
// With `exactDates`, each date node holds (as its whole seconds) the index
// of its value in `exactDates`, seconds since 2001 exactly as the file has
// them: libplist's own seconds and microseconds lose the last microsecond,
// and a second before 2001.
PlistTree parsePropertyListTree(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                UnwritableValues unwritable = UnwritableValues::Refuse,
                                LeftOut* leftOut = nullptr, std::vector<double>* exactDates = nullptr);

// The offsets of the date objects (marker 0x33 and 8 bytes of seconds
// since 2001, big-endian) of a binary property list; nothing when its
// trailer is not sound. Read and set such a date's seconds.
std::vector<size_t> binaryDateOffsets(std::span<const uint8_t> bytes);
double binaryDateAt(std::span<const uint8_t> bytes, size_t at);
void setBinaryDateAt(std::span<uint8_t> bytes, size_t at, double since2001);

// The text of a string node, read with its length; empty when `node` is not
// a string or its text holds a NUL (which no text of ours may hold).
std::optional<std::string> plistStringValue(plist_t node);

// Visit the items of an array node, or the entries of a dictionary node, in
// order and in one pass, until `visit` returns false (then so do these).
// Arrays and dictionaries are always read so: libplist indexes neither
// when it parses binary, and fetches item i (or a key) by walking from
// the first one, so that reading a long container item by item would take
// time in the square of its length.
template <typename Visit>  // bool(plist_t item)
bool forEachPlistArrayItem(plist_t array, Visit&& visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  const std::unique_ptr<void, decltype(&std::free)> holder(it, &std::free);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item) return true;
    if (!visit(item)) return false;
  }
}

template <typename Visit>  // bool(std::string key, plist_t value)
bool forEachPlistDictEntry(plist_t dict, Visit&& visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  const std::unique_ptr<void, decltype(&std::free)> holder(it, &std::free);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &rawKey, &value);
    std::string key = rawKey ? rawKey : "";
    std::free(rawKey);
    if (!value) return true;
    if (!visit(std::move(key), value)) return false;
  }
}

}  // namespace platform
