#!/usr/bin/env bash
# Throughput through nginx on loopback, measured with wrk in one run: the
# same two pages served by nginx -> FastCGI -> zuvd, by nginx -> FastCGI ->
# PHP-FPM, and by zuvd speaking HTTP itself (no nginx):
#   include + echo: a 1 KiB file included, a query argument echoed
#                   HTML-escaped, 9 KiB of text (the include page of
#                   bench/tags: ZUV's standard tags zuvIncludeFile and zuvGet;
#                   PHP's include and htmlspecialchars);
#   tag-free:       10 KiB of text (ZUV: no tags; PHP: no PHP code).
# A third FastCGI server behind the same nginx does no work at all: it
# answers every request with the include page's bytes, read once
# (fixed_responder.c). Its rate is the most any FastCGI server can reach
# behind this nginx, so it shows which ratios to PHP-FPM are possible.
# Both FastCGI servers get the same workers (zuvd --threads, PHP-FPM
# pm=static with pm.max_children), nginx the same worker processes and the
# same kept upstream connections for both; the bodies of the three are
# checked to be the same bytes before anything is measured.
#
# Rounds are interleaved (every setup and page once per round, in the same
# order), so that a change in the machine's load hits all alike; the ratios
# printed are the medians of the rounds' ratios. Servers run on the first
# CPUs, wrk on the last quarter (when there are 8 or more).
# Usage: bench/fastcgi/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   BENCH_SECONDS (3, per page and setup in each round), BENCH_ROUNDS (5),
#   BENCH_THREADS (4 wrk threads), BENCH_CONNECTIONS (32),
#   BENCH_WORKERS (32: zuvd threads and PHP-FPM children),
#   BENCH_NGINX_WORKERS (4).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-5}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
workers=${BENCH_WORKERS:-32}
nginx_workers=${BENCH_NGINX_WORKERS:-4}
# Kept upstream connections per nginx worker: all of them together fit in
# the FastCGI servers' workers.
keepalive=$((workers / nginx_workers > 0 ? workers / nginx_workers : 1))

php_fpm=$(command -v php-fpm8.2 || command -v php-fpm || true)
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing"; exit 1; }
done
[ -n "$php_fpm" ] || { echo "bench: php-fpm is missing"; exit 1; }

# shellcheck source=bench/cpu_sets.sh
source "$top/bench/cpu_sets.sh"

echo "== building zuvd and zuv.so (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target zuvd zuv zuv_tag_values >/dev/null

work=$(mktemp -d /tmp/zuv-fastcgi-bench-XXXXXX)
chmod 755 "$work"  # nginx and PHP-FPM workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p -m 755 "$work/site/inc" "$work/nginx" "$work/php" "$work/home-fcgi/ZUV Files/Modules" \
  "$work/home-http/ZUV Files/Modules"
cc -O2 -pthread -o "$work/fixed_responder" "$top/bench/fastcgi/fixed_responder.c" -lfcgi
cp "$build/stdmodules/TagValues.so" "$work/home-fcgi/ZUV Files/Modules/"
cp "$build/stdmodules/TagValues.so" "$work/home-http/ZUV Files/Modules/"

