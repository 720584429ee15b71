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
#
# Then the crowds (bench/http/clients.py): wrk with 1,000 connections while
# a new visitor asks for a page every 0.2 s (its time, and every connection
# counted: wrk does not report requests that never complete); wrk with 64
# connections with and without 5,000 more that trickle their heads a byte a
# second, in alternating rounds; zuvd's resident memory with 10,000 idle
# kept-alive connections. The last two need a zuvd with --idle-timeout.
# Usage: bench/http/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   ZUVD and ZUV_SO (prebuilt binaries to measure instead of building; for
#   a before-and-after comparison), BENCH_SECONDS (10), BENCH_ROUNDS (10),
#   BENCH_LONG_SECONDS (60), BENCH_THREADS (4), BENCH_CONNECTIONS (32),
#   ZUVD_BEFORE (another zuvd, with zuv.so beside it, measured in the same
#   interleaved rounds: its columns "before" compare two builds in one run),
#   ZUVD_THREADS (zuvd's default: 64, or 4 per CPU), BENCH_CROWD_SECONDS
#   (10), BENCH_CROWD_ROUNDS (3).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-10}
long_seconds=${BENCH_LONG_SECONDS:-60}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
zuvd_threads=${ZUVD_THREADS:-}
crowd_seconds=${BENCH_CROWD_SECONDS:-10}
crowd_rounds=${BENCH_CROWD_ROUNDS:-3}
ulimit -n "$(ulimit -Hn)"  # 10,000 client sockets and as many in zuvd

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

# shellcheck source=bench/cpu_sets.sh
source "$top/bench/cpu_sets.sh"

if [ -n "${ZUVD:-}" ]; then
  zuvd_binary=$ZUVD
  zuv_so=${ZUV_SO:-$(dirname "$ZUVD")/zuv.so}
  echo "== measuring $zuvd_binary with $zuv_so"
else
  echo "== building zuvd and zuv.so (Release) in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target zuvd zuv >/dev/null
  zuvd_binary=$build/host/zuvd
  zuv_so=$build/host/zuv.so
fi
clients=(python3 "$top/bench/http/clients.py")

