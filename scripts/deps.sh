#!/usr/bin/env bash
# Installs the Debian packages Quorin needs to build and test, when missing.
# As root it runs apt-get itself; otherwise it prints the exact command.
# Usage: scripts/deps.sh [build|test]
set -euo pipefail

packages=(build-essential cmake pkg-config libsqlcipher-dev libicu-dev libsodium-dev libqrencode-dev libboost-dev libssl-dev libpq-dev qt6-base-dev qt6-base-dev-tools libvips-tools)
if [[ "${1:-build}" == test ]]; then
  packages+=(googletest libgtest-dev libgmock-dev sqlcipher chromium clang libclang-rt-14-dev curl openssl python3 python3-nacl lintian nginx-light prometheus jq postgresql patroni python3-etcd etcd-server haproxy)
  # Node.js may come from elsewhere than Debian; only a missing one is installed.
  command -v node >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Quorin needs these Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
