#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time, each on a
# scratch copy of its seed corpus so the committed corpus stays as it is. Fails on any crash,
# leak, timeout, memory blow-up or sanitizer report; failing inputs are kept in
# build-fuzz/fuzz-artifacts. Ends with a table of executions and seconds per target and, alone
# on the last line, how many targets passed and failed.
#   tests/fuzz/run_fuzzers.sh [seconds per target, default 60]
# FUZZ_SEED fixes libFuzzer's random seed (default 0: a fresh seed each run); the test script
# sets 1 so that CI runs are reproducible.
# To replay a failing input: build-fuzz/fuzz/<target> <input file>; with QSH_FUZZ_VERBOSE=1
# set, every run of the tool that the input makes is shown with its console.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

cmake --workflow --preset fuzz

targets=(fuzz_decrypt fuzz_command_line fuzz_faults)
bin_dir=build-fuzz/fuzz
artifacts=build-fuzz/fuzz-artifacts
for t in "${targets[@]}"; do
  if [ ! -x "$bin_dir/$t" ]; then
    echo "error: $bin_dir/$t was not built: is tests/fuzz added to the build when QSH_BUILD_FUZZ is ON?" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$artifacts"
mkdir -p "$artifacts"

# One target: its corpus copy, its log; the exit code tells whether libFuzzer found anything.
run_target() {
  local t=$1
  local dict=()
  cp -r "tests/fuzz/corpus/$t" "$work/$t"
  [ -f "tests/fuzz/$t.dict" ] && dict=("-dict=tests/fuzz/$t.dict")
  "$bin_dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -seed="${FUZZ_SEED:-0}" \
    -artifact_prefix="$artifacts/$t-" "${dict[@]}" "$work/$t" >"$work/$t.log" 2>&1
}

# The targets are single-threaded: run as many at once as there are cores.
jobs=$(nproc)
declare -A status
running=()
for t in "${targets[@]}"; do
  run_target "$t" &
  running+=("$!:$t")
  if [ ${#running[@]} -ge "$jobs" ]; then
    entry=${running[0]}
    running=("${running[@]:1}")
    if wait "${entry%%:*}"; then status[${entry#*:}]=0; else status[${entry#*:}]=$?; fi
  fi
done
for entry in "${running[@]}"; do
  if wait "${entry%%:*}"; then status[${entry#*:}]=0; else status[${entry#*:}]=$?; fi
done

failed=0
passed=0
rows=()
for t in "${targets[@]}"; do
  log="$work/$t.log"
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 || true)
  runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
  secs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
  result=ok
  if [ "${status[$t]}" -ne 0 ] || [ -z "$done_line" ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log"; then
    result="FAILED (exit ${status[$t]})"
    failed=$((failed + 1))
    echo "==== $t failed; the end of its log:" >&2
    tail -n 60 "$log" >&2
    cp "$log" "$artifacts/$t.log"
  fi
  [ "$result" = ok ] && passed=$((passed + 1))
  rows+=("$(printf '%-20s %12s %8s  %s' "$t" "${runs:--}" "${secs:--}" "$result")")
done

echo
printf '%-20s %12s %8s  %s\n' target executions seconds result
for row in "${rows[@]}"; do echo "$row"; done
[ "$failed" -ne 0 ] && echo "fuzzing found a fault; failing inputs and logs are in $artifacts"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
