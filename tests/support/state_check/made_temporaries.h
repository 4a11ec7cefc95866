#pragma once
// The folders and files this process made with mkdtemp and mkstemp, and
// those it made under any name in the temporary folders it shares with
// other programs, which this binary's own definitions of those calls note
// before they return (made_temporaries.cpp): the code under test makes its
// temporaries in the same calls as the tests do, and both must leave none
// behind.

#include <string>
#include <vector>

namespace igbtest {

// Everything made since the last call, in order, but for what
// keepForTheProgram named; the list is empty after.
std::vector<std::string> takeMadeTemporaries();
// What keepForTheProgram named.
std::vector<std::string> keptForTheProgram();

// From now on, what this process's own mkdir, open, creat, fopen and
// rename calls make in /tmp or in `callersFolder`, but outside `area`, is
// noted too, as mkdtemp's folders are: a name of the test's own there is
// another program's name too, and nobody else removes it.
void watchTheSharedTemporaryFolders(const std::string& area, const char* callersFolder);

}  // namespace igbtest
