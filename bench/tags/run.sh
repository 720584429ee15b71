#!/usr/bin/env bash
# Requests/s of two pages written with the standard tags, served by zuvd +
# zuv.so with the standard modules, side by side with the same pages as
# nginx SSI and as PHP behind nginx (PHP-FPM over FastCGI), all on loopback:
#   include  a 10 KiB page that includes a 1 KiB file and echoes a query
#            value:  <zuvIncludeFile virtual=...> <zuvGet scope="query" ...>,
#            <!--#include virtual=... --> <!--#echo var="arg_name" -->,
#            <?php include ...; echo htmlspecialchars($_GET[...]) ?>
#   subst    a 10 KiB page with 100 substitutions of a query value
# Before measuring, the three bodies of each page are checked to be the same
# bytes. The servers are measured in interleaved rounds (SSI, PHP, zuvd for
# one page, then the other page, then again), so a change of the machine's
# load hits all alike; the ratios printed are the medians of the rounds'
# ratios. Servers run on the same CPUs, wrk on others (the last quarter of
# the CPUs when there are 8 or more).
# Usage: bench/tags/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   BENCH_SECONDS (10 per page and server), BENCH_ROUNDS (5),
#   BENCH_THREADS (4), BENCH_CONNECTIONS (32), ZUVD_THREADS (zuvd's default),
#   PHP_CHILDREN (the server CPUs; PHP-FPM workers, pm = static).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-5}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
zuvd_threads=${ZUVD_THREADS:-}
php_fpm=$(command -v php-fpm8.2 || command -v php-fpm || true)

for tool in wrk nginx python3 curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
[ -n "$php_fpm" ] || { echo "bench: php-fpm is missing (package php8.2-fpm)"; exit 1; }

# shellcheck source=bench/cpu_sets.sh
source "$top/bench/cpu_sets.sh"
php_children=${PHP_CHILDREN:-$server_cpus}

echo "== building zuvd, zuv.so and the standard modules (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target zuvd zuv zuv_tag_values zuv_tag_control zuv_tag_response zuv_tag_dates \
  zuv_tag_database zuv_tag_sessions >/dev/null

work=$(mktemp -d /tmp/zuv-tags-bench-XXXXXX)
chmod 755 "$work"  # nginx and PHP-FPM workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- the pages, in the three languages ---
mkdir -p -m 755 "$work/site/inc" "$work/home/ZUV Files/Modules" "$work/nginx" "$work/php"
cp "$build"/stdmodules/Tag*.so "$work/home/ZUV Files/Modules/"
python3 - "$work/site" <<'PY'
import sys
site = sys.argv[1]
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
def text(size):
    return (line * (size // len(line) + 1))[:size]
open(f"{site}/inc/header.html", "w").write(text(1024))

forms = {
    "zuv": ('<zuvIncludeFile virtual="/inc/header.html">', '<zuvGet scope="query" name="name">'),
    "shtml": ('<!--#include virtual="/inc/header.html" -->', '<!--#echo var="arg_name" encoding="entity" -->'),
    "php": ("<?php include __DIR__ . '/inc/header.html'; ?>", "<?= htmlspecialchars($_GET['name'] ?? '') ?>"),
}
for ext, (include, echo) in forms.items():
    # Directives stand inside lines, never right before a line end (PHP
    # swallows the line end after "?>").
    page = include + "<h1>Hello, " + echo + "!</h1>\n" + text(9 * 1024)
    open(f"{site}/include.{ext}", "w").write(page)
    body = ""
    for i in range(100):
        body += text(90) + "[" + echo + "]"
    open(f"{site}/subst.{ext}", "w").write(body + "\n")
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- zuvd ---
"${on_server[@]}" "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
  ${zuvd_threads:+--threads "$zuvd_threads"} --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
pids+=($!)
zuvd_pid=$!
for _ in $(seq 100); do grep -q "  threads:" "$work/zuvd.out" && break; sleep 0.05; done
zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$')
[ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }
zuvd_threads=$(awk '/threads:/ {print $2}' "$work/zuvd.out")
zuvd_loops=$(awk '/loops:/ {print $2}' "$work/zuvd.out")

# --- PHP-FPM on a socket of its own, with opcache as installed ---
cat >"$work/php/php-fpm.conf" <<CONF
[global]
pid = $work/php/php-fpm.pid
error_log = $work/php/error.log
daemonize = no
[bench]
listen = $work/php/php.sock
listen.mode = 0666
pm = static
pm.max_children = $php_children
user = nobody
group = nogroup
CONF
"${on_server[@]}" "$php_fpm" --nodaemonize --fpm-config "$work/php/php-fpm.conf" -R >"$work/php/out" 2>&1 &
pids+=($!)

# --- nginx: SSI for .shtml, PHP over FastCGI for .php ---
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $server_cpus;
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
    location ~ \.shtml\$ { ssi on; }
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass unix:$work/php/php.sock;
      fastcgi_keep_conn on;
    }
  }
}
CONF
"${on_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/subst.php?name=x" && break
  sleep 0.05
