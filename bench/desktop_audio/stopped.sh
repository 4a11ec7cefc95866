#!/usr/bin/env bash
# The real program left alone, stopped, at the default setting, on each
# desktop driver with a server of its own (PulseAudio with a null sink; ALSA
# through the jack plugin over a dummy JACK server; JACK on a dummy server)
# and on the null device: for each, the process's CPU and each thread's CPU
# and wakeups, from bench_idle_stopped_program, in a window on an Xvfb of
# its own. Each driver runs `runs` times; compare the medians, the machine
# is noisy.
#
#   bench/desktop_audio/stopped.sh [seconds (20)] [runs (3)] [drivers (null pulse alsa jack)]
#
# Build first: scripts/build release bench_idle_stopped_program
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${BENCH_STOPPED_BIN:-$root/build/bench/idle/bench_idle_stopped_program}
seconds=${1:-20}
runs=${2:-3}
drivers=${3:-null pulse alsa jack}
[ -x "$bin" ] || { echo "build bench_idle_stopped_program first" >&2; exit 1; }

W=$(mktemp -d /tmp/igb-stopped-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
. "$here/servers.sh"

summary=()
measure() {  # label, then env assignments for the program
  local label=$1; shift
  local i
  for i in $(seq "$runs"); do
    echo "=== $label, run $i"
    env "$@" "$bin" "$seconds" x11 | tee "$W/out" || true
    local process others
    process=$(sed -n 's/^process *cpu *\([0-9.]*\) %.*/\1/p' "$W/out")
    others=$(sed -n 's/^ *not main *cpu *\([0-9.]*\) %.* \([0-9]*\) wakeups.*/\1 \2/p' "$W/out")
    summary+=("$(printf '%-22s run %d: process %6s %%   not main %s %% %s wakeups/s' "$label" "$i" "$process" \
      "${others% *}" "${others#* }")")
  done
}

for d in $drivers; do
  case $d in
    null)
      measure "null" IGB_BENCH_DRIVERS=null
      ;;
    pulse)
      start_pulse
      measure "pulse (null sink)" PULSE_SERVER=unix:$pulse_sock IGB_BENCH_DRIVERS=pulse
      kill "$pulse_pid" 2>/dev/null || true
      ;;
    alsa)
      name=igbstopped-alsa-$$
      start_jack "$name" 256
      home=$(alsa_jack_home "$name")
      measure "alsa (jack plugin)" HOME="$home" JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 \
        IGB_BENCH_DRIVERS=alsa
      kill "$jack_pid" 2>/dev/null || true
      ;;
    jack)
      name=igbstopped-jack-$$
      start_jack "$name" 128
      measure "jack (dummy, 128)" JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 IGB_BENCH_DRIVERS=jack
      kill "$jack_pid" 2>/dev/null || true
      ;;
    *) echo "unknown driver $d" >&2 ;;
  esac
done

echo
echo "stopped program, $seconds s per run (per cent of one core; 'not main' is every thread but the interface's)"
printf '%s\n' "${summary[@]}"
