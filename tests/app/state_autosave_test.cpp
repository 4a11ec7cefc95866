// The autosave's timing: when a changed part is written, how often while it
// keeps changing, and what it leaves alone; and a save that fails: tried
// again until it lands, and told once when it begins to fail and once when
// it lands.

#include "app/state_autosave.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FakePart {
  explicit FakePart(std::string n) : name(std::move(n)) {}
  std::string name;
  uint64_t value = 0;
  std::vector<double> writes;
  std::vector<double> tries;
  uint64_t written = 0;
  bool writable = true;
  bool failing = false;
};

// What the listener heard, one line a news: "-name" for a part that began to
// fail, "+name" for one that landed, then "failing" or "all saved".
std::string line(const StateAutosave::News& news) {
  std::string s;
  for (const auto& f : news.failed) s += "-" + f.name + " ";
  for (const auto& n : news.landed) s += "+" + n + " ";
  return s + (news.anyFailing ? "failing" : "all saved");
}

class StateAutosaveTest : public ::testing::Test {
 protected:
  StateAutosave make() {
    std::vector<StateAutosave::Part> parts;
    for (FakePart& p : fakes) {
      FakePart* part = &p;
      parts.push_back({p.name, [part] { return part->value; },
                       [this, part](platform::WriteFailure& failure) {
                         part->tries.push_back(now);
                         if (part->failing) {
                           failure = {"/disk/" + part->name, std::strerror(ENOSPC), "cannot write"};
                           return false;
                         }
                         part->writes.push_back(now);
                         part->written = part->value;
                         return true;
                       },
                       [part] { return part->writable; }});
    }
    return StateAutosave(std::move(parts), [this](const StateAutosave::News& news) {
      heard.push_back(line(news));
      for (const auto& f : news.failed) failures.push_back(f.failure);
    });
  }
  // Looks once a second (the interval) until `until`.
  void run(StateAutosave& saver, double until) {
    while (now + StateAutosave::kInterval <= until + 1e-9) {
      now += StateAutosave::kInterval;
      saver.look(now);
    }
  }
  std::vector<FakePart> fakes{FakePart{"part"}};
  FakePart& part = fakes[0];
  double now = 0;
  std::vector<std::string> heard;
  std::vector<platform::WriteFailure> failures;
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
  EXPECT_TRUE(heard.empty()) << "saves that land are no news";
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

TEST_F(StateAutosaveTest, APartNotWritableWaitsAndASaveMadeElsewhereCountsAsSaved) {
  StateAutosave saver = make();
  part.writable = false;
  part.value = 1;
  run(saver, 10);
  EXPECT_TRUE(part.tries.empty());
  part.writable = true;
  run(saver, 12);
  EXPECT_EQ(part.writes, std::vector<double>{12});

  // A save made elsewhere (the background entry) counts as saved.
  part.value = 3;
  saver.savedElsewhere("part", true);
  run(saver, 30);
  EXPECT_EQ(part.writes.size(), 1u);
}

// One change, then a disk that refuses it: the save is tried at every look
// with nothing changed meanwhile, and no more once it landed.
TEST_F(StateAutosaveTest, AFailedSaveIsTriedAtEveryLookUntilItLandsWithNoFurtherChange) {
  StateAutosave saver = make();
  part.failing = true;
  part.value = 2;
  run(saver, 10);
  EXPECT_EQ(part.tries, (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(part.writes.empty());
  EXPECT_TRUE(saver.failing("part"));
  EXPECT_EQ(saver.saves("part"), 0);

  part.failing = false;
  run(saver, 11);
  EXPECT_EQ(part.writes, std::vector<double>{11});
  EXPECT_EQ(part.written, 2u);
  EXPECT_FALSE(saver.failing("part"));
  run(saver, 30);
  EXPECT_EQ(part.tries.size(), 10u) << "nothing is owed once it landed";
  EXPECT_EQ(saver.saves("part"), 1);

  // A part that keeps changing while it fails is tried at every look too
  // (it has waited past the longest wait), and lands with its latest state.
  part.failing = true;
  for (int i = 31; i <= 40; ++i) {
    part.value = static_cast<uint64_t>(i);
    run(saver, i);
  }
  const size_t tries = part.tries.size();
  run(saver, 43);
  EXPECT_EQ(part.tries.size(), tries + 3);
  part.failing = false;
  run(saver, 44);
  EXPECT_EQ(part.written, 40u);
}

// The listener hears of each part once when its saves begin to fail (with
// the file and the reason) and once when it is on disk again, whatever the
// number of tries between; "all saved" only once no part owes anything.
TEST_F(StateAutosaveTest, FailuresAndLandingsAreToldOnceEachAcrossTheParts) {
  fakes = {FakePart{"editBuffer"}, FakePart{"globalSettings"}, FakePart{"patternSets"}};
  FakePart& edit = fakes[0];
  FakePart& settings = fakes[1];
  FakePart& sets = fakes[2];
  StateAutosave saver = make();
  for (FakePart& p : fakes) p.failing = true;

  edit.value = 1;
  run(saver, 10);
  settings.value = 1;
  run(saver, 20);
  sets.value = 1;
  run(saver, 30);
  EXPECT_EQ(heard, (std::vector<std::string>{"-editBuffer failing", "-globalSettings failing", "-patternSets failing"}));
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].path, "/disk/editBuffer");
  EXPECT_EQ(failures[0].reason, "No space left on device");
  EXPECT_GE(edit.tries.size(), 25u);

  settings.failing = false;
  run(saver, 35);
  edit.failing = false;
  sets.failing = false;
  run(saver, 40);
  EXPECT_EQ(heard, (std::vector<std::string>{"-editBuffer failing", "-globalSettings failing", "-patternSets failing",
                                             "+globalSettings failing", "+editBuffer +patternSets all saved"}));
  EXPECT_FALSE(saver.failing("editBuffer") || saver.failing("globalSettings") || saver.failing("patternSets"));

  // A second run of failures is news again.
  edit.failing = true;
  edit.value = 2;
  run(saver, 45);
  EXPECT_EQ(heard.back(), "-editBuffer failing");
  EXPECT_EQ(heard.size(), 6u);
}

// A save made elsewhere that landed ends the failures it covers, without a
// write; a part not writable meanwhile stays owed.
TEST_F(StateAutosaveTest, AFailingPartIsSettledByASaveMadeElsewhere) {
  FakePart& p = fakes[0];
  StateAutosave saver = make();
  p.failing = true;
  p.value = 5;
  run(saver, 5);
  ASSERT_TRUE(saver.failing("part"));
  p.writable = false;
  const size_t tries = p.tries.size();
  run(saver, 10);
  EXPECT_EQ(p.tries.size(), tries) << "not tried while not writable";
  EXPECT_TRUE(saver.failing("part")) << "and still owed";
  p.writable = true;
  saver.savedElsewhere("part", true);
  run(saver, 12);
  EXPECT_EQ(heard, (std::vector<std::string>{"-part failing", "+part all saved"}));
  EXPECT_FALSE(saver.failing("part"));
  EXPECT_TRUE(p.writes.empty());
  run(saver, 20);
  EXPECT_EQ(p.tries.size(), tries) << "nothing is owed";
}

// A write of a part made elsewhere that failed, left to the autosave (a
// settings switch whose own write was refused): said at once, with that
// write's file and reason, once for the run of failures; tried at the
// looks after and told as landed once one lands, even with no further
// change and back at the state last saved.
TEST_F(StateAutosaveTest, AFailureMadeElsewhereIsSaidAtOnceAndTriedUntilItLands) {
  StateAutosave saver = make();
  part.failing = true;
  part.value = 4;
  saver.failedElsewhere("part", {"/settings/file", "Read-only file system", "cannot write"});
  EXPECT_EQ(heard, (std::vector<std::string>{"-part failing"})) << "not said before a look";
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, "/settings/file");
  EXPECT_EQ(failures[0].reason, "Read-only file system");
  EXPECT_TRUE(saver.failing("part"));
  saver.failedElsewhere("part", {"/settings/file", "Read-only file system", "cannot write"});
  run(saver, 5);
  EXPECT_EQ(heard.size(), 1u) << "said once for the run of failures";
  EXPECT_GE(part.tries.size(), 3u) << "tried at the looks";
  part.value = 0;  // back to the state last saved: still owed
  part.failing = false;
  run(saver, 8);
  EXPECT_EQ(heard, (std::vector<std::string>{"-part failing", "+part all saved"}));
  EXPECT_FALSE(saver.failing("part"));
  EXPECT_EQ(part.written, 0u);
  // An unknown part changes nothing.
  saver.failedElsewhere("other", {});
  EXPECT_EQ(heard.size(), 2u);
}

