// Process-wide state of the engine: the one synth the program runs.

#include <string>
#include <vector>

#include "engine/synth/synth.h"
#include "support/state_check/state_check.h"

namespace {

const bool kRegistered =
    igbtest::registerStateProbe({"the synth instance", [] { return std::vector<std::string>{Synth::instance() ? "one" : "none"}; }});

}  // namespace
