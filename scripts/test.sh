#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ (CTest), the pages'
# unit tests (Vitest), the development cloud's tests and the browser tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh || exit 1

# Tests write caches and logs under a throw-away home.
export VELMORA_TEST_HOME
VELMORA_TEST_HOME=$(mktemp -d /tmp/velmora-test-home-XXXXXX)
trap 'rm -rf "$VELMORA_TEST_HOME"' EXIT
export XDG_CACHE_HOME="$VELMORA_TEST_HOME/cache"

status=0
run() {
  echo "==> $*"
  "$@" || { echo "FAILED: $*"; status=1; }
}

# Includes and imports only point down the layers (DEVELOPERS.md).
run python3 scripts/check_layers.py
# C++ sources follow the checked-in .clang-format; the pages type-check.
run bash scripts/check_format.sh
if [ -f frontend/package.json ]; then
  run bash -c 'cd frontend && npm run --silent typecheck'
fi

# Tests of the fixed start-up port range (48923-48932) run first and alone:
# other tests' connections take ephemeral ports, which may fall in that range.
run ctest --test-dir build -L fixedports --output-on-failure --timeout 600
run ctest --test-dir build -LE fixedports -j"$(nproc)" --output-on-failure --timeout 600
if [ -f frontend/package.json ]; then
  run bash -c 'cd frontend && npm test --silent'
fi
if [ -d tools/devcloud/test ]; then
  run node --test tools/devcloud/test/
fi
if [ -f e2e/package.json ]; then
  run bash -c 'cd e2e && npm test --silent'
fi
if [ $status -eq 0 ]; then echo "ALL TEST SUITES PASSED"; else echo "SOME TEST SUITES FAILED"; fi
exit $status
