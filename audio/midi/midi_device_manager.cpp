/*
 * Keeps one process-wide MIDI device manager that opens a client on a MIDI system, gives each
 * source an input connection feeding the synth and each destination a controller output, and pairs
 * an input with the outputs of the same device entity. Client notifications add and drop endpoints
 * as devices come and go, post a device message from the main queue, and tell the sequencer when
 * no input still sees an external clock. The network session's state is saved when the client
 * opens, switched on by the constructor and put back by the destructor. A client that fails to
 * open leaves the manager with no endpoints at all.
 */
#include "audio/midi/midi_device_manager.h"

#include <algorithm>
#include <cstdio>

#include "engine/synth/synth.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"

namespace {

std::unique_ptr<MidiDeviceManager>& managerSlot() {
  // Never destroyed at exit: the shutdown destroys the manager in its
  // order, after the engine stops and before the MIDI system goes. An exit
  // that skips the shutdown (Xlib ends the process when the display goes)
  // must not run the manager's destructor among the other statics', where
  // it found its client's system destroyed already.
  static auto* const slot = new std::unique_ptr<MidiDeviceManager>;
  return *slot;
}

}  // namespace

// ---- the process's manager ------------------------------------------------------------------------

MidiDeviceManager* MidiDeviceManager::createMidiDeviceManager(Synth* synth, bool nativeMode) {
  return createMidiDeviceManager(synth, nativeMode, platform::alsaMidiSystem());
}

MidiDeviceManager* MidiDeviceManager::createMidiDeviceManager(Synth* synth, bool nativeMode,
                                                              platform::MidiSystem& system,
                                                              MidiControllerModels models) {
  // The old manager goes first, so two clients never live at once and its destructor has put the
  // network session back before the new constructor saves it; otherwise the new one would save the
  // old one's "on" as the user's setting.
  managerSlot().reset();
  // Every system version this runs on has what the manager needs.
  managerSlot() = std::make_unique<MidiDeviceManager>(synth, kClientName, nativeMode, system, std::move(models));
  // The slot owns the manager: the pointer is invalid after destroyMidiDeviceManager or the next
  // create.
  return managerSlot().get();
}

void MidiDeviceManager::destroyMidiDeviceManager() { managerSlot().reset(); }

// Null before the first create and after a destroy.
MidiDeviceManager* MidiDeviceManager::instance() { return managerSlot().get(); }

// ---- life ----------------------------------------------------------------------------------------------

MidiDeviceManager::MidiDeviceManager(Synth* synth, const std::string& clientName, bool nativeMode,
                                     platform::MidiSystem& system, MidiControllerModels models)
    : synth_(synth), nativeMode_(nativeMode), models_(std::move(models)) {
  platform::MidiClientOptions options;
  // The closure captures this, so the client must not outlive the manager; the destructor resets
  // client_ itself.
  options.notify = [this](const platform::MidiNotification& n) { midiNotifyProc(n); };
  const platform::MidiStatus status = system.createClient(clientName, std::move(options), &client_, &clientError_);
  // A failed status and a null client both count as failure; clientError_ keeps the system's own
  // text when it gave one, else the status's text.
  if (status != platform::MidiStatus::Ok || !client_) {
    client_.reset();
    if (clientError_.empty()) clientError_ = platform::midiStatusText(status);
    std::fprintf(stderr, "igroovebix: MIDI runs with no devices: %s\n", clientError_.c_str());
    return;
  }
  platform::MidiNetworkSession& session = client_->networkSession();
  // Read before applyNetworkMidi(true) changes them, so the destructor can restore the session as
  // it was.
  savedNetworkEnabled_ = session.isEnabled();
  savedConnectionPolicy_ = session.connectionPolicy();

  // Sources come before destinations: outputs_ is still empty here, and addDestination below does
  // the pairing with these inputs.
  for (platform::MidiEndpointRef source : client_->sources()) addSource(source);

  // The virtual destination parses with a connection of its own.
  virtualInput_ = std::make_unique<MidiInputConnection>(synth_, 1, 0, MidiInputConnection::kAnyDevice);
  // The closure holds v raw; the destructor disposes the destination before resetting
  // virtualInput_.
  MidiInputConnection* v = virtualInput_.get();
  platform::MidiEndpointRef destination = 0;
  // If the destination cannot be made, virtualDestination_ is not set and the connection receives
  // nothing.
  if (client_->createDestination(clientName, [this, v](const platform::MidiPacketList& l) { readInto(v, l); },
                                 &destination) == platform::MidiStatus::Ok) {
    virtualDestination_ = destination;
  }

  for (platform::MidiEndpointRef d : client_->destinations()) addDestination(d);
  // Also adds the session's own source and destination as endpoints.
  applyNetworkMidi(true);
}

