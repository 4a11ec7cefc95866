#pragma once
// The run's pattern sets and audio session are the process's: the program
// loads the one and asks its settings of the other at each start, and
// leaves them as its run made them when it ends, as a process's end would
// take them. A test that ran the program puts them back as first made, so
// that the next test's program starts from them as a new process does.

#include "library/pattern_set_store.h"
#include "platform/audio/audio_session.h"

namespace igbtest {

inline void resetProgramSingletons() {
  PatternSetStore::sharedInstance().resetForTesting();
  platform::AudioSession::sharedInstance().resetSettingsForTesting();
}

// Puts them back when it goes: declared before what runs the program, it
// goes after it.
struct ProgramSingletonsReset {
  ProgramSingletonsReset() = default;
  ProgramSingletonsReset(const ProgramSingletonsReset&) = delete;
  ProgramSingletonsReset& operator=(const ProgramSingletonsReset&) = delete;
  ~ProgramSingletonsReset() { resetProgramSingletons(); }
};

}  // namespace igbtest