// A failed save may have written some of its files (the edit buffer's
// record without its number): the disk no longer holds the state last
// saved, so a part that goes back to that state is still owed, tried at
// every look, and told as landed only once a save lands, which writes it.
TEST_F(StateAutosaveTest, AFailingPartChangedBackToItsSavedStateIsOwedUntilASaveLands) {
  StateAutosave saver = make();
  part.value = 3;
  run(saver, 3);
  ASSERT_EQ(part.writes.size(), 1u);
  part.failing = true;
  part.value = 7;
  run(saver, 6);
  ASSERT_TRUE(saver.failing("part"));
  part.value = 3;  // back to what was saved, unedited
  const size_t tries = part.tries.size();
  run(saver, 10);
  EXPECT_TRUE(saver.failing("part")) << "taken as landed while nothing landed";
  EXPECT_GE(part.tries.size(), tries + 3) << "tried at every look";
  EXPECT_EQ(heard, (std::vector<std::string>{"-part failing"}));
  part.failing = false;
  run(saver, 12);
  EXPECT_FALSE(saver.failing("part"));
  EXPECT_EQ(part.writes.size(), 2u);
  EXPECT_EQ(part.written, 3u);
  EXPECT_EQ(heard, (std::vector<std::string>{"-part failing", "+part all saved"}));
  run(saver, 20);
  EXPECT_EQ(part.writes.size(), 2u) << "nothing more is owed";
}

