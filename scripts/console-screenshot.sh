#!/usr/bin/env bash
# Takes a screenshot of the console's main window under Xvfb, so anyone can
# look at it: scripts/console-screenshot.sh [OUT.png]  (default: console.png)
# Needs xvfb (installed when missing, as root) and a built tree (scripts/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-console.png}")
command -v xvfb-run >/dev/null || {
  [[ $(id -u) -eq 0 ]] || { echo "needs: sudo apt-get install -y xvfb" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xvfb >/dev/null; }
[[ -x build/bin/quorin ]] || { cmake -S . -B build >/dev/null && cmake --build build -j "$(nproc)" --target quorin; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
QUORIN_DB_PASSPHRASE=screenshot xvfb-run -a -s "-screen 0 1280x800x24" \
  build/bin/quorin --home "$home" --screenshot "$out"
echo "saved $out"
