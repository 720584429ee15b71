#!/usr/bin/env bash
# One indexed lookup by ID in a PostgreSQL table per request, side by side
# in one run: a page of zuvd whose module (Guestbook, the module of the ODBC
# end-to-end tests) opens the table through the database service and
# searches ZUVIDFIELD = '<id>', and PHP 8.2 FPM behind nginx doing the same
# lookup through PDO pgsql with persistent connections. Both answer the same
# bytes (checked). wrk with 64 connections on loopback; the two are measured
# in interleaved rounds and the ratio printed is the median of the rounds'
# ratios. Then the time of the first request of a new connection (zuvd
# started afresh, so its pool is empty) against a request on a pooled one,
# and the lookup through the database system alone (odbc_lookup_bench: a
# pooled and a new connection against plain ODBC calls on a held one).
# The PostgreSQL server is started for the run (tests/database/odbc_postgres.sh)
# and stopped at the end, as are zuvd, nginx and PHP-FPM.
# Usage: bench/odbc/run.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   BENCH_SECONDS (20), BENCH_ROUNDS (10), BENCH_THREADS (4),
#   BENCH_CONNECTIONS (64), BENCH_ROWS (10000), BENCH_FIRST_SAMPLES (10).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
seconds=${BENCH_SECONDS:-20}
rounds=${BENCH_ROUNDS:-10}
wrk_threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-64}
rows=${BENCH_ROWS:-10000}
first_samples=${BENCH_FIRST_SAMPLES:-10}
php_fpm=${PHP_FPM:-/usr/sbin/php-fpm8.2}

for tool in wrk nginx python3 curl "$php_fpm"; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

# shellcheck source=bench/cpu_sets.sh
source "$top/bench/cpu_sets.sh"

echo "== building zuvd, zuv.so, the Guestbook module and odbc_lookup_bench (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target zuvd zuv zuv_test_odbc_guestbook odbc_lookup_bench >/dev/null

work=$(mktemp -d /tmp/zuv-odbc-bench-XXXXXX)
chmod 755 "$work"
zuvd_pid=
nginx_pid=
fpm_pid=
stop_zuvd() {
  if [ -n "$zuvd_pid" ]; then
    kill "$zuvd_pid" 2>/dev/null || true
    wait "$zuvd_pid" 2>/dev/null || true
    zuvd_pid=
  fi
}
cleanup() {
  stop_zuvd
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$fpm_pid" ] && kill "$fpm_pid" 2>/dev/null && wait "$fpm_pid" 2>/dev/null || true
  bash "$top/tests/database/odbc_postgres.sh" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# --- PostgreSQL with the table both sides read ---
bash "$top/tests/database/odbc_postgres.sh" start "$work/pg" >/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"
pg_port=$ZUV_PG_PORT
PGPASSWORD=zuv-secret psql -q -h 127.0.0.1 -p "$pg_port" -U zuv -d zuvtest -v ON_ERROR_STOP=1 >/dev/null <<SQL
CREATE TABLE bench ("ZUVIDFIELD" int4 NOT NULL CONSTRAINT "benchPK" PRIMARY KEY, name varchar(40) NULL, message varchar(200) NULL);
INSERT INTO bench SELECT i, 'name' || i, 'message ' || i FROM generate_series(1, $rows) AS i;
ANALYZE bench;
SQL
lookup_id=$((rows / 2 + 7))

# --- the ODBC configuration zuvd reads ---
mkdir -p "$work/odbc"
cat >"$work/odbc/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
Threading=0
INI
cat >"$work/odbc/odbc.ini" <<INI
[zuvbench]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$pg_port
Database=zuvtest
SSLMode=disable
BoolsAsChar=0
INI
export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini
export ZUV_GUESTBOOK_ODBC="zuvbench,zuv,zuv-secret"

# --- zuvd ---
mkdir -p -m 755 "$work/site" "$work/home/ZUV Files/Modules"
cp "$build/tests/database/Guestbook.so" "$work/home/ZUV Files/Modules/"
printf '<zuvGuestbook op="lookup" db="bench" id="%s">' "$lookup_id" >"$work/site/lookup.zuv"
printf '<zuvGuestbook op="none">' >"$work/site/tag.zuv"  # the module's tag without the database
zuvd_threads=$((connections > 64 ? connections : 64))
start_zuvd() {
  : >"$work/zuvd.out"
  "${on_server[@]}" "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 \
    --threads "$zuvd_threads" --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
  zuvd_pid=$!
  for _ in $(seq 200); do grep -q "  threads:" "$work/zuvd.out" && break; sleep 0.05; done
  zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$')
  [ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }
}
start_zuvd

# --- PHP-FPM behind nginx ---
fpm_port=$(free_port)
nginx_port=$(free_port)
mkdir -p -m 755 "$work/php" "$work/nginx"
cat >"$work/php/lookup.php" <<'PHP'
<?php
$db = new PDO(getenv('BENCH_DSN'), 'zuv', 'zuv-secret', [PDO::ATTR_PERSISTENT => true]);
$statement = $db->prepare('SELECT name FROM bench WHERE "ZUVIDFIELD" = ?');
$statement->execute([(int)$_GET['id']]);
$name = $statement->fetchColumn();
echo $name === false ? 'none' : htmlspecialchars($name);
PHP
cat >"$work/php/fpm.conf" <<CONF
[global]
error_log = $work/php/fpm.log
daemonize = no
[bench]
user = nobody
group = nogroup
listen = 127.0.0.1:$fpm_port
pm = static
pm.max_children = $connections
clear_env = no
env[BENCH_DSN] = "pgsql:host=127.0.0.1;port=$pg_port;dbname=zuvtest"
CONF
"${on_server[@]}" "$php_fpm" --nodaemonize --fpm-config "$work/php/fpm.conf" -c /etc/php/8.2/fpm/php.ini \
  >"$work/php/fpm.out" 2>&1 &
fpm_pid=$!
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  upstream fpm { server 127.0.0.1:$fpm_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location = /lookup.php {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $work/php/lookup.php;
      fastcgi_keep_conn on;
      fastcgi_pass fpm;
    }
  }
}
CONF
"${on_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/lookup.php?id=1" && break; sleep 0.05; done

