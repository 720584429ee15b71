#!/usr/bin/env bash
# Installs what is missing, builds, and starts zuvd with zuv.so on the example
# site. The server's files ("ZUV Files": preferences, logs, data) live in a
# state folder, build/site-home by default, which keeps them across runs; the
# example preferences are copied there on the first run only, the standard
# modules (the image server of the error pages) on every run (the build puts
# them into build/site-home as well).
# Usage: scripts/run.sh [--listen HOST:PORT]   (default 127.0.0.1:8080)
# Environment: ZUV_BUILD_DIR (build), ZUV_SITE_HOME (state folder),
#              ZUV_ADMIN_PASSWORD (initial administrator password; without it
#              the first start makes one and prints it once).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build}
home=${ZUV_SITE_HOME:-$build/site-home}
site=$top/examples/site
listen=127.0.0.1:8080
if [ "${1:-}" = "--listen" ] && [ -n "${2:-}" ]; then listen=$2; fi

bash "$top/scripts/setup.sh" "$build" -DZUV_SITE_HOME="$home"

preferences="$home/ZUV Files/ZUV Preferences"
if [ ! -e "$preferences" ]; then
  mkdir -p "$home/ZUV Files"
  cp "$site/preferences.txt" "$preferences"
fi
mkdir -p "$home/ZUV Files/Modules"
for module in "$build"/stdmodules/*.so; do
  # Copy, then rename: a zuvd still running from this home keeps the library
  # it has loaded instead of seeing it change under it.
  if [ -e "$module" ]; then
    name=$(basename "$module")
    cp -f "$module" "$home/ZUV Files/Modules/.$name.new"
    mv -f "$home/ZUV Files/Modules/.$name.new" "$home/ZUV Files/Modules/$name"
  fi
done

echo "run.sh: serving $site on http://$listen/ (state in $home); Ctrl-C stops"
exec "$build/host/zuvd" --root "$site" --home "$home" --listen "$listen" \
  --extension "$build/host/zuv.so" --access-log "$home/access.log"
