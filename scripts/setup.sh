#!/usr/bin/env bash
# Installs what is missing of the named package lists of packages.txt, then
# configures (when the build folder is new or the arguments changed) and
# builds. Packaged system services that the installation enables or starts
# are disabled and stopped again unless they were enabled or running before:
# the tests start their own servers.
# Usage: scripts/setup.sh [--lists "server tests"] [--target TARGET]...
#                         BUILD_DIR [extra cmake arguments...]
#        scripts/setup.sh [--lists "..."] --print-packages
#          prints the packages of the lists, one a line, and does nothing else
#        scripts/setup.sh [--lists "..."] --install-only
#          installs what is missing and does not configure or build
# Environment: ZUV_BUILD_TYPE (RelWithDebInfo), ZUV_JOBS (the processor count),
#   ZUV_PACKAGES_FILE (packages.txt), ZUV_POLICY_RC_D (/usr/sbin/policy-rc.d,
#   the file that keeps an installation from starting services).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

lists="server tests"
targets=()
print_only=no
install_only=no
packages_file=${ZUV_PACKAGES_FILE:-$top/packages.txt}
while [ $# -gt 0 ]; do
  case "$1" in
    --lists) lists=${2:?--lists needs a value}; shift 2 ;;
    --target) targets+=("${2:?--target needs a value}"); shift 2 ;;
    --print-packages) print_only=yes; shift ;;
    --install-only) install_only=yes; shift ;;
    --) shift; break ;;
    -*) echo "setup: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-$top/build}
shift || true

# The packages of the lists named in $lists, in file order.
wanted_packages() {
  local list="" line
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=$(echo "$line" | tr -d '[:space:]')
    [ -n "$line" ] || continue
    if [[ $line =~ ^\[(.*)\]$ ]]; then list=${BASH_REMATCH[1]}; continue; fi
    for want in $lists; do
      if [ "$want" = "$list" ]; then echo "$line"; fi
    done
  done < "$packages_file"
}

# Service units that are enabled, or running, one per line (nothing without
# systemctl or when systemd cannot answer).
services() {
  command -v systemctl >/dev/null || return 0
  if [ "$1" = enabled ]; then
    systemctl list-unit-files --type=service --state=enabled --no-legend --no-pager 2>/dev/null |
      awk '{print $1}' | sort -u || true
  else
    systemctl list-units --type=service --state=running --no-legend --no-pager --plain 2>/dev/null |
      awk '{print $1}' | sort -u || true
  fi
}

if [ $print_only = yes ]; then wanted_packages; exit 0; fi
mapfile -t wanted < <(wanted_packages)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  enabled_before=$(services enabled)
  running_before=$(services running)
  # Packaged services are not started by the installation at all where the
  # policy layer allows it (an existing policy is left alone).
  policy=${ZUV_POLICY_RC_D:-/usr/sbin/policy-rc.d}
  own_policy=no
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=yes
  fi
  status=0
  $SUDO apt-get update -qq || status=$?
  if [ $status -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
      status=$?
  fi
  [ $own_policy = no ] || $SUDO rm -f "$policy"
  for unit in $(comm -13 <(echo "$enabled_before") <(services enabled)); do
    echo "setup: disabling $unit (the installation enabled it)"
    $SUDO systemctl disable --quiet "$unit" || true
  done
  for unit in $(comm -13 <(echo "$running_before") <(services running)); do
    echo "setup: stopping $unit (the installation started it)"
    $SUDO systemctl stop "$unit" || true
  done
  [ $status -eq 0 ] || { echo "setup: apt-get failed" >&2; exit $status; }
fi

[ $install_only = no ] || exit 0

# Configure only when the build folder is new or the arguments differ from
# the last configure; otherwise the build's own rules re-run CMake when a
# CMakeLists.txt changes, and a run with nothing changed does nothing.
arguments=(-S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZUV_BUILD_TYPE:-RelWithDebInfo}" "$@")
if command -v ccache >/dev/null; then
  arguments+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
stamp="$build/.setup-arguments"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${arguments[*]}" ]; then
  cmake "${arguments[@]}" >/dev/null
  mkdir -p "$build"
  echo "${arguments[*]}" > "$stamp"
fi
build_arguments=(--build "$build" --parallel "${ZUV_JOBS:-$(nproc)}")
if [ ${#targets[@]} -gt 0 ]; then build_arguments+=(--target "${targets[@]}"); fi
cmake "${build_arguments[@]}"
