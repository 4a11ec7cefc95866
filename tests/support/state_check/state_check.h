#pragma once
// The check every test binary runs after each test (test_main.cpp): a test
// must leave the process as it found it, so that no verdict depends on the
// tests before it. What it compares:
//   - the environment, variable by variable;
//   - every folder or file made with mkdtemp or mkstemp while the test ran
//     (whoever made it, the test or the code under test), which must be gone;
//   - every folder or file this process's own mkdir, open, creat, fopen or
//     rename made in /tmp, or in the folder the caller's TMPDIR named,
//     outside the program's temporary folder: a fixed name there is every
//     program's, and must be gone too (made_temporaries.h);
//   - what is new in the program's own temporary folder (temporary_area.h,
//     which TMPDIR names for the program and its children), made under any
//     name by any call: that must be gone too, and the folder empty when
//     the program ends;
//   - each kind of process-wide state a probe (probes/) describes: a probe
//     is linked into a binary exactly when the binary links the library
//     whose state it reads (igb_state_probe in cmake/igb.cmake). Among them
//     the pattern store and the pattern sets of the whole run, the audio
//     session, the standard user defaults (what they hold, and whether they
//     were first made in a temporary folder, which goes with its test), and
//     the JACK clients this process holds open (the semaphores they map).
// A test that changed any of these fails, whatever ran before or after it.
//
// What it leaves out, since nothing tells this process's doing there from
// another program's (ctest runs many at once, and sound servers and
// desktops write into /tmp and /dev/shm of their own accord):
//   - what a child process (a program a test ran, a server it started)
//     makes in /tmp outside the program's temporary folder, and what this
//     process makes there by other calls (link, symlink, mkfifo, bind of a
//     socket): only the calls above are this process's own to see; a new
//     name in /tmp itself could be any program's;
//   - JACK semaphore files left in /dev/shm by a client that is gone
//     without a close (its server died, and libjack freed it), or by a
//     server the test killed: no longer mapped here, they bear the server's
//     and the client's names only, which other test programs share;
//   - the inside of singletons no probe reads (each probe says what it
//     reads).

#include <functional>
#include <string>
#include <vector>

namespace igbtest {

struct StateProbe {
  // What the state is, for the failure message ("start notices").
  const char* what;
  // The state now, one item a line ("1 pending", a notice's text): a test
  // passes this check when the items after it are those before it. Cheap
  // and bounded: it runs twice a test.
  std::function<std::vector<std::string>()> describe;
};

// For a probe's static initializer; the result is there to be stored.
bool registerStateProbe(StateProbe probe);

// A temporary folder or file made in a test (with mkdtemp or mkstemp) that
// the program keeps for all its tests, as a cache made by the first test
// that needs it: it must be gone when the program ends, not when the test
// does.
void keepForTheProgram(const std::string& path);

}  // namespace igbtest
