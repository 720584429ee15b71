#!/usr/bin/env bash
# Installs what the server needs (the [server] list of packages.txt), builds
# zuvd, zuv.so and the standard modules, and starts zuvd with zuv.so on the
# example site. The server's files ("ZUV Files": preferences, logs, data,
# modules) live in a state folder, build/site-home by default, which keeps
# them across runs; the example preferences (examples/site-home/preferences.txt)
# are copied there on the first run only, the standard modules on every run
# (the build puts them into build/site-home as well).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<USAGE
Usage: scripts/run.sh [--listen HOST:PORT] [--help]
  --listen HOST:PORT  the address zuvd listens on (default 127.0.0.1:8080;
                      port 0 picks a free port)
  --help              this text
Environment: ZUV_BUILD_DIR (build), ZUV_SITE_HOME (the state folder,
  \$ZUV_BUILD_DIR/site-home), ZUV_ADMIN_PASSWORD (the administrator password
  while the preferences store none; it is not stored, so set it at every start
  or store a password of your own on the Security page; without either, the
  start makes a random one and prints it once).
USAGE
}

listen=127.0.0.1:8080
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --listen)
      if [ -z "${2:-}" ]; then echo "run.sh: --listen needs HOST:PORT" >&2; usage >&2; exit 2; fi
      listen=$2; shift 2 ;;
    --listen=*) listen=${1#--listen=}; shift ;;
    *) echo "run.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

build=${ZUV_BUILD_DIR:-$top/build}
home=${ZUV_SITE_HOME:-$build/site-home}
site=$top/examples/site

bash "$top/scripts/setup.sh" --lists server --target zuv_runtime "$build" -DZUV_SITE_HOME="$home"

preferences="$home/ZUV Files/ZUV Preferences"
if [ ! -e "$preferences" ]; then
  mkdir -p "$home/ZUV Files"
  cp "$top/examples/site-home/preferences.txt" "$preferences"
fi
mkdir -p "$home/ZUV Files/Modules"
for module in "$build"/stdmodules/*.so; do
  # Copy, then rename: a zuvd still running from this home keeps the library
  # it has loaded instead of seeing it change under it. An unchanged module
  # is left alone.
  if [ -e "$module" ]; then
    name=$(basename "$module")
    target="$home/ZUV Files/Modules/$name"
    if ! cmp -s "$module" "$target"; then
      cp -f "$module" "$home/ZUV Files/Modules/.$name.new"
      mv -f "$home/ZUV Files/Modules/.$name.new" "$target"
    fi
  fi
done

echo "run.sh: serving $site on http://$listen/ (state in $home); Ctrl-C stops"
exec "$build/host/zuvd" --root "$site" --home "$home" --listen "$listen" \
  --extension "$build/host/zuv.so" --access-log "$home/access.log"
