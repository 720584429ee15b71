#!/usr/bin/env bash
# The server part configures without GoogleTest, Google Benchmark and SQLite
# (their packages hidden from CMake), builds only zuvd, zuv.so and the
# standard modules, and a second configure and build with nothing changed
# does no work at all (no relinking of zuv.so in particular).
set -uo pipefail
top=$1
ninja=${2:-ninja}
work=$(mktemp -d "${TMPDIR:-/tmp}/zuv-second-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
arguments=(-S "$top" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" -DCMAKE_BUILD_TYPE=Release
  -DZUV_SITE_HOME="$work/site-home"
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON)
if command -v ccache >/dev/null; then
  arguments+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
fail() { echo "FAIL: $*"; exit 1; }

cmake "${arguments[@]}" >"$work/configure1.log" 2>&1 || { cat "$work/configure1.log"; fail "first configure"; }
grep -q "ZUV_BUILD_TESTS:BOOL=OFF" "$build/CMakeCache.txt" || fail "tests not off without GoogleTest"
grep -q "ZUV_BUILD_BENCH:BOOL=OFF" "$build/CMakeCache.txt" || fail "benchmarks not off without their packages"
cmake --build "$build" --target zuv_runtime --parallel 4 >"$work/build1.log" 2>&1 ||
  { tail -50 "$work/build1.log"; fail "first build"; }
for built in host/zuvd host/zuv.so stdmodules/ImageServer.so; do
  [ -f "$build/$built" ] || fail "$built was not built"
done
if "$ninja" -C "$build" -t targets all | grep -q "_tests:"; then fail "test targets exist"; fi

cmake "${arguments[@]}" >"$work/configure2.log" 2>&1 || { cat "$work/configure2.log"; fail "second configure"; }
cmake --build "$build" --target zuv_runtime >"$work/build2.log" 2>&1 || { cat "$work/build2.log"; fail "second build"; }
grep -q "no work to do" "$work/build2.log" || { cat "$work/build2.log"; fail "the second build did work"; }
echo "ok: second configure and build did nothing"
