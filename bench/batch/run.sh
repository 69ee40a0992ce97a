#!/usr/bin/env bash
# The batch page against aria2c on the development cloud (by hand, never in CI):
#
#   bash bench/batch/run.sh [--runs 3] [--links 50] [--home 5] [--queued 500] [--no-longtasks] [--main-thread]
#
# Uses the built test host (build/velmora-testhost, or VELMORA_TESTHOST) and Debian's Chromium.
# Installs aria2 with apt-get when aria2c is missing, and the browser tests' packages when e2e/
# has none yet; it says so before doing either.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"

if ! command -v aria2c >/dev/null; then
  echo "aria2c not found: apt-get install -y aria2"
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y aria2; else sudo apt-get install -y aria2; fi
fi
if [ ! -d "$repo/e2e/node_modules/playwright-core" ]; then
  echo "e2e/node_modules missing: npm ci in e2e/"
  (cd "$repo/e2e" && npm ci --prefer-offline --no-audit --no-fund)
fi
exec node "$repo/bench/batch/batch_bench.js" "$@"
