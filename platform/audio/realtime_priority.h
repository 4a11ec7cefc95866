#pragma once
// Real-time scheduling for the thread that renders sound, by the means a
// desktop program has: SCHED_FIFO directly where the process may (root, or
// an RLIMIT_RTPRIO such as the audio group's), else through rtkit on the
// system bus, as PulseAudio and JACK clients do. Neither is required: when
// both are refused the thread stays as it was and the caller is told.

#include <string>

namespace platform::audio_detail {

// Raises the calling thread. Returns how ("SCHED_FIFO", "rtkit") or an empty
// string when the system refused; `why` then says what each means answered.
// Through rtkit the process's hard RLIMIT_RTTIME is lowered to the daemon's
// limit (200 ms as it ships), for good: a real-time thread of the process
// that then runs that long without sleeping is killed.
// May wait on the system bus for up to half a second (two calls): call it
// once, when the thread starts, never in a render cycle.
std::string makeThisThreadRealtime(std::string* why);

}  // namespace platform::audio_detail
