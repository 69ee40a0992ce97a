#!/bin/sh
# Runs the box fuzzer for a bounded time. Kept regression inputs are replayed
# first; then it explores from seeds cut from the sample videos (when the
# integration tests have made them). A crash leaves its input as
# <work>/crash-*: copy it into tests/fixtures/media/fuzz-regressions/ to keep it.
# usage: run_box_fuzz.sh FUZZER SECONDS WORK_DIR SAMPLES_DIR REGRESSIONS_DIR
set -eu
fuzzer=$1 seconds=$2 work=$3 samples=$4 regressions=$5
mkdir -p "$work/corpus" "$work/seeds"
if [ -d "$regressions" ]; then
  for f in "$regressions"/*; do
    [ -f "$f" ] && "$fuzzer" "$f"
  done
fi
for f in "$samples"/*_v*.mp4; do
  [ -f "$f" ] || continue
  b=$(basename "$f")
  head -c 65536 "$f" > "$work/seeds/$b.head"
  tail -c 65536 "$f" > "$work/seeds/$b.tail"
done
exec "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$work/seeds"
