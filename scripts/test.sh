#!/usr/bin/env bash
# Installs every package of packages.txt (the server's and the tests'),
# then builds and runs the whole test suite twice: a normal build, then one
# with AddressSanitizer and UndefinedBehaviorSanitizer. Fails if either run
# fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
status=0

if [ $# -gt 0 ]; then
  case "$1" in
    --help|-h) echo "Usage: scripts/test.sh   (no arguments)"; exit 0 ;;
    *) echo "test.sh: unknown argument: $1" >&2; echo "Usage: scripts/test.sh" >&2; exit 2 ;;
  esac
fi

echo "== normal build"
bash "$top/scripts/setup.sh" --lists "server tests" "$top/build" -DZUV_BUILD_TESTS=ON -DZUV_BUILD_BENCH=ON
(cd "$top/build" && ctest --output-on-failure --parallel "$jobs" --timeout 600) || status=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ZUV_BUILD_TYPE=Debug bash "$top/scripts/setup.sh" --lists "server tests" "$top/build-asan" \
  -DZUV_SANITIZE=ON -DZUV_BUILD_TESTS=ON -DZUV_BUILD_BENCH=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure --parallel "$jobs" --timeout 900) || status=1

[ $status -eq 0 ] && echo "test.sh: both builds passed" || echo "test.sh: FAILED"
exit $status
