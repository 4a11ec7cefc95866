#!/usr/bin/env bash
# Runs a libFuzzer target in one of two ways.
#
# Replay (what ctest runs, the default): every file of the kept corpus, of
# the reproducers and of the seeds the build wrote is run once, in the order
# of their paths, through the fuzz binary with its sanitizers. Nothing
# depends on time or chance, so the same code gives the same answer.
#
# Campaign (IGB_FUZZ_SECONDS set, run by scripts/fuzz): fuzzing for that
# many seconds from the same inputs. A finding is kept in REPRODUCERS and
# the run goes on from where it was; at the end, the inputs that reach
# something new are merged (-merge=1) into CORPUS, cut to 64 KiB. With IGB_FUZZ_REPORT set
# to a file, one line of figures is written there: runs, coverage, features,
# peak RSS in MB, findings, inputs added.
#
# A replay's log (each input's time among it) is copied to
# IGB_FUZZ_REPLAY_LOG when that is set (bench/fuzz/slowest_inputs.sh).
#
# Usage: run_fuzz.sh WHAT FUZZER CORPUS REPRODUCERS SEEDS [LIBFUZZER_FLAG...]
# WHAT names the run in messages ("the JSON decoder"). CORPUS and
# REPRODUCERS are folders of the source tree; SEEDS is the folder the
# build writes seeds to, or "-". Flags given after them override the
# defaults below; IGB_FUZZ_ASAN_OPTIONS, when set, is added to the
# sanitizer's options. An empty FUZZER, or "-", means clang was not found
# when the build was configured: the run is skipped (exit 77) and says so.
set -uo pipefail
what="${1:?what is fuzzed}"
fuzzer="${2:-}"
corpus="${3:?kept corpus folder}"
reproducers="${4:?reproducer folder}"
seeds="${5:?seed folder or -}"
shift 5

if [ -z "$fuzzer" ] || [ "$fuzzer" = "-" ]; then
  echo "SKIPPED: the fuzz run of $what needs clang++ (libFuzzer), which was not found when the build was configured."
  echo "Install it with scripts/setup and configure the build again."
  exit 77
fi
if [ ! -x "$fuzzer" ]; then
  echo "FAILED: the fuzz target $fuzzer has not been built."
  exit 1
fi
folders=("$corpus" "$reproducers")
if [ "$seeds" != "-" ]; then
  if [ ! -d "$seeds" ]; then
    echo "FAILED: the seeds of $what ($seeds) have not been written; build the fuzz project."
    exit 1
  fi
  folders+=("$seeds")
fi

# In memory where there is room for it: the targets that go through the
# system's file writers make their temporary libraries here ($TMPDIR), and
# those writers sync every file.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work="$(mktemp -d "$base/igb-fuzz.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/grown" "$work/artifacts"
export TMPDIR="$work/tmp"

# libFuzzer reports a finding with its own exit code; both are set to 1 so
# that no finding can be mistaken for the skip code.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1${IGB_FUZZ_ASAN_OPTIONS:+:$IGB_FUZZ_ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
flags=(-timeout=20 -rss_limit_mb=2048 -max_len=16384 -error_exitcode=1 -timeout_exitcode=1 "$@")

show() {  # a finding's bytes, for the log
  echo "finding: $1, input as hex:"
  od -An -tx1 -v "$2" | head -64
}

if [ -z "${IGB_FUZZ_SECONDS:-}" ]; then
  mapfile -t inputs < <(find "${folders[@]}" -type f ! -name '.*' 2>/dev/null | LC_ALL=C sort)
  if [ "${#inputs[@]}" -eq 0 ]; then
    echo "FAILED: no inputs for $what in ${folders[*]}"
    exit 1
  fi
  # The inputs by content, so that two runs can be seen to replay the same.
  digest="$(for f in "${inputs[@]}"; do sha256sum < "$f"; done | sha256sum | cut -c1-16)"
  echo "replaying ${#inputs[@]} inputs of $what (content digest $digest)"
  # The time limit a campaign looks for slow inputs with would make the
  # replay's answer depend on how busy the machine is: here it guards only
  # against a hang (the memory limits stay). How fast each reader takes its
  # inputs is measured apart: bench/fuzz/slowest_inputs.sh.
  "$fuzzer" "${flags[@]}" -timeout="${IGB_FUZZ_REPLAY_HANG_SECONDS:-120}" "${inputs[@]}" > "$work/log" 2>&1
  status=$?
  [ -n "${IGB_FUZZ_REPLAY_LOG:-}" ] && cp "$work/log" "$IGB_FUZZ_REPLAY_LOG"
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$work/log"
    failed="$(grep '^Running: ' "$work/log" | tail -n 1 | cut -c10-)"
    [ -n "$failed" ] && show "$failed" "$failed"
    echo "FAILED: replaying $what ended with status $status"
    exit 1
  fi
  echo "PASSED: ${#inputs[@]} inputs of $what, each run once: no crash, leak, runaway allocation, hang or sanitizer report"
  exit 0
