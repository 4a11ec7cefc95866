// The sender port over a real JACK server (the dummy driver): names,
// "connected", the connection notices and the transport-driven trigger.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output_unit.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/audio_test_support.h"
#include "platform/audio/jack_test_support.h"
#include "platform/audiobus/audiobus.h"

using platform::ABTrigger;
using platform::AudioDriver;
using namespace std::chrono_literals;

namespace {

template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string prettyName(jack_client_t* client, const std::string& port) {
  jack_port_t* p = jack_port_by_name(client, port.c_str());
  if (!p) return "(no port)";
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(jack_port_uuid(p), JACK_METADATA_PRETTY_NAME, &value, &type) != 0) return "(none)";
  std::string out = value;
  jack_free(value);
  jack_free(type);
  return out;
}

// The program's side of the session: start again when the interruption
// ends. The output lets a server go that falls silent for longer than it
// allows (a machine busy enough holds even the server's cycles back), and
// takes it again once it answers.
struct Resumer : platform::AudioSessionObserver {
  platform::AudioOutputUnit* unit = nullptr;
  std::atomic<int> began{0};
  void sessionInterruption(platform::AudioSessionInterruptionType type) override {
    if (type == platform::AudioSessionInterruptionType::Began) {
      began.fetch_add(1);
    } else {
      unit->start();
    }
  }
  void sessionRouteChange() override {}
  void sessionOutputNotice(const std::string&) override {}
};

class AudiobusJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<jacktest::Server>(jacktest::testServerName());
    ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
    jacktest::useServer(env_, server_->name());
    witness_ = std::make_unique<jacktest::StallWitness>("igbtest witness");
    ASSERT_TRUE(witness_->ok());
    unit_ = std::make_unique<platform::AudioOutputUnit>(session_);
    unit_->setDrivers({AudioDriver::Jack});
    resumer_.unit = unit_.get();
    session_.addObserver(&resumer_);
    port_ = std::make_shared<platform::ABAudioSenderPort>(
        "iGROOVEBIX for iPhone", "iGROOVEBIX Output",
        platform::AudioComponentDescription{platform::fourCharCode("aurg"), platform::fourCharCode("gbdi"),
                                            platform::fourCharCode("tesk"), 0, 0},
        unit_.get());
    ASSERT_TRUE(unit_->initialize());
    ASSERT_TRUE(unit_->start());
    controller_ = std::make_unique<platform::AudiobusController>("key");
    controller_->addConnectionsChangedObserver([this] { changes_.fetch_add(1); });
    controller_->addAudioSenderPort(port_);
  }
  void TearDown() override {
    controller_.reset();
    port_.reset();
    session_.removeObserver(&resumer_);
    unit_.reset();
    witness_.reset();
    if (server_) server_->stop();
  }

  std::unique_ptr<jacktest::Server> server_;
  igbtest::ScopedEnvironment env_;
  // Another client of the server: a loss is excused only by a stall it
  // waited through too.
  std::unique_ptr<jacktest::StallWitness> witness_;
  platform::AudioSession session_;
  Resumer resumer_;
  std::unique_ptr<platform::AudioOutputUnit> unit_;
  std::shared_ptr<platform::ABAudioSenderPort> port_;
  std::unique_ptr<platform::AudiobusController> controller_;
  std::atomic<int> changes_{0};
};

}  // namespace

TEST_F(AudiobusJackTest, PortsCarryTheNameAndTitle) {
  const std::vector<std::string> ports = unit_->jackPortNames();
  ASSERT_EQ(ports, (std::vector<std::string>{"iGROOVEBIX for iPhone:iGROOVEBIX Output L",
                                             "iGROOVEBIX for iPhone:iGROOVEBIX Output R"}));
  jacktest::Recorder other("igbtest reader", 16);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(prettyName(other.client(), ports[0]), "iGROOVEBIX Output");
  EXPECT_EQ(prettyName(other.client(), ports[1]), "iGROOVEBIX Output");
}

