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

// Makes the area and points TMPDIR at it. A death-test child gets a folder
// inside its parent's instead, which removeDeathTestChildren takes away.
void openTemporaryArea(int argc, char** argv);

// Removes what the death-test children of the test that just ended made:
// they die before they can.
void removeDeathTestChildren();

// The area's path; empty in a death-test child.
const std::string& temporaryAreaPath();

// Whether `path` lies in a temporary folder: the area, /tmp, or the one
// the caller's TMPDIR named.
bool inATemporaryFolder(const std::string& path);

// What the area holds now, one path per entry at its top (what a test
// makes inside a folder already there before it is that folder's owner's);
// nothing in a process that did not make it (a forked child runs its
// parent's exit handlers too).
std::vector<std::string> temporaryAreaEntries();

// `path`, and for a folder the first files in it, for a failure message:
// what a folder holds names what wrote it.
std::string withWhatItHolds(const std::string& path);

// Removes the area with whatever it holds, in the process that made it.
void closeTemporaryArea();

}  // namespace igbtest
