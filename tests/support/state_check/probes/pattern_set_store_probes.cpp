// Process-wide state of the library: the pattern sets of the whole run,
// whose grid a test loaded or edited, whose reporter captured the test, and
// whose damaged file waiting for its copy, would otherwise be the next
// test's.

#include <string>
#include <vector>

#include "library/pattern_set_store.h"
#include "support/state_check/state_check.h"

namespace {

// Making the store costs nothing and reads no file.
const bool kRegistered = igbtest::registerStateProbe(
    {"the pattern sets", [] { return PatternSetStore::sharedInstance().stateForTesting(); }});

}  // namespace
