#!/usr/bin/env bash
# Upload throughput of zuvd + zuv.so against nginx on loopback, in one run:
# curl streams the same multipart/form-data body (one text field and one
# random file of BENCH_MIB MiB) to a zuvd region that stores uploads, and
# the same bytes as a PUT to nginx's WebDAV location, which writes the whole
# body to disk. Prints MB/s of both and their ratio, checks the stored file
# byte for byte, and reports zuvd's peak resident memory (VmHWM) before and
# after the uploads.
# Usage: bench/upload/run.sh   Environment: ZUV_BUILD_DIR (build-upload-bench),
#   BENCH_MIB (256), BENCH_RUNS (3), BENCH_DIR (a folder under /tmp).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build-upload-bench}
mib=${BENCH_MIB:-256}
runs=${BENCH_RUNS:-3}

for tool in curl nginx python3 cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

echo "== building zuvd and zuv.so (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target zuvd zuv >/dev/null

work=${BENCH_DIR:-$(mktemp -d /tmp/zuv-upload-bench-XXXXXX)}
mkdir -p "$work"
chmod 755 "$work"  # nginx workers run as another user
zuvd_pid=
nginx_pid=
cleanup() {
  [ -n "$zuvd_pid" ] && kill "$zuvd_pid" 2>/dev/null && wait "$zuvd_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

boundary=zuvBenchBoundary4b1e9c07d2
mkdir -p -m 755 "$work/site/up" "$work/home/ZUV Files" "$work/nginx/dav" "$work/nginx/temp"
chmod 777 "$work/nginx/dav" "$work/nginx/temp"
echo "form page" >"$work/site/up/form.zuv"

# The region /up/ stores .bin files from loopback in /up/files/, no size limit.
cat >"$work/home/ZUV Files/ZUV Preferences" <<'PREFS'
<ZUV2>
	<domains>
		<domain name="Default Domain">
			validDomains="*"
			<regions>
				<region path="/up/">
					fileUploadPath="files/"
					fileUploadPatterns="\.bin$"
					fileUploadIPs="a:127.0.0.1"
				</region>
			</regions>
		</domain>
	</domains>
</ZUV2>
PREFS

echo "== writing a ${mib} MiB multipart body"
python3 - "$work" "$boundary" "$mib" <<'PY'
import os, sys
work, boundary, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
content = os.path.join(work, "content.bin")
block = 1 << 20
with open(content, "wb") as out:
    for _ in range(mib):
        out.write(os.urandom(block))
with open(os.path.join(work, "body"), "wb") as out:
    out.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nbench\r\n".encode())
    out.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"payload.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n".encode())
    with open(content, "rb") as source:
        while chunk := source.read(block):
            out.write(chunk)
    out.write(f"\r\n--{boundary}--\r\n".encode())
PY
body_bytes=$(stat -c %s "$work/body")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- zuvd ---
"$build/host/zuvd" --root "$work/site" --home "$work/home" --listen 127.0.0.1:0 --threads 4 \
  --max-body $((body_bytes + 1024 * 1024)) --extension "$build/host/zuv.so" >"$work/zuvd.out" 2>&1 &
zuvd_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/zuvd.out" && break; sleep 0.05; done
zuvd_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/zuvd.out" | grep -o '[0-9]*$' || true)
[ -n "$zuvd_port" ] || { cat "$work/zuvd.out"; echo "bench: zuvd did not start"; exit 1; }

# --- nginx: a WebDAV PUT reads the whole body into a file on disk ---
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/temp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/dav;
    location /upload/ {
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done

# Each prints "<http code> <bytes/s> <seconds>".
post_zuvd() {
  curl -sS -o /dev/null -w '%{http_code} %{speed_upload} %{time_total}\n' -X POST -T "$work/body" \
    -H "Content-Type: multipart/form-data; boundary=$boundary" -H "Expect:" \
    "http://127.0.0.1:$zuvd_port/up/form.zuv"
}
put_nginx() {
  curl -sS -o /dev/null -w '%{http_code} %{speed_upload} %{time_total}\n' -T "$work/body" -H "Expect:" \
    "http://127.0.0.1:$nginx_port/upload/body-$1"
}
hwm_kib() { awk '/VmHWM/ {print $2}' "/proc/$zuvd_pid/status"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$zuvd_pid/status"; }

stored="$work/site/up/files/payload.bin"
hwm_start=$(hwm_kib)
echo "== $runs uploads of $body_bytes bytes each; nproc $(nproc)"
printf '%-6s %14s %14s %8s\n' "run" "zuvd MB/s" "nginx MB/s" "ratio"
best_zuvd=0
best_nginx=0
for run in $(seq "$runs"); do
  rm -rf "$work/site/up/files" "$work/nginx/dav/upload"
  read -r zcode zspeed _ < <(post_zuvd)
  [ "$zcode" = 200 ] || { echo "bench: zuvd answered $zcode"; exit 1; }
  cmp -s "$stored" "$work/content.bin" || { echo "bench: the stored file differs from the one sent"; exit 1; }
  read -r ncode nspeed _ < <(put_nginx "$run")
  case "$ncode" in 201 | 204) ;; *) echo "bench: nginx answered $ncode"; exit 1 ;; esac
  cmp -s "$work/nginx/dav/upload/body-$run" "$work/body" || { echo "bench: nginx stored other bytes"; exit 1; }
  printf '%-6s %14.1f %14.1f %8.2f\n' "$run" "$(awk -v s="$zspeed" 'BEGIN {print s / 1e6}')" \
    "$(awk -v s="$nspeed" 'BEGIN {print s / 1e6}')" "$(awk -v a="$zspeed" -v b="$nspeed" 'BEGIN {print a / b}')"
  best_zuvd=$(awk -v a="$zspeed" -v b="$best_zuvd" 'BEGIN {print (a > b) ? a : b}')
  best_nginx=$(awk -v a="$nspeed" -v b="$best_nginx" 'BEGIN {print (a > b) ? a : b}')
done
hwm_end=$(hwm_kib)
printf '%-6s %14.1f %14.1f %8.2f\n' "best" "$(awk -v s="$best_zuvd" 'BEGIN {print s / 1e6}')" \
  "$(awk -v s="$best_nginx" 'BEGIN {print s / 1e6}')" "$(awk -v a="$best_zuvd" -v b="$best_nginx" 'BEGIN {print a / b}')"
printf 'zuvd peak RSS (VmHWM): %s KiB at start, %s KiB after the uploads (%+d KiB); RSS now %s KiB\n' \
  "$hwm_start" "$hwm_end" "$((hwm_end - hwm_start))" "$(rss_kib)"
