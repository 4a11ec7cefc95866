#!/usr/bin/env bash
# Plays the default setting on each desktop driver beside four busy loops
# and prints a table: underruns (the driver's count to the program, and the
# PulseAudio server's own), the output latency the unit reports, and the
# process's CPU (percent of one core) while playing and while stopped.
#
# Servers of its own, on private sockets and names: PulseAudio with a null
# sink; ALSA through the jack plugin over a dummy JACK server (real-time
# pace, as a sound card's); PipeWire's PulseAudio server (PipeWire with a null
# sink, pipewire-pulse and WirePlumber).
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

# --- PipeWire's PulseAudio server: PipeWire with a null sink, pipewire-pulse
# and WirePlumber, with the tests' configuration, a private runtime folder,
# home and session bus. The server's own counts: quanta pipewire-pulse filled
# with silence for want of data (its debug log), and the graph's xruns
# (pw-top's ERR column: cycles a node finished late; the sink plays
# silence for them), read off a terminal that pw-top draws on.
if command -v pipewire >/dev/null && command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
  P=$W/pipewire
  start_pipewire "$P"
  env "${pwenv[@]}" TERM=vt100 script -q -c "stty cols 200 rows 50; exec pw-top" /dev/null >"$P/pw-top.txt" 2>/dev/null &
  pwtop=$!
  pids+=($pwtop)
  line=$(env "${pwenv[@]}" PULSE_SERVER=unix:$pw_sock IGROOVEBIX_AUDIO_DRIVERS=pulse \
    "$bin" "$playing" "$stopped" 2>"$W/pipewire.err" || true)
  kill "$pwtop" 2>/dev/null || true
  # The most xruns pw-top showed at once, summed over its nodes (a node's
  # count goes with it when its stream ends).
  xruns=$(python3 - "$P/pw-top.txt" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read().decode('latin-1')
rows, cols = 50, 200
screen = [[' '] * cols for _ in range(rows)]
r = c = 0
best = -1

def total():
    lines = [''.join(x) for x in screen]
    for i, l in enumerate(lines):
        at = l.find(' ERR ')
        if at >= 0 and 'QUANT' in l:
            end = at + 4
            s = 0
            for row in lines[i + 1:]:
                m = re.search(r'(\d+)$', row[:end])
                if m and row[:2].strip() in ('R', 'S', 'I', 'C'):
                    s += int(m.group(1))
            return s
    return -1

for m in re.finditer(r'\x1b\[([0-9;?]*)([A-Za-z])|\x1b[()][A-Z0-9]|\x1b.|\r|\n|\x08|[^\x1b\r\n\x08]', data):
    t = m.group(0)
    if m.group(2):
        a = [int(x) if x.isdigit() else 0 for x in m.group(1).replace('?', '').split(';')] or [0]
        n = max(a[0], 1)
        k = m.group(2)
        if k in 'Hf':
            r, c = n - 1, max(a[1] if len(a) > 1 else 1, 1) - 1
            if r == 0 and c == 0:
                best = max(best, total())
        elif k == 'A': r -= n
        elif k == 'B': r += n
        elif k == 'C': c += n
        elif k == 'D': c -= n
        elif k == 'G': c = n - 1
        elif k == 'd': r = n - 1
        elif k == 'K':
            lo, hi = (0 if a[0] == 1 else c), (cols if a[0] == 0 else c + 1)
            screen[r][lo:hi] = [' '] * (hi - lo)
        elif k == 'J':
            screen[r][c:] = [' '] * (cols - c)
            for k2 in range(r + 1, rows): screen[k2] = [' '] * cols
        elif k == 'b':
            for _ in range(n):
                if c < cols: screen[r][c] = screen[r][c - 1] if c else ' '; c += 1
        r, c = min(max(r, 0), rows - 1), min(max(c, 0), cols - 1)
    elif t == '\r': c = 0
    elif t == '\n': r = min(r + 1, rows - 1)
    elif t == '\x08': c = max(c - 1, 0)
    elif len(t) == 1 and t >= ' ':
        screen[r][c] = t
        c = min(c + 1, cols - 1)
print(max(best, total()))
PY
)
  silence=$(grep -c '] underrun read:' "$P/pipewire-pulse.log" || true)
  row "pipewire-pulse (null)" "$line" "$silence/$xruns"
  echo "  pipewire-pulse: server_underr is quanta of silence the PulseAudio server filled for the stream /"
  echo "  xruns of the PipeWire graph (pw-top's ERR, summed over its nodes), both over the whole run"
else
  echo "pipewire: not installed here (scripts/setup installs it)"
fi

# --- The real program, stopped, on each driver (the busy loops ended first:
# they would only add noise to figures of a few tenths of a per cent)
if [ -z "${IGB_BENCH_NO_PROGRAM:-}" ]; then
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  echo
  "$here/stopped.sh" "$stopped" 3
fi