MidiDeviceManager::~MidiDeviceManager() {
  // A manager whose client never opened saved no session state and has no ports.
  if (!client_) return;
  platform::MidiNetworkSession& session = client_->networkSession();
  session.setEnabled(savedNetworkEnabled_);
  session.setConnectionPolicy(savedConnectionPolicy_);
  // Each closeInput disposes its port, waiting out its read procs, before the connection is freed.
  for (Input& in : inputs_) closeInput(in);
  inputs_.clear();
  outputs_.clear();
  // The endpoint whose closure points at virtualInput_ goes before the connection does.
  if (virtualDestination_) client_->disposeEndpoint(virtualDestination_);
  virtualDestination_ = 0;
  virtualInput_.reset();
  client_.reset();
}

// ---- recognition ------------------------------------------------------------------------------------

std::string MidiDeviceManager::property(platform::MidiObjectRef object, platform::MidiProperty p) const {
  // Empty both with no client and for a missing property; callers treat empty as unknown.
  if (!client_) return {};
  return client_->stringProperty(object, p).value_or(std::string());
}

uint32_t MidiDeviceManager::controllerKind(platform::MidiEndpointRef endpoint) {
  // Outside native mode, and for endpoint 0, every device is plain.
  if (!nativeMode_ || endpoint == 0) return MidiInputConnection::kAnyDevice;
  const std::string name = property(endpoint, platform::MidiProperty::Name);
  if (!name.empty()) {
    // A name match decides regardless of manufacturer: with padModel "X", an endpoint named "X _
    // CTRL" is a pad controller.
    if (name == models_.padModel + " _ PAD" || name == models_.padModel + " _ CTRL") {
      return MidiInputConnection::kPadController;
    }
    if (name == models_.faderModel + " _ CTRL" || name == models_.faderModel + " _ SLIDER/KNOB") {
      return MidiInputConnection::kFaderController;
    }
  }
  // Without a name match, only the manufacturer's own endpoints whose model is one of the two
  // count as controllers.
  if (property(endpoint, platform::MidiProperty::Manufacturer) != models_.manufacturer) {
    return MidiInputConnection::kAnyDevice;
  }
  const std::string model = property(endpoint, platform::MidiProperty::Model);
  if (model == models_.faderModel) return MidiInputConnection::kFaderController;
  if (model == models_.padModel) return MidiInputConnection::kPadController;
  return MidiInputConnection::kAnyDevice;
}

// ---- sources and destinations ---------------------------------------------------------------------------

void MidiDeviceManager::readInto(MidiInputConnection* connection, const platform::MidiPacketList& packets) {
  // Each packet goes on with its own timestamp and bytes, in list order.
  for (const platform::MidiPacket& p : packets) connection->receive(p.timeStamp, p.data.data(), p.data.size());
}

MidiInputConnection* MidiDeviceManager::addSource(platform::MidiEndpointRef endpoint) {
  // Null for no client, endpoint 0 or a source already added, so a repeated add makes no second
  // input and handleNotification posts nothing.
  if (!client_ || endpoint == 0 || inputFor(endpoint)) return nullptr;
  Input in;
  in.source = endpoint;
  // Kept now, because by the time the source is removed its properties can no longer be read.
  in.model = property(endpoint, platform::MidiProperty::Model);
  // The controller kind is decided once, when the source is added.
  in.connection = std::make_unique<MidiInputConnection>(synth_, 1, endpoint, controllerKind(endpoint));
  MidiInputConnection* c = in.connection.get();
  platform::MidiPortRef port = 0;
  // A connection whose port cannot be made stays, and receives nothing.
  if (client_->createInputPort("Input", [this, c](const platform::MidiPacketList& l) { readInto(c, l); }, &port) ==
      platform::MidiStatus::Ok) {
    in.port = port;
    client_->connectSource(port, endpoint);
  }
  // Stored even without a port, so the source is not added again.
  inputs_.push_back(std::move(in));
  // A controller's input and output belong to one device.
  if (const platform::MidiEntityRef entity = client_->endpointEntity(endpoint)) {
    for (const auto& o : outputs_) {
      // Pairs with outputs already present; addDestination pairs in the other direction, so the
      // order in which a device's endpoints arrive does not matter.
      if (client_->endpointEntity(o->destination()) == entity) c->addControllerOutput(o.get());
    }
  }
  return c;
}

