#!/usr/bin/env bash
# Sets everything up, builds the app, starts the development cloud and runs the
# desktop app against it. Without a display the app runs on a private Xvfb
# screen with a small window manager, a VNC server on 127.0.0.1 (so a person
# can see and drive it) and a throw-away session bus and keyring.
#
# Whatever ends the run (the window closing, Ctrl+C, SIGTERM, the app failing
# to start), every process it started stops and its temporary folder goes.
#
# For tests of this script: VELMORA_RUN_SKIP_BUILD=1 skips set-up and build,
# VELMORA_RUN_APP names the program to run instead of build/velmora.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${VELMORA_RUN_SKIP_BUILD:-}" != 1 ]; then
  bash scripts/setup.sh
  # Only the app: the tests are built by scripts/test.sh.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build -j"$(nproc)" velmora
fi
app=${VELMORA_RUN_APP:-build/velmora}

runtime=$(mktemp -d /tmp/velmora-run-XXXXXX)
# Everything this script starts carries the mark, so whatever those processes
# start in turn (services the session bus activates) is found and stopped too.
# The app does not carry it: a browser it opens belongs to the user.
export VELMORA_RUN_MARK="$runtime"
pids=()

alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Processes carrying this run's mark, other than this script.
marked_pids() {
  local env pid
  for env in $(grep -lzxF "VELMORA_RUN_MARK=$runtime" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${env#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || echo "$pid"
  done
}

cleanup() {
  local status=$? pid i
  trap - EXIT INT TERM HUP
  set +e
  # Newest first: the app, then what it needed, the cloud last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null; done
  local left
  for _ in $(seq 1 50); do
    left=()
    for pid in "${pids[@]}" $(marked_pids); do alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} = 0 ] && break
    sleep 0.1
  done
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$runtime"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Waits up to 10 s for a condition (a command); fails when the process pid ends first.
wait_until() {
  local pid=$1 what=$2
  shift 2
  for _ in $(seq 1 100); do
    "$@" && return 0
    alive "$pid" || break
    sleep 0.1
  done
  echo "run: $what did not start" >&2
  return 1
}

cloud_log="$runtime/devcloud.log"
tools/devcloud/run --port 0 >"$cloud_log" 2>&1 &
pids+=($!)
if ! wait_until "${pids[-1]}" "the development cloud" grep -q '^devcloud listening ' "$cloud_log"; then
  cat "$cloud_log" >&2
  exit 1
fi
api_base=$(sed -n 's/^devcloud listening //p' "$cloud_log")
user=$(sed -n 's/^devcloud demo user: //p' "$cloud_log")
password=$(sed -n 's/^devcloud demo password: //p' "$cloud_log")
export VELMORA_API_BASE="$api_base"

cat <<MSG
Development cloud: $api_base
Sign in with user "$user" and password "$password".
Try the share link  $api_base/v.douyin.com/demoBig03/  (more in the sign-in announcement).
Velmora's own log: ${XDG_CACHE_HOME:-$HOME/.cache}/velmora/logs/client.log
Temporary files of this run (removed when it ends): $runtime
MSG

run_app() {
  env -u VELMORA_RUN_MARK "$@" "$app" &
  pids+=($!)
  app_pid=$!
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  run_app
  wait "$app_pid"
  exit $?
fi

# --- No display: a private screen, bus and keyring, and a way in over VNC. ---

# Only holders of the cookie may draw on the screen or read it.
export XAUTHORITY="$runtime/Xauthority"
cookie=$(mcookie)
: >"$XAUTHORITY"
# The server takes every cookie in the file, whatever display it names; the
# entry for the real number is added once Xvfb has picked one.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -auth "$XAUTHORITY" \
  3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
wait_until "${pids[-1]}" "Xvfb" test -s "$runtime/display" || { cat "$runtime/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -dc '0-9' <"$runtime/display")"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

# The session bus starts inside the display, so whatever it starts (the
# keyring's prompt) can open windows. It and the keyring keep their files in
# this run's folder: the keyring below is unlocked without a person and must
# never be the user's own.
mkdir -m 700 "$runtime/xdg-data" "$runtime/xdg-runtime"
keyring_env=(XDG_DATA_HOME="$runtime/xdg-data" XDG_RUNTIME_DIR="$runtime/xdg-runtime")
env "${keyring_env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" \
  >"$runtime/dbus.log" 2>&1 &
pids+=($!)
wait_until "${pids[-1]}" "the session bus" test -S "$runtime/bus" || exit 1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"

secrets_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
if command -v gnome-keyring-daemon >/dev/null; then
  # Created and unlocked with a password nobody needs to know: nobody could answer the
  # keyring's prompt here, and the keyring goes with this run's folder.
  head -c 12 /dev/urandom | base64 | env "${keyring_env[@]}" gnome-keyring-daemon --foreground --unlock \
    --components=secrets >"$runtime/keyring.log" 2>&1 &
  pids+=($!)
  wait_until "${pids[-1]}" "the keyring" secrets_ready || echo "run: passwords will not be remembered" >&2
fi

# Title bars for the dialogs and a working close button, as on a desktop.
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
  pids+=($!)
fi

screenshot="${XDG_CACHE_HOME:-$HOME/.cache}/velmora/run-screen.png"
vnc_port=
if command -v x11vnc >/dev/null; then
  vnc_password=$(head -c 6 /dev/urandom | base64 | tr '+/' 'xy')
  printf '%s\n' "$vnc_password" >"$runtime/vnc-password"
  # Loopback only; the password file is read once and removed.
  x11vnc -display "$DISPLAY" -auth "$XAUTHORITY" -localhost -autoport 5900 -forever -shared \
    -passwdfile "rm:$runtime/vnc-password" -nonap -quiet >"$runtime/x11vnc.log" 2>&1 &
  pids+=($!)
  if wait_until "${pids[-1]}" "the VNC server" grep -q '^PORT=' "$runtime/x11vnc.log"; then
    vnc_port=$(sed -n 's/^PORT=//p' "$runtime/x11vnc.log" | head -n 1)
  fi
fi

echo
echo "No display: the app runs on a private screen ($DISPLAY); a screenshot goes to $screenshot after 10 s."
if [ -n "$vnc_port" ]; then
  cat <<MSG
See and drive it over VNC (127.0.0.1 only), password $vnc_password:
  vncviewer 127.0.0.1::$vnc_port
From another machine, through SSH:  ssh -L $vnc_port:127.0.0.1:$vnc_port <this machine>,  then the same command there.
MSG
else
  echo "Install x11vnc (scripts/setup.sh does) to see and drive the window over VNC."
fi
echo "Stop with Ctrl+C (or close the window)."

run_app WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
for _ in $(seq 1 100); do
  alive "$app_pid" || break
  sleep 0.1
done
if alive "$app_pid"; then
  mkdir -p "$(dirname "$screenshot")"
  import -window root "$screenshot" 2>/dev/null || true
fi
wait "$app_pid"
