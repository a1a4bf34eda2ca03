#!/usr/bin/env bash
# Builds qxbench (release) and runs it on three real files made from what
# the machine already has, fetching nothing:
#   text.txt    ~12 MB: licence texts and package documentation (/usr/share)
#   headers.h   ~10 MB: C and C++ headers from /usr/include
#   cmake.bin   the cmake executable (/usr/bin/cmake)
# Paths that mention "bz" are skipped, so no file of another block-sorting
# compressor's package is read.
# Usage: scripts/bench.sh [--repeat N]   (extra arguments go to qxbench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
data=$build/bench-data

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON \
      -DQXPACK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target qxbench

# Concatenates the files named on stdin (gzip files decompressed) up to $1
# bytes.  head ends the pipes early on purpose, so the corpus is built with
# pipefail off and each file's size is checked afterwards.
concat_upto() {
  local limit=$1
  while IFS= read -r f; do
    case "$f" in
      *.gz) gzip -dc -- "$f" 2>/dev/null || true ;;
      *) cat -- "$f" ;;
    esac
  done | head -c "$limit"
}

mkdir -p "$data"
export LC_ALL=C
set +o pipefail
if [ ! -s "$data/text.txt" ]; then
  { find /usr/share/common-licenses -type f | sort
    find /usr/share/doc -type f ! -name '*.gz' | grep -vi bz | sort |
      while IFS= read -r f; do grep -Iq . -- "$f" && echo "$f"; done
    find /usr/share/doc -type f -name '*.gz' | grep -vi bz | sort
  } | concat_upto 12000000 > "$data/text.txt"
fi
if [ ! -s "$data/headers.h" ]; then
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) | grep -vi bz | sort |
    concat_upto 10000000 > "$data/headers.h"
fi
if [ ! -s "$data/cmake.bin" ]; then
  cp /usr/bin/cmake "$data/cmake.bin"
fi
set -o pipefail
for f in text.txt headers.h cmake.bin; do
  [ -s "$data/$f" ] || { echo "bench.sh: could not build $data/$f" >&2; exit 1; }
done

"$build/bench/qxbench" "$@" "$data/text.txt" "$data/headers.h" "$data/cmake.bin"