// A save of one part made elsewhere: one that landed is the state on disk
// (a change back from it is written); one that failed leaves the part owed
// whatever its state (the disk may hold some of it), written without any
// further change, and tells no failure of its own.
TEST_F(StateAutosaveTest, ASaveMadeElsewhereSetsWhatTheDiskHoldsPartByPart) {
  fakes = {FakePart{"a"}, FakePart{"b"}};
  FakePart& a = fakes[0];
  FakePart& b = fakes[1];
  StateAutosave saver = make();
  // Changed and saved elsewhere before the autosave wrote either.
  a.value = 5;
  b.value = 5;
  a.written = 5;  // a's save landed; b's failed part way
  saver.savedElsewhere("a", true);
  saver.savedElsewhere("b", false);
  EXPECT_FALSE(saver.failing("b"));
  // Both go back to the state the autosave last wrote.
  a.value = 0;
  b.value = 0;
  run(saver, 4);
  EXPECT_EQ(a.writes.size(), 1u) << "a change back from what landed elsewhere is a change";
  EXPECT_EQ(a.written, 0u);
  EXPECT_EQ(b.writes.size(), 1u) << "what a failed save elsewhere may have written is written over";
  EXPECT_EQ(b.written, 0u);
  ASSERT_FALSE(b.writes.empty());
  EXPECT_LE(b.writes.front(), 2.0) << "at the second look";
  EXPECT_TRUE(heard.empty());
  run(saver, 10);
  EXPECT_EQ(a.writes.size() + b.writes.size(), 2u);
}

}  // namespace
