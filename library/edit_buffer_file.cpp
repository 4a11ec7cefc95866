#include "library/edit_buffer_file.h"

#include <algorithm>
#include <array>

namespace {
constexpr std::array<uint8_t, 4> kNumberTag = {'I', 'G', 'B', 'n'};
}  // namespace

std::vector<uint8_t> EditBufferFile::bytes(const PatternRecord& record, int32_t number) {
  std::vector<uint8_t> out(kSize);
  record.toBytes(std::span<uint8_t, PatternRecord::kSize>(out.data(), PatternRecord::kSize));
  uint8_t* tail = out.data() + PatternRecord::kSize;
  std::copy(kNumberTag.begin(), kNumberTag.end(), tail);
  const auto u = static_cast<uint32_t>(number);
  for (int i = 0; i < 4; ++i) tail[4 + i] = static_cast<uint8_t>(u >> (8 * i));
  return out;
}

std::optional<EditBufferFile> EditBufferFile::read(std::span<const uint8_t> bytes) {
  if (bytes.size() != PatternRecord::kSize && bytes.size() != kSize) return std::nullopt;
  EditBufferFile file{PatternRecord::fromBytes(bytes.first<PatternRecord::kSize>()), std::nullopt};
  if (bytes.size() == PatternRecord::kSize) return file;
  const std::span<const uint8_t> tail = bytes.subspan(PatternRecord::kSize);
  if (!std::equal(kNumberTag.begin(), kNumberTag.end(), tail.begin())) return std::nullopt;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(tail[4 + i]) << (8 * i);
  file.number = static_cast<int32_t>(u);
  return file;
}
