/*
 * Keeps one MIDI device manager for the whole process in a slot that is never freed at exit.
 * Creating one replaces the current manager with what the services' factory builds, or leaves the
 * slot empty when there is no factory.
 */
#include "app/app_services.h"

namespace {
std::unique_ptr<MidiDeviceManagerService>& midiSlot() {
  // Never destroyed at exit, as the manager's own slot (MidiDeviceManager).
  static auto* const slot = new std::unique_ptr<MidiDeviceManagerService>;
  return *slot;
}
}  // namespace

MidiDeviceManagerService* midiDeviceManager() { return midiSlot().get(); }

MidiDeviceManagerService* createMidiDeviceManager(const AppServices& services, Synth* synth, bool nativeMode) {
  // The old manager goes first, so two managers never exist at once.
  midiSlot().reset();
  if (services.createMidiDeviceManager) midiSlot() = services.createMidiDeviceManager(synth, nativeMode);
  return midiSlot().get();
}

void destroyMidiDeviceManager() { midiSlot().reset(); }
