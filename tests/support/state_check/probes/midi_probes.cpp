// Process-wide state of the MIDI layer: the one device manager.

#include <string>

#include "audio/midi/midi_device_manager.h"
#include "support/state_check/state_check.h"

namespace {

const bool kRegistered = igbtest::registerStateProbe(
    {"the MIDI device manager", [] { return MidiDeviceManager::instance() ? std::string("one") : "none"; }});

}  // namespace
