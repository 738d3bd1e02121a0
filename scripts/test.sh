#!/usr/bin/env bash
# Builds Quorin with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Installs missing packages first (see scripts/deps.sh).
# Set QUORIN_SANITIZE=OFF for a plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
sanitize=${QUORIN_SANITIZE:-ON}
build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
