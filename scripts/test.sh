#!/usr/bin/env bash
# Builds Quorin with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Installs missing packages first (see scripts/deps.sh).
# Set QUORIN_SANITIZE=OFF for a plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
sanitize=${QUORIN_SANITIZE:-ON}
build=build-test
# The browser test's driver (playwright-core, which uses Debian's chromium and
# never downloads a browser of its own).
if [[ ! -d tests/e2e/node_modules/playwright-core ]]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
