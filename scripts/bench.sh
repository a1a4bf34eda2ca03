#!/usr/bin/env bash
# Builds qxbench (release, build/bench) and runs it on three real files
# made from the build tools this machine already has, fetching nothing:
#   text.txt    7 MB: the licence texts of /usr/share/common-licenses, then
#               the text files of CMake's data directory
#               (/usr/share/cmake-*: documentation and modules)
#   headers.h  10 MB: the C++ standard library headers (/usr/include/c++)
#   cmake.bin   the cmake executable (/usr/bin/cmake)
# Only these fixed directories are read: files of every other installed
# package stay out of the corpus, whatever their names.  qxbench also
# gives the first 1,000, 11,000 and 100,000 bytes of each file rows of
# their own (the costs of a call and of a block that do not shrink with
# the input).  Then, where
# libdivsufsort-dev is installed, qxsortbench: level-9 compression of
# generated worst cases and of the same three files next to divbwt.
# Usage: scripts/bench.sh [--repeat N]   (extra arguments go to both)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
source scripts/bench-lib.sh
build=$QX_BENCH_BUILD
data=$QX_BENCH_DATA

qx_bench_build

qx_bench_files

"$build/bench/qxbench" --prefixes 1000,11000,100000 "$@" "$data/text.txt" "$data/headers.h" "$data/cmake.bin"

if [ -x "$build/bench/qxsortbench" ]; then
  "$build/bench/qxsortbench" "$@" --text "$data/text.txt" \
    "$data/text.txt" "$data/headers.h" "$data/cmake.bin"
fi
