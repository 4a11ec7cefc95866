#!/usr/bin/env bash
# How late the PulseAudio server may run before the program's stream runs
# dry: plays the default setting to a server of its own (a null sink on a
# private socket) and stops the whole server (SIGSTOP) eight times for each
# given number of milliseconds, 1.5 s apart, then prints the underruns the
# server logged and the latency the unit reported. A stopped server's sink
# catches up at once when it goes on, as a late one does.
#
# The stall is at least the given time; the shell's own delays (a busy
# machine's) add to it. After its first underrun the stream grows, so a row
# counts mostly whether the margin held at all.
#
#   bench/desktop_audio/stall.sh [milliseconds...] (80 120 150)
#
# Build first: scripts/build release bench_desktop_audio
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${BENCH_BIN:-$root/build/bench/desktop_audio/bench_desktop_audio}
[ -x "$bin" ] || { echo "build bench_desktop_audio first" >&2; exit 1; }
stalls=("$@")
((${#stalls[@]})) || stalls=(80 120 150)

W=$(mktemp -d /tmp/igb-stall-bench.XXXXXX)
pulse=
player=
cleanup() {
  [ -n "$pulse" ] && kill -CONT "$pulse" 2>/dev/null && kill "$pulse" 2>/dev/null
  [ -n "$player" ] && kill "$player" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

printf '%-9s %14s %10s\n' "stall_ms" "server_underr" "latency_ms"
for ms in "${stalls[@]}"; do
  d=$W/$ms
  mkdir -p "$d/home" "$d/run"
  cat >"$d/default.pa" <<PA
load-module module-native-protocol-unix socket=$d/sock auth-anonymous=1
load-module module-null-sink sink_name=igbsink rate=44100 channels=2 format=s16le
PA
  HOME=$d/home XDG_RUNTIME_DIR=$d/run pulseaudio -n -F "$d/default.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=file:"$d/pulse.log" -vvvv &
  pulse=$!
  for _ in $(seq 100); do [ -S "$d/sock" ] && break; sleep 0.05; done
  PULSE_SERVER=unix:$d/sock IGROOVEBIX_AUDIO_DRIVERS=pulse "$bin" 20 1 >"$d/result" 2>"$d/err" &
  player=$!
  # Once the stream plays (the server logs its final latency), and past the
  # null sink's read-ahead of its idle time.
  for _ in $(seq 200); do grep -q "Final latency" "$d/pulse.log" 2>/dev/null && break; sleep 0.05; done
  sleep 4
  seconds=$(awk "BEGIN { print $ms / 1000 }")
  for _ in 1 2 3 4 5 6 7 8; do
    kill -STOP "$pulse"
    sleep "$seconds"
    kill -CONT "$pulse"
    sleep 1.5
  done
  wait "$player" || true
  player=
  kill "$pulse" 2>/dev/null || true
  wait "$pulse" 2>/dev/null || true
  pulse=
  printf '%-9s %14s %10s\n' "$ms" "$(grep -c 'Implicit underrun' "$d/pulse.log" || true)" \
    "$(sed -n 's/.*latency_ms=\([^ ]*\).*/\1/p' "$d/result")"
done
