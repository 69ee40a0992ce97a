#!/usr/bin/env bash
# Builds the C++ tests with a sanitizer into a folder of its own and runs the
# unit and integration tests under it, stopping each test at its first report.
#   bash scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer, build-asan/
#   bash scripts/sanitize.sh tsan   # ThreadSanitizer, build-tsan/
# Run it before stopping whenever a change touches threads, sockets, shutdown
# or lifetimes. Not part of the test command: a sanitizer build takes long.
# VELMORA_JOBS caps the build's and the tests' parallelism on a shared machine
# (default: one per core).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kind=${1:-}
case "$kind" in
  asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    dir=build-asan ;;
  tsan)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    dir=build-tsan ;;
  *)
    echo "usage: bash scripts/sanitize.sh asan|tsan" >&2
    exit 2 ;;
esac

bash scripts/setup.sh || exit 1
jobs=${VELMORA_JOBS:-$(nproc)}

pages=()
# The pages do not change under a sanitizer: reuse a normal build's when there is one.
if [ -f build/frontend-dist/index.html ]; then
  pages=(-DVELMORA_BUILD_PAGES=OFF "-DVELMORA_PAGES_DIR=$root/build/frontend-dist")
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" "${pages[@]}" >/dev/null || exit 1
ninja -C "$dir" -j"$jobs" || exit 1

logs="$root/$dir/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
home=$(mktemp -d /tmp/velmora-sanitize-XXXXXX)
trap 'rm -rf "$home"' EXIT
export XDG_CACHE_HOME="$home/cache"
# Sanitized code runs several times slower: tests that assert a duration get
# proportionally more time.
export VELMORA_TEST_TIME_SCALE=${VELMORA_TEST_TIME_SCALE:-5}
# Memory figures mean nothing under a sanitizer's shadow memory, and its operator new ends the
# process on an impossible size rather than throwing: tests of either read VELMORA_TEST_SANITIZER.
export VELMORA_TEST_SANITIZER=$kind
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/tests/sanitizers/tsan.supp:log_path=$logs/tsan"

ctest --test-dir "$dir" -L '^(unit|integration)$' -j"$jobs" --timeout 900 --output-on-failure \
  >"$logs/ctest.log" 2>&1
ctest_status=$?
python3 scripts/sanitizer_summary.py "$kind" "$logs" "$root"
summary_status=$?
[ $ctest_status -eq 0 ] && [ $summary_status -eq 0 ]
