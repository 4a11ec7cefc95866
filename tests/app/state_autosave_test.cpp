// The autosave's timing: when a changed part is written, how often while it
// keeps changing, and what it leaves alone.

#include "app/state_autosave.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FakePart {
  uint64_t value = 0;
  std::vector<double> writes;
  uint64_t written = 0;
  bool writable = true;
  bool failing = false;
};

class StateAutosaveTest : public ::testing::Test {
 protected:
  StateAutosave make() {
    return StateAutosave({{"part", [this] { return part.value; },
                           [this] {
                             if (part.failing) return false;
                             part.writes.push_back(now);
                             part.written = part.value;
                             return true;
                           },
                           [this] { return part.writable; }}});
  }
  // Looks once a second (the interval) until `until`.
  void run(StateAutosave& saver, double until) {
    while (now + StateAutosave::kInterval <= until + 1e-9) {
      now += StateAutosave::kInterval;
      saver.look(now);
    }
  }
  FakePart part;
  double now = 0;
};

TEST_F(StateAutosaveTest, AChangeIsWrittenOnceItHoldsStillForOneLookAndOnlyOnce) {
  part.value = 7;  // what the start loaded: not written back
  StateAutosave saver = make();
  run(saver, 5);
  EXPECT_TRUE(part.writes.empty());

  part.value = 8;
  run(saver, 6);
  EXPECT_TRUE(part.writes.empty()) << "it may still be changing";
  run(saver, 7);
  EXPECT_EQ(part.writes, std::vector<double>{7});
  run(saver, 20);
  EXPECT_EQ(part.writes.size(), 1u);
  EXPECT_EQ(saver.saves("part"), 1);

  // Changed and changed back before anything was written: nothing to write.
  part.value = 9;
  run(saver, 21);
  part.value = 8;
  run(saver, 25);
  EXPECT_EQ(part.writes.size(), 1u);
}

TEST_F(StateAutosaveTest, AKnobTurnedForAWhileIsWrittenEveryFewSecondsNotEveryStep) {
  StateAutosave saver = make();
  // A new value at every look for 30 s.
  for (int i = 1; i <= 30; ++i) {
    part.value = static_cast<uint64_t>(i);
    run(saver, i);
  }
  ASSERT_GE(part.writes.size(), 5u) << "a turn that goes on is still saved";
  EXPECT_LE(part.writes.size(), 7u);
  for (size_t i = 1; i < part.writes.size(); ++i)
    EXPECT_LE(part.writes[i] - part.writes[i - 1], StateAutosave::kLongestWait + StateAutosave::kInterval);
  // The last value, once the turn stops.
  run(saver, 32);
  EXPECT_EQ(part.written, 30u);
  EXPECT_GE(part.writes.back(), 30);
}

TEST_F(StateAutosaveTest, APartNotWritableWaitsAndAFailedWriteIsTriedAgain) {
  StateAutosave saver = make();
  part.writable = false;
  part.value = 1;
  run(saver, 10);
  EXPECT_TRUE(part.writes.empty());
  part.writable = true;
  run(saver, 12);
  EXPECT_EQ(part.writes, std::vector<double>{12});

  part.failing = true;
  part.value = 2;
  run(saver, 20);
  EXPECT_TRUE(part.writes.size() == 1u);
  part.failing = false;
  run(saver, 21);
  EXPECT_EQ(part.writes.size(), 2u);

  // A save made elsewhere (the background entry) counts as saved.
  part.value = 3;
  saver.markSaved();
  run(saver, 30);
  EXPECT_EQ(part.writes.size(), 2u);
}

}  // namespace
