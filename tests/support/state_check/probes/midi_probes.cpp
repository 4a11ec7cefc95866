// Process-wide state of the MIDI layer: the one device manager.

#include <string>
#include <vector>

#include "audio/midi/midi_device_manager.h"
#include "support/state_check/state_check.h"

namespace {

const bool kRegistered = igbtest::registerStateProbe(
    {"the MIDI device manager", [] { return std::vector<std::string>{MidiDeviceManager::instance() ? "one" : "none"}; }});

}  // namespace
