#!/usr/bin/env bash
# Local service throughput: GetAppVersion round trips against nginx serving a
# small static file (same load tool, 32 connections), then event fan-out, then
# idle keep-alive connections (host CPU and fresh-request latency).
# Run by hand after scripts/build.sh: bash bench/localserver/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
ninja -C build velmora-testhost bench_event_fanout >/dev/null
work=$(mktemp -d /tmp/velmora-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
duration=${DURATION:-10s}

# The local service.
XDG_CACHE_HOME="$work/cache" VELMORA_LOCAL_TOKEN=bench VELMORA_TEST_PORT_BASE=0 build/velmora-testhost >"$work/host.out" &
for _ in $(seq 100); do grep -q listening "$work/host.out" && break; sleep 0.05; done
host_port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$work/host.out")

# nginx with a small static file.
mkdir -p "$work/www" "$work/nginx"
printf '"2.2.5"' >"$work/www/version.json"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1; daemon off; pid $work/nginx/pid; error_log $work/nginx/error.log;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work/www; } }
CONF
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" &
sleep 0.5

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = ""
wrk.headers["Authorization"] = "Bearer bench"
wrk.headers["Content-Type"] = "application/json"
LUA

run_wrk() { wrk -t2 -c32 -d"$duration" --latency "$@" 2>&1; }
echo "== GetAppVersion on the local service"
ours=$(run_wrk -s "$work/post.lua" -H "Host: 127.0.0.1:$host_port" "http://127.0.0.1:$host_port/local/GetAppVersion")
echo "$ours" | grep -E "Requests/sec|99%|Non-2xx" || true
echo "== small static file on nginx"
theirs=$(run_wrk "http://127.0.0.1:$nginx_port/version.json")
echo "$theirs" | grep -E "Requests/sec|99%" || true
ours_rps=$(echo "$ours" | awk '/Requests\/sec/ {print $2}')
theirs_rps=$(echo "$theirs" | awk '/Requests\/sec/ {print $2}')
echo "ratio (ours / nginx): $(python3 -c "print(round($ours_rps / $theirs_rps, 3))")   (goal: at least 0.5)"
echo "p99 latency (ours): $(echo "$ours" | awk '$1=="99%" {print $2}')   (goal: under 1 ms)"

echo "== event fan-out"
build/bench/bench_event_fanout 100000

echo "== idle connections"
python3 bench/localserver/idle_connections.py
