#!/usr/bin/env bash
# Builds the Debian packages into dist/: quorin (server, systemd unit, shared
# files, manual pages) and quorin-console (the Qt console), with cpack -G DEB.
# Installs missing build packages first (see scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF -DQUORIN_BENCH=OFF >/dev/null
cmake --build build-pkg -j "$(nproc)"
rm -rf dist && mkdir dist
(cd build-pkg && cpack -G DEB -B "$PWD/../dist/cpack" >/dev/null)
mv dist/cpack/*.deb dist/ && rm -rf dist/cpack
ls dist/*.deb
