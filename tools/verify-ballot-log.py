#!/usr/bin/python3
"""Checks a Quorin poll's ballot log without trusting the server that keeps it.

The log is read from an export (quorind --export-log POLL FILE) or from the
site's public pages (/log/{poll}/...). Given the public key that signs the
log's heads (as the administration and the manual show it), it checks:

  - every head's Ed25519 signature;
  - that every head's root is the RFC 9162 Merkle root of the entries under
    it, so the log only grew between consecutive heads (consistency), and,
    read from the site, the site's own inclusion proofs for a sample of
    entries and its consistency proofs between every pair of consecutive
    heads;
  - that every head's counts (ballots, voided, per target) are what replaying
    the entries gives: the published count is the ballots minus the voids;
  - heads kept earlier (--kept: one head a line, as /log/{poll}/head gives
    it, e.g. collected with --keep): a kept head the log no longer holds, or
    holds with another root, is a log that went back or was rewritten.

Prints each finding and exits 1 when there is any, 0 when the log checks.
Needs only Python's standard library and Debian's python3-nacl.

  verify-ballot-log.py --key KEY EXPORT.json [--kept FILE]
  verify-ballot-log.py --key KEY --url https://votes.example.org --poll 7 [--kept FILE] [--keep FILE]
"""

import argparse
import base64
import hashlib
import json
import random
import sys
import urllib.request

import nacl.exceptions
import nacl.signing


def leaf_hash(entry):
    return hashlib.sha256(b"\x00" + entry.encode("utf-8")).digest()


def node_hash(left, right):
    return hashlib.sha256(b"\x01" + left + right).digest()


class Tree:
    """The tree as it grows: the perfect subtrees of its size's binary form."""

    def __init__(self):
        self.size = 0
        self.peaks = []  # (height, hash), largest first

    def append(self, leaf):
        self.size += 1
        height, h = 0, leaf
        while self.peaks and self.peaks[-1][0] == height:
            h = node_hash(self.peaks.pop()[1], h)
            height += 1
        self.peaks.append((height, h))

    def root(self):
        if not self.peaks:
            return hashlib.sha256(b"").digest()
        r = self.peaks[-1][1]
        for _, h in reversed(self.peaks[:-1]):
            r = node_hash(h, r)
        return r


def verify_inclusion(leaf, index, size, proof, root):
    """RFC 9162, 2.1.3.2."""
    if index >= size:
        return False
    fn, sn, r = index, size - 1, leaf
    for p in proof:
        if sn == 0:
            return False
        if fn & 1 or fn == sn:
            r = node_hash(p, r)
            if not fn & 1:
                while not fn & 1 and fn != 0:
                    fn >>= 1
                    sn >>= 1
        else:
            r = node_hash(r, p)
        fn >>= 1
        sn >>= 1
    return sn == 0 and r == root


def verify_consistency(first, second, first_root, second_root, proof):
    """RFC 9162, 2.1.4.2."""
    if first > second:
        return False
    if first == second:
        return not proof and first_root == second_root
    if first == 0:
        return not proof
    if not proof:
        return False
    if first & (first - 1) == 0:  # a power of two: its root starts the path
        proof = [first_root] + list(proof)
    fn, sn = first - 1, second - 1
    while fn & 1:
        fn >>= 1
        sn >>= 1
    fr = sr = proof[0]
    for c in proof[1:]:
        if sn == 0:
            return False
        if fn & 1 or fn == sn:
            fr = node_hash(c, fr)
            sr = node_hash(c, sr)
            if not fn & 1:
                while not fn & 1 and fn != 0:
                    fn >>= 1
                    sn >>= 1
        else:
            sr = node_hash(sr, c)
        fn >>= 1
        sn >>= 1
    return sn == 0 and fr == first_root and sr == second_root


def signed_text(h):
    return ("quorin ballot log head\npoll %d\nsize %d\nroot %s\ntime %s\nballots %d\nvoided %d\n"
            "counts %s\n" % (h["poll"], h["size"], h["root"], h["time"], h["ballots"],
                             h["voided"], h["counts"]))