// Connected means another program reads the ports; the sound card's
// playback ports, which the output feeds from the start, do not count. Each
// change is posted; the observer asks connected() itself.
//
// A machine busy enough holds the server's cycles back past the silence the
// output allows a server (600 ms); the output then lets the server go and
// takes it again, with a new client whose ports no program reads. A try the
// output lost its server in says nothing of the notices and is taken again,
// a few times at most; only a silence the output measured may end one.
TEST_F(AudiobusJackTest, ConnectedWhileAnotherProgramReads) {
  audiotest::LogCapture log;
  const audiotest::ShowLogOnFailure showLog(log);
  // What each notice's observer saw: the answer, and which of the reader's
  // ports it saw fed.
  struct Look {
    bool connected;
    bool in1;
    bool in2;
  };
  std::mutex m;
  std::vector<Look> seen;
  std::string in1;
  std::string in2;
  const int token = controller_->addConnectionsChangedObserver([&] {
    Look look{controller_->connected(), false, false};
    std::lock_guard<std::mutex> lock(m);
    for (const auto& c : unit_->jackConnections()) {
      look.in1 = look.in1 || c.port == in1;
      look.in2 = look.in2 || c.port == in2;
    }
    seen.push_back(look);
  });
  // Removed (waiting for a notice in progress) before what it writes to goes.
  struct Unobserve {
    platform::AudiobusController& controller;
    int token;
    ~Unobserve() { controller.removeConnectionsChangedObserver(token); }
  } unobserve{*controller_, token};
  auto seenSoFar = [&] {
    std::lock_guard<std::mutex> lock(m);
    return seen;
  };

  constexpr int kTries = 5;
  int losses = 0;
  // A try that failed for another reason than a loss is the last.
  for (int attempt = 0; attempt < kTries && !HasFailure(); ++attempt) {
    const int lossesBefore = resumer_.began.load();
    auto lost = [&] { return resumer_.began.load() != lossesBefore; };
    // Bounded waits that also end when the output lost its server.
    auto waitUnlessLost = [&](const std::function<bool()>& condition) {
      return waitFor([&] { return lost() || condition(); }, 60s) && !lost();
    };
    // The output back on the server (after a loss) and, as a client's view
    // of the graph takes the connections made at start only at the
    // server's next cycle, its playback connections shown.
    ASSERT_TRUE(waitFor([&] { return unit_->isRunning(); }, 60s)) << "the output did not take its server again";
    ASSERT_TRUE(waitFor([&] { return unit_->jackConnections().size() == 2u; }, 60s))
        << "fed to the playback ports; seen " << unit_->jackConnections().size();
    EXPECT_FALSE(controller_->connected());

    jacktest::Recorder reader("igbtest reader", 16);
    ASSERT_TRUE(reader.ok());
    {
      std::lock_guard<std::mutex> lock(m);
      in1 = reader.inputPort(0);
      in2 = reader.inputPort(1);
      seen.clear();
    }
    // Waits for a notice that saw the reader's ports as given.
    auto noticeOf = [&](bool in1Fed, bool in2Fed) {
      return waitUnlessLost([&] {
        const std::vector<Look> looks = seenSoFar();
        return !looks.empty() && looks.back().in1 == in1Fed && looks.back().in2 == in2Fed;
      });
    };

    // Each step of the try, done or ended by a loss of the server (the
    // output's ports go with its client): the loss may be said a moment
    // after the client went; any other end fails.
    auto step = [&](bool done, const char* what) {
      if (done) return true;
      EXPECT_TRUE(waitFor(lost, 60s)) << what;
      ++losses;
      return false;
    };
    const std::vector<std::string> ports = unit_->jackPortNames();
    ASSERT_EQ(ports.size(), 2u);
    if (!step(reader.connectFrom(ports[0], 0), "connecting the reader failed")) continue;
    if (!step(noticeOf(true, false), "no connection notice")) continue;
    const bool connectedAtFirst = seenSoFar().back().connected;
    const bool controllerConnected = controller_->connected();
    const bool portConnected = port_->connected();

    // Moved to the other port: every notice until the move has been seen
    // says connected.
    const size_t beforeMove = seenSoFar().size();
    if (!step(reader.connectFrom(ports[1], 1), "connecting the reader's other port failed")) continue;
    if (!step(reader.disconnectFrom(ports[0], 0), "disconnecting the reader's first port failed")) continue;
    if (!step(noticeOf(false, true), "no notice of the move")) continue;
    const std::vector<Look> duringMove = seenSoFar();

    if (!step(reader.disconnectFrom(ports[1], 1), "disconnecting the reader failed")) continue;
    if (!step(noticeOf(false, false), "no notice of the loss")) continue;
    if (!step(!lost(), "")) continue;
    // A try the output kept its server through: judged.
    EXPECT_TRUE(connectedAtFirst);
    EXPECT_TRUE(controllerConnected);
    EXPECT_TRUE(portConnected);
    for (size_t i = beforeMove; i < duringMove.size(); ++i) {
      EXPECT_TRUE(duringMove[i].connected) << "notice " << i << " (in_1 " << duringMove[i].in1 << ", in_2 "
                                           << duringMove[i].in2 << "): still read on the other port";
    }
    EXPECT_FALSE(seenSoFar().back().connected);
    EXPECT_FALSE(controller_->connected());
    // Every try before was ended by a silence the output measured, and
    // said so; no other loss.
    EXPECT_EQ(log.count(" stopped asking for sound"), resumer_.began.load());
    EXPECT_EQ(log.count(" went away"), 0);
    EXPECT_TRUE(witness_->excuses(resumer_.began.load()));
    return;
  }
  if (HasFailure()) return;
  FAIL() << "the output lost its server in every try (" << losses << " losses; another client waited through "
         << witness_->stalls() << " stalls)";
}

