#pragma once
// Whether bytes are UTF-8 as the property-list readers and writers take it:
// every character in its shortest form, none of the UTF-16 surrogates
// (U+D800-U+DFFF) and none past U+10FFFF. Text in any other form would not
// survive a round through the binary form, which holds it as UTF-16.
//
// Thread-safe (no state).

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// The offset of the first byte that does not start a character in that
// form; nothing when every byte does.
std::optional<size_t> firstNonUtf8Byte(std::string_view text);

}  // namespace platform
