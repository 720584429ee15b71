#!/usr/bin/env bash
# packages.txt holds a server list and a tests list: the run command installs
# only the first, the test command both.
set -uo pipefail
top=$1
failures=0
server=$(bash "$top/scripts/setup.sh" --lists server --print-packages)
all=$(bash "$top/scripts/setup.sh" --lists "server tests" --print-packages)
expect() {  # description, list text, package, yes|no
  if grep -qx -- "$3" <<<"$2"; then got=yes; else got=no; fi
  if [ "$got" != "$4" ]; then echo "FAIL: $1: $3"; failures=$((failures + 1)); fi
}
for p in cmake ninja-build libhttp-parser-dev media-types liblmdb-dev libgcrypt20-dev zlib1g-dev; do
  expect "server list holds" "$server" "$p" yes
done
for p in libgtest-dev libgmock-dev libbenchmark-dev wrk nginx-light postgresql php8.2-fpm chromium; do
  expect "server list leaves out" "$server" "$p" no
  expect "full list holds" "$all" "$p" yes
done
# Every line of the server list is in the full list, and no package is in
# both lists.
while read -r p; do expect "full list holds" "$all" "$p" yes; done <<<"$server"
duplicates=$(sort <<<"$all" | uniq -d)
if [ -n "$duplicates" ]; then echo "FAIL: listed twice: $duplicates"; failures=$((failures + 1)); fi
[ $failures -eq 0 ] && echo "ok: $(wc -l <<<"$server") server packages, $(wc -l <<<"$all") in all"
exit $((failures > 0))
