#pragma once
// Where the engine fetches and stores pattern records without knowing where
// they live. The pattern store implements it; tests use MemoryDataProvider.
//
// Threads: numberOfPatterns() must be safe to call from the audio thread.
// Everything else runs on the thread that asks (never the audio thread: a
// pending pattern change is fetched when it is queued).

#include <cstdint>
#include <string>

#include "engine/interfaces/pattern_library_observer.h"
#include "engine/record/pattern_record.h"

namespace platform {
struct WriteFailure;
}

class DataProvider {
 public:
  // A complete record always; the init pattern when the pattern cannot be read.
  virtual PatternRecord patternAt(int32_t index) = 0;
  virtual PatternRecord patternAt(int32_t slot, int32_t bank) = 0;
  virtual int32_t numberOfPatterns() = 0;
  virtual int32_t numberOfBanks() = 0;
  virtual int32_t numberOfPatternsInBank(int32_t bank) = 0;
  // Writes the init pattern over a user pattern. True once it is written; a
  // pattern that could not be written stays as it was, and `failure` (when
  // given) says which file and why.
  virtual bool initializePattern(int32_t slot, int32_t bank, platform::WriteFailure* failure = nullptr) = 0;
  // Moves a pattern to another number; the ones between shift by one. True
  // once the new order is kept; otherwise the order stays as it was, and
  // `failure` (when given) says which file and why.
  virtual bool movePatterns(int32_t fromSlot, int32_t fromBank, int32_t toSlot, int32_t toBank,
                            platform::WriteFailure* failure = nullptr) = 0;
  virtual bool storePattern(const PatternRecord& record, int32_t slot, int32_t bank) = 0;
  // True once the pattern is stored. A store that failed leaves the pattern
  // as it was, and says in `failure` (when given) which file and why.
  virtual bool storePattern(const PatternRecord& record, int32_t index, platform::WriteFailure* failure = nullptr) = 0;
  virtual bool storeTagInfo(const PatternRecord& record, int32_t slot, int32_t bank) = 0;
  // The same for the name, author and tags alone.
  virtual bool storeTagInfo(const PatternRecord& record, int32_t index, platform::WriteFailure* failure = nullptr) = 0;
  virtual int32_t indexOf(int32_t slot, int32_t bank) = 0;
  virtual void slotAndBankOf(int32_t index, int32_t* slot, int32_t* bank) = 0;
  // Column 0-4 of the pattern's row in the library; empty for another column.
  virtual std::string columnText(int32_t index, int32_t column) = 0;
  // The edit buffer's number when its record is no pattern of the library
  // (made while the library was empty): it names no slot.
  static constexpr int32_t kNoSlot = -1;
  virtual bool editBufferExists() = 0;
  // The record and the number of the pattern it was made from, kNoSlot
  // when that is no pattern of the library now.
  virtual void loadEditBuffer(PatternRecord* record, int32_t* index) = 0;
  // True once the record and its number (kNoSlot or any negative: no
  // pattern) are kept, together: a save that failed leaves the old record
  // and number. Why is told in `failure` when given (reported otherwise).
  virtual bool storeEditBuffer(const PatternRecord& record, int32_t index,
                               platform::WriteFailure* failure = nullptr) = 0;
  virtual void removeEditBuffer() = 0;
  // Overwrites the whole record, header included, with the init pattern.
  virtual void initPattern(PatternRecord* record) = 0;
  // Who hears of saves, inits, moves and replacements (the engine; null:
  // nobody). A provider that never changes its patterns may ignore it.
  virtual void setLibraryObserver(PatternLibraryObserver* /*observer*/) {}
  // Why the library holds no pattern, as a sentence for the user, when that
  // is known (an install of the factory presets that failed); empty
  // otherwise, and whenever the library holds patterns.
  virtual std::string whyLibraryIsEmpty() { return {}; }
  virtual ~DataProvider() = default;
};

inline constexpr int32_t kPatternsPerBank = 32;
