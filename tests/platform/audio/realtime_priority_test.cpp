// Real-time scheduling through rtkit, as a desktop program without the
// right to raise itself gets it: a real rtkit daemon, and the polkit daemon
// it asks, on a private system bus that the suite starts (its own
// dbus-daemon configuration, DBUS_SYSTEM_BUS_ADDRESS). Each request is made
// in a child process whose thread first gives up its own right to raise
// itself (CAP_SYS_NICE and RLIMIT_RTPRIO), so that only rtkit can.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dbus/dbus.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/realtime_priority.h"
#include "platform/audio/server_test_support.h"
#include "support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `name` has an owner on the bus at `address`.
bool nameOwned(const std::string& address, const char* name) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  bool owned = false;
  if (c && dbus_bus_register(c, &error)) owned = dbus_bus_name_has_owner(c, name, &error);
  dbus_error_free(&error);
  if (c) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  return owned;
}

bool waitForName(const std::string& address, const char* name) {
  const auto end = std::chrono::steady_clock::now() + 60s;  // a hang guard
  while (std::chrono::steady_clock::now() < end) {
    if (nameOwned(address, name)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// What became of a thread that asked to be raised.
struct Outcome {
  std::string how;
  std::string why;
  int policy = -1;
  int priority = -1;
  std::string rttimeBefore;  // the hard RLIMIT_RTTIME, "unlimited" or microseconds
  std::string rttimeAfter;
};

std::string hardRttime() {
  rlimit limit{};
  getrlimit(RLIMIT_RTTIME, &limit);
  return limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
}

// Asks for real-time scheduling in a child process (a process cannot raise
// a lowered hard limit again, so each case starts from its own), on its one
// thread, which first gives up its own right to raise itself: no
// CAP_SYS_NICE in its effective set and a soft RLIMIT_RTPRIO of 0.
Outcome askInAChild() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    rtprio.rlim_cur = 0;
    setrlimit(RLIMIT_RTPRIO, &rtprio);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &header, data);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, data);
    const std::string before = hardRttime();
    std::string why;
    const std::string how = platform::audio_detail::makeThisThreadRealtime(&why);
    sched_param param{};
    sched_getparam(0, &param);
    const std::string out = how + "\n" + why + "\n" + std::to_string(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) +
                            "\n" + std::to_string(param.sched_priority) + "\n" + before + "\n" + hardRttime() + "\n";
    const ssize_t written = write(fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  Outcome o;
  std::istringstream in(text);
  std::string policy;
  std::string priority;
  if (std::getline(in, o.how) && std::getline(in, o.why) && std::getline(in, policy) && std::getline(in, priority) &&
      std::getline(in, o.rttimeBefore) && std::getline(in, o.rttimeAfter)) {
    o.policy = std::stoi(policy);
    o.priority = std::stoi(priority);
  }
  return o;
}

class RealtimeThroughRtkit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(servertest::scratchFolder("rtkit"));
    // polkitd answers on the bus as a user of its own.
    sockets_ = new servertest::SocketFolder(*dir_, "system_bus", true);
    address_ = new std::string("unix:path=" + (*sockets_ / "system_bus").string());
    std::ofstream(*dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << *address_
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    // The program finds the system bus where the environment says, as
    // desktop programs do; set before the first use of the bus library,
    // which keeps the address it saw first.
    // The caller's address is put back after the suite; the library keeps
    // ours for the rest of the program, which reaches no other bus.
    env_ = new igbtest::ScopedEnvironment;
    env_->set("DBUS_SYSTEM_BUS_ADDRESS", *address_);
    const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + *address_};
    bus_ = servertest::spawn({"dbus-daemon", "--config-file=" + (*dir_ / "bus.conf").string(), "--nofork",
                              "--nopidfile", "--nosyslog"},
                             env, (*dir_ / "bus.log").string());
    for (int i = 0; i < 200 && !fs::exists(*sockets_ / "system_bus"); ++i) std::this_thread::sleep_for(25ms);
    polkit_ = servertest::spawn({"/usr/lib/polkit-1/polkitd", "--no-debug"}, env, (*dir_ / "polkit.log").string());
  }
  static void TearDownTestSuite() {
    servertest::killChild(polkit_, SIGTERM);
    servertest::killChild(bus_, SIGTERM);
    fs::remove_all(*dir_);
    delete sockets_;
    delete env_;
    delete dir_;
    delete address_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "polkit grants rtkit's real-time scheduling to root only, with no session";
    ASSERT_TRUE(waitForName(*address_, "org.freedesktop.PolicyKit1"))
        << "polkitd did not start: " << servertest::readFile(*dir_ / "polkit.log");
    rlimit rttime{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rttime), 0);
    ASSERT_EQ(rttime.rlim_max, RLIM_INFINITY) << "the test starts from a desktop session's limits";
  }
  void TearDown() override { servertest::killChild(rtkit_, SIGTERM); }

  // The daemon as it ships, but for what a test's own root process needs:
  // no chroot and no user of its own, no file-size limit (its log is a
  // file) and no canary watchdog (a thread at priority 99).
  void startRtkit() {
    rtkit_ = servertest::spawn({"/usr/libexec/rtkit-daemon", "--stderr", "--no-canary", "--no-drop-privileges",
                                "--no-chroot", "--no-limit-resources"},
                               {"DBUS_SYSTEM_BUS_ADDRESS=" + *address_}, (*dir_ / "rtkit.log").string());
    ASSERT_TRUE(waitForName(*address_, "org.freedesktop.RealtimeKit1"))
        << "rtkit-daemon did not start: " << servertest::readFile(*dir_ / "rtkit.log");
  }

  static igbtest::ScopedEnvironment* env_;
  static fs::path* dir_;
  static servertest::SocketFolder* sockets_;
  static std::string* address_;
  static pid_t bus_;
  static pid_t polkit_;
  pid_t rtkit_ = -1;
};

