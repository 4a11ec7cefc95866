#pragma once
// Paths written into a shell command line or a Python script that the tests
// run. TMPDIR (and so every temporary folder) may hold a space, a quote, a
// dollar sign or any other character the shell or Python would read as its
// own: quoted this way the path stays one word, byte for byte.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace igbtest {

// One shell word: inside single quotes the shell reads nothing, so only a
// single quote itself has to close the quotes, be escaped and reopen them.
inline std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}
inline std::string shellQuoted(const std::filesystem::path& p) { return shellQuoted(std::string_view(p.native())); }
inline std::string shellQuoted(const char* s) { return shellQuoted(std::string_view(s)); }
inline std::string shellQuoted(const std::string& s) { return shellQuoted(std::string_view(s)); }

// A Python bytes literal turned into the path the file system knows: every
// byte as it stands, whatever the encoding, and no character Python would
// read as an escape or the end of the literal.
inline std::string pythonPath(const std::filesystem::path& p) {
  std::string out = "__import__('os').fsdecode(b'";
  for (const unsigned char c : p.native()) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  out += "')";
  return out;
}

}  // namespace igbtest
