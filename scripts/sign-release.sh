#!/usr/bin/env bash
# Writes <exe>.sig, the signed release statement the self-update checks before
# it writes anything: target, version, size and SHA-256 of <exe>, signed with
# the Ed25519 private key <key.pem> (pure Ed25519 over the first five lines).
# Usage: scripts/sign-release.sh <exe> <key.pem> [version]
# The version defaults to productVersion in packaging/manifest.json; the
# target to linux-x86_64 (VELMORA_RELEASE_TARGET replaces it).
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <exe> <key.pem> [version]" >&2
  exit 2
fi
exe=$1
key=$2
version=${3:-}
target=${VELMORA_RELEASE_TARGET:-linux-x86_64}
if [ -z "$version" ]; then
  manifest="$(dirname "$0")/../packaging/manifest.json"
  version=$(sed -n 's/.*"productVersion"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$manifest" | head -1)
fi
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "$0: version must be dotted decimal digits: '$version'" >&2
  exit 2
fi
[ -f "$exe" ] || { echo "$0: no such file: $exe" >&2; exit 2; }
[ -f "$key" ] || { echo "$0: no such key: $key" >&2; exit 2; }

size=$(stat -c %s "$exe")
sha=$(sha256sum "$exe" | cut -d' ' -f1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'velmora-release 1\ntarget %s\nversion %s\nsize %s\nsha256 %s\n' \
  "$target" "$version" "$size" "$sha" >"$work/signed"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/signed" -out "$work/sig"
if [ "$(stat -c %s "$work/sig")" -ne 64 ]; then
  echo "$0: $key is not an Ed25519 private key" >&2
  exit 1
fi
{ cat "$work/signed"; printf 'signature %s\n' "$(base64 -w0 "$work/sig")"; } >"$work/statement"
mv "$work/statement" "$exe.sig"
echo "$exe.sig: version $version, $size bytes"
