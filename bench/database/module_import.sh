#!/usr/bin/env bash
# Import through a module page against database_bench's import line.
# Each round runs database_bench's import line (the database objects called
# directly, no server) and then imports the same file through zuvd: a page
# whose tag (BenchImport.so) opens a fresh database, takes its write lock and
# calls the database service's import, as the bench line does. The rounds
# alternate, so a change of the machine's load touches both sides alike; the
# script prints both rates of every round, their medians and the median of
# the rounds' ratios (page / bench line).
# Usage: bench/database/module_import.sh [records (100000)] [rounds (3)]
# Environment: ZUV_BUILD_DIR (build).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build}
records=${1:-100000}
rounds=${2:-3}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
for built in host/zuvd host/zuv.so bench/database/database_bench bench/database/BenchImport.so; do
  [ -e "$build/$built" ] || { echo "bench: $build/$built is missing (build with benchmarks on)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zuv-module-import-XXXXXX")
zuvd_pid=
cleanup() {
  if [ -n "$zuvd_pid" ]; then kill "$zuvd_pid" 2>/dev/null || true; wait "$zuvd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
home=$work/home
root=$work/root
mkdir -p "$home/ZUV Files/Modules" "$root"
cp "$build/bench/database/BenchImport.so" "$home/ZUV Files/Modules/"

# One page per round, each with a fresh database.
page() { printf '<zuvBenchImport db="Imported%s" file="bench.txt">' "$1" >"$root/import$1.zuv"; }

ZUV_ADMIN_PASSWORD=bench "$build/host/zuvd" --root "$root" --home "$home" --listen 127.0.0.1:0 \
  --extension "$build/host/zuv.so" >"$work/zuvd.log" 2>&1 &
zuvd_pid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/zuvd.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/zuvd.log"; echo "bench: zuvd did not start"; exit 1; }

# A first page makes the region's database folder; the file goes there.
page 0
curl -s "http://127.0.0.1:$port/import0.zuv" >/dev/null
dbfolder=$(find "$home/ZUV Files/Data" -type d -name DB | head -1)
[ -n "$dbfolder" ] || { echo "bench: no database folder under $home/ZUV Files/Data"; exit 1; }

bench_rates=()
page_rates=()
for round in $(seq "$rounds"); do
  folder=$work/bench$round
  "$build/bench/database/database_bench" "$records" "$folder" 1000 import 1 >"$work/bench$round.txt" 2>&1
  bench_rate=$(awk '/^import from the text file/ {print $(NF-3)}' "$work/bench$round.txt")
  [ -n "$bench_rate" ] || { cat "$work/bench$round.txt"; echo "bench: no import line"; exit 1; }
  cp "$folder/zuv-export.txt" "$dbfolder/bench.txt"
  rm -rf "$folder"
  page "$round"
  read -r seconds body < <(curl -s -w '%{time_total} ' -o "$work/page.txt" "http://127.0.0.1:$port/import$round.zuv"; cat "$work/page.txt"; echo)
  expected=$(printf '00000000 %u' "$records")
  [ "$body" = "$expected" ] || { echo "bench: the page answered \"$body\", not \"$expected\""; exit 1; }
  page_rate=$(python3 -c "print(round($records / $seconds))")
  echo "round $round: bench line $bench_rate rec/s, module page $page_rate rec/s"
  bench_rates+=("$bench_rate")
  page_rates+=("$page_rate")
done
python3 - "${bench_rates[*]}" "${page_rates[*]}" <<'PY'
import statistics, sys
bench = [float(x) for x in sys.argv[1].split()]
page = [float(x) for x in sys.argv[2].split()]
ratios = [p / b for b, p in zip(bench, page)]
print(f"median: bench line {statistics.median(bench):.0f} rec/s, module page "
      f"{statistics.median(page):.0f} rec/s, ratio page/bench {statistics.median(ratios):.2f} "
      f"({min(ratios):.2f}..{max(ratios):.2f})")
PY