// A connection made and broken between two looks still gives a notice,
// after which connected() tells the truth.
TEST_F(AudiobusJackTest, BriefConnectionIsStillPosted) {
  const int before = changes_.load();
  jacktest::Recorder reader("igbtest reader", 16);
  ASSERT_TRUE(reader.ok());
  const std::vector<std::string> ports = unit_->jackPortNames();
  ASSERT_TRUE(reader.connectFrom(ports[0], 0));
  ASSERT_TRUE(reader.disconnectFrom(ports[0], 0));
  ASSERT_TRUE(waitFor([&] { return changes_.load() > before; }, 60s));
  EXPECT_FALSE(controller_->connected());
}

// The JACK transport presses the play/stop trigger when it moves the other
// way than the trigger shows.
TEST_F(AudiobusJackTest, TransportPressesThePlayStopTrigger) {
  std::atomic<int> presses{0};
  auto trigger = ABTrigger::triggerWithSystemType(ABTrigger::kSystemTypePlayToggle, [&](ABTrigger& t) {
    presses.fetch_add(1);
    t.setState(t.state() == ABTrigger::ABTriggerStateSelected ? ABTrigger::ABTriggerStateNormal
                                                              : ABTrigger::ABTriggerStateSelected);
  });
  controller_->addTrigger(trigger);
  jacktest::Recorder other("igbtest transport", 16);
  ASSERT_TRUE(other.ok());
  std::this_thread::sleep_for(200ms);  // the controller has seen the stopped transport
  EXPECT_EQ(presses.load(), 0);

  jack_transport_start(other.client());
  ASSERT_TRUE(waitFor([&] { return presses.load() == 1; }, 60s));
  EXPECT_EQ(trigger->state(), ABTrigger::ABTriggerStateSelected);

  jack_transport_stop(other.client());
  ASSERT_TRUE(waitFor([&] { return presses.load() == 2; }, 60s));
  EXPECT_EQ(trigger->state(), ABTrigger::ABTriggerStateNormal);

  // The program stopped from its side already: a transport start while the
  // trigger shows playing presses nothing.
  trigger->setState(ABTrigger::ABTriggerStateSelected);
  jack_transport_start(other.client());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses.load(), 2);
}

// A move made while the transport cannot be seen (its server gone, the
// unit not yet on the next one) still presses the trigger once it can be:
// a server that was rolling, killed, and started again stopped.
TEST_F(AudiobusJackTest, ATransportThatMovedWhileUnseenPressesTheTriggerWhenSeenAgain) {
  std::atomic<int> presses{0};
  auto trigger = ABTrigger::triggerWithSystemType(ABTrigger::kSystemTypePlayToggle, [&](ABTrigger& t) {
    presses.fetch_add(1);
    t.setState(t.state() == ABTrigger::ABTriggerStateSelected ? ABTrigger::ABTriggerStateNormal
                                                              : ABTrigger::ABTriggerStateSelected);
  });
  controller_->addTrigger(trigger);
  {
    jacktest::Recorder other("igbtest transport", 16);
    ASSERT_TRUE(other.ok());
    jack_transport_start(other.client());
    ASSERT_TRUE(waitFor([&] { return presses.load() == 1; }, 60s));
    server_->killHard();
    ASSERT_TRUE(waitFor([&] { return other.serverGone(); }, 60s));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses.load(), 1) << "a look at no transport is no move";
  ASSERT_TRUE(server_->start()) << server_->whyNotStarted();
  ASSERT_TRUE(waitFor([&] { return presses.load() == 2; }, 60s)) << "the stopped transport of the new server";
  EXPECT_EQ(trigger->state(), ABTrigger::ABTriggerStateNormal);
}

TEST_F(AudiobusJackTest, RemovingThePortGivesThePlainNamesBack) {
  controller_->removeAudioSenderPort(port_);
  port_.reset();
  EXPECT_EQ(unit_->jackPortNames(), (std::vector<std::string>{"iGROOVEBIX for iPhone:out_1",
                                                              "iGROOVEBIX for iPhone:out_2"}));
}
