#!/usr/bin/env bash
# HTTP throughput of zuvd + zuv.so against nginx on loopback, measured with
# wrk in one run: a 10 KiB page without tags and a 10 KiB page with 100
# built-in tags through zuvd, and the same 10 KiB file served statically by
# nginx. Prints requests/s and the ratio to nginx, then zuvd's resident
# memory before and after a long run.
# Usage: bench/http/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   BENCH_SECONDS (10), BENCH_LONG_SECONDS (60), BENCH_THREADS (4),
#   BENCH_CONNECTIONS (32; zuvd gives each open connection a worker of its
#   own, so keep it at or below zuvd's workers), ZUVD_THREADS (zuvd's
#   default: 64, or 4 per CPU).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-10}
long_seconds=${BENCH_LONG_SECONDS:-60}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
zuvd_threads=${ZUVD_THREADS:-}

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

echo "== building zuvd and zuv.so (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target zuvd zuv >/dev/null

work=$(mktemp -d /tmp/zuv-http-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
zuvd_pid=
nginx_pid=
cleanup() {
  [ -n "$zuvd_pid" ] && kill "$zuvd_pid" 2>/dev/null && wait "$zuvd_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the pages: exactly 10,240 bytes each ---
mkdir -p -m 755 "$work/site" "$work/home" "$work/nginx"
python3 - "$work/site" <<'PY'
import sys
site = sys.argv[1]
size = 10240
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
plain = (line * (size // len(line) + 1))[:size]
open(f"{site}/plain.zuv", "w").write(plain)
open(f"{site}/plain.html", "w").write(plain)
# 100 built-in tags (50 zuvDoNotProcess pairs with a body, 50 zuvDebug
# mode="off") spread over the same amount of text.
chunk = '<zuvDoNotProcess>fox</zuvDoNotProcess><zuvDebug mode="off">'
body = ""
per = (size - 50 * len(chunk)) // 50
for i in range(50):
    body += (line * (per // len(line) + 1))[:per] + chunk
body += "x" * (size - len(body))
assert len(body) == size and body.count("<zuv") == 100
open(f"{site}/tags.zuv", "w").write(body)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- zuvd ---
"$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
  ${zuvd_threads:+--threads "$zuvd_threads"} --extension "$build/host/zuv.so" \
  >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/zuvd.out" && break; sleep 0.05; done
zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$')
[ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }
zuvd_threads=$(awk '/threads:/ {print $2}' "$work/zuvd.out")

# --- nginx, on the same loopback, serving the same file ---
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/plain.html" && break; sleep 0.05; done

check() {  # url expected-length
  local got
  got=$(curl -sf "$1" | wc -c)
  [ "$got" -eq "$2" ] || { echo "bench: $1 answered $got bytes, expected $2"; exit 1; }
}
check "http://127.0.0.1:$nginx_port/plain.html" 10240
check "http://127.0.0.1:$zuvd_port/plain.zuv" 10240
tags_length=$(curl -sf "http://127.0.0.1:$zuvd_port/tags.zuv" | wc -c)

rate() {  # url seconds -> requests/s
  wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" | awk '/Requests\/sec:/ {print $2}'
}
count_and_rate() {  # url seconds -> requests served, requests/s
  wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" |
    awk '/requests in/ {n = $1} /Requests\/sec:/ {r = $2} END {print n, r}'
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$zuvd_pid/status"; }

echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per page, zuvd with $zuvd_threads workers"
echo "   nproc $(nproc); tags page body after processing: $tags_length bytes"
rate "http://127.0.0.1:$zuvd_port/plain.zuv" 2 >/dev/null  # warm-up
nginx_rate=$(rate "http://127.0.0.1:$nginx_port/plain.html" "$seconds")
plain_rate=$(rate "http://127.0.0.1:$zuvd_port/plain.zuv" "$seconds")
tags_rate=$(rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$seconds")
printf '%-38s %12s %10s\n' "page" "requests/s" "vs nginx"
printf '%-38s %12.0f %10s\n' "nginx static 10 KiB" "$nginx_rate" "1.00"
printf '%-38s %12.0f %10.2f\n' "zuvd 10 KiB, no tags" "$plain_rate" "$(awk -v a="$plain_rate" -v b="$nginx_rate" 'BEGIN {print a / b}')"
printf '%-38s %12.0f %10.2f\n' "zuvd 10 KiB, 100 built-in tags" "$tags_rate" "$(awk -v a="$tags_rate" -v b="$nginx_rate" 'BEGIN {print a / b}')"

echo "== zuvd resident memory over a ${long_seconds}s run of the tags page"
before=$(rss_kib)
read -r long_count long_rate < <(count_and_rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$long_seconds")
after=$(rss_kib)
printf 'RSS before %s KiB, after %s KiB (%+d KiB) over %s requests at %.0f requests/s\n' \
  "$before" "$after" "$((after - before))" "$long_count" "$long_rate"
