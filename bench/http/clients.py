#!/usr/bin/env python3
"""Client crowds for bench/http/run.sh, on asyncio over loopback.

  clients.py many PORT PATH N SECONDS
      N keep-alive connections, each asking for PATH again and again for
      SECONDS; counts connections that could not connect and connections
      that never got an answer (wrk does not report those).
  clients.py trickle PORT N SECONDS
      N connections that send a request head one byte at a time (each
      connection a byte every second, staggered); a closed one (408) opens
      again. Counts bytes sent and the heads answered.
  clients.py idle PORT PATH N SECONDS
      N connections that each get PATH once and then stay open, idle, for
      SECONDS; prints "ready" once all are open and answered.
"""
import asyncio
import sys
import time


async def read_response(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    if length:
        await reader.readexactly(length)
    return head[:12]


async def open_connection(port, attempts=1, timeout=10.0):
    return await asyncio.wait_for(
        asyncio.open_connection("127.0.0.1", port), timeout)


async def many(port, path, count, seconds):
    request = f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode()
    end = time.monotonic() + seconds
    answered = [0] * count
    failed_connect = 0

    async def one(index):
        nonlocal failed_connect
        try:
            reader, writer = await open_connection(port)
        except Exception:
            failed_connect += 1
            return
        try:
            while time.monotonic() < end:
                writer.write(request)
                await asyncio.wait_for(read_response(reader),
                                       max(0.1, end - time.monotonic() + 5))
                answered[index] += 1
        except Exception:
            pass
        finally:
            writer.close()

    await asyncio.gather(*(one(i) for i in range(count)))
    unanswered = sum(1 for a in answered if a == 0) - failed_connect
    print(f"connections {count}: failed to connect {failed_connect}, "
          f"never answered {unanswered}, requests {sum(answered)}")


async def trickle(port, count, seconds):
    head = b"GET /plain.zuv HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"s" * 200
    end = time.monotonic() + seconds
    sent = 0
    reopened = 0

    async def one(index):
        nonlocal sent, reopened
        await asyncio.sleep(index % 1000 / 1000)
        while time.monotonic() < end:
            try:
                reader, writer = await open_connection(port)
            except Exception:
                await asyncio.sleep(1)
                continue
            try:
                for byte in head:
                    if time.monotonic() >= end:
                        break
                    writer.write(bytes([byte]))
                    await writer.drain()
                    sent += 1
                    await asyncio.sleep(1)
                    if reader.at_eof():
                        break
            except Exception:
                pass
            finally:
                writer.close()
            reopened += 1

    await asyncio.gather(*(one(i) for i in range(count)))
    print(f"trickling connections {count}: {sent} bytes sent, "
          f"{reopened} connections closed and opened again")


async def idle(port, path, count, seconds):
    request = f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode()
    writers = []
    failed = 0

    async def one():
        nonlocal failed
        try:
            reader, writer = await open_connection(port)
            writer.write(request)
            await asyncio.wait_for(read_response(reader), 30)
            writers.append(writer)
        except Exception:
            failed += 1

    for start in range(0, count, 500):  # in waves, as a crowd arrives
        await asyncio.gather(*(one() for _ in range(min(500, count - start))))
    print(f"ready: {len(writers)} idle connections open, {failed} failed",
          flush=True)
    await asyncio.sleep(seconds)
    for writer in writers:
        writer.close()


def main():
    mode = sys.argv[1]
    port = int(sys.argv[2])
    if mode == "many":
        asyncio.run(many(port, sys.argv[3], int(sys.argv[4]),
                         float(sys.argv[5])))
    elif mode == "trickle":
        asyncio.run(trickle(port, int(sys.argv[3]), float(sys.argv[4])))
    elif mode == "idle":
        asyncio.run(idle(port, sys.argv[3], int(sys.argv[4]),
                         float(sys.argv[5])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
