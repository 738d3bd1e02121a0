#!/usr/bin/python3
"""quorind under a service manager's eyes: with NOTIFY_SOCKET and
WATCHDOG_USEC set as systemd sets them, READY=1 comes once the site and the
administration accept connections, WATCHDOG=1 pings follow, SIGHUP is
announced by RELOADING=1 (with MONOTONIC_USEC) and READY=1 again, and
SIGTERM by STOPPING=1. Usage: notify-test.py QUORIND
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def main():
    quorind = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quorin-notify-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    port, admin = free_port(), free_port()
    with open(os.path.join(home, "Config.ini"), "w") as f:
        f.write("[Global]\r\nAdminListen=127.0.0.1:%d\r\n" % admin)
    path = os.path.join(work, "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.settimeout(60)
    env = dict(os.environ, NOTIFY_SOCKET=path, WATCHDOG_USEC="400000",
               QUORIN_DB_PASSPHRASE="notify test")
    server = subprocess.Popen([quorind, "--home", home, "--port", str(port)], env=env,
                              stdout=subprocess.DEVNULL)

    def next_message():
        return listener.recv(4096).decode()

    def wait_for(state):
        end = time.time() + 60
        while time.time() < end:
            m = next_message()
            if state in m.split("\n"):
                return m
        raise AssertionError("no " + state)

    try:
        ready = wait_for("READY=1")
        # Ready means listening: both ports take connections at this moment.
        assert accepts(port) and accepts(admin), "READY=1 before the listeners"
        assert "STATUS=Serving on port %d" % port in ready, ready
        wait_for("WATCHDOG=1")
        server.send_signal(signal.SIGHUP)
        reloading = wait_for("RELOADING=1")
        assert any(l.startswith("MONOTONIC_USEC=") for l in reloading.split("\n")), reloading
        wait_for("READY=1")
        server.send_signal(signal.SIGTERM)
        wait_for("STOPPING=1")
        assert server.wait(60) == 0
    finally:
        if server.poll() is None:
            server.kill()
        subprocess.run(["rm", "-rf", work])
    print("notify test: ok")


if __name__ == "__main__":
    main()