igbtest::ScopedEnvironment* RealtimeThroughRtkit::env_ = nullptr;
fs::path* RealtimeThroughRtkit::dir_ = nullptr;
servertest::SocketFolder* RealtimeThroughRtkit::sockets_ = nullptr;
std::string* RealtimeThroughRtkit::address_ = nullptr;
pid_t RealtimeThroughRtkit::bus_ = -1;
pid_t RealtimeThroughRtkit::polkit_ = -1;

// rtkit grants only to a process whose hard RLIMIT_RTTIME is within the
// daemon's limit: lowering only the soft one was refused.
TEST_F(RealtimeThroughRtkit, AThreadThatMayNotRaiseItselfIsRaisedByRtkit) {
  startRtkit();
  const Outcome o = askInAChild();
  EXPECT_EQ(o.how, "rtkit") << o.why;
  EXPECT_EQ(o.policy, SCHED_RR);
  EXPECT_EQ(o.priority, 4);
  EXPECT_EQ(o.rttimeBefore, "unlimited");
  EXPECT_EQ(o.rttimeAfter, "200000") << "the daemon's own limit, as it says it";
  EXPECT_NE(servertest::readFile(*dir_ / "rtkit.log").find("RT at priority 4"), std::string::npos);
}

// With no daemon on the bus the thread stays as it was, the caller is told
// why, and the process keeps its limits.
TEST_F(RealtimeThroughRtkit, WithNoDaemonTheThreadStaysAndTheCallerIsToldWhy) {
  const Outcome o = askInAChild();
  EXPECT_EQ(o.how, "");
  EXPECT_NE(o.why.find("SCHED_FIFO: Operation not permitted"), std::string::npos) << o.why;
  EXPECT_NE(o.why.find("rtkit: "), std::string::npos) << o.why;
  EXPECT_EQ(o.policy, SCHED_OTHER);
  EXPECT_EQ(o.rttimeAfter, "unlimited");
}

}  // namespace
