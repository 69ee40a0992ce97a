#!/usr/bin/env bash
# scripts/run.sh against a stand-in app: on every way a run ends (the window
# closing by itself, SIGTERM, Ctrl+C, the app failing at once) no process of
# the run is left and its temporary folder is gone. Without a display, while
# the app runs: its screen, session bus, keyring, window manager and VNC
# server (loopback only, answering the RFB greeting) are there.
# Exits 77 (skipped) when the tools of a headless run are missing.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xauth dbus-daemon dbus-send gnome-keyring-daemon openbox x11vnc xdpyinfo xprop ss node; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# The stand-in for the window: it tells where it runs, then waits for the
# test's word (an exit status in $STUB_DIR/exit), or exits at once with
# $STUB_EXIT when that is set.
cat >"$work/app" <<'STUB'
#!/usr/bin/env bash
env >"$STUB_DIR/env"
echo $$ >"$STUB_DIR/pid.tmp" && mv "$STUB_DIR/pid.tmp" "$STUB_DIR/pid"
[ -n "${STUB_EXIT:-}" ] && exit "$STUB_EXIT"
for _ in $(seq 1 1200); do
  [ -f "$STUB_DIR/exit" ] && exit "$(cat "$STUB_DIR/exit")"
  sleep 0.1
done
exit 99
STUB
chmod +x "$work/app"

# Waits up to 30 s for a condition.
until_true() {
  for _ in $(seq 1 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

marked() { grep -lzxF "VELMORA_RUN_TEST_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null | sed 's,/proc/\([0-9]*\)/environ,\1,'; }

stub_env() { sed -n "s/^$1=//p" "$stub/env"; }

# Starts the run in a process group of its own (as a terminal would), with
# SIGINT handled as usual even though this script starts it in the background.
start_run() {
  case_name=$1
  shift
  mark="$case_name-$$-$RANDOM"
  stub="$work/$case_name"
  mkdir -p "$stub"
  (cd "$repo" && exec setsid env --default-signal=INT VELMORA_RUN_SKIP_BUILD=1 VELMORA_RUN_APP="$work/app" \
    STUB_DIR="$stub" VELMORA_RUN_TEST_MARK="$mark" XDG_CACHE_HOME="$work/cache" "$@" \
    bash scripts/run.sh >"$stub/out" 2>&1) &
  run_pid=$!
}

# Waits for the run to end; checks its status, that nothing of it is left and
# that its temporary folder is gone.
finish_run() {
  local want=$1 status=
  for _ in $(seq 1 300); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run_pid" 2>/dev/null; then
    fail "the run did not end within 30 s"
    kill -KILL -- "-$run_pid" 2>/dev/null
  fi
  wait "$run_pid"
  status=$?
  [ "$status" = "$want" ] || fail "exit status $status, wanted $want; output: $(cat "$stub/out")"
  local left
  left=$(marked)
  if [ -n "$left" ]; then
    fail "processes left: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
    for p in $left; do kill -KILL "$p" 2>/dev/null; done
  fi
  local runtime
  runtime=$(sed -n 's/^Temporary files of this run (removed when it ends): //p' "$stub/out")
  [ -n "$runtime" ] || fail "no temporary folder named in the output: $(cat "$stub/out")"
  [ -z "$runtime" ] || [ ! -e "$runtime" ] || fail "temporary folder $runtime is left"
}

# While the headless app runs: what a person and the app need is there.
check_headless_session() {
  local display xauth bus port
  display=$(stub_env DISPLAY)
  xauth=$(stub_env XAUTHORITY)
  bus=$(stub_env DBUS_SESSION_BUS_ADDRESS)
  [ -n "$display" ] || { fail "the app has no DISPLAY"; return; }
  DISPLAY=$display XAUTHORITY=$xauth xdpyinfo >/dev/null 2>&1 || fail "the app's display $display does not answer"
  DISPLAY=$display XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && fail "the display answers without the cookie"
  DISPLAY=$display XAUTHORITY=$xauth xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    fail "no window manager on the display"
  DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' ||
    fail "no secret service on the app's session bus"
  grep -q '^VELMORA_RUN_MARK=' "$stub/env" && fail "the app carries the run's mark"
  port=$(sed -n 's/^ *vncviewer 127\.0\.0\.1::\([0-9]*\)$/\1/p' "$stub/out")
  grep -q "password [A-Za-z0-9]\{8\}:" "$stub/out" || fail "no VNC password printed: $(cat "$stub/out")"
  if [ -z "$port" ]; then
    fail "no VNC address printed: $(cat "$stub/out")"
  else
    local greeting
    greeting=$(timeout 10 bash -c "exec 5<>/dev/tcp/127.0.0.1/$port && head -c 12 <&5")
    [ "$greeting" = "RFB 003.008" ] || fail "VNC greeting '$greeting'"
    local listening
    listening=$(ss -Hltn "sport = :$port" | awk '{print $4}')
    [ -n "$listening" ] || fail "nothing listens on port $port"
    for addr in $listening; do
      case "$addr" in 127.0.0.1:* | "[::1]:"*) ;; *) fail "VNC listens on $addr" ;; esac
    done
  fi
}

stub_started() { [ -s "$stub/pid" ]; }

# 1. Headless: the window closes by itself.
start_run closes-itself env -u DISPLAY -u WAYLAND_DISPLAY
if until_true stub_started; then
  check_headless_session
else
  fail "the app never started: $(cat "$stub/out")"
fi
echo 0 >"$stub/exit"
finish_run 0

# 2. and 3. Headless: stopped by SIGTERM to the script, and by Ctrl+C (SIGINT
# to the whole process group).
for how in TERM INT; do
  start_run "signal-$how" env -u DISPLAY -u WAYLAND_DISPLAY
  if until_true stub_started; then
    if [ "$how" = TERM ]; then kill -TERM "$run_pid"; else kill -INT -- "-$run_pid"; fi
  else
    fail "the app never started: $(cat "$stub/out")"
  fi
  if [ "$how" = TERM ]; then finish_run 143; else finish_run 130; fi
done

# 4. Headless: the app fails at once.
start_run fails-at-once env -u DISPLAY -u WAYLAND_DISPLAY STUB_EXIT=3
finish_run 3

# 5. On a desktop (a display is named): only the cloud and the app, and both go.
start_run desktop env -u WAYLAND_DISPLAY DISPLAY=:velmora-test
if until_true stub_started; then
  [ "$(stub_env DISPLAY)" = ":velmora-test" ] || fail "the app's display was changed on a desktop"
  grep -q 'vncviewer' "$stub/out" && fail "a VNC server was offered on a desktop"
else
  fail "the app never started: $(cat "$stub/out")"
fi
echo 0 >"$stub/exit"
finish_run 0

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all run cleanup checks passed"
