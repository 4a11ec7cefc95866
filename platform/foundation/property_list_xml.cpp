/*
 * Parses the XML form of a property list into a Value with a hand-written scanner that takes only
 * the markup property lists use. propertyListFromXml bounds the text's size and hands it to an
 * XmlReader, whose run() checks the whole text for NUL and, under Refuse, for UTF-8, then reads
 * the prolog, the <plist> start tag, the body and any trailing white space or comments, all
 * through one cursor p_. body() walks the elements in a loop over an explicit stack of open arrays
 * and dictionaries rather than by recursion, so nesting is held to kPropertyListMaxDepth, and each
 * value is charged against the same cost bound as the binary form. Leaf text is gathered by text()
 * and entity(), then made a value by leaf() with the parse helpers at the top of the file.
 */
#include "platform/foundation/property_list_xml.h"

#include <array>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/foundation/property_list_input.h"
#include "platform/foundation/utf8.h"

namespace platform {
namespace {

// The four white-space characters of XML; a form feed or vertical tab counts as ordinary text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII only: a non-ASCII byte ends a name, so the tag then fails where '>' or '=' is expected.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// A piece of the file quoted in an error: short, and of printable bytes
// only, since errors end up in log lines and alerts.
std::string shown(std::string_view s) {
  constexpr size_t kMostShown = 40;
  std::string out;
  // Example: "a\tb" is shown as "a?b"; bytes of 0x80 and above pass through unchanged.
  for (const char c : s.substr(0, kMostShown)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  if (s.size() > kMostShown) out += "...";
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal or 0x hexadecimal, with an optional sign. Above INT64_MAX (up to
// UINT64_MAX) the value is kept in two's complement.
std::optional<int64_t> parseInteger(std::string_view s) {
  s = trimmed(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // from_chars on an unsigned type takes neither a sign nor a 0x prefix, hence both are stripped
  // above; "0x" alone is too short for the hex branch and fails on its 'x'.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // Example: "18446744073709551615" wraps to -1.
  if (!negative) return static_cast<int64_t>(magnitude);
  // -2^63 is the most negative that fits: its magnitude 2^63 negates to INT64_MIN, and anything
  // larger is refused.
  if (magnitude > uint64_t{1} << 63) return std::nullopt;
  return static_cast<int64_t>(~magnitude + 1);
}

std::optional<double> parseReal(std::string_view s) {
  s = trimmed(s);
  // from_chars takes a '-' but not a '+'; one sign at the most.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  double d = 0;
  // from_chars also takes "inf", "infinity" and "nan", so a real that is not finite gets through
  // here and leaf() decides what becomes of it.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

// Days from 1970-01-01 to a proleptic Gregorian date, counting years from March so a leap day ends
// one. Example 2001-01-01: y becomes 2000, era 5, yoe 0, doy 306, doe 306, so 5*146097 + 306 -
// 719468 = 11323 days, which times 86400 is 978307200, kPropertyListReferenceDate.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// YYYY-MM-DDTHH:MM:SSZ, seconds since 1970.
std::optional<double> parseDate(std::string_view s) {
  s = trimmed(s);
  // Only this exact 20-character form is taken: no fraction of a second and no offset but Z, so
  // every date read is whole seconds.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto field = [&](size_t at, size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), se = field(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  static constexpr std::array<unsigned, 12> kDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not, so 1900-02-29 fails the next test.
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*d > kDays[*mo - 1] || (*mo == 2 && *d == 29 && !leap)) return std::nullopt;
  const int64_t days = daysFromCivil(*y, *mo, *d);
  return static_cast<double>(days * 86400 + *h * 3600 + *mi * 60 + *se);
}

// Base64, white space anywhere, '=' padding only at the end (and optional).
std::optional<Data> parseBase64(std::string_view s) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Data out;
  // Three bytes for every four characters; white space makes this more than needed.
  out.reserve(s.size() / 4 * 3);
  uint32_t group = 0;
  int filled = 0;
  bool padding = false;
  for (const char c : s) {
    if (isSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = sextet(c);
    // After a '=', only more '=' or white space may follow; how many '=' there are is not checked.
    if (v < 0 || padding) return std::nullopt;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++filled == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  // One leftover sextet is 6 bits, short of a byte; two hold 12 bits, one byte; three hold 18, two
  // bytes. Example "QQ==": Q is 16, group is 16<<6|16 = 1040, and 1040>>4 = 65, the byte 'A'.
  if (filled == 1) return std::nullopt;
  if (filled == 2) out.push_back(static_cast<uint8_t>(group >> 4));
  if (filled == 3) {
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  return out;
}

// Text as XML reads it: a CR LF pair, and a CR alone, are a line feed. (A
// segment never ends between the two: it stops only at '<' or '&'.)
void appendText(std::string& out, std::string_view raw) {
  size_t from = 0;
  // Example: "a\r\nb\rc" becomes "a\nb\nc".
  for (size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', from)) {
    out.append(raw.data() + from, cr - from);
    out += '\n';
    from = cr + 1 < raw.size() && raw[cr + 1] == '\n' ? cr + 2 : cr + 1;
  }
  out.append(raw.data() + from, raw.size() - from);
}

// entity() passes only code points up to 0x10FFFF outside the surrogates. Example: 0xE9 becomes C3
// A9.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads one text once; it keeps only a view of that text, which must outlive the reader.
class XmlReader {
 public:
  // The budget is fixed from the text's size: a 1,000-byte file gets the floor of 8 MiB, 65,536
  // values at 128 bytes each with no payload.
  XmlReader(std::string_view text, std::string* error, UnwritableValues unwritable, LeftOut* leftOut)
      : t_(text), error_(error), budget_(propertyListCostBound(text.size())), unwritable_(unwritable),
        leftOut_(leftOut) {}

  std::optional<Value> run() {
    // Refused outright, as the binary walk refuses a string holding a NUL.
    if (t_.find('\0') != std::string_view::npos) return fail("property list text holds a NUL byte");
    // A settings file may hold a name typed in another encoding: read so,
    // only the strings holding such bytes are left out (leaf()); anywhere
    // else they leave the markup unreadable, which the parse says.
    if (const auto bad = firstNonUtf8Byte(t_); bad && unwritable_ == UnwritableValues::Refuse)
      return refuse("property list text is not UTF-8 at byte " + std::to_string(*bad));
    // Each step starts where the last stopped; a false or empty return has already set error_.
    if (!prolog() || !plistStart()) return std::nullopt;
    std::optional<Value> top = body();
    if (!top) return std::nullopt;
    if (!skipMisc()) return std::nullopt;
    // Nothing but white space and comments may follow </plist>.
    if (p_ != t_.size()) return fail("text after the property list");
    return top;
  }

 private:
  // An open array or dictionary.
  struct Frame {
    // Selects which of items or entries the frame fills; the other stays empty.
    bool dict;
    Array items;
    Dictionary entries;
    std::optional<std::string> key;  // read, its value not yet
  };

  // A start tag as read: its name and whether it closed itself.
  struct Tag {
    std::string_view name;
    bool empty = false;
  };

  // Markup errors carry the offset p_ has reached; refuse() gives a bare reason for limits and
  // content. Both return nullopt_t, so either fits any optional return, and "fail(...), false" a
  // bool one.
  std::nullopt_t fail(const std::string& why) {
    if (error_) *error_ = "malformed XML property list at byte " + std::to_string(p_) + ": " + why;
    return std::nullopt;
  }
  std::nullopt_t refuse(const std::string& why) {
    if (error_) *error_ = why;
    return std::nullopt;
  }

  // substr at the end gives an empty view, so at() there is simply false.
  bool at(std::string_view s) const { return t_.substr(p_).starts_with(s); }
  bool eof() const { return p_ >= t_.size(); }

  void skipSpace() {
    while (!eof() && isSpace(t_[p_])) ++p_;
  }

  // Past the end of the comment that starts at p_.
  bool skipComment() {
    // The search starts past "<!--", so "<!-->" does not close itself.
    const size_t end = t_.find("-->", p_ + 4);
    if (end == std::string_view::npos) return fail("a comment that does not end"), false;
    p_ = end + 3;
    return true;
  }

  // White space and comments.
  bool skipMisc() {
    for (;;) {
      skipSpace();
      if (!at("<!--")) return true;
      if (!skipComment()) return false;
    }
  }

  // A quoted value ("..." or '...'); its text, without the quotes.
  std::optional<std::string_view> quoted() {
    if (eof() || (t_[p_] != '"' && t_[p_] != '\'')) return fail("a quoted value expected");
    const char q = t_[p_];
    // No escapes: the value ends at the next matching quote.
    const size_t end = t_.find(q, p_ + 1);
    if (end == std::string_view::npos) return fail("a quoted value that does not end");
    const std::string_view v = t_.substr(p_ + 1, end - p_ - 1);
    if (v.find('<') != std::string_view::npos) return fail("'<' in a quoted value");
    p_ = end + 1;
    return v;
  }

  std::string_view name() {
    const size_t start = p_;
    while (!eof() && isNameChar(t_[p_])) ++p_;
    return t_.substr(start, p_ - start);
  }

  // name = "value", as in the declaration and plist's start tag.
  bool attribute(std::string_view* n, std::string_view* value) {
    *n = name();
    if (n->empty()) return fail("an attribute name expected"), false;
    skipSpace();
    if (eof() || t_[p_] != '=') return fail("'=' expected after " + shown(*n)), false;
    ++p_;
    skipSpace();
    const auto v = quoted();
    if (!v) return false;
    *value = *v;
    return true;
  }

  bool prolog() {
    // A UTF-8 byte-order mark is skipped before anything else.
    if (at("\xEF\xBB\xBF")) p_ += 3;
    skipSpace();
    // A "<?xml" not followed by white space is not taken as the declaration; plistStart then
    // refuses the text.
    if (at("<?xml") && p_ + 5 < t_.size() && isSpace(t_[p_ + 5])) {
      p_ += 5;
      for (;;) {
        skipSpace();
        if (at("?>")) break;
        std::string_view n, v;
        // At the end of the text attribute() fails on an empty name, so this loop always stops.
        if (!attribute(&n, &v)) return false;
        // Only these spellings of UTF-8 pass; the values of version and standalone are not
        // checked.
        if (n == "encoding" && v != "UTF-8" && v != "utf-8" && v != "UTF8" && v != "utf8")
          return fail("text in " + shown(v) + "; property lists are read in UTF-8 only"), false;
        if (n != "version" && n != "encoding" && n != "standalone")
          return fail("an unknown field " + shown(n) + " in the XML declaration"), false;
      }
      p_ += 2;
    }
    if (!skipMisc()) return false;
    if (at("<!DOCTYPE")) {
      if (!doctype() || !skipMisc()) return false;
    }
    return true;
  }

  // <!DOCTYPE name (PUBLIC "id" "uri" | SYSTEM "uri")? >: declarations of
  // the file's own (an internal subset) are refused.
  bool doctype() {
    p_ += 9;
    if (eof() || !isSpace(t_[p_])) return fail("a DOCTYPE without a name"), false;
    skipSpace();
    if (name().empty()) return fail("a DOCTYPE without a name"), false;
    skipSpace();
    // PUBLIC takes two quoted ids and SYSTEM one; their text is compared with nothing.
    int ids = at("PUBLIC") ? 2 : at("SYSTEM") ? 1 : 0;
    if (ids) p_ += 6;
    for (; ids > 0; --ids) {
      skipSpace();
      if (!quoted()) return false;
    }
    skipSpace();
    // With no internal subset no entity can be declared, which is why entity() knows only the five
    // predefined ones.
    if (at("[")) return fail("a DOCTYPE with declarations of its own"), false;
    if (!at(">")) return fail("'>' expected at the end of the DOCTYPE"), false;
    ++p_;
    return true;
  }

  bool plistStart() {
    // A refusal rather than a markup error, so text of another kind is reported as not a property
    // list.
    if (!at("<plist")) return refuse("not a property list"), false;
    p_ += 6;
    for (;;) {
      const size_t before = p_;
      skipSpace();
      if (at(">")) {
        ++p_;
        return true;
      }
      if (at("/>")) return fail("a property list that holds nothing"), false;
      // Example: "<plistx>" stops here, with no white space before the 'x'.
      if (p_ == before) return fail("a space expected before an attribute of <plist>"), false;
      std::string_view n, v;
      if (!attribute(&n, &v)) return false;
      // The value of version is not checked.
      if (n != "version") return fail("<plist> with an attribute other than version"), false;
    }
  }

  // After '<': a tag name, white space, then '>' or '/>'. Nothing else
  // stands in a tag.
  std::optional<Tag> startTag() {
    ++p_;
    Tag tag{name()};
    if (tag.name.empty()) return fail("an element name expected after '<'");
    skipSpace();
    if (at("/>")) {
      tag.empty = true;
      p_ += 2;
    } else if (at(">")) {
      ++p_;
    } else {
      return fail("<" + shown(tag.name) + "> with attributes or an unexpected character");
    }
    return tag;
  }

  // After "</": the name, white space, '>'; it must close `open`.
  bool endTag(std::string_view open) {
    p_ += 2;
    const std::string_view n = name();
    skipSpace();
    if (!at(">")) return fail("'>' expected to close </" + shown(n)), false;
    ++p_;
    // The names are compared only once the tag has closed, so "</array>" ending a dict is reported
    // as a mismatch.
    if (n != open) return fail("</" + shown(n) + "> closes <" + shown(open) + ">"), false;
    return true;
  }

  // The text of a leaf element up to its end tag.
  std::optional<std::string> text(std::string_view element) {
    std::string out;
    for (;;) {
      // Only '<' and '&' end a run of text; a '>' is kept as it stands.
      const size_t stop = t_.find_first_of("<&", p_);
      if (stop == std::string_view::npos) {
        p_ = t_.size();
        return fail("<" + shown(element) + "> does not end");
      }
      appendText(out, t_.substr(p_, stop - p_));
      p_ = stop;
      if (t_[p_] == '&') {
        if (!entity(out)) return std::nullopt;
      } else if (at("</")) {
        if (!endTag(element)) return std::nullopt;
        return out;
      } else if (at("<![CDATA[")) {
        const size_t end = t_.find("]]>", p_ + 9);
        if (end == std::string_view::npos) return fail("a CDATA section that does not end");
        // CDATA is kept without entity decoding, though its CRs still become line feeds.
        appendText(out, t_.substr(p_ + 9, end - p_ - 9));
        p_ = end + 3;
      } else if (at("<!--")) {
        // A comment inside a leaf is dropped: "a<!--x-->b" reads "ab".
        if (!skipComment()) return std::nullopt;
      } else {
        return fail("markup inside <" + shown(element) + ">");
      }
    }
  }

  // After '&': a named or numbered character, appended to `out`.
  bool entity(std::string& out) {
    const size_t semi = t_.find(';', p_);
    // No entity here is longer than &#x10FFFF; with leading zeros trimmed.
    if (semi == std::string_view::npos || semi - p_ > 32) return fail("'&' without a character reference"), false;
    const std::string_view ref = t_.substr(p_ + 1, semi - p_ - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [n, c] : kNamed) {
      if (ref == n) {
        out += c;
        p_ = semi + 1;
        return true;
      }
    }
    if (ref.size() < 2 || ref[0] != '#') return fail("an unknown entity &" + shown(ref) + ";"), false;
    // Only a lowercase 'x' marks hex, as in XML; "&#X41;" fails on its 'X'. "&#x41;" appends 'A'
    // and "&#233;" the bytes C3 A9.
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    uint32_t c = 0;
    // A number too large for 32 bits makes from_chars report an error and is refused with the
    // rest.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return fail("a character reference to no character: &" + shown(ref) + ";"), false;
    // Refused with the binary walk's reason and no position, though XML itself would take it.
    if (c == 0) return refuse("property list holds a string with a NUL character"), false;
    appendUtf8(out, c);
    p_ = semi + 1;
    return true;
  }

  // A leaf's value from its element and text.
  std::optional<Value> leaf(std::string_view element, std::string s) {
    std::optional<Value> v;
    if (element == "string") {
      // Entities always add whole UTF-8 sequences, so only raw bytes let through under LeaveOut
      // reach here.
      if (const auto bad = firstNonUtf8Byte(s))
        return unwritable("a string that is not UTF-8 (byte " + std::to_string(*bad) + " of it)");
      v = Value(std::move(s));
    } else if (element == "integer") {
      // Out of 64-bit range is malformed, not left out.
      if (auto n = parseInteger(s)) v = Value(*n);
      else return fail("an integer that is not one, or out of range");
    } else if (element == "real") {
      const auto d = parseReal(s);
      if (!d) return fail("a real that is not a number");
      if (!std::isfinite(*d)) return unwritable("a real that is not finite (" + shown(trimmed(s)) + ")");
      v = Value(*d);
    } else if (element == "true" || element == "false") {
      // White space alone is allowed inside <true> and <false>.
      if (!trimmed(s).empty()) return fail("<" + shown(element) + "> holding text");
      v = Value(element == "true");
    } else if (element == "date") {
      const auto d = parseDate(s);
      if (!d) return fail("a date not written YYYY-MM-DDTHH:MM:SSZ");
      if (!isWritablePropertyListDate(*d))
        return unwritable("a date outside 1932-12-13T20:45:52Z to 2069-01-19T03:14:06Z (" + shown(trimmed(s)) + ")");
      v = Value(Date{*d});
    } else {
      // The only name left is data, isLeaf having refused the rest. Empty elements read as empty
      // text: "<data/>" is empty data, "<integer/>" fails.
      auto bytes = parseBase64(s);
      if (!bytes) return fail("data that is not base64");
      v = Value(std::move(*bytes));
    }
    // Only strings and data add their bytes; the value is built before it is charged, its size
    // bounded by the text's.
    const uint64_t payload = v->isString() ? v->string()->size() : v->isData() ? v->data()->size() : 0;
    if (!spend(payload)) return std::nullopt;
    return v;
  }

  // A value no writer writes back: the list is refused, or the value is
  // left out (leftOut_ set, so the caller tells it from a refusal).
  std::nullopt_t unwritable(const std::string& what) {
    if (unwritable_ == UnwritableValues::Refuse) return fail(what + ", which no property-list writer writes back");
    // p_ is past the element's end tag by now, so the byte named is where the value ends.
    if (leftOut_) leftOut_->push_back("left out " + what + " at byte " + std::to_string(p_));
    // Tells body() this nullopt is a value left out, not a failure.
    skipped_ = true;
    return std::nullopt;
  }

  // "key" is not a leaf: it is read only where a dictionary expects one.
  static bool isLeaf(std::string_view n) {
    return n == "string" || n == "integer" || n == "real" || n == "true" || n == "false" || n == "date" ||
           n == "data";
  }

  // Each value costs a node, and a string, key or data its bytes, as the
  // binary form's tree is costed.
  bool spend(uint64_t payload) {
    // Cannot overflow: each payload is no longer than the text, whose size propertyListFromXml
    // bounds.
    spent_ += kPropertyListNodeCost + payload;
    if (spent_ <= budget_) return true;
    refuse("property list would expand to more than " + std::to_string(budget_) +
           " bytes in memory, too much for a file of " + std::to_string(t_.size()) + " bytes");
    return false;
  }

  // A finished value goes to the open container, or becomes the top one.
  bool deliver(Value v, std::optional<Value>* top) {
    if (stack_.empty()) {
      if (*top) return fail("more than one value in <plist>"), false;
      *top = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    // body() reads a key before any value of a dictionary, so f.key is set here.
    if (f.dict) {
      // As the platform reads a dictionary, a key given again replaces the
      // value it had.
      f.entries.insert_or_assign(std::move(*f.key), std::move(v));
      f.key.reset();
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  // From after <plist ...> to after </plist>.
  std::optional<Value> body() {
    // Stays empty until the outermost value is finished; each pass reads one tag.
    std::optional<Value> top;
    for (;;) {
      if (!skipMisc()) return std::nullopt;
      if (eof()) return fail("the property list does not end");
      if (t_[p_] != '<') return fail("text outside a string");
      if (at("</")) {
        // With nothing open, the only end tag allowed is </plist>.
        if (stack_.empty()) {
          if (!endTag("plist")) return std::nullopt;
          if (!top) return fail("a property list that holds nothing");
          return top;
        }
        Frame& f = stack_.back();
        if (!endTag(f.dict ? "dict" : "array")) return std::nullopt;
        // Example: "<dict><key>a</key></dict>" closes with its key still waiting.
        if (f.key) return fail("a key without a value");
        Value done = f.dict ? Value(std::move(f.entries)) : Value(std::move(f.items));
        stack_.pop_back();
        if (!deliver(std::move(done), &top)) return std::nullopt;
        continue;
      }
      if (at("<?")) return fail("a processing instruction inside the property list");
      // Comments were skipped above, so this is a DOCTYPE, CDATA or the like.
      if (at("<!")) return fail("a declaration or CDATA outside a string");
      const auto tag = startTag();
      if (!tag) return std::nullopt;
      // A second value is caught at its start tag, before its text is read.
      if (stack_.empty() && top) return fail("more than one value in <plist>");
      const bool inDict = !stack_.empty() && stack_.back().dict;
      // Example: in "<key>a</key><key>b</key>" the second key finds one waiting and falls through
      // to the "outside a dictionary" error below.
      if (inDict && !stack_.back().key) {
        if (tag->name != "key") return fail("a dictionary value without a key");
        auto key = tag->empty ? std::optional<std::string>(std::string()) : text("key");
        if (!key || !spend(key->size())) return std::nullopt;
        // Refused under either mode.
        if (firstNonUtf8Byte(*key)) return refuse("property list holds a key that is not UTF-8");
        stack_.back().key = std::move(*key);
        continue;
      }
      if (tag->name == "array" || tag->name == "dict") {
        // A container is charged its node when it opens.
        if (!spend(0)) return std::nullopt;
        const bool dict = tag->name == "dict";
        // A self-closing container is delivered at once and opens no frame, so it does not count
        // toward depth.
        if (tag->empty) {
          if (!deliver(dict ? Value(Dictionary{}) : Value(Array{}), &top)) return std::nullopt;
          continue;
        }
        // At most 64 frames are open; the 65th nested container is refused.
        if (stack_.size() >= static_cast<size_t>(kPropertyListMaxDepth))
          return refuse("property list nests deeper than " + std::to_string(kPropertyListMaxDepth) + " levels");
        stack_.push_back(Frame{dict, {}, {}, std::nullopt});
        continue;
      }
      if (tag->name == "key") return fail("a key outside a dictionary");
      if (!isLeaf(tag->name)) return fail("an unknown element <" + shown(tag->name) + ">");
      auto s = tag->empty ? std::optional<std::string>(std::string()) : text(tag->name);
      if (!s) return std::nullopt;
      auto v = leaf(tag->name, std::move(*s));
      if (!v && skipped_) {
        // Left out: with its key, in a dictionary.
        skipped_ = false;
        // A value left out at the top would leave no value at all.
        if (stack_.empty()) return refuse("the property list holds nothing but a value left out");
        stack_.back().key.reset();
        continue;
      }
      if (!v || !deliver(std::move(*v), &top)) return std::nullopt;
    }
  }

  // A view of the caller's text; p_ is the one cursor every method advances.
  std::string_view t_;
  size_t p_ = 0;
  std::string* error_;
  uint64_t budget_;
  uint64_t spent_ = 0;
  // Open containers, innermost last; its size is the current nesting depth.
  std::vector<Frame> stack_;
  UnwritableValues unwritable_;
  LeftOut* leftOut_;
  bool skipped_ = false;
};

}  // namespace

std::optional<Value> propertyListFromXml(std::string_view text, std::string* error, UnwritableValues unwritable,
                                         LeftOut* leftOut) {
  // Checked before any scanning, so oversized text is refused without being read.
  if (text.size() > kPropertyListMaxXmlBytes) {
    if (error)
      *error = "XML property list of " + std::to_string(text.size()) + " bytes, more than the " +
               std::to_string(kPropertyListMaxXmlBytes) + " one may have";
    return std::nullopt;
  }
  // A fresh reader each call, so calls share no state.
  return XmlReader(text, error, unwritable, leftOut).run();
}

}  // namespace platform
