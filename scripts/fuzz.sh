#!/usr/bin/env bash
# Runs every fuzz target for longer than the test run does, and prints per
# target how many inputs it ran and how many crashes it found. A crash does
# not end a target's run: it starts again until its time is used. Crash
# inputs are left in <build>/fuzz/<target>/long-work/ (crash-*, timeout-*,
# oom-*); a kept one goes into the target's regressions folder.
#   bash scripts/fuzz.sh [seconds]   # seconds per target, default 600
# VELMORA_BUILD_DIR: the build folder (default build/); VELMORA_FUZZ_JOBS: how
# many targets run at once (default 4).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${VELMORA_BUILD_DIR:-build}
jobs=${VELMORA_FUZZ_JOBS:-4}
case "$seconds" in
  '' | *[!0-9]*)
    echo "usage: bash scripts/fuzz.sh [seconds]" >&2
    exit 2
    ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "fuzz: $build/ is not configured (bash scripts/build.sh)" >&2
  exit 1
fi
if ! cmake --build "$build" --target velmora_fuzzers --parallel "$jobs" >"$build/fuzz-build.log" 2>&1; then
  tail -n 30 "$build/fuzz-build.log"
  echo "fuzz: building the fuzz targets failed (clang++ is needed; see $build/fuzz-build.log)" >&2
  exit 1
fi

runners=("$build"/fuzz/*.run)
if [ ! -f "${runners[0]}" ]; then
  echo "fuzz: no fuzz targets in $build/fuzz" >&2
  exit 1
fi
echo "fuzz: ${#runners[@]} targets, ${seconds} s each, $jobs at a time"

export VELMORA_FUZZ_KEEP_GOING=1
for runner in "${runners[@]}"; do
  name=$(basename "$runner" .run)
  work="$build/fuzz/$name/long-work"
  mkdir -p "$work"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  sh "$runner" "$seconds" "$work" >"$work/run.log" 2>&1 &
done
wait

total_crashes=0
printf '%-28s %14s %8s\n' target executions crashes
for runner in "${runners[@]}"; do
  name=$(basename "$runner" .run)
  work="$build/fuzz/$name/long-work"
  line=$(grep "^fuzz $name: " "$work/run.log" | tail -n 1)
  executions=$(sed -n 's/.*: \([0-9]*\) executions.*/\1/p' <<<"$line")
  crashes=$(sed -n 's/.*executions, \([0-9]*\) crashes.*/\1/p' <<<"$line")
  if [ -z "$line" ] || [ -z "$executions" ]; then
    printf '%-28s %14s %8s   %s (see %s)\n' "$name" "?" "?" "${line:-no summary}" "$work/run.log"
    total_crashes=$((total_crashes + 1))
    continue
  fi
  printf '%-28s %14s %8s' "$name" "$executions" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    printf '   inputs: %s/crash-* (log: %s)' "$work" "$work/run.log"
  fi
  printf '\n'
  total_crashes=$((total_crashes + crashes))
done
[ "$total_crashes" -eq 0 ]
