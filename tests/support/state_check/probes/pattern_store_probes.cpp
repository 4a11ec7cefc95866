// Process-wide state of the library: the pattern store of the whole run,
// whose library in memory, failed stores and hooks (a library observer that
// is an engine gone with its test, a handler that captured the test) would
// otherwise be the next test's.

#include <string>
#include <vector>

#include "library/pattern_store.h"
#include "support/state_check/state_check.h"

namespace {

// Making the store costs nothing and reads no file: it is made here when no
// test has made it yet.
const bool kRegistered = igbtest::registerStateProbe(
    {"the pattern store", [] { return Z31647PatternStore::getInstance().stateForTesting(); }});

}  // namespace