work=$(mktemp -d /tmp/zuv-http-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
zuvd_pid=
nginx_pid=
before_pid=
crowd_pid=
cleanup() {
  [ -n "$crowd_pid" ] && kill "$crowd_pid" 2>/dev/null && wait "$crowd_pid" 2>/dev/null || true
  [ -n "$zuvd_pid" ] && kill "$zuvd_pid" 2>/dev/null && wait "$zuvd_pid" 2>/dev/null || true
  [ -n "$before_pid" ] && kill "$before_pid" 2>/dev/null && wait "$before_pid" 2>/dev/null || true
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
open(f"{site}/small.txt", "w").write(plain[:1024])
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

# --- zuvd (an idle limit above the idle crowd's time, where it has one) ---
idle_option=()
"$zuvd_binary" --help | grep -q -- --idle-timeout && idle_option=(--idle-timeout 120)
"${on_server[@]}" "$zuvd_binary" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
  ${zuvd_threads:+--threads "$zuvd_threads"} --extension "$zuv_so" "${idle_option[@]}" \
  >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
for _ in $(seq 100); do grep -q "  threads:" "$work/zuvd.out" 2>/dev/null && break; sleep 0.05; done
zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$')
[ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }
zuvd_threads=$(awk '/threads:/ {print $2}' "$work/zuvd.out")

# --- the zuvd to compare with, when there is one ---
before_port=
if [ -n "${ZUVD_BEFORE:-}" ]; then
  mkdir -p "$work/home-before"
  "${on_server[@]}" "$ZUVD_BEFORE" --root "$work/site" --home "$work/home-before" --listen 127.0.0.1:0 \
    ${zuvd_threads:+--threads "$zuvd_threads"} --extension "$(dirname "$ZUVD_BEFORE")/zuv.so" \
    >"$work/before.out" 2>&1 &
  before_pid=$!
  for _ in $(seq 100); do grep -q "  threads:" "$work/before.out" 2>/dev/null && break; sleep 0.05; done
  before_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/before.out" | grep -o '[0-9]*$')
  [ -n "$before_port" ] || { cat "$work/before.out"; echo "bench: $ZUVD_BEFORE did not start"; exit 1; }
fi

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
if [ -n "$before_port" ]; then
  check "http://127.0.0.1:$before_port/plain.zuv" 10240
  check "http://127.0.0.1:$before_port/tags.zuv" "$tags_length"
fi

count_and_rate() {  # url seconds -> requests served, requests/s
  "${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" |
    awk '/requests in/ {n = $1} /Requests\/sec:/ {r = $2} END {print n, r}'
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$zuvd_pid/status"; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

round_seconds=$((seconds / rounds > 0 ? seconds / rounds : 1))
echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per page in $rounds rounds of ${round_seconds}s"
echo "   nproc $cpus; servers on CPUs $server_set, wrk on CPUs $client_set; zuvd with $zuvd_threads spare threads"
echo "   tags page body after processing: $tags_length bytes"
count_and_rate "http://127.0.0.1:$zuvd_port/plain.zuv" 2 >/dev/null  # warm-up
count_and_rate "http://127.0.0.1:$nginx_port/plain.html" 2 >/dev/null
: >"$work/rounds"
if [ -n "$before_port" ]; then
  printf '%-6s %10s %10s %10s %10s %10s %7s %7s %7s %7s\n' "round" "nginx" "no tags" "tags" \
    "before nt" "before t" "ratio" "ratio" "b ratio" "b ratio"
else
  printf '%-6s %12s %12s %12s %8s %8s\n' "round" "nginx" "no tags" "tags" "ratio" "ratio"
fi
for round in $(seq "$rounds"); do
  read -r _ nginx_r < <(count_and_rate "http://127.0.0.1:$nginx_port/plain.html" "$round_seconds")
  read -r _ plain_r < <(count_and_rate "http://127.0.0.1:$zuvd_port/plain.zuv" "$round_seconds")
  read -r _ tags_r < <(count_and_rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$round_seconds")
  if [ -n "$before_port" ]; then
    read -r _ bplain_r < <(count_and_rate "http://127.0.0.1:$before_port/plain.zuv" "$round_seconds")
    read -r _ btags_r < <(count_and_rate "http://127.0.0.1:$before_port/tags.zuv" "$round_seconds")
    echo "$nginx_r $plain_r $tags_r $bplain_r $btags_r" >>"$work/rounds"
    awk -v r="$round" -v a="$nginx_r" -v b="$plain_r" -v c="$tags_r" -v d="$bplain_r" -v e="$btags_r" \
      'BEGIN {printf "%-6s %10.0f %10.0f %10.0f %10.0f %10.0f %7.2f %7.2f %7.2f %7.2f\n", r, a, b, c, d, e, b / a, c / a, d / a, e / a}'
  else
    echo "$nginx_r $plain_r $tags_r" >>"$work/rounds"
    awk -v r="$round" -v a="$nginx_r" -v b="$plain_r" -v c="$tags_r" \
      'BEGIN {printf "%-6s %12.0f %12.0f %12.0f %8.2f %8.2f\n", r, a, b, c, b / a, c / a}'
  fi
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
if [ -n "$before_port" ]; then
  printf '%-38s %12.0f %10.2f\n' "before: zuvd 10 KiB, no tags" "$(awk '{print $4}' "$work/rounds" | median)" \
    "$(awk '{print $4 / $1}' "$work/rounds" | median)"
  printf '%-38s %12.0f %10.2f\n' "before: zuvd 10 KiB, 100 built-in tags" "$(awk '{print $5}' "$work/rounds" | median)" \
    "$(awk '{print $5 / $1}' "$work/rounds" | median)"
  printf '%-38s %23.2f\n' "after/before, no tags (median of rounds)" "$(awk '{print $2 / $4}' "$work/rounds" | median)"
  printf '%-38s %23.2f\n' "after/before, tags (median of rounds)" "$(awk '{print $3 / $5}' "$work/rounds" | median)"
fi

# --- crowds ---
latency_ms() {  # wrk --latency output -> the p99 in ms
  awk '$1 == "99%" {v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
       f = (u == "us") ? 0.001 : (u == "s") ? 1000 : 1; printf "%.2f\n", v * f}'
}
probe() {  # url seconds -> one line per request: seconds taken, or "fail"
  local end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    curl -s -o /dev/null --max-time 5 -w '%{time_total}\n' "$1" || echo fail
    sleep 0.2
  done
}
plain_url="http://127.0.0.1:$zuvd_port/plain.zuv"

echo "== 1,000 connections: wrk -c1000 for ${crowd_seconds}s, and a new visitor every 0.2 s"
probe "$plain_url" "$crowd_seconds" >"$work/probe" &
crowd_pid=$!
"${on_client[@]}" wrk -t"$wrk_threads" -c1000 -d"${crowd_seconds}"s --timeout 10s "$plain_url" >"$work/wrk1000" 2>&1 || true
wait "$crowd_pid" || true
crowd_pid=
awk '/Requests\/sec:/ {print "   wrk: " $2 " requests/s"} /Socket errors/ {print "   wrk: " $0}' "$work/wrk1000"
grep -q "Socket errors" "$work/wrk1000" || echo "   wrk: no socket errors reported (connections that wait unaccepted are not errors to wrk)"
grep -v fail "$work/probe" | awk '{print $1 * 1000}' | sort -g >"$work/probe_ms" || true
printf '   new visitor: %d requests, median %.1f ms, max %.1f ms, %d over 100 ms, %d failed\n' \
  "$(wc -l <"$work/probe_ms")" "$(median <"$work/probe_ms")" "$(tail -n 1 "$work/probe_ms")" \
  "$(awk '$1 > 100' "$work/probe_ms" | wc -l)" "$(grep -c fail "$work/probe" || true)"
echo "   counted per connection (1,000 keep-alive clients for ${crowd_seconds}s):"
"${on_client[@]}" "${clients[@]}" many "$zuvd_port" /plain.zuv 1000 "$crowd_seconds" | sed 's/^/   /'

if [ ${#idle_option[@]} -gt 0 ]; then
  echo "== 5,000 connections trickling their heads while wrk runs 64 connections (${crowd_rounds} rounds each way)"
  printf '%-6s %14s %10s %14s %10s\n' "round" "alone req/s" "p99 ms" "trickle req/s" "p99 ms"
  : >"$work/trickle_rounds"
  for round in $(seq "$crowd_rounds"); do
    "${on_client[@]}" wrk -t"$wrk_threads" -c64 -d"${crowd_seconds}"s --latency "$plain_url" >"$work/alone"
    "${on_client[@]}" "${clients[@]}" trickle "$zuvd_port" 5000 $((crowd_seconds + 8)) >"$work/trickle.out" &
    crowd_pid=$!
    sleep 4  # the crowd connects
    "${on_client[@]}" wrk -t"$wrk_threads" -c64 -d"${crowd_seconds}"s --latency "$plain_url" >"$work/crowded"
    wait "$crowd_pid" || true
    crowd_pid=
    a=$(awk '/Requests\/sec:/ {print $2}' "$work/alone"); ap=$(latency_ms <"$work/alone")
    c=$(awk '/Requests\/sec:/ {print $2}' "$work/crowded"); cp=$(latency_ms <"$work/crowded")
    echo "$a $ap $c $cp" >>"$work/trickle_rounds"
    printf '%-6s %14.0f %10s %14.0f %10s\n' "$round" "$a" "$ap" "$c" "$cp"
  done
  echo "   $(cat "$work/trickle.out")"
  printf '   median ratio with/without trickle: %.2f; median p99 with trickle: %s ms\n' \
    "$(awk '{print $3 / $1}' "$work/trickle_rounds" | median)" "$(awk '{print $4}' "$work/trickle_rounds" | median)"

  echo "== 10,000 idle kept-alive connections"
  idle_before=$(rss_kib)
  "${on_client[@]}" "${clients[@]}" idle "$zuvd_port" /small.txt 10000 15 >"$work/idle.out" &
  crowd_pid=$!
  for _ in $(seq 600); do grep -q ready "$work/idle.out" && break; sleep 0.1; done
  sleep 1
  idle_during=$(rss_kib)
  idle_open=$(ls "/proc/$zuvd_pid/fd" | wc -l)
  echo "   $(cat "$work/idle.out")"
  printf '   zuvd RSS %s KiB before, %s KiB with them (%+d KiB, %.2f KiB per connection); %s descriptors open\n' \
    "$idle_before" "$idle_during" "$((idle_during - idle_before))" \
    "$(awk -v a="$idle_before" -v b="$idle_during" 'BEGIN {print (b - a) / 10000}')" "$idle_open"
  wait "$crowd_pid" || true
  crowd_pid=
fi

echo "== zuvd resident memory over a ${long_seconds}s run of the tags page"
before=$(rss_kib)
read -r long_count long_rate < <(count_and_rate "http://127.0.0.1:$zuvd_port/tags.zuv" "$long_seconds")
after=$(rss_kib)
printf 'RSS before %s KiB, after %s KiB (%+d KiB) over %s requests at %.0f requests/s\n' \
  "$before" "$after" "$((after - before))" "$long_count" "$long_rate"
