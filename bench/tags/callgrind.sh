#!/usr/bin/env bash
# Instructions per request of the two pages of run.sh (include, subst),
# counted by callgrind on zuvd: a fixed number of requests over one
# keep-alive connection, after a few unmeasured ones, so the count does not
# swing with the machine's load. Prints the instructions per request in all
# of zuvd, in the values module's own code (TagValues.so) and in the module
# with the server's services it calls; keeps the callgrind output files in
# the folder given by CALLGRIND_OUT (a temporary one otherwise, removed).
# Usage: bench/tags/callgrind.sh   Environment: ZUV_BUILD_DIR (build-bench),
#   CALLGRIND_REQUESTS (2000), CALLGRIND_OUT, CALLGRIND_PAGES (include subst).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-bench}
requests=${CALLGRIND_REQUESTS:-2000}
pages=${CALLGRIND_PAGES:-include subst}
for tool in valgrind callgrind_control python3; do
  command -v "$tool" >/dev/null || { echo "callgrind: $tool is missing (package valgrind)"; exit 1; }
done
[ -x "$build/host/zuvd" ] || { echo "callgrind: no $build/host/zuvd (run bench/tags/run.sh once)"; exit 1; }

work=$(mktemp -d /tmp/zuv-tags-callgrind-XXXXXX)
out=${CALLGRIND_OUT:-$work/out}
mkdir -p "$out"
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  if [ -z "${CALLGRIND_OUT:-}" ]; then rm -rf "$work"; else rm -rf "$work/site" "$work/home"; fi
}
trap cleanup EXIT

mkdir -p "$work/site/inc" "$work/home/ZUV Files/Modules"
cp "$build"/stdmodules/Tag*.so "$work/home/ZUV Files/Modules/"
python3 - "$work/site" <<'PY'
import sys
site = sys.argv[1]
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
def text(size):
    return (line * (size // len(line) + 1))[:size]
open(f"{site}/inc/header.html", "w").write(text(1024))
include, echo = '<zuvIncludeFile virtual="/inc/header.html">', '<zuvGet scope="query" name="name">'
open(f"{site}/include.zuv", "w").write(include + "<h1>Hello, " + echo + "!</h1>\n" + text(9 * 1024))
open(f"{site}/subst.zuv", "w").write("".join(text(90) + "[" + echo + "]" for _ in range(100)) + "\n")
PY

# The values module keeps an included file's text only once the file is a
# few seconds old (see stdmodules/values/include_cache.h): wait for that, as
# for a site that was not written a moment ago.
sleep 4

printf '%-8s %14s %14s %16s\n' page "Ir/request" "TagValues.so" "with services"
for page in $pages; do
  rm -f "$work/zuvd.out"
  valgrind --tool=callgrind --callgrind-out-file="$out/$page.%p" \
    "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 --threads 2 \
    --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q "  threads:" "$work/zuvd.out" 2>/dev/null && break; sleep 0.1; done
  port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] || { cat "$work/zuvd.out"; echo "callgrind: zuvd did not start"; exit 1; }
  # Unmeasured requests first, then the counts are zeroed, the measured
  # ones sent and the counts dumped.
  client() {
    python3 - "$port" "$page" "$1" <<'PY'
import http.client, sys
port, page, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
for _ in range(count):
    connection.request("GET", f"/{page}.zuv?name=Ada_Lovelace")
    response = connection.getresponse()
    body = response.read()
    if response.status != 200 or b"Ada_Lovelace" not in body:
        sys.exit(f"callgrind: {page} answered {response.status}")
PY
  }
  client 50
  callgrind_control -z "$pid" >/dev/null 2>&1
  client "$requests"
  callgrind_control -d "$page" "$pid" >/dev/null 2>&1
  dump="$out/$page.$pid.1"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -f "$out/$page.$pid"  # the counts after the dump (the shutdown)
  pid=
  python3 - "$dump" "$requests" "$page" <<'PY'
# Instructions per request: in all, in the values module's own code, and in
# the module with the server's services it calls (ProcessZUVRequest
# inclusive).
import re, sys
path, requests, page = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names, total, own, inclusive = {}, 0, 0, 0
def name(kind, text):
    m = re.match(r"\((\d+)\)(?: (.*))?", text)
    if not m:
        return text
    if m.group(2) is not None:
        names[(kind, m.group(1))] = m.group(2)
    return names.get((kind, m.group(1)), text)
ob = fn = ""
call = None  # the callee's name while the next cost line is a call's
for line in open(path):
    line = line.rstrip("\n")
    if line.startswith("ob="): ob = name("ob", line[3:])
    elif line.startswith("cob="): name("ob", line[4:])
    elif line.startswith("fn="): fn = name("fn", line[3:])
    elif line.startswith("cfn="): call = name("fn", line[4:])
    elif line.startswith(("fl=", "fi=", "fe=", "cfi=", "cfl=")): name("fl", line.split("=", 1)[1])
    elif line.startswith("calls="): pass
    elif line and (line[0].isdigit() or line[0] in "+-*"):
        parts = line.split()
        cost = int(parts[1]) if len(parts) > 1 else 0
        if call is not None:
            # The module's entry point is called from the server only.
            if call == "ProcessZUVRequest" and "TagValues" not in ob: inclusive += cost
            call = None
            continue
        total += cost
        if "TagValues" in ob: own += cost
print(f"{page:<8} {total / requests:14.0f} {own / requests:14.0f} {inclusive / requests:16.0f}")
PY
done
