#include "platform/audio/realtime_priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace platform::audio_detail {

namespace {

// Below JACK's server (which asks for 10 and more) and PulseAudio's (5);
// above every ordinary thread, which is all a render thread needs.
constexpr int kPriority = 4;
constexpr int kBusTimeoutMs = 250;

bool viaRtkit(std::string* why) {
  // rtkit grants only to a process that limits its own real-time CPU time,
  // so that a runaway real-time thread cannot take the machine.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 200000)) {
    limit.rlim_cur = 200000;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_RTTIME, &limit);
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!bus) {
    if (why) *why += std::string("rtkit: ") + (error.message ? error.message : "no system bus");
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  bool granted = false;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                   "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
  if (call) {
    dbus_uint64_t thread = static_cast<dbus_uint64_t>(syscall(SYS_gettid));
    dbus_uint32_t priority = kPriority;
    dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
    if (reply) {
      granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
      dbus_message_unref(reply);
    }
    if (!granted && why) *why += std::string("rtkit: ") + (error.message ? error.message : "refused");
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return granted;
}

}  // namespace

std::string makeThisThreadRealtime(std::string* why) {
  sched_param param{};
  param.sched_priority = kPriority;
  const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
  if (rc == 0) return "SCHED_FIFO";
  if (why) *why = std::string("SCHED_FIFO: ") + std::strerror(rc) + "; ";
  if (viaRtkit(why)) return "rtkit";
  return {};
}

}  // namespace platform::audio_detail