class Replay:
    """The vote rows the entries make, as the server's own check replays them."""

    MOVES = {"void": ("counted", "voided", "voids"), "restore": ("voided", "counted", "restores"),
             "remove": ("counted", "gone", "removes")}

    def __init__(self, poll, find):
        self.poll, self.find = poll, find
        self.rows = {}  # entry -> [[target, state]], state "counted", "voided" or "gone"
        self.pre = {"counted": {}, "voided": {}}  # rows from before the log, per target
        self.size = 0

    def move(self, seq, target, src, dst, verb):
        if seq == 0:
            if self.pre[src].get(target, 0) > 0:
                self.pre[src][target] -= 1
                if dst != "gone":
                    self.pre[dst][target] = self.pre[dst].get(target, 0) + 1
                return
        else:
            row = next((r for r in self.rows.get(seq, []) if r[0] == target and r[1] == src), None)
            if row:
                row[1] = dst
                return
        self.find("entry %d %s a vote of entry %d for target %d that is not %s"
                  % (self.size, verb, seq, target, src))

    def apply(self, text):
        self.size += 1
        name = "entry %d" % self.size
        try:
            e = json.loads(text)
        except ValueError:
            e = None
        if not isinstance(e, dict) or e.get("poll") != self.poll:
            return self.find("%s is not an entry of poll %d" % (name, self.poll))
        kind, targets = e.get("kind"), e.get("targets", [])
        pairs = {"ballot": ("replaced", "replacedTargets")}.get(kind, ("entries", "targets"))
        if len(e.get(pairs[0], [])) != len(e.get(pairs[1], [])):
            return self.find("%s is of no kind a log holds, or its lists do not pair up" % name)
        if kind == "ballot":
            for seq, target in zip(e.get("replaced", []), e.get("replacedTargets", [])):
                self.move(seq, target, "counted", "gone", "replaces")
            self.rows[self.size] = [[t, "counted"] for t in targets]
        elif kind in self.MOVES:
            for seq, target in zip(e.get("entries", []), targets):
                self.move(seq, target, *self.MOVES[kind])
        elif kind == "start" and self.size == 1:
            for target, counted, voided in zip(targets, e.get("counts", []), e.get("voided", [])):
                self.pre["counted"][target] = self.pre["counted"].get(target, 0) + counted
                self.pre["voided"][target] = self.pre["voided"].get(target, 0) + voided
        else:
            self.find("%s is of no kind a log holds, or its lists do not pair up" % name)

    def counts(self):
        per, voided = dict(self.pre["counted"]), sum(self.pre["voided"].values())
        for rows in self.rows.values():
            for target, state in rows:
                if state == "counted":
                    per[target] = per.get(target, 0) + 1
                elif state == "voided":
                    voided += 1
        text = ",".join("%d:%d" % (t, n) for t, n in sorted(per.items()) if n != 0)
        return sum(per.values()) + voided, voided, text


class Check:
    def __init__(self, poll, key):
        self.poll = poll
        self.key = nacl.signing.VerifyKey(base64.b64decode(key))
        self.findings = []

    def find(self, text):
        self.findings.append(text)

    def run(self, entries, heads, kept, fetch=None, sample=16):
        wanted = {h["size"] for h in heads + kept}
        tree, replay, states = Tree(), Replay(self.poll, self.find), {}
        if 0 in wanted:
            states[0] = (tree.root().hex(), replay.counts())
        leaves = []
        for text in entries:
            leaf = leaf_hash(text)
            leaves.append(leaf)
            tree.append(leaf)
            replay.apply(text)
            if tree.size in wanted:
                states[tree.size] = (tree.root().hex(), replay.counts())
        for what, list_ in (("head", heads), ("kept head", kept)):
            for h in list_:
                self.head(what, h, states, replay)
        if fetch:
            self.proofs(fetch, leaves, heads, sample)
        return replay

    def head(self, what, h, states, replay):
        name = "%s of size %d signed %s" % (what, h["size"], h["time"])
        if h["poll"] != self.poll:
            return self.find("%s is a head of poll %d" % (name, h["poll"]))
        try:
            self.key.verify(signed_text(h).encode("utf-8"), base64.b64decode(h["signature"]))
        except (nacl.exceptions.BadSignatureError, ValueError):
            self.find("%s: its signature does not verify under the log's public key" % name)
        if h["size"] not in states:
            return self.find("%s: the log holds only %d entries (the log went back or was cut)"
                             % (name, replay.size))
        root, (ballots, voided, counts) = states[h["size"]]
        if h["size"] > 0 and root != h["root"]:
            self.find("%s: its root is not the root of entries 1-%d (the log was rewritten)"
                      % (name, h["size"]))
        if (ballots, voided, counts) != (h["ballots"], h["voided"], h["counts"]):
            self.find('%s: it counts %d ballots, %d voided, per target "%s"; its entries give '
                      '%d, %d, "%s" (vote rows changed behind the log)'
                      % (name, h["ballots"], h["voided"], h["counts"], ballots, voided, counts))

    def proofs(self, fetch, leaves, heads, sample):
        """The site's own proofs: a sample of inclusions in the latest head,
        and consistency between every pair of consecutive heads."""
        if not heads:
            return
        latest = heads[-1]
        size, root = latest["size"], bytes.fromhex(latest["root"])
        picks = sorted(random.sample(range(size), min(sample, size))) if size else []
        for leaf in picks:
            proof = fetch("proof?leaf=%d&size=%d" % (leaf, size))["proof"]
            if not verify_inclusion(leaves[leaf], leaf, size, [bytes.fromhex(p) for p in proof], root):
                self.find("entry %d: the site's inclusion proof in the head of size %d does not hold"
                          % (leaf + 1, size))
        for a, b in zip(heads, heads[1:]):
            if a["size"] == 0 or a["size"] > b["size"]:
                if a["size"] > b["size"]:
                    self.find("the head of size %d follows one of size %d (the log shrank)"
                              % (b["size"], a["size"]))
                continue
            proof = fetch("consistency?first=%d&second=%d" % (a["size"], b["size"]))["proof"]
            if not verify_consistency(a["size"], b["size"], bytes.fromhex(a["root"]),
                                      bytes.fromhex(b["root"]), [bytes.fromhex(p) for p in proof]):
                self.find("the heads of sizes %d and %d: the site's consistency proof does not hold"
                          % (a["size"], b["size"]))


