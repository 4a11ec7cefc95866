#pragma once
// The edit buffer's file, "gbx_editBuffer.dat": the record as it is in
// memory (PatternRecord::kSize bytes), then the number of the library's
// pattern it was made from, so that one atomic write keeps both and a
// start never pairs a record with another save's number.
//
// The number follows the record as eight bytes: "IGBn", then the number as
// a signed 32-bit little-endian integer; kNoSlot when the record belongs
// to no pattern of the library (made while the library was empty). A file
// of the record alone is the older layout, whose number was kept in the
// user defaults; it still reads, and says it holds no number.
//
// A file that is neither may still hold the record whole: one cut short
// in the number, one whose number is damaged, one with bytes after it.
// The record is taken from such a file; not from one shorter than the
// record, nor from a longer one whose bytes after the record do not begin
// as the number does (another file's bytes, as far as can be told).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/record/pattern_record.h"

struct EditBufferFile {
  static constexpr size_t kNumberSize = 8;
  static constexpr size_t kSize = PatternRecord::kSize + kNumberSize;

  PatternRecord record;
  // The number stored with the record; empty in the older layout.
  std::optional<int32_t> number;

  // The file's bytes for `record` made from pattern `number`.
  static std::vector<uint8_t> bytes(const PatternRecord& record, int32_t number);
  // The file read back; empty when the bytes are neither layout.
  static std::optional<EditBufferFile> read(std::span<const uint8_t> bytes);
  // The record of a file that does not read, when it holds the record
  // whole and only the number after it is damaged; empty otherwise.
  static std::optional<PatternRecord> wholeRecord(std::span<const uint8_t> bytes);
  // What is wrong with a file that does not read, for the log.
  static std::string damage(std::span<const uint8_t> bytes);
};
