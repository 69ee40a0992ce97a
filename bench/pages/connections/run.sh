#!/usr/bin/env bash
# Ten downloads at once from the pages: the Download calls the host runs at once, how fast a cancel
# reaches it, and a trace's time during the ten against idle, in Debian's Chromium (headless test
# host) and in the real window (WebKitGTK under Xvfb). By hand, never in CI; prints figures only.
#
#   bash bench/pages/connections/run.sh [--engine chromium|window|both] [--variant raw|batch|both]
#                                       [--rounds N] [--idle N]
#
# VELMORA_TESTHOST names the test host (default build/velmora-testhost), VELMORA_WINDOW the window
# (default /work/main/build/velmora). The window takes the fixed ports 48923-48932: run this when
# nothing else holds them.
set -euo pipefail
cd "$(dirname "$0")/../../.."
repo=$(pwd)

export VELMORA_TESTHOST=${VELMORA_TESTHOST:-$repo/build/velmora-testhost}
export VELMORA_WINDOW=${VELMORA_WINDOW:-/work/main/build/velmora}

missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v Xvfb >/dev/null || missing+=(xvfb)
if [ ${#missing[@]} -gt 0 ]; then
  echo "run.sh: installing ${missing[*]} with apt-get install -y"
  if [ "$(id -u)" = 0 ]; then apt-get install -y "${missing[@]}"; else sudo apt-get install -y "${missing[@]}"; fi
fi
if [ ! -d e2e/node_modules/playwright-core ]; then
  echo "run.sh: installing the browser tests' packages (npm ci in e2e/)"
  (cd e2e && npm ci --prefer-offline --no-audit --no-fund)
fi

exec node bench/pages/connections/bench.js "$@"