done

query="name=Ada_Lovelace"
url() {  # server page
  case $1 in
    zuvd) echo "http://127.0.0.1:$zuvd_port/$2.zuv?$query" ;;
    ssi) echo "http://127.0.0.1:$nginx_port/$2.shtml?$query" ;;
    php) echo "http://127.0.0.1:$nginx_port/$2.php?$query" ;;
  esac
}
for page in include subst; do
  curl -sf "$(url zuvd $page)" >"$work/$page.zuvd"
  for server in ssi php; do
    curl -sf "$(url $server $page)" >"$work/$page.$server"
    cmp -s "$work/$page.zuvd" "$work/$page.$server" || {
      diff <(fold -w 80 "$work/$page.zuvd") <(fold -w 80 "$work/$page.$server") | head -20
      echo "bench: $page differs between zuvd and $server"; exit 1
    }
  done
  grep -q "Ada_Lovelace" "$work/$page.zuvd" || { echo "bench: $page does not show the query value"; exit 1; }
  echo "   $page: the same $(wc -c <"$work/$page.zuvd") bytes from zuvd, nginx SSI and PHP-FPM"
done

rate() {  # url seconds -> requests/s (wrk exits non-zero only for its own failures)
  "${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" |
    awk '/Non-2xx/ {bad = 1} /requests in/ {n = $1} /Requests\/sec:/ {r = $2} END {if (bad) r = 0; print r, n}' >"$work/rate"
  cut -d' ' -f1 "$work/rate"
}
zuvd_ticks() { awk '{print $14 + $15}' "/proc/$zuvd_pid/stat"; }  # user and system CPU time
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

round_seconds=$((seconds / rounds > 0 ? seconds / rounds : 1))
echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per page and server in $rounds rounds"
echo "   nproc $cpus; servers on CPUs $server_set, wrk on CPUs $client_set; zuvd with $zuvd_loops loops"
echo "   and $zuvd_threads spare threads, nginx with $server_cpus workers, PHP-FPM with $php_children children"
for server in zuvd ssi php; do for page in include subst; do rate "$(url $server $page)" 1 >/dev/null; done; done
: >"$work/rounds"
printf '%-6s %-8s %10s %10s %10s %9s %9s %11s\n' round page "SSI" "PHP-FPM" "zuvd" "zuvd/SSI" "zuvd/PHP" "zuvd CPU/r"
for round in $(seq "$rounds"); do
  for page in include subst; do
    ssi_r=$(rate "$(url ssi $page)" "$round_seconds")
    php_r=$(rate "$(url php $page)" "$round_seconds")
    ticks=$(zuvd_ticks)
    zuvd_r=$(rate "$(url zuvd $page)" "$round_seconds")
    # zuvd's CPU time per request (microseconds), which the machine's load
    # moves far less than the rate.
    zuvd_cpu=$(awk -v t0="$ticks" -v t1="$(zuvd_ticks)" -v hz="$(getconf CLK_TCK)" '{print ($2 > 0 ? (t1 - t0) / hz * 1e6 / $2 : 0)}' "$work/rate")
    echo "$page $ssi_r $php_r $zuvd_r $zuvd_cpu" >>"$work/rounds"
    awk -v r="$round" -v p="$page" -v a="$ssi_r" -v b="$php_r" -v c="$zuvd_r" -v u="$zuvd_cpu" \
      'BEGIN {printf "%-6s %-8s %10.0f %10.0f %10.0f %9.2f %9.2f %9.1fus\n", r, p, a, b, c, c / a, c / b, u}'
  done
done
echo "== medians of the rounds"
for page in include subst; do
  grep "^$page " "$work/rounds" >"$work/$page.rounds"
  ssi_m=$(awk '{print $2}' "$work/$page.rounds" | median)
  php_m=$(awk '{print $3}' "$work/$page.rounds" | median)
  zuvd_m=$(awk '{print $4}' "$work/$page.rounds" | median)
  vs_ssi=$(awk '{print $4 / $2}' "$work/$page.rounds" | median)
  vs_php=$(awk '{print $4 / $3}' "$work/$page.rounds" | median)
  cpu_m=$(awk '{print $5}' "$work/$page.rounds" | median)
  printf '%-8s SSI %8.0f/s  PHP-FPM %8.0f/s  zuvd %8.0f/s  zuvd/SSI %.2f  zuvd/PHP %.2f  zuvd CPU %.1fus/request\n' \
    "$page" "$ssi_m" "$php_m" "$zuvd_m" "$vs_ssi" "$vs_php" "$cpu_m"
done
