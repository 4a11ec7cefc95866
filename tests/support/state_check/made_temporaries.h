#pragma once
// The folders and files this process made with mkdtemp and mkstemp, which
// this binary's own definitions of those calls note before they return
// (made_temporaries.cpp): the code under test makes its temporaries in the
// same calls as the tests do, and both must leave none behind.

#include <string>
#include <vector>

namespace igbtest {

// Everything made since the last call, in order, but for what
// keepForTheProgram named; the list is empty after.
std::vector<std::string> takeMadeTemporaries();
// What keepForTheProgram named.
std::vector<std::string> keptForTheProgram();

}  // namespace igbtest
