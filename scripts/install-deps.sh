#!/usr/bin/env bash
# Installs what qxpack needs on Debian.  Runs apt-get (as root, or through
# sudo) only for packages that are missing.
# Usage: scripts/install-deps.sh [demo]
#   demo   only what building the library and the tool needs (compiler,
#          CMake, Ninja): scripts/demo.sh
#   (none) everything for building, testing and benchmarking: GoogleTest,
#          the codecs the benchmark compares with (and libdivsufsort, the
#          sorter bench's reference), clang and its runtimes
#          for the fuzzer, MinGW-w64 and Wine for the Windows stage, Debian's
#          Python with pytest, fsspec, Dask, pandas and mypy for the Python package,
#          matplotlib for the benchmark's scaling chart, bash-completion and
#          file for the tests of the tool's completion and magic entry, and
#          Debian's packaging tools (debhelper, dh-python, lintian) for the
#          package stage
set -euo pipefail
pkgs=(build-essential cmake ninja-build)
if [ "${1:-}" != demo ]; then
  pkgs+=(pkg-config libgtest-dev libgmock-dev zlib1g-dev liblzma-dev libzstd-dev
         libdivsufsort-dev clang libclang-rt-dev g++-mingw-w64-x86-64
         binutils-mingw-w64-x86-64 wine64
         python3 python3-dev python3-setuptools python3-pip python3-pytest
         python3-fsspec python3-dask python3-distributed python3-pandas
         python3-mypy  # checks the Python package's type stubs
         python3-matplotlib   # the chart of scripts/bench-scaling.sh
         bash-completion file  # the tool's completion and magic entry, tested
         debhelper dh-python python3-all-dev lintian fakeroot dpkg-dev man-db)  # scripts/test-debian.sh
fi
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
