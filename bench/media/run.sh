#!/usr/bin/env bash
# MP4 metadata probe benchmark, run by hand after scripts/build.sh:
#   bash bench/media/run.sh
# 1. 100 local MP4 files (mixed layouts, 5-50 MB): ProbeLocalVideoMeta against
#    ffprobe -show_format -show_streams, total wall time, same results required.
# 2. A moov-at-end file of about 200 MB probed over loopback from nginx: bytes
#    read must stay within 256 KiB + the moov window + 256 KiB.
set -euo pipefail
cd "$(dirname "$0")/../.."
ninja -C build bench_probe >/dev/null
work=${BENCH_WORK:-$(mktemp -d /tmp/velmora-probe-bench-XXXXXX)}
mkdir -p "$work/src" "$work/files" "$work/www" "$work/nginx"
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

# Ten distinct sources: sizes from about 5 to 50 MB, fast-start and moov-at-end,
# portrait and landscape; each is linked ten times to make the hundred files.
if [ ! -f "$work/src/done" ]; then
  i=0
  for secs in 3 6 9 12 15; do
    for layout in faststart tail; do
      size=1280x720; [ $((i % 3)) -eq 0 ] && size=720x1280
      flags=(); [ "$layout" = faststart ] && flags=(-movflags +faststart)
      ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30" -f lavfi -i "sine=frequency=440" \
        -t "$secs" -c:v libx264 -preset ultrafast -qp 8 -c:a aac "${flags[@]}" "$work/src/v$i.mp4"
      i=$((i + 1))
    done
  done
  touch "$work/src/done"
fi
rm -f "$work/files/"*.mp4
n=0
for r in $(seq 0 9); do for f in "$work"/src/v*.mp4; do ln -f "$f" "$work/files/f$n.mp4"; n=$((n + 1)); done; done
du -sh --apparent-size "$work/src" | awk '{print "distinct sources: " $1}'

files=("$work"/files/*.mp4)
build/bench/bench_probe local "${files[@]}" >"$work/ours.txt"
ours=$(awk '/^total/ {print $2}' "$work/ours.txt")

start=$(date +%s.%N)
: >"$work/theirs.txt"
for f in "${files[@]}"; do
  out=$(ffprobe -v error -show_format -show_streams -of json "$f")
  python3 - "$f" "$out" >>"$work/theirs.txt" <<'PY'
import json, sys
d = json.loads(sys.argv[2])
v = next(s for s in d["streams"] if s["codec_type"] == "video")
w, h = v["width"], v["height"]
rot = str(v.get("tags", {}).get("rotate", "0"))
print(sys.argv[1], w, h, int(round(float(d["format"]["duration"]) * 1000)))
PY
done
theirs=$(python3 -c "import time; print(time.time() - $start)")

python3 - "$work/ours.txt" "$work/theirs.txt" "$ours" "$theirs" <<'PY'
import sys
ours = {l.split()[0]: l.split()[1:] for l in open(sys.argv[1]) if not l.startswith("total")}
theirs = {l.split()[0]: l.split()[1:] for l in open(sys.argv[2])}
bad = 0
for path, (w, h, d) in theirs.items():
    ow, oh, od = ours[path]
    # ffprobe's format duration is the longest stream's; allow the audio tail.
    if (ow, oh) != (w, h) or abs(int(od) - int(d)) > 50:
        bad += 1
        print("MISMATCH", path, ours[path], theirs[path])
t_ours, t_theirs = float(sys.argv[3]), float(sys.argv[4])
print(f"local: {len(theirs)} files, ours {t_ours:.3f} s, ffprobe {t_theirs:.3f} s, "
      f"ratio {t_theirs / t_ours:.1f}x (goal: at least 20x), mismatches {bad}")
PY

# Remote: a moov-at-end file whose media data is padded to about 200 MB.
big="$work/www/big.mp4"
if [ ! -f "$big" ]; then
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" -t 4 -c:v libx264 -preset ultrafast "$work/tail.mp4"
  python3 - "$work/tail.mp4" "$big" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
# Boxes in order; the mdat grows by 200 MB of padding at its start.
pos, boxes = 0, []
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    boxes.append((kind, data[pos:pos + size])); pos += size
pad = 200 * 1024 * 1024
with open(sys.argv[2], "wb") as out:
    for kind, raw in boxes:
        if kind == b"mdat":
            out.write(struct.pack(">I4s", len(raw) + pad, b"mdat"))
            out.write(b"\0" * pad)
            out.write(raw[8:])
        else:
            out.write(raw)
PY
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1; daemon off; pid $work/nginx/pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http { log_format b '\$http_range \$bytes_sent'; access_log $work/nginx/access.log b;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$port; root $work/www; } }
CONF
: >"$work/nginx/access.log"
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" &
sleep 0.5
result=$(build/bench/bench_probe remote "http://127.0.0.1:$port/big.mp4")
sleep 0.3
python3 - "$work/nginx/access.log" "$big" "$result" <<'PY'
import struct, sys
lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
sent = sum(int(l[-1]) for l in lines)
data = open(sys.argv[2], "rb")
# moov size, for the allowed window
size = data.seek(0, 2); pos = 0; moov = 0
while pos < size:
    data.seek(pos); s, k = struct.unpack(">I4s", data.read(8))
    if k == b"moov": moov = s
    pos += s
limit = 256 * 1024 + moov + 256 * 1024
print(f"remote: {size / 2**20:.0f} MiB file, probe result {sys.argv[3]}, {len(lines)} requests, "
      f"{sent} bytes sent (limit 256 KiB + moov {moov} + 256 KiB = {limit}): {'OK' if sent <= limit + 1024 * len(lines) else 'OVER'} (response headers allowed 1 KiB each)")
PY
