#pragma once
// The PulseAudio server's own account of a sink and the stream playing to
// it, asked over the server's introspection API (as pactl asks), so that a
// test judges the buffering the server actually set up rather than what the
// client asked for.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace servertest {

struct PulseFigures {
  bool answered = false;
  // How far ahead the sink renders: what it takes from a stream at once.
  uint64_t sinkConfiguredUsec = 0;
  // The stream named `streamName`: what the server holds queued for it,
  // and how much of it the sink has taken but not yet played.
  bool streamFound = false;
  uint64_t queuedUsec = 0;
  uint64_t sinkTakenUsec = 0;
  // The stream is corked: the sink takes nothing from it.
  bool corked = false;
  // What a desktop mixer shows for the stream: its program's name and icon.
  std::string applicationName;
  std::string iconName;
};

// Asks the server at `address` about `sinkName` and the stream on it named
// `streamName`; waits at most a minute (a hang guard).
inline PulseFigures pulseFigures(const std::string& address, const std::string& sinkName,
                                 const std::string& streamName) {
  struct Query {
    PulseFigures figures;
    std::string streamName;
    int pending = 0;
  } q;
  q.streamName = streamName;

  pa_mainloop* loop = pa_mainloop_new();
  pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "igbtest figures");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto spin = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
        return false;
      }
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) return false;
    }
    return done();
  };
  if (pa_context_connect(c, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      spin([&] { return pa_context_get_state(c) == PA_CONTEXT_READY; })) {
    q.pending = 2;
    auto sink = [](pa_context*, const pa_sink_info* info, int eol, void* arg) {
      auto* query = static_cast<Query*>(arg);
      if (eol) {
        --query->pending;
        return;
      }
      query->figures.sinkConfiguredUsec = info->configured_latency;
    };
    auto inputs = [](pa_context*, const pa_sink_input_info* info, int eol, void* arg) {
      auto* query = static_cast<Query*>(arg);
      if (eol) {
        --query->pending;
        return;
      }
      if (info->name && query->streamName == info->name) {
        query->figures.streamFound = true;
        query->figures.queuedUsec = info->buffer_usec;
        query->figures.sinkTakenUsec = info->sink_usec;
        query->figures.corked = info->corked != 0;
        if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) {
          query->figures.applicationName = name;
        }
        if (const char* icon = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_ICON_NAME)) {
          query->figures.iconName = icon;
        }
      }
    };
    if (pa_operation* op = pa_context_get_sink_info_by_name(c, sinkName.c_str(), sink, &q)) pa_operation_unref(op);
    if (pa_operation* op = pa_context_get_sink_input_info_list(c, inputs, &q)) pa_operation_unref(op);
    q.figures.answered = spin([&] { return q.pending <= 0; });
  }
  pa_context_disconnect(c);
  pa_context_unref(c);
  pa_mainloop_free(loop);
  return q.figures;
}

}  // namespace servertest
