#!/usr/bin/env bash
# Sets everything up, builds, starts the development cloud and runs the
# desktop app against it (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

runtime=$(mktemp -d /tmp/velmora-run-XXXXXX)
cloud_log="$runtime/devcloud.log"
tools/devcloud/run --port 0 >"$cloud_log" 2>&1 &
cloud_pid=$!
cleanup() { kill "$cloud_pid" 2>/dev/null || true; }
trap cleanup EXIT

for _ in $(seq 1 200); do
  grep -q '^devcloud listening ' "$cloud_log" 2>/dev/null && break
  kill -0 "$cloud_pid" 2>/dev/null || { cat "$cloud_log"; exit 1; }
  sleep 0.05
done
api_base=$(sed -n 's/^devcloud listening //p' "$cloud_log")
user=$(sed -n 's/^devcloud demo user: //p' "$cloud_log")
password=$(sed -n 's/^devcloud demo password: //p' "$cloud_log")
export VELMORA_API_BASE="$api_base"

cat <<MSG
Development cloud: $api_base (log: $cloud_log)
Sign in with user "$user" and password "$password".
Try the share link  $api_base/v.douyin.com/demoBig03/  (more in the sign-in announcement).
Velmora's own log: ${XDG_CACHE_HOME:-$HOME/.cache}/velmora/logs/client.log
MSG

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/velmora
fi
echo "No display: running under Xvfb (a screenshot is saved to $runtime/screen.png after 10 s)."
exec env VELMORA_SCREENSHOT="$runtime/screen.png" WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  bash -c 'build/velmora & app=$!; sleep 10; import -window root "$VELMORA_SCREENSHOT" 2>/dev/null || true; wait $app'
