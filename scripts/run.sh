#!/usr/bin/env bash
# Builds Quorin and runs it with the program folder ./run (Config.ini,
# Database/, Web/, Log/): the console when a display is available, else the
# headless server on http://127.0.0.1:8080/ with a demo poll in a new vote
# database. Installs missing packages first.
# Usage: scripts/run.sh [quorind options, e.g. --home DIR --port N]
# Supply the database pass phrase through QUORIN_DB_PASSPHRASE or
# --passphrase-file FILE; without one the database files are not encrypted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [[ -z "${QUORIN_DB_PASSPHRASE:-}" && " $* " != *" --passphrase-file "* ]]; then
  echo "note: no database pass phrase given (QUORIN_DB_PASSPHRASE or --passphrase-file);" \
       "the database files will not be encrypted." >&2
fi
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/bin/quorin ]]; then
  exec build/bin/quorin --home "$PWD/run" --port 8080 "$@"
fi
exec build/bin/quorind --home "$PWD/run" --port 8080 --demo "$@"
