#!/usr/bin/env bash
# How long each reader of outside data takes on the inputs kept for its fuzz
# target (its corpus, reproducers and written seeds, the hostile seeds
# among them): runs every fuzz replay of a build tree and prints, per
# target, the slowest inputs beside the time limit a campaign holds each
# input to. The replay in the test suite guards only against a hang; this
# is where a reader that grew slow on its hostile seeds shows. Times are
# wall clock: run it on a quiet machine.
#
# Usage: bench/fuzz/slowest_inputs.sh [BUILD_DIR] [HOW_MANY]
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
top="${2:-3}"
[ -f "$build/CTestTestfile.cmake" ] || { echo "no build tree at $build (scripts/build release)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each fuzz run's command line, as ctest would run it.
ctest --test-dir "$build" -N -V -L fuzz | sed -n 's/^[0-9]*: Test command: //p' > "$work/commands"
[ -s "$work/commands" ] || { echo "no fuzz runs in $build" >&2; exit 1; }
printf '%-40s %-10s %s\n' "target" "limit" "slowest inputs (ms)"
while IFS= read -r line; do
  eval "cmd=($line)"
  # [env NAME=VALUE...] run_fuzz.sh WHAT FUZZER CORPUS REPRODUCERS SEEDS [FLAG...]
  at=0
  while [ "$at" -lt "${#cmd[@]}" ] && [[ "${cmd[$at]}" != */run_fuzz.sh ]]; do at=$((at + 1)); done
  fuzzer="${cmd[$((at + 2))]}"
  name="$(basename "$fuzzer")"
  limit="$(printf '%s\n' "${cmd[@]:$((at + 6))}" "-timeout=20" | sed -n 's/^-timeout=//p' | head -n 1)"
  if ! IGB_FUZZ_REPLAY_LOG="$work/$name.log" "${cmd[@]}" < /dev/null > "$work/$name.out" 2>&1; then
    printf '%-40s %-10s %s\n' "$name" "${limit}s" "FAILED (see: ${cmd[*]})"
    continue
  fi
  slowest="$(sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' "$work/$name.log" | sort -rn | head -n "$top" |
    while read -r ms file; do printf '%s %s; ' "$ms" "$(basename "$file")"; done)"
  printf '%-40s %-10s %s\n' "$name" "${limit}s" "$slowest"
done < "$work/commands"
