#pragma once
// What a property-list value may hold so that both writers (XML and
// binary, libplist's) write it back as it was read. The readers hold every
// value to the same: what they take, the writers write.
//
// - Text (strings and keys) is UTF-8 (see utf8.h).
// - A real is finite: neither writer has a form for NaN or infinity.
// - A date lies in [kPropertyListEarliestDate, kPropertyListDateEnd), in
//   seconds since 1970: libplist keeps its seconds since 2001 in 32 bits,
//   so that is 1932-12-13T20:45:52Z up to 2069-01-19T03:14:07Z.
//
// Thread-safe (constants).

#include <cmath>
#include <string>
#include <vector>

namespace platform {

inline constexpr double kPropertyListReferenceDate = 978307200.0;  // 2001-01-01T00:00:00Z
inline constexpr double kPropertyListEarliestDate = kPropertyListReferenceDate - 2147483648.0;
inline constexpr double kPropertyListDateEnd = kPropertyListReferenceDate + 2147483647.0;

inline bool isWritablePropertyListDate(double secondsSince1970) {
  return secondsSince1970 >= kPropertyListEarliestDate && secondsSince1970 < kPropertyListDateEnd;
}

// What a reader does with a real or a date that no writer writes back:
// refuses the whole list (Refuse), or leaves the value out, from its array
// or with its key, and says so (LeaveOut; for a store of settings, where
// one stray value must not cost all the others). A string that is not
// UTF-8 is left out so too; a key that is not is refused either way.
enum class UnwritableValues { Refuse, LeaveOut };

// Where a reader that leaves values out says what it left out (one line
// each); may be null.
using LeftOut = std::vector<std::string>;

}  // namespace platform
