#pragma once
// The test program's own temporary folder. Made when the program starts,
// under the caller's TMPDIR (or /tmp), and named in TMPDIR for the program
// and every process it starts, so that whatever a test, the code under
// test or a child process writes "into the temporary folder", under any
// name and by any call, lands here and nowhere another test program could
// be blamed for: ctest runs many programs at once, each with an area of
// its own.

#include <string>
#include <vector>

namespace igbtest {

// Makes the area and points TMPDIR at it. A death-test child (its parent
// already made the area it inherits) keeps the parent's.
void openTemporaryArea(int argc, char** argv);

// The area's path; empty where this process did not make it.
const std::string& temporaryAreaPath();

// What the area holds now, one path per entry at its top (what a test
// makes inside a folder already there before it is that folder's owner's).
std::vector<std::string> temporaryAreaEntries();

// Removes the area with whatever it holds and answers what it held; empty
// in a process that did not make it (a forked child runs its parent's exit
// handlers too).
std::vector<std::string> closeTemporaryArea();

}  // namespace igbtest
