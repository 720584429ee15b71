#!/usr/bin/env bash
# zuvd with a module against its peers, in one run on loopback: nginx
# (static files and SSI), PHP 8.2 FPM behind nginx (pm static, opcache on,
# as many children as zuvd has spare threads) and zuvd with the bench module of
# this folder (built from sdk/include only). Four pages, each the same bytes
# from every server (checked before anything is measured):
#   plain   10 KiB without tags
#   inc     10 KiB: a 2 KiB header and footer included, one query value echoed
#           escaped
#   echo    100 echoes of a query value, escaped
#   big     1 MiB without tags
# On inc, zuvd-kept is zuvd with the bench module reading both files through
# descriptors each thread keeps (pread at each call, no open and close): the
# difference to zuvd is what the module's open and close cost, in the lock
# of the descriptor table that zuvd's threads share (nginx's and PHP-FPM's
# processes have a table each). It measures; the goals are zuvd's.
# Every (page, server) pair runs BENCH_SECONDS per round with wrk, at 64 and
# at 1,000 connections, in BENCH_ROUNDS interleaved rounds (so a change in
# the machine's load hits all alike); the tables give the medians of req/s
# and of wrk's p99, the ratio to nginx SSI, and each server's memory (RSS
# for zuvd, the sum of the PSS of its processes for nginx and PHP-FPM) after
# the run. Servers run on one set of CPUs, wrk on another (taskset).
# The whole run is bounded: BENCH_TIMEOUT seconds (default 1200) at most.
#
# Usage: bench/peers/run.sh   Environment: ZUV_BUILD_DIR (build-bench, built
#   here in Release), BENCH_SECONDS (3), BENCH_ROUNDS (3), BENCH_THREADS (4),
#   BENCH_CONNECTIONS ("64 1000"), ZUVD_THREADS (64), BENCH_TIMEOUT (1200),
#   BENCH_PAGES ("plain inc echo big"), BENCH_BUILD_JOBS (8).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-3}
wrk_threads=${BENCH_THREADS:-4}
connection_levels=${BENCH_CONNECTIONS:-"64 1000"}
workers=${ZUVD_THREADS:-64}
budget=${BENCH_TIMEOUT:-1200}
pages=${BENCH_PAGES:-"plain inc echo big"}
query="q=The-quick-brown-fox"

if [ -z "${BENCH_PEERS_BOUNDED:-}" ]; then
  # Re-run under a time bound; the cleanup trap still runs on its TERM.
  BENCH_PEERS_BOUNDED=1 exec timeout --signal=TERM --kill-after=30 "$budget" "$0" "$@"
fi

for tool in wrk nginx php-fpm8.2 python3 curl cc taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing"; exit 1; }
done
ulimit -n 20000 2>/dev/null || true

cpus=$(nproc)
if [ "$cpus" -ge 15 ]; then
  server_set="0-9"; client_set="10-$((cpus - 1))"
elif [ "$cpus" -ge 4 ]; then
  client_cpus=$((cpus / 4))
  server_set="0-$((cpus - client_cpus - 1))"; client_set="$((cpus - client_cpus))-$((cpus - 1))"
else
  server_set="0-$((cpus - 1))"; client_set="0-$((cpus - 1))"
