#include "tools/monkey/monkey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/program_singletons.h"

using monkey::Event;

namespace {

std::vector<std::string> eventLines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The note after an event is for the reader; a replay has none.
    if (const size_t hash = line.find("  #"); hash != std::string::npos) line.erase(hash);
    out.push_back(line);
  }
  return out;
}

}  // namespace

// The program reads its bundle from the build, also outside ctest.
[[maybe_unused]] const bool kBundle = ::setenv("IGB_BUNDLE_DIR", IGB_BUNDLE_DIR, 0) == 0;

TEST(MonkeyLog, EveryKindOfEventReadsBackAsWritten) {
  const auto make = [](Event::Kind k, double x, double y, double x2, double y2, double s, int n, std::string text) {
    Event e;
    e.kind = k, e.x = x, e.y = y, e.x2 = x2, e.y2 = y2, e.seconds = s, e.count = n, e.text = std::move(text);
    return e;
  };
  const std::vector<Event> events = {
      make(Event::Kind::Launch, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::LaunchQuit, 0, 0, 0, 0, 0, 37, ""),
      make(Event::Kind::Quit, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::Tap, 12.25, 400.5, 0, 0, 0.75, 2, ""),
      make(Event::Kind::Drag, 1, 2, -30.5, 500, 0.4, 9, ""),
      make(Event::Kind::TwoFingers, 10, 20, 30, 40, 0.1, 0, ""),
      make(Event::Kind::Wheel, 100, 200, -2, 5, 0, 0, ""),
      // Spaces, '#', '%', control characters and UTF-8 survive as one word.
      make(Event::Kind::Text, 0, 0, 0, 0, 0, 0, "a b#c%d\t\nÜ✓🎛"),
      make(Event::Kind::Text, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::Return, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::Escape, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::Backspace, 0, 0, 0, 0, 0, 0, ""),
      make(Event::Kind::Wait, 0, 0, 0, 0, 2.5, 0, ""),
      make(Event::Kind::Scale, 0, 0, 0, 0, 1.25, 0, ""),
      make(Event::Kind::Background, 0, 0, 0, 0, 0.5, 0, ""),
  };
  for (Event e : events) {
    e.note = "a Button \"Save\"";
    const std::string line = monkey::formatEvent(e);
    SCOPED_TRACE(line);
    std::string error = "unset";
    const auto back = monkey::parseEvent(line, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->x, e.x);
    EXPECT_EQ(back->y, e.y);
    EXPECT_EQ(back->x2, e.x2);
    EXPECT_EQ(back->y2, e.y2);
    EXPECT_EQ(back->seconds, e.seconds);
    EXPECT_EQ(back->count, e.count);
    EXPECT_EQ(back->text, e.text);
    // Written again, the line is the same without its note.
    EXPECT_EQ(monkey::formatEvent(*back), line.substr(0, line.find("  #")));
  }
}

TEST(MonkeyLog, LinesThatAreNoEventsAreToldApart) {
  struct Case {
    const char* line;
    bool comment;  // skipped without an error
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"# monkey seed 3, 10 events", true},
      {"jump 1 2", false},
      {"tap 1 2", false},
      {"tap 1 2 0.1 1 9", false},
      {"tap x 2 0.1 1", false},
      {"text %G1", false},
      {"text %4", false},
      {"wait -1", false},
      {"scale 100", false},
      {"launch-quit -3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error = "unset";
    EXPECT_FALSE(monkey::parseEvent(c.line, &error).has_value());
    EXPECT_EQ(error.empty(), c.comment) << error;
  }
}

// A seed's run through the real program, then its log replayed in a fresh
// home: the replay runs every event of the log, the same ones, and the
// program shows the same main screen.
TEST(MonkeyRun, ASeedsLogReplaysTheSameEvents) {
  const igbtest::ProgramSingletonsReset reset;
  std::ostringstream first;
  monkey::Figures ran;
  {
    monkey::Monkey m;
    ran = m.run(5, 120, &first);
  }
  EXPECT_EQ(ran.events, 120);
  EXPECT_GE(ran.launches, 1);
  EXPECT_TRUE(ran.screens.count("Z31647ViewController")) << "the panel never showed";

  std::istringstream in(first.str());
  std::ostringstream second;
  monkey::Figures replayed;
  std::string error;
  {
    monkey::Monkey m;
    ASSERT_TRUE(m.replay(in, &second, &replayed, &error)) << error;
  }
  EXPECT_EQ(replayed.events, ran.events);
  EXPECT_EQ(replayed.launches, ran.launches);
  EXPECT_EQ(eventLines(second.str()), eventLines(first.str()));
  EXPECT_TRUE(replayed.screens.count("Z31647ViewController"));
}

// A replay stops at the first line that is not an event and says which.
TEST(MonkeyRun, AReplayRefusesABrokenLog) {
  const igbtest::ProgramSingletonsReset reset;
  std::istringstream in("launch\nwait 0.1\nfly 3\n");
  monkey::Figures figures;
  std::string error;
  monkey::Monkey m;
  EXPECT_FALSE(m.replay(in, nullptr, &figures, &error));
  EXPECT_NE(error.find("fly 3"), std::string::npos) << error;
}
