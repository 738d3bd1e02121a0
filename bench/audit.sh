#!/usr/bin/env bash
# Lighthouse 12.2.3 and axe-core on the site's pages as a phone sees them
# (the mobile pages: Lighthouse's mobile emulation, with its phone's
# User-Agent; axe in an iPhone 13 context), with
# Debian's chromium: the targets are accessibility and best practices
# >= 95, SEO and performance >= 90, no critical or serious axe violation.
# Usage: bench/audit.sh   (installs the pinned npm tools into bench/audit)
# Loopback only.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORIN_DB_PASSPHRASE="audit pass phrase"
scripts/deps.sh build
command -v chromium >/dev/null || { echo "needs: apt-get install chromium" >&2; exit 1; }
[[ -d bench/audit/node_modules/lighthouse ]] ||
  (cd bench/audit && npm install --no-audit --no-fund --ignore-scripts >/dev/null)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target quorind >/dev/null
WORK=$(mktemp -d /tmp/quorin-audit.XXXXXX)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
build-bench/bin/quorind --home "$WORK" --port "$PORT" --demo >/dev/null 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done
# A few ballots, so the statistics list their voters.
for target in 1 2 2 3; do
  curl -s -o /dev/null -d "PollID=1&IP=&PollID-1=$target" "http://127.0.0.1:$PORT/PostPoll"
done
node bench/audit/audit.mjs "http://127.0.0.1:$PORT" / "/Poll.htm?PollID=1" \
  "/PollStats.htm?PollID=1" /Login.htm /Register.htm