def read_site(url, poll):
    base = url.rstrip("/") + "/log/%d/" % poll

    def fetch(path):
        with urllib.request.urlopen(base + path, timeout=30) as reply:
            return json.load(reply)

    entries, heads = [], []
    while True:
        page = fetch("entries?start=%d&end=%d" % (len(entries), len(entries) + 1000))
        entries += page["entries"]
        if not page["entries"]:
            break
    while True:
        page = fetch("heads?start=%d&end=%d" % (len(heads), len(heads) + 1000))
        heads += page["heads"]
        if len(heads) >= page["total"] or not page["heads"]:
            break
    # Heads signed after the last entry read are checked next time.
    heads = [h for h in heads if h["size"] <= len(entries)]
    return entries, heads, fetch


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("export", nargs="?", help="a file written by quorind --export-log")
    parser.add_argument("--key", required=True, help="the log's public key (base64), or @FILE")
    parser.add_argument("--url", help="the site's address, to read the log from its pages")
    parser.add_argument("--poll", type=int, help="the poll, with --url")
    parser.add_argument("--kept", help="heads kept earlier, one JSON object a line")
    parser.add_argument("--keep", help="with --url: append the site's latest head to this file")
    parser.add_argument("--sample", type=int, default=16, help="inclusion proofs to check")
    args = parser.parse_args()
    key = open(args.key[1:]).read().strip() if args.key.startswith("@") else args.key
    kept = []
    if args.kept:
        with open(args.kept) as f:
            kept = [json.loads(line) for line in f if line.strip()]
    fetch = None
    if args.url:
        if args.poll is None:
            parser.error("--url needs --poll")
        poll = args.poll
        entries, heads, fetch = read_site(args.url, poll)
    elif args.export:
        with open(args.export) as f:
            log = json.load(f)
        if log.get("format") != "quorin ballot log 1":
            parser.error("%s is not an export of a ballot log" % args.export)
        poll, entries, heads = log["poll"], log["entries"], log["heads"]
    else:
        parser.error("give an export file or --url and --poll")
    kept = [h for h in kept if h.get("poll") == poll]
    check = Check(poll, key)
    replay = check.run(entries, heads, kept, fetch, args.sample)
    for finding in check.findings:
        print(finding)
    ballots, voided, counts = replay.counts()
    summary = "poll %d: %d entries, %d heads, %d votes counted, %d voided" % (
        poll, len(entries), len(heads), ballots - voided, voided)
    if check.findings:
        print("%s: %d findings; the log does not check" % (summary, len(check.findings)))
        return 1
    if args.keep and heads:
        with open(args.keep, "a") as f:
            f.write(json.dumps(heads[-1], ensure_ascii=False) + "\n")
    print("%s; every head checks under the key" % summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
