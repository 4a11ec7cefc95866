// Process-wide state of the audio platform: the process's audio session,
// whose settings (active, category, preferred buffer) the next output made
// on it would start from, and whose observers and output unit, gone with
// their test, it would call.

#include <string>
#include <vector>

#include "platform/audio/audio_session.h"
#include "support/state_check/state_check.h"

namespace {

// Making the session costs nothing: it holds settings, no device.
const bool kRegistered = igbtest::registerStateProbe(
    {"the audio session", [] { return platform::AudioSession::sharedInstance().stateForTesting(); }});

}  // namespace
