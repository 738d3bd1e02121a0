#!/usr/bin/env bash
# Takes a screenshot of the console under Xvfb, so anyone can look at it:
#   scripts/console-screenshot.sh [OUT.png] [WINDOW]   (default: console.png)
# WINDOW is what quorin --window opens: Home=1 shows the demo poll's targets
# in the gallery; SetPoll=2 pictures the poll editor of the demo's draft
# poll, SetTarget=2 the target editor of its first target. The folder holds
# the demo polls.
# Needs xvfb and a Chinese font (installed when missing, as root); builds
# what is missing in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-console.png}")
# Xvfb, and a font with Chinese characters for the captions.
missing=()
command -v xvfb-run >/dev/null || missing+=(xvfb)
[[ -n $(fc-list :lang=zh 2>/dev/null) ]] || missing+=(fonts-wqy-microhei)
if ((${#missing[@]})); then
  [[ $(id -u) -eq 0 ]] || { echo "needs: sudo apt-get install -y ${missing[*]}" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
[[ -d build ]] || cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target quorin quorind >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export QUORIN_DB_PASSPHRASE=screenshot
build/bin/quorind --home "$home" --demo --compact >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" \
  build/bin/quorin --home "$home" --screenshot "$out" ${2:+--window "$2"}
echo "saved $out"
