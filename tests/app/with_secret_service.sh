#!/bin/sh
# Runs a test program in one of three desktop sessions, named by the first
# argument, with a throw-away home:
#   keyring    - a private session bus with GNOME Keyring's secret service, unlocked
#   no-service - a private session bus on which nothing provides secrets
#   no-bus     - no session bus at all
# Exits 77 (skipped) when the tools for the scene are missing.
scene=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/velmora-secrets-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run" VELMORA_SECRET_SCENE="$scene"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

case "$scene" in
keyring)
  command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77
  dbus-run-session -- sh -c '
    printf %s velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77
    exec "$@"' sh "$@"
  ;;
no-service)
  command -v dbus-run-session >/dev/null || exit 77
  # A session bus that can start no services, so no secret service appears.
  cat > "$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$home</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-run-session --config-file="$home/bus.conf" -- "$@"
  ;;
no-bus)
  DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-such-bus" "$@"
  ;;
*)
  echo "unknown scene $scene" >&2
  exit 2
  ;;
esac