void MidiDeviceManager::addDestination(platform::MidiEndpointRef endpoint) {
  if (!client_ || endpoint == 0 || outputFor(endpoint)) return;
  // The output gets the client raw; outputs_ owns it.
  auto output = std::make_unique<MidiControllerOutput>(synth_, client_.get(), endpoint, controllerKind(endpoint));
  MidiControllerOutput* o = output.get();
  outputs_.push_back(std::move(output));
  if (const platform::MidiEntityRef entity = client_->endpointEntity(endpoint)) {
    for (Input& in : inputs_) {
      // The mirror of addSource's pairing, for inputs added earlier.
      if (client_->endpointEntity(in.source) == entity) in.connection->addControllerOutput(o);
    }
  }
}

void MidiDeviceManager::closeInput(Input& in) {
  // With no port there is nothing to disconnect or dispose.
  if (client_ && in.port) {
    client_->disconnectSource(in.port, in.source);
    // Returns once no read proc of the port runs, so the connection may go.
    client_->disposePort(in.port);
    in.port = 0;
  }
  // A null connection marks the input for removal in dropSource.
  in.connection.reset();
}

bool MidiDeviceManager::dropSource(platform::MidiEndpointRef source, std::string* model) {
  bool dropped = false;
  // Every input with this source is closed; model ends as that of the last one matched.
  for (Input& in : inputs_) {
    if (in.source == source) {
      if (model) *model = in.model;
      closeInput(in);
      dropped = true;
    }
  }
  // Erased after the loop, so the references closeInput used stay valid while it runs.
  inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(), [](const Input& in) { return !in.connection; }),
                inputs_.end());
  return dropped;
}

void MidiDeviceManager::dropDestination(platform::MidiEndpointRef destination) {
  for (auto it = outputs_.begin(); it != outputs_.end();) {
    if ((*it)->destination() != destination) {
      ++it;
      continue;
    }
    // Inputs hold raw pointers to the output, so each forgets it before erase frees it.
    for (Input& in : inputs_) in.connection->removeControllerOutput(it->get());
    it = outputs_.erase(it);
  }
}

void MidiDeviceManager::checkClockLost() {
  // Runs after a drop: the dropped source is already gone, so only remaining inputs and the
  // virtual one can still count as a clock.
  const bool clockLeft =
      std::any_of(inputs_.begin(), inputs_.end(), [](const Input& in) { return in.connection->clockSeen(); }) ||
      (virtualInput_ && virtualInput_->clockSeen());
  // The sequencer hears only when no input at all still sees a clock.
  if (!clockLeft && synth_ && synth_->seq()) synth_->seq()->externalClockLost();
}

// ---- notifications ------------------------------------------------------------------------------------------

void MidiDeviceManager::midiNotifyProc(const platform::MidiNotification& n) {
  // Any other message is ignored.
  if (n.message == platform::MidiNotificationMessage::ObjectAdded) handleNotification(n);
  else if (n.message == platform::MidiNotificationMessage::ObjectRemoved) removeObject(n);
}

void MidiDeviceManager::handleNotification(const platform::MidiNotification& n) {
  if (n.childType == platform::MidiObjectType::Destination) {
    addDestination(n.child);
  } else if (n.childType == platform::MidiObjectType::Source) {
    if (MidiInputConnection* c = addSource(n.child)) {
      const std::string model = property(n.child, platform::MidiProperty::Model);
      // Only a newly made input posts, and a nonzero controller kind adds " (Native)".
      postMidiDeviceNotification(c->controllerKind() != 0 ? "Connected " + model + " (Native)" : "Connected " + model);
    }
  }
}

void MidiDeviceManager::removeObject(const platform::MidiNotification& n) {
  if (n.childType == platform::MidiObjectType::Destination) {
    dropDestination(n.child);
  } else if (n.childType == platform::MidiObjectType::Source) {
    // The endpoint is gone: its model is the one read when it came.
    std::string model;
    // model is filled only when something was dropped; the clock check runs either way.
    const bool dropped = dropSource(n.child, &model);
    checkClockLost();
    if (dropped) postMidiDeviceNotification("Disconnected " + model);
  }
}