zuv_url="http://127.0.0.1:$zuvd_port/lookup.zuv"
php_url="http://127.0.0.1:$nginx_port/lookup.php?id=$lookup_id"
zuv_body=$(curl -sf "$zuv_url")
php_body=$(curl -sf "$php_url")
[ "$zuv_body" = "name$lookup_id" ] || { echo "bench: zuvd answered '$zuv_body'"; cat "$work/zuvd.out"; exit 1; }
[ "$zuv_body" = "$php_body" ] || { echo "bench: PHP answered '$php_body', zuvd '$zuv_body'"; exit 1; }

rate() {  # url seconds -> requests/s (non-2xx answers fail the run)
  local out
  out=$("${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  awk '/Requests\/sec:/ {print $2}' <<<"$out"
}

# CPU time (clock ticks, user + system) of processes and their children.
ticks_of() {
  local total=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
family() { echo "$1"; pgrep -P "$1" || true; }
postmaster=$(head -1 "$ZUV_PG_DATA/postmaster.pid")
hz=$(getconf CLK_TCK)
# The CPU a round costs per request on each side: the server's own processes
# and the PostgreSQL processes (which serve both; measured in each round).
cpu_round() {  # url seconds side -> requests/s, own CPU us/request, PostgreSQL CPU us/request
  local own_pids pg_pids own_before pg_before out requests rate own_after pg_after
  if [ "$3" = zuvd ]; then own_pids=$zuvd_pid; else own_pids="$(family "$fpm_pid") $(family "$nginx_pid")"; fi
  pg_pids=$(family "$postmaster")
  # shellcheck disable=SC2086
  own_before=$(ticks_of $own_pids); pg_before=$(ticks_of $pg_pids)
  out=$("${on_client[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$2"s "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench: $1 answered errors" >&2; echo "$out" >&2; exit 1; fi
  # shellcheck disable=SC2086
  own_after=$(ticks_of $own_pids); pg_after=$(ticks_of $(family "$postmaster"))
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  rate=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  awk -v r="$rate" -v n="$requests" -v o="$((own_after - own_before))" -v p="$((pg_after - pg_before))" -v hz="$hz" \
    'BEGIN {printf "%s %.1f %.1f\n", r, o * 1e6 / hz / n, p * 1e6 / hz / n}'
}

round_seconds=$((seconds / rounds > 0 ? seconds / rounds : 1))
echo "== wrk: $wrk_threads threads, $connections connections, ${seconds}s per server in $rounds rounds of ${round_seconds}s"
echo "   nproc $cpus (a shared machine); servers on CPUs $server_set, wrk on CPUs $client_set"
echo "   zuvd $zuvd_threads workers; PHP-FPM $connections children; PostgreSQL table of $rows rows; body '$zuv_body'"
rate "$zuv_url" 2 >/dev/null  # warm-up: fills the pool and the PHP children's connections
rate "$php_url" 2 >/dev/null
: >"$work/rounds"
printf '%-6s %10s %10s %8s   %s\n' "round" "PHP-FPM" "zuvd" "ratio" "CPU us/request: PHP+nginx (PostgreSQL), zuvd (PostgreSQL)"
for round in $(seq "$rounds"); do
  read -r php_r php_cpu php_pg < <(cpu_round "$php_url" "$round_seconds" php)
  read -r zuv_r zuv_cpu zuv_pg < <(cpu_round "$zuv_url" "$round_seconds" zuvd)
  echo "$php_r $zuv_r $php_cpu $php_pg $zuv_cpu $zuv_pg" >>"$work/rounds"
  awk -v r="$round" -v a="$php_r" -v b="$zuv_r" -v c="$php_cpu" -v d="$php_pg" -v e="$zuv_cpu" -v f="$zuv_pg" \
    'BEGIN {printf "%-6s %10.0f %10.0f %8.2f   %6.1f (%5.1f)  %6.1f (%5.1f)\n", r, a, b, b / a, c, d, e, f}'
done
php_rate=$(awk '{print $1}' "$work/rounds" | median)
zuv_rate=$(awk '{print $2}' "$work/rounds" | median)
ratio=$(awk '{print $2 / $1}' "$work/rounds" | median)
echo "== medians of the rounds"
printf '%-44s %12.0f\n' "PHP 8.2 FPM + nginx, PDO pgsql persistent" "$php_rate"
printf '%-44s %12.0f\n' "zuvd, module through the database service" "$zuv_rate"
printf '%-44s %12.2f\n' "ratio zuvd / PHP-FPM" "$ratio"
printf 'CPU per request: PHP-FPM + nginx %.1f us (PostgreSQL %.1f us); zuvd %.1f us (PostgreSQL %.1f us)\n' \
  "$(awk '{print $3}' "$work/rounds" | median)" "$(awk '{print $4}' "$work/rounds" | median)" \
  "$(awk '{print $5}' "$work/rounds" | median)" "$(awk '{print $6}' "$work/rounds" | median)"

echo "== zuvd's share without the database: the same module tag doing nothing (${round_seconds}s)"
read -r tag_r tag_cpu _ < <(cpu_round "http://127.0.0.1:$zuvd_port/tag.zuv" "$round_seconds" zuvd)
printf 'module tag alone: %.0f requests/s, zuvd CPU %.1f us/request\n' "$tag_r" "$tag_cpu"

echo "== one request alone: on a new connection (zuvd just started) and on a pooled one"
: >"$work/first"
for sample in $(seq "$first_samples"); do
  stop_zuvd
  start_zuvd
  zuv_url="http://127.0.0.1:$zuvd_port/lookup.zuv"
  first=$(curl -sf -o /dev/null -w '%{time_total}' "$zuv_url")
  pooled=$(curl -sf -o /dev/null -w '%{time_total}' "$zuv_url")
  again=$(curl -sf -o /dev/null -w '%{time_total}' "$zuv_url")
  echo "$first $pooled $again" >>"$work/first"
done
first_ms=$(awk '{print $1 * 1000}' "$work/first" | median)
pooled_ms=$(awk '{print ($2 < $3 ? $2 : $3) * 1000}' "$work/first" | median)
printf 'first request (connects): %.2f ms; on a pooled connection: %.2f ms (medians of %s)\n' \
  "$first_ms" "$pooled_ms" "$first_samples"

echo "== the lookup through the database system alone, in this process"
stop_zuvd
"${on_server[@]}" "$build/bench/odbc/odbc_lookup_bench" zuvbench zuv zuv-secret bench "$lookup_id" 2000 5