fi

# ---- campaign
seconds="$IGB_FUZZ_SECONDS"
mkdir -p "$corpus" "$reproducers"
# The reproducers kept so far are read from a copy: a finding of this
# campaign goes into the folder, and must not end the runs that follow it.
mkdir "$work/known"
cp -r "$reproducers/." "$work/known/"
fuzzed=("$corpus" "$work/known")
[ "$seeds" != "-" ] && fuzzed+=("$seeds")
deadline=$((SECONDS + seconds))
runs=0 peak=0 findings=0 cov=0 ft=0
while :; do
  left=$((deadline - SECONDS))
  [ "$left" -ge 1 ] || break
  rm -f "$work/artifacts"/*
  "$fuzzer" "${flags[@]}" -max_total_time="$left" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/grown" "${fuzzed[@]}" > "$work/log" 2>&1
  status=$?
  cat "$work/log" >> "$work/all.log"
  runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1 | grep . || echo 0)))
  rss="$(sed -n 's/^stat::peak_rss_mb: *//p' "$work/log" | tail -n 1)"
  [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak="$rss"
  line="$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$work/log" | tail -n 1)"
  if [ -n "$line" ]; then
    cov="$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<< "$line")"
    ft="$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<< "$line")"
  fi
  [ "$status" -eq 0 ] && break
  saved=0
  for artifact in "$work/artifacts"/*; do
    [ -e "$artifact" ] || continue
    name="$(basename "$artifact")"
    grep -B2 -A30 -E 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|^[a-z_]+: ' "$work/log" | head -n 60
    show "$name" "$artifact"
    cp "$artifact" "$reproducers/$name"
    saved=1
    findings=$((findings + 1))
  done
  if [ "$saved" -eq 0 ]; then
    tail -n 40 "$work/log"
    echo "FAILED: the campaign on $what ended with status $status and no finding"
    exit 1
  fi
done

# What grew, merged into the kept corpus: only inputs that reach something
# the corpus, the reproducers and the seeds do not, cut to 64 KiB at most
# (the merge measures them cut), so that the tree stays small; larger forms
# are the seed writers' to make.
keep=65536
for flag in "${flags[@]}"; do
  case "$flag" in -max_len=*) keep="${flag#-max_len=}" ;; esac
done
[ "$keep" -gt 65536 ] && keep=65536
mkdir "$work/merged"
mapfile -t kept < <(find "${folders[@]}" -type f ! -name '.*' | LC_ALL=C sort)
for i in "${!kept[@]}"; do cp "${kept[$i]}" "$work/merged/kept-$i"; done
"$fuzzer" "${flags[@]}" -max_len="$keep" -merge=1 "$work/merged" "$work/grown" > "$work/merge.log" 2>&1 || {
  tail -n 40 "$work/merge.log"
  echo "FAILED: merging what the campaign on $what grew"
  exit 1
}
added=0
for f in "$work/merged"/*; do
  case "$(basename "$f")" in kept-*) continue ;; esac
  cp "$f" "$corpus/"
  added=$((added + 1))
done
echo "$runs $cov $ft $peak $findings $added" > "${IGB_FUZZ_REPORT:-/dev/null}"
echo "campaign on $what: ${seconds} s, $runs runs, cov $cov, ft $ft, peak RSS ${peak} MB, $findings findings, $added inputs added to $corpus"
[ "$findings" -eq 0 ]