void MidiDeviceManager::postMidiDeviceNotification(const std::string& text) {
  // Posted later from the main queue, with the text copied into the closure.
  platform::dispatchAsyncMain([text] {
    platform::NotificationCenter::defaultCenter().post(kNotificationName, {},
                                                       platform::Dictionary{{kMessageKey, platform::Value(text)}});
  });
}

// ---- network session, refresh -----------------------------------------------------------------------------

void MidiDeviceManager::applyNetworkMidi(bool enabled) {
  if (!client_) return;
  platform::MidiNetworkSession& session = client_->networkSession();
  session.setEnabled(enabled);
  // Anyone may connect while on, no one while off.
  session.setConnectionPolicy(enabled ? platform::MidiNetworkSession::Anyone : platform::MidiNetworkSession::NoOne);
  const platform::MidiEndpointRef source = session.sourceEndpoint();
  const platform::MidiEndpointRef destination = session.destinationEndpoint();
  if (enabled) {
    // addSource and addDestination ignore endpoint 0 and ones already added.
    addSource(source);
    addDestination(destination);
    return;
  }
  if (source) {
    dropSource(source);
    checkClockLost();
  }
  if (destination) dropDestination(destination);
}

void MidiDeviceManager::setNetworkMidiEnabled(bool enabled) {
  // Unchanged: nothing is added or dropped twice.
  if (enabled == networkMidiEnabled_) return;
  networkMidiEnabled_ = enabled;
  applyNetworkMidi(enabled);
}

void MidiDeviceManager::updateControllerOutputs() {
  for (Input& in : inputs_) {
    MidiInputConnection& c = *in.connection;
    if (c.controllerKind() == MidiInputConnection::kPadController) {
      // Pad controllers refresh their paired outputs with the scene index; fader controllers use
      // the layout below.
      for (MidiControllerOutput* o : c.controllerOutputs()) o->refreshSecondController(c.sceneIndex());
    } else if (c.controllerKind() == MidiInputConnection::kFaderController) {
      // One read: the layout and its press count belong together.
      const MidiInputConnection::Layout now = c.layout();
      const int32_t layout = now.index;
      // Every press restarts the blink, also when presses in between brought
      // the layout back to the one shown.
      if (now.presses != in.shownLayoutPresses) {
        for (MidiControllerOutput* o : c.controllerOutputs()) o->setLayout(layout);
        // Example: shown at 3 presses; two more presses switch away and back, so 5 differs from 3
        // and setLayout runs again with the same index.
        in.shownLayoutPresses = now.presses;
      }
      // Runs on every call, whether or not the layout changed.
      for (MidiControllerOutput* o : c.controllerOutputs()) o->refreshFirstController(layout);
    }
  }
}

void MidiDeviceManager::resendControllerSetup() {
  // Sent to every output, not only to controllers.
  for (const auto& o : outputs_) o->sendSetupSysEx(MidiControllerOutput::kNativeMode);
}

// ---- queries ----------------------------------------------------------------------------------------------------

std::vector<MidiInputConnection*> MidiDeviceManager::inputs() const {
  // Raw pointers, valid until their endpoint is dropped or the manager goes.
  std::vector<MidiInputConnection*> out;
  for (const Input& in : inputs_) out.push_back(in.connection.get());
  return out;
}

std::vector<MidiControllerOutput*> MidiDeviceManager::outputs() const {
  std::vector<MidiControllerOutput*> out;
  for (const auto& o : outputs_) out.push_back(o.get());
  return out;
}

MidiInputConnection* MidiDeviceManager::inputFor(platform::MidiEndpointRef source) const {
  for (const Input& in : inputs_) {
    if (in.source == source) return in.connection.get();
  }
  return nullptr;
}

MidiControllerOutput* MidiDeviceManager::outputFor(platform::MidiEndpointRef destination) const {
  for (const auto& o : outputs_) {
    if (o->destination() == destination) return o.get();
  }
  return nullptr;
}

platform::MidiPortRef MidiDeviceManager::inputPortFor(platform::MidiEndpointRef source) const {
  for (const Input& in : inputs_) {
    if (in.source == source) return in.port;
  }
  // 0 both for an unknown source and for one whose port could not be made.
  return 0;
}
