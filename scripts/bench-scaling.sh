#!/usr/bin/env bash
# Builds qxscale (release) and runs the thread-scaling comparison on a real
# file of 100 MB made from what the machine already has, fetching nothing:
#   include.txt  100,000,000 bytes: the *.h and *.hpp files under
#                /usr/include, sorted by path (paths with "bz" skipped)
# Usage: scripts/bench-scaling.sh [--repeat N] [--threads 1,2,4,8,0]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
data=$build/bench-data

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON \
      -DQXPACK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target qxscale

mkdir -p "$data"
export LC_ALL=C
if [ ! -s "$data/include.txt" ]; then
  set +o pipefail  # head ends the pipe early on purpose
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) | grep -vi bz | sort |
    while IFS= read -r f; do cat -- "$f"; done | head -c 100000000 > "$data/include.txt"
  set -o pipefail
fi
[ "$(stat -c %s "$data/include.txt")" -eq 100000000 ] || { echo "bench-scaling.sh: include.txt is not 100 MB" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/qxscale" "$@" "$data/include.txt"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
