#include "platform/audio/realtime_priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform::audio_detail {

namespace {

// Below JACK's server (which asks for 10 and more) and PulseAudio's (5);
// above every ordinary thread, which is all a render thread needs.
constexpr int kPriority = 4;
constexpr int kBusTimeoutMs = 250;
constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

// What the daemon requires of RLIMIT_RTTIME (its RTTimeUSecMax), in
// microseconds; -1 when no daemon answers, with `why` told what the bus said.
int64_t rtkitTimeLimit(DBusConnection* bus, std::string* why) {
  DBusMessage* call = dbus_message_new_method_call(kRtkitName, kRtkitPath, "org.freedesktop.DBus.Properties", "Get");
  if (!call) return -1;
  const char* interface = kRtkitName;
  const char* property = "RTTimeUSecMax";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  int64_t usec = -1;
  if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error)) {
    DBusMessageIter iter;
    DBusMessageIter value;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&iter, &value);
      if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_INT64) {
        dbus_int64_t v = 0;
        dbus_message_iter_get_basic(&value, &v);
        usec = v;
      }
    }
    dbus_message_unref(reply);
  } else if (why) {
    *why += std::string("rtkit: ") + (error.message ? error.message : "no answer");
  }
  dbus_error_free(&error);
  dbus_message_unref(call);
  return usec;
}

bool viaRtkit(std::string* why) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!bus) {
    if (why) *why += std::string("rtkit: ") + (error.message ? error.message : "no system bus");
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // rtkit grants only to a process whose real-time threads cannot take the
  // machine: its hard RLIMIT_RTTIME (which a process cannot raise again)
  // must be no more than the daemon's limit, and a real-time thread that
  // runs that long without sleeping is killed.
  const int64_t most = rtkitTimeLimit(bus, why);
  if (most <= 0) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return false;
  }
  rlimit limit{};
  const auto cap = static_cast<rlim_t>(most);
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > cap)) {
    limit.rlim_max = cap;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap) limit.rlim_cur = cap;
    setrlimit(RLIMIT_RTTIME, &limit);
  }
  bool granted = false;
  DBusMessage* call = dbus_message_new_method_call(kRtkitName, kRtkitPath, kRtkitName, "MakeThreadRealtime");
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
