#!/usr/bin/env bash
# A PostgreSQL server for the ODBC tests, on loopback with a free port in a
# temporary data folder, run as an unprivileged user when started as root.
#   odbc_postgres.sh start STATE_DIR   starts it; STATE_DIR/port and
#                                      STATE_DIR/env tell the tests where it is
#   odbc_postgres.sh stop STATE_DIR    stops it and removes its data folder
#   odbc_postgres.sh pause STATE_DIR   stops the server, keeping its data
#   odbc_postgres.sh resume STATE_DIR  starts it again on the same port
# The server has the role zuv (password "zuv-secret") owning the database
# zuvtest. A watcher stops the server when the process that started it goes
# away without running the stop step: the test runner (the parent), or the
# process whose id ZUV_PG_RUNNER gives (a test with a server of its own).
set -euo pipefail
# Nothing started here reads the caller's input.
exec </dev/null

action=${1:?start or stop}
state=${2:?state folder}
bin=${ZUV_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

stop_server() {
  [ -f "$state/data_dir" ] || return 0
  local data
  data=$(cat "$state/data_dir")
  if [ -d "$data/pgdata" ]; then
    as_server_user "$bin/pg_ctl" -D "$data/pgdata" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  if [ -f "$state/watcher_pid" ]; then
    kill "$(cat "$state/watcher_pid")" 2>/dev/null || true
  fi
  case "$data" in
    /tmp/zuv-odbc-pg.*) rm -rf "$data" ;;
  esac
  rm -f "$state/data_dir" "$state/port" "$state/env" "$state/watcher_pid"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

case "$action" in
  stop)
    stop_server
    exit 0
    ;;
  pause | resume)
    data=$(cat "$state/data_dir")
    port=$(cat "$state/port")
    if [ "$action" = pause ]; then
      as_server_user "$bin/pg_ctl" -D "$data/pgdata" -m fast -w -t 30 stop >/dev/null
    else
      as_server_user "$bin/pg_ctl" -D "$data/pgdata" -l "$data/server.log" -w -t 30 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c fsync=off -c max_connections=300" start >/dev/null
    fi
    exit 0
    ;;
  start)
    ;;
  *)
    echo "odbc_postgres.sh: unknown action $action" >&2
    exit 2
    ;;
esac

if [ ! -x "$bin/initdb" ]; then
  echo "odbc_postgres.sh: no PostgreSQL binaries in $bin (package postgresql)" >&2
  exit 1
fi
mkdir -p "$state"
stop_server
data=$(mktemp -d /tmp/zuv-odbc-pg.XXXXXX)
echo "$data" >"$state/data_dir"
trap 'status=$?; if [ $status -ne 0 ]; then stop_server; fi' EXIT
chmod 755 "$data"
if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$data"; fi
printf 'postgres-%s\n' "$RANDOM$RANDOM" | as_server_user tee "$data/superuser_password" >/dev/null
as_server_user "$bin/initdb" -D "$data/pgdata" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  --pwfile="$data/superuser_password" -E UTF8 --locale=C.UTF-8 >"$data/initdb.log" 2>&1 || {
  cat "$data/initdb.log" >&2
  exit 1
}

started=no
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  if as_server_user "$bin/pg_ctl" -D "$data/pgdata" -l "$data/server.log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c fsync=off -c max_connections=300" start >/dev/null 2>&1; then
    started=yes
    break
  fi
done
if [ $started != yes ]; then
  echo "odbc_postgres.sh: the server did not start" >&2
  cat "$data/server.log" >&2 || true
  exit 1
fi

as_server_user "$bin/psql" -h "$data" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q >/dev/null <<'SQL'
CREATE ROLE zuv LOGIN PASSWORD 'zuv-secret';
CREATE DATABASE zuvtest OWNER zuv;
SQL

echo "$port" >"$state/port"
cat >"$state/env" <<EOF
ZUV_PG_PORT=$port
ZUV_PG_SOCKET_DIR=$data
ZUV_PG_DATA=$data/pgdata
ZUV_PG_BIN=$bin
EOF

# The watcher: when the test runner ends without the stop step, stop the
# server. It holds no terminal and ends by itself once the server is gone.
runner=${ZUV_PG_RUNNER:-$PPID}
(
  trap '' HUP
  while kill -0 "$runner" 2>/dev/null && [ -d "$data/pgdata" ]; do sleep 2; done
  if [ -d "$data/pgdata" ]; then
    as_server_user "$bin/pg_ctl" -D "$data/pgdata" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    rm -rf "$data"
    rm -f "$state/data_dir" "$state/port" "$state/env" "$state/watcher_pid"
  fi
) </dev/null >/dev/null 2>&1 &
echo $! >"$state/watcher_pid"
trap - EXIT
echo "PostgreSQL on 127.0.0.1:$port"
