#!/usr/bin/python3
"""The ballot log against tampering, on a real server.

Ballots are cast over HTTP; then, with the server stopped, the vote file is
changed behind the log with the SQLCipher shell (a vote row deleted, one
inserted, one's target changed) or put back from a backup taken before the
last ballots, and the server started again. Each change is caught by
`quorind --verify-log` and by the outside verifier (tools/verify-ballot-log.py,
from `--export-log` and from the site's pages), each naming what is wrong; a
log nobody touched passes both.

Usage: log-tamper-test.py QUORIND VERIFIER
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

QUORIND, VERIFIER = sys.argv[1], sys.argv[2]
PASSPHRASE = "log tamper test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Site:
    def __init__(self, home):
        self.home, self.port, self.process = home, free_port(), None
        self.env = dict(os.environ, QUORIN_DB_PASSPHRASE=PASSPHRASE, ASAN_OPTIONS="detect_leaks=0")

    def start(self):
        with open(os.path.join(self.home, "stderr.txt"), "a") as stderr:
            self.process = subprocess.Popen(
                [QUORIND, "--home", self.home, "--port", str(self.port), "--demo"], env=self.env,
                stdout=subprocess.DEVNULL, stderr=stderr)
        self.wait(lambda: self.get("/healthz") is not None, "the server to answer")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=120)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path):
        try:
            with urllib.request.urlopen(self.url(path), timeout=10) as reply:
                return reply.read()
        except OSError:
            return None

    def log(self, page):
        body = self.get("/log/%d/%s" % (self.poll, page))
        return json.loads(body) if body else None

    def wait(self, ready, what, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if ready():
                return
            time.sleep(0.1)
        raise AssertionError("waited %d s for %s" % (seconds, what))

    def sql(self, statements):
        shell = subprocess.run(
            ["sqlcipher", os.path.join(self.home, "Database", "Quorin.db")],
            input="PRAGMA key='%s';\n%s\n" % (PASSPHRASE, statements), capture_output=True,
            text=True, check=True)
        return [line for line in shell.stdout.splitlines() if line != "ok"]

    def vote(self, target):
        body = urllib.parse.urlencode({"PollID": self.poll, "PollID-%d" % self.poll: target}).encode()
        request = urllib.request.Request(self.url("/PostPoll"), data=body, method="POST")
        with urllib.request.urlopen(request, timeout=30) as reply:
            assert reply.read().decode("gb18030").startswith("您的投票"), "a ballot did not count"
            return reply.headers["X-Ballot-Receipt"]

    def run(self, *args):
        return subprocess.run([QUORIND, "--home", self.home, *args], env=self.env,
                              capture_output=True, text=True)


class LogTamperTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.site = Site(os.path.join(self.work, "home"))
        os.makedirs(self.site.home)
        self.site.start()
        poll = self.site.sql("select PollID from Poll where Active=1 order by PollID limit 1;")
        self.site.poll = int(poll[0])
        self.targets = [int(t) for t in self.site.sql(
            "select TargetID from JoinTarget where PollID=%d order by TargetID;" % self.site.poll)]
        self.key = json.loads(self.site.get("/log/key"))["publicKey"]

    def tearDown(self):
        if self.site.process and self.site.process.poll() is None:
            self.site.stop()
        shutil.rmtree(self.work)

    def size(self):
        return self.site.log("head")["size"]  # 0 before the poll's first head

    def cast(self, count):
        size = self.size()
        receipts = [self.site.vote(self.targets[i % 2]) for i in range(count)]
        self.site.wait(lambda: self.size() == size + count, "the ballots' head")
        return receipts

    def restart_after(self, statements):
        """Stops the server, changes its file, starts it again, and waits for
        the head it signs over what it finds."""
        before = self.site.log("head")
        self.site.stop()
        if statements:
            self.site.sql(statements)
        self.site.start()
        if statements:
            self.site.wait(lambda: self.site.log("head") != before, "a head over the changed rows")

    def verdicts(self, kept=None):
        """quorind --verify-log's output, and the outside verifier's on the
        export (server stopped)."""
        self.site.stop()
        ours = self.site.run("--verify-log", str(self.site.poll))
        export = os.path.join(self.work, "log.json")
        self.assertEqual(self.site.run("--export-log", str(self.site.poll), export).returncode, 0)
        args = [sys.executable, VERIFIER, "--key", self.key, export]
        if kept:
            args += ["--kept", kept]
        theirs = subprocess.run(args, capture_output=True, text=True)
        return ours, theirs

    def assertCaught(self, result, *phrases):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, result.stdout)

    def test_an_untouched_log_checks_everywhere(self):
        receipts = self.cast(6)
        self.assertTrue(all(r and r.split("-")[0].isdigit() for r in receipts), receipts)
        online = subprocess.run([sys.executable, VERIFIER, "--key", self.key, "--url",
                                 self.site.url(""), "--poll", str(self.site.poll)],
                                capture_output=True, text=True)
        self.assertEqual(online.returncode, 0, online.stdout + online.stderr)
        self.restart_after(None)
        ours, theirs = self.verdicts()
        self.assertEqual(ours.returncode, 0, ours.stdout + ours.stderr)
        self.assertIn("every head and vote row checks", ours.stdout)
        self.assertEqual(theirs.returncode, 0, theirs.stdout + theirs.stderr)

    def test_rows_changed_behind_the_log_are_named(self):
        cases = [
            ("a row deleted", "delete from JoinUser where JoinUserID=(select max(JoinUserID) "
             "from JoinUser);", ["has no vote row (a row deleted?)"]),
            ("a row inserted", "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) "
             "values (%(poll)d,%(target)d,0,'203.0.113.9',2461000);",
             ["belongs to no entry of the log (a row inserted?)"]),
            ("a target changed", "update JoinUser set TargetID=case TargetID when %(target)d then "
             "%(other)d else %(target)d end where JoinUserID=(select max(JoinUserID) from JoinUser);",
             ["which has no such counted vote", "has no vote row"]),
        ]
        for name, statement, phrases in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.cast(4)
                self.restart_after(statement % {"poll": self.site.poll, "target": self.targets[0],
                                                "other": self.targets[1]})
                ours, theirs = self.verdicts()
                self.assertCaught(ours, *phrases)
                self.assertCaught(ours, "(vote rows changed behind the log)")
                self.assertCaught(theirs, "(vote rows changed behind the log)")

    def test_a_backup_restored_over_published_heads_is_a_log_gone_back(self):
        self.cast(3)
        backup = os.path.join(self.work, "before.db")
        self.assertEqual(self.site.run("--backup", backup).returncode, 0)
        self.cast(3)
        # An observer keeps the head it saw.
        kept = os.path.join(self.work, "kept.jsonl")
        observer = subprocess.run([sys.executable, VERIFIER, "--key", self.key, "--url",
                                   self.site.url(""), "--poll", str(self.site.poll), "--keep", kept],
                                  capture_output=True, text=True)
        self.assertEqual(observer.returncode, 0, observer.stdout + observer.stderr)
        self.site.stop()
        self.assertEqual(self.site.run("--restore", backup).returncode, 0)
        self.site.start()
        # The server builds the restored log's tree as it starts.
        self.site.wait(lambda: self.size() == 3, "the head over the restored log")
        self.cast(3)  # the log grows as far again, with other entries
        ours, theirs = self.verdicts(kept)
        self.assertCaught(ours, "kept head of size", "(the log was rewritten)")
        self.assertCaught(theirs, "kept head of size", "(the log was rewritten)")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
