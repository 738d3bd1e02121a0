#!/usr/bin/python3
"""Live viewers against a running server: STREAMS event streams of poll 1
(/live/1) from ADDRESSES loopback addresses (127.0.0.2, 127.0.0.3, ...),
held by WORKERS processes, while this process casts RATE ballots a second
for SECONDS (each on a connection of its own). For every event a viewer
gets, the delay is the time from the reply of the oldest ballot it is the
first to show (ballots are taken as committed in the order their replies
came) to the event's arrival. Prints "opened refused events p50_ms p99_ms
max_ms ballots"; with --hold it only opens the streams and holds them until
it gets SIGTERM (printing "opened refused" once they are open), so another
load can run beside them.

Usage: live_streams.py PORT STREAMS ADDRESSES SECONDS RATE [--hold]
"""
import asyncio
import json
import multiprocessing
import os
import signal
import sys
import time


def viewer_process(port, addresses, count, start_at, seconds, out, ready, hold):
    async def one(address):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0))
        except OSError:
            return None
        writer.write(b"GET /live/1 HTTP/1.1\r\nHost: bench\r\n\r\n")
        head = await reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            writer.close()
            return None
        return reader, writer

    async def read(reader, events):
        buffer = b""
        try:
            while True:
                chunk = await reader.read(65536)
                if not chunk:
                    return
                now = time.monotonic()
                buffer += chunk
                while b"\n\n" in buffer:
                    event, buffer = buffer.split(b"\n\n", 1)
                    for line in event.split(b"\n"):
                        if line.startswith(b"data: "):
                            events.append((now, json.loads(line[6:])["total"]))
        except (ConnectionError, asyncio.CancelledError):
            return

    async def drain(reader):
        try:
            while await reader.read(65536):
                pass
        except (ConnectionError, asyncio.CancelledError):
            return

    async def main():
        streams = []
        for i in range(count):
            opened = await one(addresses[i % len(addresses)])
            if opened:
                streams.append(opened)
        ready.put((len(streams), count - len(streams)))
        if hold:  # read as a browser does, keeping nothing
            stop = asyncio.Event()
            asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
            drains = [asyncio.create_task(drain(r)) for r, _ in streams]
            await stop.wait()
            for t in drains:
                t.cancel()
            return
        logs = [[] for _ in streams]
        tasks = [asyncio.create_task(read(r, log)) for (r, _), log in zip(streams, logs)]
        while start_at.value == 0:  # the ballots have not begun
            await asyncio.sleep(0.1)
        await asyncio.sleep(max(0.0, start_at.value + seconds + 3 - time.time()))
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        out.put(logs)

    asyncio.run(main())


async def cast(port, seconds, rate, acks):
    body = b"PollID=1&PollID-1=1001"
    request = (b"POST /PostPoll HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
               % (len(body), body))

    async def ballot():
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request)
        reply = await reader.read()
        writer.close()
        if reply.startswith(b"HTTP/1.1 200"):
            acks.append(time.monotonic())

    pending = []
    begin = time.monotonic()
    n = 0
    while time.monotonic() - begin < seconds:
        due = begin + n / rate
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        pending.append(asyncio.create_task(ballot()))
        n += 1
    await asyncio.gather(*pending, return_exceptions=True)


def main():
    port, streams, addresses, seconds, rate = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                               float(sys.argv[4]), float(sys.argv[5]))
    hold = "--hold" in sys.argv
    workers = min(8, max(1, streams // 1000))
    # From 127.0.0.2 on: 127.0.0.1 is left to the clients beside them.
    names = ["127.0.0.%d" % (i + 2) for i in range(addresses)]
    out, ready = multiprocessing.Queue(), multiprocessing.Queue()
    start_at = multiprocessing.Value("d", 0.0)
    per = [streams // workers + (1 if i < streams % workers else 0) for i in range(workers)]
    procs = [multiprocessing.Process(
        target=viewer_process,
        args=(port, names[i::workers] or names, per[i], start_at, seconds, out, ready, hold))
        for i in range(workers)]
    for p in procs:
        p.start()
    if hold:  # SIGTERM is waited for below, not taken by its default action
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
    opened = refused = 0
    for _ in procs:
        o, r = ready.get()
        opened, refused = opened + o, refused + r
    if hold:
        print(opened, refused, flush=True)
        signal.sigwait([signal.SIGTERM])
        for p in procs:
            os.kill(p.pid, signal.SIGTERM)
        for p in procs:
            p.join()
        return
    time.sleep(1)  # every viewer has its first event
    acks = []
    start_at.value = time.time()
    asyncio.run(cast(port, seconds, rate, acks))
    logs = []
    for _ in procs:
        logs.extend(out.get())
    for p in procs:
        p.join()
    acks.sort()
    delays = []
    for log in logs:
        if not log:
            continue
        base = log[0][1]  # its first event, before the first ballot
        shown = 0  # of the ballots cast, how many it has seen
        for when, total in log[1:]:
            seen = total - base
            if seen > shown and shown < len(acks):
                delays.append(when - acks[shown])  # the oldest it is the first to show
            shown = max(shown, seen)
    delays.sort()

    def ms(q):
        return delays[min(len(delays) - 1, int(len(delays) * q))] * 1000 if delays else 0

    print(opened, refused, len(delays), "%.0f" % ms(0.5), "%.0f" % ms(0.99), "%.0f" % ms(1.0),
          len(acks))


if __name__ == "__main__":
    main()