fi
server_cpus=$(( ${server_set#*-} - ${server_set%-*} + 1 ))
on_server=(taskset -c "$server_set")
on_client=(taskset -c "$client_set")

if [ -z "${ZUV_BUILD_DIR:-}" ]; then
  echo "== building zuvd and zuv.so (Release) in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target zuvd zuv -j "${BENCH_BUILD_JOBS:-8}" >/dev/null
fi

work=$(mktemp -d /tmp/zuv-peers-bench-XXXXXX)
chmod 755 "$work"  # nginx and PHP-FPM workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

mkdir -p -m 755 "$work/site" "$work/home/ZUV Files/Modules" "$work/nginx" "$work/fpm" "$work/expected"
cc -std=c99 -O2 -shared -fPIC -I "$top/sdk/include" -o "$work/home/ZUV Files/Modules/Bench.so" \
  "$top/bench/peers/bench_module.c"

# --- the pages, in the language of each server, and the bytes expected ---
python3 - "$work/site" "$work/expected" "$query" <<'PY'
import sys
site, expected, query = sys.argv[1], sys.argv[2], sys.argv[3]
value = query.split("=", 1)[1]  # needs no escaping and no URL decoding
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
def text(size):
    return (line * (size // len(line) + 1))[:size]
def write(name, data):
    open(f"{site}/{name}", "w").write(data)
head = "<html><head><title>Bench</title></head><body>\n"
header = head + text(2048 - len(head))
tail = "</body></html>\n"
footer = text(2048 - len(tail)) + tail
assert len(header) == 2048 and len(footer) == 2048
write("header.html", header)
write("footer.html", footer)
echo = {"zuv": '<zuvBenchEcho name="q">', "shtml": '<!--#echo var="arg_q" -->',
        "php": "<?= htmlspecialchars($_GET['q'] ?? '') ?>"}
include = {"zuv": '<zuvBenchInclude file="{}">', "shtml": '<!--#include file="{}" -->',
           "php": "<?php include '{}'; ?>"}
pages = {}
# plain and big: the same bytes under every name.
for name, size in (("plain", 10240), ("big", 1 << 20)):
    body = text(size)
    for ext in ("zuv", "shtml", "php", "html"):
        write(f"{name}.{ext}", body)
    pages[name] = body
# inc: header, about 6 KiB of text with one echo, footer: 10 KiB out.
middle = 10240 - 4096 - len(value) - len("<p>Hello, </p>\n")
first = text(middle // 2)
second = text(middle - middle // 2)
for ext in ("zuv", "shtml", "php"):
    write(f"inc.{ext}", include[ext].format("header.html") + first + "<p>Hello, " + echo[ext] +
          "</p>\n" + second + include[ext].format("footer.html"))
# The same page for zuvd through the bench module's kept descriptors.
kept = '<zuvBenchInclude keptfile="{}">'
write("inc-kept.zuv", kept.format("header.html") + first + "<p>Hello, " + echo["zuv"] + "</p>\n" + second +
      kept.format("footer.html"))
pages["inc"] = header + first + "<p>Hello, " + value + "</p>\n" + second + footer
assert len(pages["inc"]) == 10240
# echo: 100 echoes, each in a line of its own.
for ext in ("zuv", "shtml", "php"):
    write(f"echo.{ext}", "".join(f"<li>{i}: {echo[ext]}</li>\n" for i in range(100)))
pages["echo"] = "".join(f"<li>{i}: {value}</li>\n" for i in range(100))
for name, body in pages.items():
    open(f"{expected}/{name}", "w").write(body)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- zuvd ---
"${on_server[@]}" "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
  --threads "$workers" --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
pids+=("$zuvd_pid")
for _ in $(seq 200); do grep -q "  threads:" "$work/zuvd.out" && break; sleep 0.05; done
zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$' || true)
[ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }
grep -q 'Loaded Module "Bench' "$work/zuvd.out" || sleep 0.5

# --- PHP-FPM, pm static ---
cat >"$work/fpm/fpm.conf" <<CONF
[global]
pid = $work/fpm/fpm.pid
error_log = $work/fpm/error.log
daemonize = no
[bench]
user = nobody
group = nogroup
listen = $work/fpm/fpm.sock
listen.mode = 0666
listen.backlog = 4096
pm = static
pm.max_children = $workers
CONF
"${on_server[@]}" php-fpm8.2 -R -F -y "$work/fpm/fpm.conf" -d opcache.enable=1 -d opcache.validate_timestamps=0 \
  >"$work/fpm/out.log" 2>&1 &
fpm_pid=$!
pids+=("$fpm_pid")

# --- nginx: static files, SSI, and PHP through FastCGI ---
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $server_cpus;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
worker_rlimit_nofile 20000;
events { worker_connections 8192; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/site;
    location ~ \.shtml\$ { ssi on; ssi_types *; default_type text/html; }
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass unix:$work/fpm/fpm.sock;
      fastcgi_keep_conn on;
    }
  }
}
CONF
"${on_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/plain.html" &&
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/plain.php" && break
  sleep 0.05
done

# --- what each server serves for each page ---
url() {  # server page
  case "$1" in
    static) echo "http://127.0.0.1:$nginx_port/$2.html" ;;
    ssi) echo "http://127.0.0.1:$nginx_port/$2.shtml?$query" ;;
    php) echo "http://127.0.0.1:$nginx_port/$2.php?$query" ;;
    zuvd) echo "http://127.0.0.1:$zuvd_port/$2.zuv?$query" ;;
    zuvd-static) echo "http://127.0.0.1:$zuvd_port/$2.html" ;;
    zuvd-kept) echo "http://127.0.0.1:$zuvd_port/$2-kept.zuv?$query" ;;
  esac
}
servers_of() {
  case "$1" in
    plain|big) echo "static ssi php zuvd zuvd-static" ;;
    inc) echo "ssi php zuvd zuvd-kept" ;;
    *) echo "ssi php zuvd" ;;
  esac
}
for page in $pages; do
  for server in $(servers_of "$page"); do
    if ! curl -sf "$(url "$server" "$page")" -o "$work/got"; then
      echo "bench: $server did not answer $(url "$server" "$page")"; exit 1
    fi
    cmp -s "$work/got" "$work/expected/$page" ||
      { echo "bench: $server sent other bytes for $page than expected"; diff <(head -c 600 "$work/got") <(head -c 600 "$work/expected/$page") | head; exit 1; }
  done