python3 - "$work/site" <<'PY'
import sys
site = sys.argv[1]
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
def text(size):
    return (line * (size // len(line) + 1))[:size]
open(f"{site}/inc/header.html", "w").write(text(1024))
# Directives stand inside lines, never right before a line end (PHP
# swallows the line end after "?>").
forms = {
    "zuv": ('<zuvIncludeFile virtual="/inc/header.html">', '<zuvGet scope="query" name="name">'),
    "php": ("<?php include __DIR__ . '/inc/header.html'; ?>", "<?= htmlspecialchars($_GET['name'] ?? '') ?>"),
}
for ext, (include, echo) in forms.items():
    open(f"{site}/include.{ext}", "w").write(include + "<h1>Hello, " + echo + "!</h1>\n" + text(9 * 1024))
plain = text(10240)
assert "<?" not in plain
open(f"{site}/plain.zuv", "w").write(plain)
open(f"{site}/plain.php", "w").write(plain)
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- zuvd twice: FastCGI (behind nginx) and HTTP (on its own) ---
start_zuvd() {  # name options...
  local name=$1; shift
  ZUV_ADMIN_PASSWORD=bench-Secret-1 "${on_server[@]}" "$build/host/zuvd" --root "$work/site" \
    --home "$work/home-$name" --threads "$workers" --extension "$build/host/zuv.so" "$@" \
    >"$work/zuvd-$name.out" 2>&1 &
  pids+=($!)
  echo $! >"$work/zuvd-$name.pid"
  for _ in $(seq 200); do grep -q "  threads:" "$work/zuvd-$name.out" && return 0; sleep 0.05; done
  cat "$work/zuvd-$name.out"; echo "bench: zuvd ($name) did not start"; exit 1
}
# Both FastCGI servers on unix sockets, as Debian sets up PHP-FPM (over TCP
# with kept connections PHP-FPM's multi-write responses wait for delayed
# ACKs).
fcgi_socket=$work/zuvd.sock
php_socket=$work/php/fpm.sock
start_zuvd fcgi --fastcgi "$fcgi_socket"
start_zuvd http --listen 127.0.0.1:0
http_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd-http.out" | grep -o '[0-9]*$')

# --- PHP-FPM with as many children as zuvd has workers ---
cat >"$work/php/fpm.conf" <<CONF
[global]
pid = $work/php/fpm.pid
error_log = $work/php/error.log
daemonize = no
[bench]
listen = $php_socket
listen.mode = 0666
pm = static
pm.max_children = $workers
pm.max_requests = 0
CONF
"${on_server[@]}" "$php_fpm" --nodaemonize --allow-to-run-as-root --fpm-config "$work/php/fpm.conf" \
  >"$work/php/stdout.log" 2>&1 &
pids+=($!)
php_pid=$!

# The responder that does no work listens here (started once PHP-FPM's
# page can be fetched through nginx).
fixed_socket=$work/fixed.sock

# --- nginx in front of all three, the same settings for each ---
nginx_port=$(free_port)
# As root nginx runs its workers as nobody, who may not use zuvd's socket
# (mode 0660).
nginx_user=""
[ "$(id -u)" -eq 0 ] && nginx_user="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$nginx_user
worker_processes $nginx_workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  client_body_temp_path $work/nginx/body;
  fastcgi_temp_path $work/nginx/fastcgi;
  upstream zuv { server unix:$fcgi_socket; keepalive $keepalive; keepalive_timeout 20s; }
  upstream php { server unix:$php_socket; keepalive $keepalive; keepalive_timeout 20s; }
  upstream fixed { server unix:$fixed_socket; keepalive $keepalive; keepalive_timeout 20s; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    fastcgi_keep_conn on;
    location ~ \.zuv\$ { include /etc/nginx/fastcgi_params; fastcgi_pass zuv; }
    location = /fixed { include /etc/nginx/fastcgi_params; fastcgi_pass fixed; }
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass php;
    }
  }
}
CONF
"${on_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
nginx_pid=$!
for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/plain.php" && break; sleep 0.05; done

query='name=Ada+%26+%3CLovelace%3E'
declare -A url
url[include_fcgi]="http://127.0.0.1:$nginx_port/include.zuv?$query"
url[include_php]="http://127.0.0.1:$nginx_port/include.php?$query"
url[include_http]="http://127.0.0.1:$http_port/include.zuv?$query"
url[plain_fcgi]="http://127.0.0.1:$nginx_port/plain.zuv"
url[plain_php]="http://127.0.0.1:$nginx_port/plain.php"
url[plain_http]="http://127.0.0.1:$http_port/plain.zuv"
url[include_fixed]="http://127.0.0.1:$nginx_port/fixed"

# The responder answers the include page's bytes, as PHP-FPM sends them.
curl -sf "${url[include_php]}" >"$work/include.body"
"${on_server[@]}" "$work/fixed_responder" "$fixed_socket" "$work/include.body" "$workers" \
  >"$work/fixed.log" 2>&1 &
pids+=($!)
server_pid_fixed=$!
for _ in $(seq 200); do curl -sf -o /dev/null "${url[include_fixed]}" && break; sleep 0.05; done

# The same bytes from all three, and the echo escaped as expected.
for page in include plain; do
  want=$(curl -sf "${url[${page}_php]}" | sha256sum)
  for setup in fcgi http; do
    got=$(curl -sf "${url[${page}_${setup}]}" | sha256sum)
    [ "$got" = "$want" ] || { echo "bench: $page through $setup differs from PHP"; exit 1; }
  done
done
[ "$(curl -sf "${url[include_fixed]}" | sha256sum)" = "$(sha256sum <"$work/include.body")" ] ||
  { echo "bench: the fixed responder's body differs from PHP's include page"; exit 1; }
curl -sf "${url[include_fcgi]}" | grep -q 'Hello, Ada &amp; &lt;Lovelace&gt;!' ||
  { echo "bench: the include page does not echo the query"; exit 1; }
echo "== the pages: include $(curl -sf "${url[include_php]}" | wc -c) bytes, tag-free $(curl -sf "${url[plain_php]}" | wc -c) bytes, the same from all three setups"

