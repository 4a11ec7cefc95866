#pragma once
// Whether an effect's delay lines hold nothing but zeros, told from what
// was written into them. The effects write all their lines at one cursor
// that steps one position per frame and wraps at the line length, so once
// a whole line length of frames has written only zeros, every position of
// every line is zero (and stays so while only zeros are written). A call
// that wrote anything else starts the count again from its end, which may
// be up to a call late: never early. Audio thread only (with the effect
// that owns it).

#include <algorithm>
#include <cstdint>

class SilentLines {
 public:
  // `length`: the line length. New lines are zero.
  explicit constexpr SilentLines(uint32_t length) : length_(length), zeroFrames_(length) {}

  // A call wrote `frames` frames; `written` is the OR of every sample it
  // stored into the lines.
  void wrote(int32_t frames, int32_t written) {
    if (written != 0) {
      zeroFrames_ = 0;
    } else if (frames > 0) {
      zeroFrames_ = static_cast<uint32_t>(std::min<uint64_t>(length_, uint64_t{zeroFrames_} + static_cast<uint32_t>(frames)));
    }
  }
  // Every line was cleared whole (a reset).
  void cleared() { zeroFrames_ = length_; }
  bool allZero() const { return zeroFrames_ >= length_; }

 private:
  uint32_t length_;
  uint32_t zeroFrames_;
};
