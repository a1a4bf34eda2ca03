#!/usr/bin/env bash
# Installs what building, testing and benchmarking qxpack needs on Debian.
# Runs apt-get only for packages that are missing (root, or sudo).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
      zlib1g-dev liblzma-dev libzstd-dev clang libclang-rt-dev
      g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