done
echo "== same bytes from every server for: $pages"

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
pss_tree_kib() {  # the PSS of a process and its children
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
memory() {
  echo "zuvd RSS $(( $(rss_kib "$zuvd_pid") / 1024 )) MiB; nginx PSS $(( $(pss_tree_kib "$nginx_pid") / 1024 )) MiB;" \
       "PHP-FPM PSS $(( $(pss_tree_kib "$fpm_pid") / 1024 )) MiB"
}
zuvd_start_kib=$(rss_kib "$zuvd_pid")
echo "== after start-up: $(memory)"

run_wrk() {  # url connections seconds -> "req/s p99-ms errors"
  "${on_client[@]}" wrk -t"$wrk_threads" -c"$2" -d"$3"s --timeout 10s --latency "$1" 2>/dev/null |
    awk '
      function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
      /Requests\/sec:/ {r = $2}
      /^ +99%/ {p = ms($2)}
      /Non-2xx/ {e += $NF}
      /Socket errors/ {gsub(",", ""); e += $4 + $6 + $8 + $10}
      END {printf "%.0f %.2f %d\n", r, p, e}'
}

echo "== wrk $wrk_threads threads; ${seconds}s per run, $rounds interleaved rounds; nproc $cpus;" \
     "servers on CPUs $server_set, wrk on CPUs $client_set;"
echo "   zuvd $(awk '/loops:/ {print $2}' "$work/zuvd.out") loops and $workers spare threads, PHP-FPM $workers children, nginx $server_cpus workers"
for page in $pages; do  # warm-up
  for server in $(servers_of "$page"); do run_wrk "$(url "$server" "$page")" 64 1 >/dev/null; done
done
: >"$work/results"
for round in $(seq "$rounds"); do
  for connections in $connection_levels; do
    for page in $pages; do
      for server in $(servers_of "$page"); do
        read -r rate p99 errors < <(run_wrk "$(url "$server" "$page")" "$connections" "$seconds")
        echo "$connections $page $server $rate $p99 $errors" >>"$work/results"
      done
    done
  done
  echo "   round $round done: $(memory)"
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
data = {}
for c, page, server, rate, p99, errors in rows:
    data.setdefault((c, page, server), []).append((float(rate), float(p99), int(errors)))
for c in sorted({r[0] for r in rows}, key=int):
    print(f"\n{c} connections (medians)")
    print(f"{'page':6} {'server':12} {'req/s':>10} {'p99 ms':>9} {'errors':>7} {'x SSI':>7} {'x PHP':>7}")
    for page in dict.fromkeys(r[1] for r in rows):
        ssi = statistics.median(v[0] for v in data.get((c, page, "ssi"), [(0, 0, 0)]))
        php = statistics.median(v[0] for v in data.get((c, page, "php"), [(0, 0, 0)]))
        for server in dict.fromkeys(r[2] for r in rows if r[1] == page):
            runs = data[(c, page, server)]
            rate = statistics.median(v[0] for v in runs)
            p99 = statistics.median(v[1] for v in runs)
            errors = sum(v[2] for v in runs)
            print(f"{page:6} {server:12} {rate:10.0f} {p99:9.2f} {errors:7d} "
                  f"{rate / ssi if ssi else 0:7.2f} {rate / php if php else 0:7.2f}")
PY
sleep 2
zuvd_end_kib=$(rss_kib "$zuvd_pid")
echo
echo "== after the run, idle: $(memory)"
echo "   zuvd RSS: $((zuvd_start_kib / 1024)) MiB after start-up, $((zuvd_end_kib / 1024)) MiB after the run" \
     "(bound: 2 x start-up + 32 MiB = $(( (2 * zuvd_start_kib) / 1024 + 32 )) MiB)"
