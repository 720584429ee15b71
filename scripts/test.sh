#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails if either run fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
status=0

echo "== normal build"
bash "$top/scripts/setup.sh" "$top/build"
(cd "$top/build" && ctest --output-on-failure --parallel "$jobs" --timeout 600) || status=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ZUV_BUILD_TYPE=Debug bash "$top/scripts/setup.sh" "$top/build-asan" -DZUV_SANITIZE=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure --parallel "$jobs" --timeout 900) || status=1

[ $status -eq 0 ] && echo "test.sh: both builds passed" || echo "test.sh: FAILED"
exit $status
