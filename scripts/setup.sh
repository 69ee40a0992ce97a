#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine (run as root).
# Safe to run again: apt and npm skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates clang-format
  libcpp-httplib-dev libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libexpected-dev libfmt-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  xvfb xauth dbus dbus-x11 gnome-keyring x11vnc openbox xdotool locales
  nginx-light ffmpeg wrk chromium fonts-noto-cjk imagemagick x11-utils aria2
  nodejs npm
  clang libclang-rt-14-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs may come from another repository that bundles npm; accept any node >= 18 with npm.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# GTK's own dialog texts follow the process locale; the host switches to this one when it
# exists, so the file chooser speaks the pages' language.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  if [ -f /etc/locale.gen ] && grep -q '^# *zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  fi
  locale-gen >/dev/null
fi

# The host's start-up ports 48923-48932 lie inside the kernel's ephemeral range, where any
# program's outgoing connection may take one. Reserve them (kept in /etc/sysctl.d, applied now),
# keeping whatever else is reserved already.
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
want=48923-48932
if [ -r "$reserved" ]; then
  current=$(cat "$reserved")
  if ! printf '%s\n' "$current" | tr ',' '\n' | grep -qx "$want"; then
    merged=${current:+$current,}$want
    if printf '%s\n' "$merged" > "$reserved" 2>/dev/null; then
      echo "setup: reserved the start-up ports $want from the ephemeral range"
    else
      echo "setup: WARNING: cannot reserve ports $want ($reserved is read-only here);" \
        "other programs' connections may take them and the fixed-port tests then fail" >&2
    fi
  fi
  if [ -d /etc/sysctl.d ] && ! grep -qs "$want" /etc/sysctl.d/60-velmora-ports.conf; then
    printf '%s\n' "# Velmora's start-up ports, kept out of the ephemeral range (scripts/setup.sh)." \
      "net.ipv4.ip_local_reserved_ports = $(cat "$reserved")" > /etc/sysctl.d/60-velmora-ports.conf
  fi
fi

# The distribution's nginx would start a system-wide service on port 80; tests run their own.
if command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
  systemctl stop nginx || true
fi

if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.velmora-lock-sha
  want=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd frontend && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi
for dir in e2e tools/devcloud; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp=$dir/node_modules/.velmora-lock-sha
    want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      echo "$want" > "$stamp"
    fi
  fi
done
