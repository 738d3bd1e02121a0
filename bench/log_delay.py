#!/usr/bin/python3
"""The delay from a ballot to its leaf in a signed head, sampled: every
0.1 s for SECONDS, one ballot of its own (PostPoll, poll 1) beside whatever
load runs, and the time from its reply to the first head of poll 1 that
holds its receipt's entry. Prints "samples max_ms p99_ms missed" (missed:
ballots whose head had not come 30 s after the last).

Usage: log_delay.py PORT SECONDS TARGET
"""
import json
import sys
import threading
import time
import urllib.parse
import urllib.request

port, seconds, target = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
base = "http://127.0.0.1:%d" % port
pending, delays, lock = [], [], threading.Lock()
done = threading.Event()


def vote():
    body = urllib.parse.urlencode({"PollID": 1, "PollID-1": target}).encode()
    with urllib.request.urlopen(urllib.request.Request(base + "/PostPoll", data=body), timeout=30) as r:
        r.read()
        receipt = r.headers.get("X-Ballot-Receipt")
    if receipt:
        with lock:
            pending.append((int(receipt.split("-")[0]), time.monotonic()))


def watch():
    while not done.is_set() or pending:
        with urllib.request.urlopen(base + "/log/1/head", timeout=30) as r:
            size = json.load(r)["size"]
        now = time.monotonic()
        with lock:
            for seq, acked in [p for p in pending if p[0] <= size]:
                delays.append(now - acked)
                pending.remove((seq, acked))
        time.sleep(0.02)


watcher = threading.Thread(target=watch, daemon=True)
watcher.start()
end = time.monotonic() + seconds
while time.monotonic() < end:
    threading.Thread(target=vote).start()
    time.sleep(0.1)
time.sleep(1)
done.set()
watcher.join(timeout=30)
with lock:
    delays.sort()
    missed = len(pending)
if not delays:
    print(0, 0, 0, missed)
else:
    p99 = delays[max(0, int(len(delays) * 0.99) - 1)]
    print(len(delays), round(delays[-1] * 1000), round(p99 * 1000), missed)
