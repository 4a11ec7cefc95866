#pragma once
// XML property lists built against their reader: markup that a check
// imitating libplist's tokenizer splits in the wrong place (a quoted '>' in
// a tag, a quoted "?>" in a processing instruction, a DOCTYPE's internal
// subset), nesting far past anything real, and the two forms libplist
// parses in time in the square of their length (repeated keys of one
// dictionary, entities in one string). For the tests, the fuzz runs' seeds
// and the benchmark alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// `body` as a whole XML property list, with the usual heading.
inline std::string xmlPlistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

inline std::vector<uint8_t> xmlPlistBytes(const std::string& body) {
  const std::string s = xmlPlistText(body);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string repeated(const std::string& s, size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// `levels` arrays, each start tag holding a quoted "></dict>", then as
// many closes.
inline std::vector<uint8_t> xmlQuotedCloseInTags(size_t levels) {
  return xmlPlistBytes(repeated("<array \"></dict>\">", levels) + repeated("</array>", levels));
}

// 63 arrays, a processing instruction whose quoted "?>" hides the closes
// after it from a reader that ends it there, then more arrays: `levels` in
// all.
inline std::vector<uint8_t> xmlQuotedEndInInstruction(size_t levels) {
  const size_t after = levels > 63 ? levels - 63 : 0;
  return xmlPlistBytes(repeated("<array>", 63) + "<?x \"?>\"" + repeated("</dict>", after) + "?>" +
                       repeated("<array>", after) + repeated("</array>", levels));
}

// Blocks of `k` arrays, then a DOCTYPE whose internal subset holds `k`
// closes, `blocks` times over: k * blocks real levels.
inline std::vector<uint8_t> xmlDoctypeSubsets(size_t k, size_t blocks) {
  const std::string block = repeated("<array>", k) + "<!DOCTYPE x [ >" + repeated("</array>", k) + "]>";
  return xmlPlistBytes(repeated(block, blocks) + repeated("</array>", k * blocks));
}

// `levels` arrays, then as many closes.
inline std::vector<uint8_t> xmlClosedLevels(size_t levels) {
  return xmlPlistBytes(repeated("<array>", levels) + repeated("</array>", levels));
}

// `levels` arrays that never close, padded with white space to `size`.
inline std::vector<uint8_t> xmlUnclosedLevels(size_t levels, size_t size) {
  std::vector<uint8_t> bytes = xmlPlistBytes(repeated("<array>", levels));
  bytes.resize(bytes.size() - 10);  // "\n</plist>\n"
  if (bytes.size() < size) bytes.resize(size, ' ');
  return bytes;
}

// One dictionary of `distinct` keys "k0", "k1", ... each true, then
// `repeats` of them again (key i % distinct), each false: the last wins.
inline std::vector<uint8_t> xmlRepeatedKeys(size_t distinct, size_t repeats) {
  std::string body = "<dict>";
  body.reserve(24 * (distinct + repeats) + 16);
  for (size_t i = 0; i < distinct; ++i) body += "<key>k" + std::to_string(i) + "</key><true/>";
  for (size_t i = 0; i < repeats; ++i) body += "<key>k" + std::to_string(i % distinct) + "</key><false/>";
  return xmlPlistBytes(body + "</dict>");
}

// One string of `count` "&lt;".
inline std::vector<uint8_t> xmlEntities(size_t count) {
  return xmlPlistBytes("<string>" + repeated("&lt;", count) + "</string>");
}

// Every form above at the size that hurt libplist or its check, named for
// a seed file.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> hostileXmlForms() {
  return {
      {"quoted-close-in-tags.xml", xmlQuotedCloseInTags(1000)},
      {"quoted-end-in-instruction.xml", xmlQuotedEndInInstruction(1000)},
      {"doctype-subsets.xml", xmlDoctypeSubsets(63, 16)},
      {"closed-200000-levels.xml", xmlClosedLevels(200000)},
      {"unclosed-300000-levels.xml", xmlUnclosedLevels(300000, 4 << 20)},
      {"keys-40000-and-40000-repeated.xml", xmlRepeatedKeys(40000, 40000)},
      {"entities-400000.xml", xmlEntities(400000)},
  };
}

}  // namespace test_support
