/*
 * Writes and reads the edit buffer's file: the record's bytes, optionally followed by an
 * eight-byte tail holding a four-byte tag and the pattern number. bytes builds the full layout.
 * read accepts only a file of exactly the record's size or exactly the full size. For files that
 * read rejects, wholeRecord recovers the record when its tail could still be a damaged number, and
 * damage words the reason for the log.
 */
#include "library/edit_buffer_file.h"

#include <algorithm>
#include <array>

namespace {
constexpr std::array<uint8_t, 4> kNumberTag = {'I', 'G', 'B', 'n'};

// The bytes after the record begin as the number's do, for as many of the
// tag's bytes as there are.
bool tailBeginsAsTheNumber(std::span<const uint8_t> tail) {
  // Compares only the prefix the tail has. A two-byte tail "IG" passes, so a file cut inside the
  // tag still counts as beginning as the number.
  const size_t n = std::min(tail.size(), kNumberTag.size());
  return std::equal(kNumberTag.begin(), kNumberTag.begin() + static_cast<std::ptrdiff_t>(n), tail.begin());
}
}  // namespace

std::vector<uint8_t> EditBufferFile::bytes(const PatternRecord& record, int32_t number) {
  std::vector<uint8_t> out(kSize);
  record.toBytes(std::span<uint8_t, PatternRecord::kSize>(out.data(), PatternRecord::kSize));
  uint8_t* tail = out.data() + PatternRecord::kSize;
  std::copy(kNumberTag.begin(), kNumberTag.end(), tail);
  const auto u = static_cast<uint32_t>(number);
  // Little-endian: 1 gives bytes 01 00 00 00, and -1 gives FF FF FF FF through the unsigned cast.
  for (int i = 0; i < 4; ++i) tail[4 + i] = static_cast<uint8_t>(u >> (8 * i));
  return out;
}

std::optional<EditBufferFile> EditBufferFile::read(std::span<const uint8_t> bytes) {
  if (bytes.size() != PatternRecord::kSize && bytes.size() != kSize) return std::nullopt;
  EditBufferFile file{PatternRecord::fromBytes(bytes.first<PatternRecord::kSize>()), std::nullopt};
  // The record alone is the older layout, so number stays empty.
  if (bytes.size() == PatternRecord::kSize) return file;
  const std::span<const uint8_t> tail = bytes.subspan(PatternRecord::kSize);
  if (!std::equal(kNumberTag.begin(), kNumberTag.end(), tail.begin())) return std::nullopt;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(tail[4 + i]) << (8 * i);
  file.number = static_cast<int32_t>(u);
  return file;
}

std::optional<PatternRecord> EditBufferFile::wholeRecord(std::span<const uint8_t> bytes) {
  // A file of exactly the record's size already reads with read, so it gets nothing here, as do
  // shorter ones.
  if (bytes.size() <= PatternRecord::kSize) return std::nullopt;
  const std::span<const uint8_t> tail = bytes.subspan(PatternRecord::kSize);
  // No longer than the number: the number's room, whatever is in it. Longer:
  // only after the number's tag, or the bytes may be no edit buffer at all.
  if (tail.size() > kNumberSize && !tailBeginsAsTheNumber(tail)) return std::nullopt;
  return PatternRecord::fromBytes(bytes.first<PatternRecord::kSize>());
}

std::string EditBufferFile::damage(std::span<const uint8_t> bytes) {
  const std::string size = "it has " + std::to_string(bytes.size()) + " bytes";
  if (bytes.size() < PatternRecord::kSize)
    return size + ", fewer than the " + std::to_string(PatternRecord::kSize) + " of a pattern";
  const std::span<const uint8_t> tail = bytes.subspan(PatternRecord::kSize);
  // For a file that read rejected, a tail of exactly eight bytes can only have failed the tag
  // check.
  if (tail.size() < kNumberSize) return size + ": the pattern number after the pattern is cut short";
  if (tail.size() == kNumberSize) return size + ": the pattern number after the pattern is not marked as one";
  if (tailBeginsAsTheNumber(tail)) return size + ": more follows the pattern number after the pattern";
  return size + ", more than a pattern and its number";
}
