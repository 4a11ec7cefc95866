#!/usr/bin/env bash
# Plays the default setting on each desktop driver beside four busy loops
# and prints a table: underruns (the driver's count to the program, and the
# PulseAudio server's own), the output latency the unit reports, and the
# process's CPU (percent of one core) while playing and while stopped.
#
# Servers of its own, on private sockets and names: PulseAudio with a null
# sink; ALSA through the jack plugin over a dummy JACK server (real-time
# pace, as a sound card's); PipeWire's PulseAudio server when installed.
#
#   bench/desktop_audio/run.sh [seconds playing (60)] [seconds stopped (20)]
#
# Then, unless IGB_BENCH_NO_PROGRAM is set, the real program left alone and
# stopped on each driver (stopped.sh beside this script: the process's CPU
# and each thread's wakeups, three runs each, without the busy loops).
#
# Build first: scripts/build release bench_desktop_audio bench_idle_stopped_program
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${BENCH_BIN:-$root/build/bench/desktop_audio/bench_desktop_audio}
playing=${1:-60}
stopped=${2:-20}
[ -x "$bin" ] || { echo "build bench_desktop_audio first" >&2; exit 1; }

W=$(mktemp -d /tmp/igb-desktop-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
. "$here/servers.sh"

for _ in 1 2 3 4; do
  (while :; do :; done) &
  pids+=($!)
done

row() {  # name, result line, server underruns
  local name=$1 line=$2 server=$3
  local get; get() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$line"; }
  printf '%-22s %7s %10s %10s %13s %12s %12s\n' "$name" "$(get frames)" "$(get latency_ms)" "$(get underruns)" \
    "$server" "$(get cpu_playing)" "$(get cpu_stopped)"
}

printf '%-22s %7s %10s %10s %13s %12s %12s\n' "driver" "frames" "latency_ms" "underruns" "server_underr" \
  "cpu_playing%" "cpu_stopped%"

# --- PulseAudio 16 with a null sink
start_pulse
line=$(PULSE_SERVER=unix:$pulse_sock IGROOVEBIX_AUDIO_DRIVERS=pulse "$bin" "$playing" "$stopped" 2>"$W/pulse.err" || true)
row "pulse (null sink)" "$line" "$(grep -c 'Implicit underrun' "$pulse_log" || true)"
kill "$pulse_pid" 2>/dev/null || true

# --- ALSA: the jack plugin over a dummy JACK server
jackname=igbbench-$$
start_jack "$jackname" 256
home=$(alsa_jack_home "$jackname")
line=$(HOME=$home JACK_DEFAULT_SERVER=$jackname JACK_NO_START_SERVER=1 IGROOVEBIX_AUDIO_DRIVERS=alsa \
  "$bin" "$playing" "$stopped" 2>"$W/alsa.err" || true)
row "alsa (jack plugin)" "$line" "-"
kill "$jack_pid" 2>/dev/null || true

# --- PipeWire's PulseAudio server, where installed
if command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null; then
  echo "pipewire: installed but not run by this script (needs a session bus and its own configuration)"
else
  echo "pipewire: not installed here"
fi

# --- The real program, stopped, on each driver (the busy loops ended first:
# they would only add noise to figures of a few tenths of a per cent)
if [ -z "${IGB_BENCH_NO_PROGRAM:-}" ]; then
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  echo
  "$here/stopped.sh" "$stopped" 3
fi
