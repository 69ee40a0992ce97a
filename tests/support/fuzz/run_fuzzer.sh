#!/bin/sh
# Runs one fuzz target for a bounded time. Kept regression inputs are replayed
# first; then it explores from its corpus (kept in the work folder between
# runs), the seeds its build wrote and any further seed folders, of which a
# file longer than the input limit gives its head and tail. A crash leaves its
# input as <work>/crash-* (or timeout-*, oom-*): copy it into the regressions
# folder to keep it. With VELMORA_FUZZ_KEEP_GOING=1 a crash does not end the
# run: the fuzzer starts again until the time is used (scripts/fuzz.sh).
# The last line is "fuzz NAME: E executions, C crashes".
# usage: run_fuzzer.sh NAME FUZZER SECONDS WORK SEEDS REGRESSIONS MAX_LEN [SEED_DIR...] -- [FLAG...]
set -u
name=$1 fuzzer=$2 seconds=$3 work=$4 seeds=$5 regressions=$6 max_len=$7
shift 7
extra=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  extra="$extra $1"
  shift
done
[ $# -gt 0 ] && shift
mkdir -p "$work/corpus" "$work/cut" "$work/home/cache" "$work/home/config" "$work/home/data"
# What the readers log or keep stays in the work folder.
export XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
log=$work/last.log
flags="-max_len=$max_len -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 $*"

if [ -d "$regressions" ]; then
  kept=$(find "$regressions" -type f | sort)
  if [ -n "$kept" ]; then
    # shellcheck disable=SC2086
    if ! "$fuzzer" $flags $kept >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz $name: a kept regression input fails"
      exit 1
    fi
  fi
fi

for dir in $extra; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    b=$(basename "$f")
    if [ "$(wc -c <"$f")" -gt "$max_len" ]; then
      head -c "$max_len" "$f" >"$work/cut/$b.head"
      tail -c "$max_len" "$f" >"$work/cut/$b.tail"
    else
      cp "$f" "$work/cut/$b"
    fi
  done
done

now() { date +%s; }
deadline=$(($(now) + seconds))
executions=0
crashes=0
status=0
while :; do
  left=$((deadline - $(now)))
  [ "$left" -gt 0 ] || break
  before=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  # shellcheck disable=SC2086
  "$fuzzer" $flags -max_total_time="$left" -artifact_prefix="$work/" \
    "$work/corpus" "$seeds" "$work/cut" >"$log" 2>&1
  status=$?
  n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  executions=$((executions + ${n:-0}))
  [ "$status" -eq 0 ] && break
  after=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  crashes=$((crashes + 1))
  tail -n 60 "$log"
  if [ "$after" -le "$before" ]; then
    echo "fuzz $name: the fuzzer failed (status $status) without leaving an input"
    break
  fi
  [ "${VELMORA_FUZZ_KEEP_GOING:-0}" = 1 ] || break
done
echo "fuzz $name: $executions executions, $crashes crashes"
[ "$crashes" -eq 0 ]
