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
# Build first: scripts/build release bench_desktop_audio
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
mkdir -p "$W/pulse/home" "$W/pulse/run"
cat >"$W/pulse/default.pa" <<PA
load-module module-native-protocol-unix socket=$W/pulse/sock auth-anonymous=1
load-module module-null-sink sink_name=igbsink rate=44100 channels=2 format=s16le
set-default-sink igbsink
PA
HOME=$W/pulse/home XDG_RUNTIME_DIR=$W/pulse/run pulseaudio -n -F "$W/pulse/default.pa" --daemonize=no \
  --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
  --log-target=file:"$W/pulse/pulse.log" -vvvv &
pulse=$!
pids+=($pulse)
for _ in $(seq 100); do [ -S "$W/pulse/sock" ] && break; sleep 0.05; done
line=$(PULSE_SERVER=unix:$W/pulse/sock IGROOVEBIX_AUDIO_DRIVERS=pulse "$bin" "$playing" "$stopped" 2>"$W/pulse.err" || true)
row "pulse (null sink)" "$line" "$(grep -c 'Implicit underrun' "$W/pulse/pulse.log" || true)"
kill "$pulse" 2>/dev/null || true

# --- ALSA: the jack plugin over a dummy JACK server
jackname=igbbench-$$
JACK_NO_START_SERVER=1 jackd -n "$jackname" -d dummy -r 44100 -p 256 >"$W/jackd.log" 2>&1 &
jack=$!
pids+=($jack)
sleep 1
mkdir -p "$W/alsa-home"
cat >"$W/alsa-home/.asoundrc" <<RC
pcm.!default { type plug slave.pcm { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } } }
RC
line=$(HOME=$W/alsa-home JACK_DEFAULT_SERVER=$jackname JACK_NO_START_SERVER=1 IGROOVEBIX_AUDIO_DRIVERS=alsa \
  "$bin" "$playing" "$stopped" 2>"$W/alsa.err" || true)
row "alsa (jack plugin)" "$line" "-"
kill "$jack" 2>/dev/null || true

# --- PipeWire's PulseAudio server, where installed
if command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null; then
  echo "pipewire: installed but not run by this script (needs a session bus and its own configuration)"
else
  echo "pipewire: not installed here"
fi
