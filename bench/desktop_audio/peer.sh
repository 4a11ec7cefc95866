#!/usr/bin/env bash
# Where a busy machine's lost cycles come from on PipeWire's PulseAudio
# server: the output unit's stream and a peer's (pacat, at the same target
# and request: 512 and 128 frames) take turns playing the tests' known
# signal to the same server (PipeWire with a null sink, pipewire-pulse,
# WirePlumber, the tests' configuration), each capture recorded from the
# sink's monitor as the test does (parec, 200 ms), and each capture is
# accounted for frame by frame. A source that loses no more than the peer
# loses nothing of its own: the rest is the server's and the graph's.
#
#   bench/desktop_audio/peer.sh [captures per source (10)] [seconds (5)] [load: busy|build|none (busy)]
#
# busy: eight busy loops; build: this checkout compiled from scratch
# (ccache off, eight jobs) into a scratch tree. Prints a line per capture
# and a table: source, load average, captures, and the captures' skips
# (runs of silence in place of frames, frames dropped, frames repeated)
# and delays (an underrun's silence, which loses nothing); off_grid counts
# the captures with a break that is not whole 128-frame cycles on the grid
# from the capture's first frame (a graph loses only whole cycles). The
# breaks are those the sample-for-sample tests' judge finds.
# IGB_BENCH_EVENTS=1 lists each capture's breaks.
#
# Build first: scripts/build release bench_signal_source
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${BENCH_SIGNAL_BIN:-$root/build/bench/desktop_audio/bench_signal_source}
captures=${1:-10}
seconds=${2:-5}
load=${3:-busy}
[ -x "$bin" ] || { echo "build bench_signal_source first" >&2; exit 1; }
command -v pacat >/dev/null || { echo "pacat is not installed (pulseaudio-utils)" >&2; exit 1; }

W=$(mktemp -d /tmp/igb-peer-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${loadpgid:-}" ] && kill -- "-$loadpgid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
. "$here/servers.sh"

case $load in
  busy)
    for _ in 1 2 3 4 5 6 7 8; do
      (while :; do :; done) &
      pids+=($!)
    done
    ;;
  build)
    cmake -S "$root" -B "$W/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIGB_BENCH=OFF >/dev/null
    set -m
    (CCACHE_DISABLE=1 cmake --build "$W/build" -j8 >"$W/build.log" 2>&1) &
    loadpgid=$!
    set +m
    sleep 20
    ;;
  none) ;;
  *) echo "unknown load $load" >&2; exit 2 ;;
esac

P=$W/pipewire
start_pipewire "$P"
pw_addr=unix:$pw_sock

declare -A sum_offgrid sum_cap sum_skip sum_inplace sum_drop sum_rep sum_delay sum_damaged sum_load sum_clean
capture() {  # source, index
  local src=$1 i=$2 raw=$W/$1-$2.raw
  env "${pwenv[@]}" parec -s "$pw_addr" -d igbsink.monitor --format=s16le --rate=44100 --channels=2 --raw \
    --latency-msec=200 >"$raw" 2>/dev/null &
  local rec=$!
  sleep 0.5
  local before
  before=$(grep -c '] underrun read:' "$P/pipewire-pulse.log" || true)
  case $src in
    ours) env "${pwenv[@]}" PULSE_SERVER="$pw_addr" "$bin" play "$seconds" >/dev/null 2>&1 || true ;;
    pacat)
      "$bin" write "$seconds" | env "${pwenv[@]}" pacat -s "$pw_addr" --raw --format=s16le --rate=44100 \
        --channels=2 --latency=2048 --process-time=512 --client-name=peer >/dev/null 2>&1 || true
      ;;
  esac
  sleep 0.3
  kill "$rec" 2>/dev/null || true
  wait "$rec" 2>/dev/null || true
  local underruns la line
  underruns=$(( $(grep -c '] underrun read:' "$P/pipewire-pulse.log" || true) - before ))
  la=$(cut -d' ' -f1 /proc/loadavg)
  line=$(IGB_BENCH_EVENTS=1 "$bin" judge "$raw")
  rm -f "$raw"
  local events
  events=$(tail -n +2 <<<"$line")
  line=$(head -1 <<<"$line")
  get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $line"; }
  printf '%-6s %2d  load %5s  %s  server_underruns=%s\n' "$src" "$i" "$la" "$line" "$underruns"
  [ -n "${IGB_BENCH_EVENTS:-}" ] && printf '%s\n' "$events"
  sum_cap[$src]=$(( ${sum_cap[$src]:-0} + 1 ))
  sum_skip[$src]=$(( ${sum_skip[$src]:-0} + $(get skips) ))
  sum_inplace[$src]=$(( ${sum_inplace[$src]:-0} + $(get in_place) ))
  sum_drop[$src]=$(( ${sum_drop[$src]:-0} + $(get dropped) ))
  sum_rep[$src]=$(( ${sum_rep[$src]:-0} + $(get repeated) ))
  sum_delay[$src]=$(( ${sum_delay[$src]:-0} + $(get delays) ))
  sum_damaged[$src]=$(( ${sum_damaged[$src]:-0} + $(get damaged) ))
  sum_offgrid[$src]=$(( ${sum_offgrid[$src]:-0} + $(get off_grid) ))
  sum_clean[$src]=$(( ${sum_clean[$src]:-0} + ($(get skips) == 0 && $(get damaged) == 0 ? 1 : 0) ))
  sum_load[$src]=$(awk -v a="${sum_load[$src]:-0}" -v b="$la" 'BEGIN { print a + b }')
}

for i in $(seq "$captures"); do
  capture ours "$i"
  capture pacat "$i"
done

echo
echo "load: $load; $seconds s per capture; skips = runs of silence in place + drops + repeats"
printf '%-6s %8s %8s %6s %9s %8s %9s %7s %8s %8s %8s\n' source load captures clean skips in_place dropped repeated \
  delays damaged off_grid
for src in ours pacat; do
  printf '%-6s %8s %8s %6s %9s %8s %9s %7s %8s %8s %8s\n' "$src" \
    "$(awk -v s="${sum_load[$src]}" -v n="${sum_cap[$src]}" 'BEGIN { printf "%.1f", s / n }')" \
    "${sum_cap[$src]}" "${sum_clean[$src]}" "${sum_skip[$src]}" "${sum_inplace[$src]}" "${sum_drop[$src]}" \
    "${sum_rep[$src]}" "${sum_delay[$src]}" "${sum_damaged[$src]}" "${sum_offgrid[$src]}"
done
