#pragma once
// The reader of XML property lists. It reads the plain property-list
// language and nothing more, in one pass over the text with a stack of its
// own, so that what it accepts and what it builds are the same thing:
//
//   document := BOM? xml-declaration? misc* (doctype misc*)? plist misc*
//   doctype  := <!DOCTYPE name (PUBLIC "..." "..." | SYSTEM "...")? >
//               (no internal subset, so no entity of the file's own)
//   plist    := <plist (version="...")?> misc* value misc* </plist>
//   value    := <dict> (misc* <key>text</key> misc* value)* misc* </dict>
//             | <array> (misc* value)* misc* </array>
//             | <string>text</string> | <integer>text</integer>
//             | <real>text</real> | <date>text</date> | <data>text</data>
//             | <true/> | <false/>      (any element may close itself: <dict/>)
//   misc     := white space | <!-- comment -->
//   text     := characters, the five named entities, &#n; and &#xn;,
//               CDATA sections and comments
//
// Refused: text that is not UTF-8 (utf8.h; with the offset of its first
// byte that is not), any other element, any attribute but plist's version, any
// processing instruction but the declaration at the start, a DOCTYPE
// anywhere else or with declarations, text beside elements, a NUL
// anywhere, and more than kPropertyListMaxDepth nested arrays and
// dictionaries.
//
// Mapping: dict -> Dictionary (a repeated key: the last one wins), array ->
// Array, string -> String, integer -> Integer (decimal or 0x hexadecimal,
// an optional sign; a value above the signed range is kept in two's
// complement, as 64-bit unsigned property-list integers read), real ->
// Real, true/false -> Bool, data (base64) -> Data, date (ISO 8601 in whole
// seconds, UTC) -> Date. A real that is not finite, or a date outside the
// range the writers hold (property_list_values.h), is refused, or left out
// when the caller asks so. Text reads as XML reads it: CR LF and a lone CR
// are a line feed; a CR meant as one is written &#13;, as the writer does. There are no UIDs in XML: a {"CF$UID": n}
// dictionary stays a dictionary.
//
// Cost: time in proportion to the text (a dictionary key is found in a
// sorted map), and memory within propertyListCostBound of the text's size,
// counted as the binary form's tree is (each value a node, each string,
// key and data its bytes).
//
// Thread-safe (no shared state). Not real-time-safe: allocation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/property_list_values.h"
#include "platform/foundation/value.h"

namespace platform {

// XML text beyond this size is refused unread. It holds the largest XML the
// program writes (user defaults, a flat array of 400,000 numbers) with room.
inline constexpr size_t kPropertyListMaxXmlBytes = size_t{16} << 20;

// Reads `text` as an XML property list; empty with `error` (when given)
// saying why and at which byte when it is refused.
std::optional<Value> propertyListFromXml(std::string_view text, std::string* error = nullptr,
                                         UnwritableValues unwritable = UnwritableValues::Refuse,
                                         LeftOut* leftOut = nullptr);

}  // namespace platform
