#!/usr/bin/env bash
# Builds Quorin and runs the voting server. Installs missing packages first.
# Usage: scripts/run.sh [--home DIR] [--passphrase-file FILE]
# The program folder defaults to ./run (Database/, Web/, Log/ and Config.ini
# live there). Supply the database pass phrase through QUORIN_DB_PASSPHRASE
# or --passphrase-file; without one the database files are not encrypted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
args=("$@")
if [[ " $* " != *" --home "* ]]; then
  mkdir -p run/Database
  args=(--home "$PWD/run" "${args[@]}")
fi
if [[ -z "${QUORIN_DB_PASSPHRASE:-}" && " $* " != *" --passphrase-file "* ]]; then
  echo "note: no database pass phrase given (QUORIN_DB_PASSPHRASE or --passphrase-file);" \
       "the database files will not be encrypted." >&2
fi
exec build/bin/quorind "${args[@]}"
