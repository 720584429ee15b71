#!/usr/bin/env bash
# Instructions per request of zuvd for one page of the peer benchmark, under
# callgrind: zuvd with two workers and the bench module (and TagValues.so
# when the build has it), warmed up with 50 requests, then counted over N
# requests on one keep-alive connection (once the pages' files have settled
# for the page cache). Steadier than req/s on a shared
# machine; compare two builds by their figures. The allocations are the calls
# of malloc, calloc and realloc callgrind saw.
#   echo    100 <zuvBenchEcho name="q">
#   subst   100 <zuvGet scope="query" name="name"> between text
#   plain   10 KiB without tags
#   inc     10 KiB: a 2 KiB header and footer included, one query value echoed
# Usage: bench/peers/callgrind.sh BUILD_DIR [echo|subst|plain|inc] [N (2000)]
# Leaves the callgrind output in /tmp (its path is printed).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1; page=${2:-echo}; n=${3:-2000}
for tool in valgrind callgrind_control python3 cc; do
  command -v "$tool" >/dev/null || { echo "callgrind: $tool is missing"; exit 1; }
done
work=$(mktemp -d /tmp/zuv-callgrind-XXXXXX)
zuvd_pid=
cleanup() { [ -n "$zuvd_pid" ] && kill "$zuvd_pid" 2>/dev/null; rm -rf "$work/site" "$work/home"; }
trap cleanup EXIT
mkdir -p "$work/site" "$work/home/ZUV Files/Modules"
cc -std=c99 -O2 -shared -fPIC -I "$top/sdk/include" -o "$work/home/ZUV Files/Modules/Bench.so" \
  "$top/bench/peers/bench_module.c"
cp "$build"/stdmodules/TagValues.so "$work/home/ZUV Files/Modules/" 2>/dev/null || true
python3 - "$work/site" <<'PY'
import sys
site = sys.argv[1]
echo = '<zuvBenchEcho name="q">'
open(f"{site}/echo.zuv", "w").write("".join(f"<li>{i}: {echo}</li>\n" for i in range(100)))
line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n"
text = (line * 2)[:90]
open(f"{site}/subst.zuv", "w").write("".join(text + '[<zuvGet scope="query" name="name">]' for _ in range(100)) + "\n")
def sized(size):
    return (line * (size // len(line) + 1))[:size]
open(f"{site}/plain.zuv", "w").write(sized(10240))
head = "<html><head><title>Bench</title></head><body>\n"
tail = "</body></html>\n"
open(f"{site}/header.html", "w").write(head + sized(2048 - len(head)))
open(f"{site}/footer.html", "w").write(sized(2048 - len(tail)) + tail)
middle = 10240 - 4096 - len("The-quick-brown-fox") - len("<p>Hello, </p>\n")
include = '<zuvBenchInclude file="{}">'
open(f"{site}/inc.zuv", "w").write(include.format("header.html") + sized(middle // 2) + "<p>Hello, " + echo +
                                   "</p>\n" + sized(middle - middle // 2) + include.format("footer.html"))
PY
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" --instr-atstart=no \
  "$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 --threads 2 \
  --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
for _ in $(seq 600); do grep -q "  threads:" "$work/zuvd.out" && break; sleep 0.1; done
port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$' || true)
[ -n "$port" ] || { cat "$work/zuvd.out"; echo "callgrind: zuvd did not start"; exit 1; }
python3 - "$port" "$page" "$n" "$zuvd_pid" <<'PY'
import http.client, subprocess, sys, time
port, page, n, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
path = f"/{page}.zuv?q=The-quick-brown-fox&name=Ada_Lovelace"
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
def get():
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    if response.status != 200: sys.exit(f"callgrind: {path} answered {response.status}")
    return body
time.sleep(2.5)  # the page cache takes a file only once its last change has settled
for _ in range(50): get()
subprocess.run(["callgrind_control", "-i", "on", pid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(n): get()
subprocess.run(["callgrind_control", "-i", "off", pid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
PY
kill -TERM "$zuvd_pid"; wait "$zuvd_pid" || true; zuvd_pid=
total=$(grep -m1 '^totals:' "$work/callgrind.out" | awk '{print $2}')
allocations=$(python3 - "$work/callgrind.out" "$n" <<'PY'
import re, sys
# Calls into malloc, calloc and realloc, summed over every caller.
names, callee, calls = {}, None, 0
for line in open(sys.argv[1]):
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line.strip())
    if m and m.group(2): names[m.group(1)] = m.group(2)  # fn and cfn share the numbers
    if line.startswith("cfn="):
        callee = names.get(m.group(1)) if m else line[4:].strip()
    elif line.startswith("calls=") and callee is not None:
        if callee in ("malloc", "calloc", "realloc"): calls += int(line.split("=")[1].split()[0])
        callee = None
print(f"{calls / int(sys.argv[2]):.1f}")
PY
)
echo "$page: $((total / n)) instructions and $allocations allocations per request ($n requests; $work/callgrind.out)"
