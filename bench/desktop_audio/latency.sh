#!/usr/bin/env bash
# How early the program's PulseAudio stream plays, on PulseAudio 16 and on
# PipeWire's PulseAudio server, beside 0, 4 and 8 busy loops: for each run,
# the latency the output opened at and the one it settled at after the
# playing phase, and its underruns in the first 10 s after it opened and in
# the rest; beside it in the same run, on the same server and sink, pacat at
# a fixed 20 ms and at 40 ms, whose underruns the server counts.
#
# Underruns: "own" is what the driver reported to the program; "srv" what
# the server logged for the stream: PulseAudio's underruns of the stream,
# pipewire-pulse's quanta it filled with silence for want of data (one
# underrun is several quanta).
#
#   bench/desktop_audio/latency.sh [seconds playing (60)] [runs (3)] [busy loop counts ("0 4 8")]
#
# Build first: scripts/build release bench_desktop_audio
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${BENCH_BIN:-$root/build/bench/desktop_audio/bench_desktop_audio}
playing=${1:-60}
runs=${2:-3}
loads=${3:-0 4 8}
[ -x "$bin" ] || { echo "build bench_desktop_audio first" >&2; exit 1; }

W=$(mktemp -d /tmp/igb-latency-bench.XXXXXX)
pids=()
busy=()
cleanup() {
  for p in "${busy[@]}" "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
. "$here/servers.sh"

busy_loops() {  # count
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  busy=()
  local i
  for ((i = 0; i < $1; i++)); do
    (while :; do :; done) &
    busy+=($!)
  done
}

# Lines of the server's log that count an underrun of stream $2 (PulseAudio:
# the stream's media name; pipewire-pulse: the client's name).
server_count() {  # kind, name, log
  case $1 in
    pulse) grep -c "Implicit underrun of '$2'" "$3" || true ;;
    pipewire) grep -c "\[$2\] underrun read:" "$3" || true ;;
  esac
}

printf '%-15s %5s %4s | %9s %10s %9s %9s %9s %9s | %12s %12s | %12s %12s\n' server loops run start_ms settled_ms \
  own_10s own_50s srv_10s srv_50s pacat20_10s pacat20_50s pacat40_10s pacat40_50s

measure() {  # kind, server address, load, run
  local kind=$1 address=$2 load=$3 run=$4 log=$5
  local out=$W/out-$kind-$load-$run
  local t0 p20 p40 prog
  t0=$(date +%s.%N)
  PULSE_SERVER=$address IGROOVEBIX_AUDIO_DRIVERS=pulse "$bin" "$((playing - 9))" 1 >"$out" 2>"$out.err" &
  prog=$!
  pacat -s "$address" --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
    --client-name=ref20 --stream-name=ref20 /dev/zero 2>/dev/null &
  p20=$!
  pacat -s "$address" --raw --format=s16le --rate=44100 --channels=2 --latency-msec=40 \
    --client-name=ref40 --stream-name=ref40 /dev/zero 2>/dev/null &
  p40=$!
  local own=Output
  [ "$kind" = pipewire ] && own=iGROOVEBIX
  local b0 b20 b40 a0 a20 a40 e0 e20 e40
  b0=$(server_count "$kind" "$own" "$log"); b20=$(server_count "$kind" ref20 "$log"); b40=$(server_count "$kind" ref40 "$log")
  sleep "$(awk "BEGIN { d = $t0 + 10 - $(date +%s.%N); print (d > 0 ? d : 0) }")"
  a0=$(server_count "$kind" "$own" "$log"); a20=$(server_count "$kind" ref20 "$log"); a40=$(server_count "$kind" ref40 "$log")
  sleep "$(awk "BEGIN { d = $t0 + $playing - $(date +%s.%N); print (d > 0 ? d : 0) }")"
  e0=$(server_count "$kind" "$own" "$log"); e20=$(server_count "$kind" ref20 "$log"); e40=$(server_count "$kind" ref40 "$log")
  kill "$p20" "$p40" 2>/dev/null || true
  wait "$prog" || true
  local line get
  line=$(cat "$out")
  get() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<<" $line"; }
  printf '%-15s %5s %4s | %9s %10s %9s %9s %9s %9s | %12s %12s | %12s %12s\n' "$kind" "$load" "$run" \
    "$(get latency_start_ms)" "$(get latency_ms)" "$(get underruns_first10)" "$(get underruns_rest)" \
    "$((a0 - b0))" "$((e0 - a0))" "$((a20 - b20))" "$((e20 - a20))" "$((a40 - b40))" "$((e40 - a40))"
}

start_pulse
for load in $loads; do
  busy_loops "$load"
  for run in $(seq "$runs"); do measure pulse "unix:$pulse_sock" "$load" "$run" "$pulse_log"; done
done
busy_loops 0
kill "$pulse_pid" 2>/dev/null || true

if command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
  start_pipewire "$W/pipewire"
  for load in $loads; do
    busy_loops "$load"
    for run in $(seq "$runs"); do
      measure pipewire "unix:$pw_sock" "$load" "$run" "$W/pipewire/pipewire-pulse.log"
    done
  done
else
  echo "pipewire: not installed here (scripts/setup installs it)"
fi