# CPU time (clock ticks) of processes, their threads and their children:
# the server measured and nginx, so that the cost of a request can be told
# apart from the machine's other load.
ticks() {
  local total=0 pid task
  for pid in "$@" $(for pid in "$@"; do pgrep -P "$pid"; done); do
    for task in /proc/"$pid"/task/*/stat; do
      [ -r "$task" ] || continue
      total=$((total + $(sed 's/.*) //' "$task" | awk '{print $12 + $13}')))
    done
  done
  echo "$total"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))
declare -A server_pid
server_pid[fcgi]=$(cat "$work/zuvd-fcgi.pid")
server_pid[http]=$(cat "$work/zuvd-http.pid")
server_pid[php]=$php_pid
server_pid[fixed]=$server_pid_fixed

# rate URL SECONDS SETUP -> requests/s, server CPU us per request, nginx CPU
# us per request (0 for zuvd HTTP)
rate() {
  local server=${server_pid[$3]} before_s before_n out
  before_s=$(ticks "$server")
  before_n=$(ticks "$nginx_pid")
  "${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1" >"$work/wrk.out"
  # A run with failed requests counts 0 and says so.
  grep -E 'Non-2xx|Socket errors' "$work/wrk.out" | sed "s|^|bench: $1:|" >&2 || true
  out=$(awk '/Non-2xx|Socket errors/ {bad = 1} /requests in/ {n = $1} /Requests\/sec:/ {r = $2}
         END {print (bad ? 0 : r), n}' "$work/wrk.out")
  local r=${out% *} n=${out#* }
  local server_cpu=$(( ($(ticks "$server") - before_s) * tick_us ))
  local nginx_cpu=$(( ($(ticks "$nginx_pid") - before_n) * tick_us ))
  [ "$3" = http ] && nginx_cpu=0
  awk -v r="$r" -v n="$n" -v s="$server_cpu" -v g="$nginx_cpu" \
    'BEGIN {printf "%s %.1f %.1f\n", r, (n > 0) ? s / n : 0, (n > 0) ? g / n : 0}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per page and setup, $rounds rounds"
echo "   nproc $cpus; servers on CPUs $server_set, wrk on CPUs $client_set"
echo "   $workers zuvd workers = $workers PHP-FPM children; nginx: $nginx_workers workers, keepalive $keepalive each"
for key in "${!url[@]}"; do rate "${url[$key]}" 1 "${key#*_}" >/dev/null; done  # warm-up
: >"$work/rounds"
: >"$work/cpu"
printf '%-6s %11s %11s %11s %11s %11s %11s %11s\n' round inc-fcgi inc-php inc-http plain-fcgi plain-php plain-http \
  inc-fixed
for round in $(seq "$rounds"); do
  row=""
  cpu=""
  for key in include_fcgi include_php include_http plain_fcgi plain_php plain_http include_fixed; do
    read -r r s g < <(rate "${url[$key]}" "$seconds" "${key#*_}")
    row="$row $r"
    cpu="$cpu $s $g"
  done
  echo "$row" >>"$work/rounds"
  echo "$cpu" >>"$work/cpu"
  echo "$round $row" | awk '{printf "%-6s %11.0f %11.0f %11.0f %11.0f %11.0f %11.0f %11.0f\n", $1, $2, $3, $4, $5, $6, $7, $8}'
done

col() { awk -v c="$1" '{print $c}' "$work/rounds" | median; }
ratio() { awk -v a="$1" -v b="$2" '{print ($b > 0) ? $a / $b : 0}' "$work/rounds" | median; }
cpu() { awk -v c="$1" '{print $c}' "$work/cpu" | median; }
echo "== medians of the rounds (requests/s; ratios are medians of the per-round ratios)"
printf '%-16s %12s %12s %12s %14s %14s %14s\n' page "nginx+zuvd" "nginx+PHP" "zuvd HTTP" "zuvd/PHP" "zuvd HTTP/PHP" "FastCGI/HTTP"
printf '%-16s %12.0f %12.0f %12.0f %14.2f %14.2f %14.2f\n' "include + echo" "$(col 1)" "$(col 2)" "$(col 3)" \
  "$(ratio 1 2)" "$(ratio 3 2)" "$(ratio 1 3)"
printf '%-16s %12.0f %12.0f %12.0f %14.2f %14.2f %14.2f\n' "tag-free" "$(col 4)" "$(col 5)" "$(col 6)" \
  "$(ratio 4 5)" "$(ratio 6 5)" "$(ratio 4 6)"
echo "== CPU time per request, microseconds (medians): the server measured, and nginx in front of it"
printf '%-16s %14s %14s %14s %14s %14s\n' page "zuvd FastCGI" "nginx (zuvd)" "PHP-FPM" "nginx (PHP)" "zuvd HTTP"
printf '%-16s %14.1f %14.1f %14.1f %14.1f %14.1f\n' "include + echo" "$(cpu 1)" "$(cpu 2)" "$(cpu 3)" "$(cpu 4)" "$(cpu 5)"
printf '%-16s %14.1f %14.1f %14.1f %14.1f %14.1f\n' "tag-free" "$(cpu 7)" "$(cpu 8)" "$(cpu 9)" "$(cpu 10)" "$(cpu 11)"
echo "== the bound: nginx -> a FastCGI responder that does no work (the include page's bytes)"
printf '%-16s %12s %16s %16s %16s\n' page "req/s" "x nginx+PHP" "responder us" "nginx us"
printf '%-16s %12.0f %16.2f %16.1f %16.1f\n' "include + echo" "$(col 7)" "$(ratio 7 2)" "$(cpu 13)" "$(cpu 14)"
