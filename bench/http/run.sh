#!/usr/bin/env bash
# HTTP throughput of zuvd + zuv.so against nginx on loopback, measured with
# wrk in one run: a 10 KiB page without tags and a 10 KiB page with 100
# built-in tags through zuvd, and the same 10 KiB file served statically by
# nginx. Prints requests/s and the ratio to nginx, then zuvd's resident
# memory before and after a long run.
#
# The three pages are measured in interleaved rounds (nginx, plain, tags,
# then again), so that a change in the machine's load during the run hits
# all three alike; each page gets BENCH_SECONDS in all. Both servers run on
# the same CPUs and wrk on others (the last quarter of the CPUs, when there
# are 8 or more), so the client does not take CPU time from the server it
# measures. The ratio printed is the median of the rounds' ratios.
# Usage: bench/http/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   BENCH_SECONDS (10), BENCH_ROUNDS (10), BENCH_LONG_SECONDS (60),
#   BENCH_THREADS (4), BENCH_CONNECTIONS (32; zuvd gives each open
#   connection a worker of its own, so keep it at or below zuvd's workers),
#   ZUVD_THREADS (zuvd's default: 64, or 4 per CPU).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-10}
long_seconds=${BENCH_LONG_SECONDS:-60}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
zuvd_threads=${ZUVD_THREADS:-}

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

cpus=$(nproc)
if [ "$cpus" -ge 8 ]; then
  client_cpus=$((cpus / 4))
  server_set="0-$((cpus - client_cpus - 1))"
  client_set="$((cpus - client_cpus))-$((cpus - 1))"
  on_server=(taskset -c "$server_set")
  on_client=(taskset -c "$client_set")
else
  server_set="all"; client_set="all"
  on_server=(env)
  on_client=(env)
fi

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
"${on_server[@]}" "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
  ${zuvd_threads:+--threads "$zuvd_threads"} --extension "$build/host/zuv.so" \
  >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
for _ in $(seq 100); do grep -q "  threads:" "$work/zuvd.out" && break; sleep 0.05; done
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
"${on_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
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

count_and_rate() {  # url seconds -> requests served, requests/s
  "${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" |
    awk '/requests in/ {n = $1} /Requests\/sec:/ {r = $2} END {print n, r}'
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$zuvd_pid/status"; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

round_seconds=$((seconds / rounds > 0 ? seconds / rounds : 1))
echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per page in $rounds rounds of ${round_seconds}s"
echo "   nproc $cpus; servers on CPUs $server_set, wrk on CPUs $client_set; zuvd with $zuvd_threads workers"
echo "   tags page body after processing: $tags_length bytes"
count_and_rate "http://127.0.0.1:$zuvd_port/plain.zuv" 2 >/dev/null  # warm-up
count_and_rate "http://127.0.0.1:$nginx_port/plain.html" 2 >/dev/null
: >"$work/rounds"
printf '%-6s %12s %12s %12s %8s %8s\n' "round" "nginx" "no tags" "tags" "ratio" "ratio"
for round in $(seq "$rounds"); do
  read -r _ nginx_r < <(count_and_rate "http://127.0.0.1:$nginx_port/plain.html" "$round_seconds")
  read -r _ plain_r < <(count_and_rate "http://127.0.0.1:$zuvd_port/plain.zuv" "$round_seconds")
  read -r _ tags_r < <(count_and_rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$round_seconds")
  echo "$nginx_r $plain_r $tags_r" >>"$work/rounds"
  awk -v r="$round" -v a="$nginx_r" -v b="$plain_r" -v c="$tags_r" \
    'BEGIN {printf "%-6s %12.0f %12.0f %12.0f %8.2f %8.2f\n", r, a, b, c, b / a, c / a}'
done
nginx_rate=$(awk '{print $1}' "$work/rounds" | median)
plain_rate=$(awk '{print $2}' "$work/rounds" | median)
tags_rate=$(awk '{print $3}' "$work/rounds" | median)
plain_ratio=$(awk '{print $2 / $1}' "$work/rounds" | median)
tags_ratio=$(awk '{print $3 / $1}' "$work/rounds" | median)
echo "== medians of the rounds"
printf '%-38s %12s %10s\n' "page" "requests/s" "vs nginx"
printf '%-38s %12.0f %10s\n' "nginx static 10 KiB" "$nginx_rate" "1.00"
printf '%-38s %12.0f %10.2f\n' "zuvd 10 KiB, no tags" "$plain_rate" "$plain_ratio"
printf '%-38s %12.0f %10.2f\n' "zuvd 10 KiB, 100 built-in tags" "$tags_rate" "$tags_ratio"

echo "== zuvd resident memory over a ${long_seconds}s run of the tags page"
before=$(rss_kib)
read -r long_count long_rate < <(count_and_rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$long_seconds")
after=$(rss_kib)
printf 'RSS before %s KiB, after %s KiB (%+d KiB) over %s requests at %.0f requests/s\n' \
  "$before" "$after" "$((after - before))" "$long_count" "$long_rate"
