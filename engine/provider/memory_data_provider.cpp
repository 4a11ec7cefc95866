/*
 * Keeps the library as a vector of PatternRecord copies, 32 to a bank, guarded by mutex_, and
 * mirrors its size in count_ for lock-free reads. A pattern's number is bank * 32 + slot; a number
 * outside the vector fails, or reads as the init pattern. The observer is told of each change
 * after the lock is released. The edit buffer is a separate optional pair that is never checked
 * against the library.
 */
#include "engine/provider/memory_data_provider.h"

#include <cstdio>
#include <cstring>

#include "engine/record/init_pattern.h"
#include "platform/foundation/atomic_file.h"

namespace {

// Nothing is written for a number outside the library; said as a store
// that failed is.
bool noSuchPattern(platform::WriteFailure* failure) {
  // It returns false so that callers can return its result as their own.
  if (failure) *failure = {{}, "there is no such pattern number", "there is no such pattern number"};
  return false;
}

}  // namespace

MemoryDataProvider::MemoryDataProvider(int32_t numberOfBanks)
    : init_(makeInitPattern()),
      patterns_(static_cast<size_t>(numberOfBanks > 0 ? numberOfBanks : 0) * kPatternsPerBank, init_),
      count_(static_cast<int32_t>(patterns_.size())) {}

PatternRecord MemoryDataProvider::patternAt(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative or too-large number returns a copy of the init pattern.
  return valid(index) ? patterns_[static_cast<size_t>(index)] : init_;
}

PatternRecord MemoryDataProvider::patternAt(int32_t slot, int32_t bank) { return patternAt(indexOf(slot, bank)); }

int32_t MemoryDataProvider::numberOfPatternsInBank(int32_t bank) {
  return (bank >= 0 && bank < numberOfBanks()) ? kPatternsPerBank : 0;
}

bool MemoryDataProvider::initializePattern(int32_t slot, int32_t bank, platform::WriteFailure* failure) {
  return storePattern(init_, indexOf(slot, bank), failure);  // checks the number
}

bool MemoryDataProvider::movePatterns(int32_t fromSlot, int32_t fromBank, int32_t toSlot, int32_t toBank,
                                      platform::WriteFailure* failure) {
  const int32_t from = indexOf(fromSlot, fromBank);
  const int32_t to = indexOf(toSlot, toBank);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid(from) || !valid(to)) return noSuchPattern(failure);
    if (from == to) return true;
    const PatternRecord moving = patterns_[static_cast<size_t>(from)];
    patterns_.erase(patterns_.begin() + from);
    // After erasing, inserting at `to` puts the pattern at `to` in the new order: moving 2 to 5 in
    // A B C D E F gives A B D E F C. Because `to` is valid, the insert never goes past the end.
    patterns_.insert(patterns_.begin() + to, moving);
  }
  if (observer_) observer_->libraryMovedPattern(from, to);
  return true;
}

void MemoryDataProvider::replacePatterns(const PatternRecord& record, int32_t banks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    patterns_.assign(static_cast<size_t>(banks > 0 ? banks : 0) * kPatternsPerBank, record);
    count_.store(static_cast<int32_t>(patterns_.size()), std::memory_order_relaxed);
  }
  if (observer_) observer_->libraryReplacedPatterns();
}

bool MemoryDataProvider::storePattern(const PatternRecord& record, int32_t slot, int32_t bank) {
  // This overload passes no failure, so the reason for a failed store goes unreported.
  return storePattern(record, indexOf(slot, bank));
}

bool MemoryDataProvider::storePattern(const PatternRecord& record, int32_t index, platform::WriteFailure* failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid(index)) return noSuchPattern(failure);
    patterns_[static_cast<size_t>(index)] = record;
  }
  if (observer_) observer_->libraryStoredPattern(index);
  return true;
}

bool MemoryDataProvider::storeTagInfo(const PatternRecord& record, int32_t slot, int32_t bank) {
  return storeTagInfo(record, indexOf(slot, bank));
}

bool MemoryDataProvider::storeTagInfo(const PatternRecord& record, int32_t index, platform::WriteFailure* failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid(index)) return noSuchPattern(failure);
    // Only the name, author and tags are copied, but the observer is told of it as a whole-pattern
    // store.
    patterns_[static_cast<size_t>(index)].tagParams = record.tagParams;
  }
  if (observer_) observer_->libraryStoredPattern(index);
  return true;
}

void MemoryDataProvider::slotAndBankOf(int32_t index, int32_t* slot, int32_t* bank) {
  // There is no range check: 37 gives slot 5 and bank 1.
  if (slot) *slot = index % kPatternsPerBank;
  if (bank) *bank = index / kPatternsPerBank;
}

std::string MemoryDataProvider::columnText(int32_t index, int32_t column) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid(index)) return {};
  const PatternRecord& r = patterns_[static_cast<size_t>(index)];
  // These fields may fill up with no terminator, so strnlen stops at the field's size.
  auto field = [](const char* s, size_t n) { return std::string(s, strnlen(s, n)); };
  switch (column) {
    case 0: {
      char label[16];
      // The number is 1-based with at least three digits: index 6 gives 007.
      std::snprintf(label, sizeof label, "%03d", index + 1);
      return label;
    }
    case 1: return field(r.tagParams.name, sizeof r.tagParams.name);
    case 2: return field(r.tagParams.author, sizeof r.tagParams.author);
    case 3: return field(r.tagParams.tags, sizeof r.tagParams.tags);
    // Tempo is stored in tenths of BPM: 1205 shows as 120.
    case 4: return std::to_string(r.sequencerParams.tempo / 10);
    default: return {};
  }
}

void MemoryDataProvider::loadEditBuffer(PatternRecord* record, int32_t* index) {
  if (!editBuffer_) return;
  if (record) *record = editBuffer_->first;
  if (index) *index = editBuffer_->second;
}

bool MemoryDataProvider::storeEditBuffer(const PatternRecord& record, int32_t index, platform::WriteFailure*) {
  // It always succeeds and never fills failure, and the index is kept as given.
  editBuffer_ = std::make_pair(record, index);
  return true;
}
