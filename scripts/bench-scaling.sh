#!/usr/bin/env bash
# Builds qxscale (release, build/bench) and runs the thread-scaling
# benchmark on one real 120 MB file made from fixed directories of the build
# tools this machine already has, fetching nothing; then draws the chart.
#   scale.bin  60,000,000 bytes of text: the text files (as grep -I judges)
#              of /usr/include/c++ (the C++ standard library headers) and
#              /usr/lib/gcc (the compiler's own headers and plugin headers);
#              then 60,000,000 bytes of the other files of /usr/lib/gcc
#              (the compiler's libraries and executables); each part sorted
#              by path.
# No other directory is read, so the files of other installed packages
# never enter the data, whatever their names.
# Writes build/bench/scaling.txt (the table), build/bench/scaling.csv and
# bench/scaling.svg (the chart bench/README.md shows; needs
# python3-matplotlib, see scripts/install-deps.sh; without it the table and
# the CSV are still written).
# Usage: scripts/bench-scaling.sh [--repeat N] [--threads LIST] ...
#        (extra arguments go to qxscale)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
source scripts/bench-lib.sh
build=$QX_BENCH_BUILD
data=$QX_BENCH_DATA
file=$data/scale.bin
half=60000000

qx_bench_build

if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne $((2 * half)) ]; then
  set +o pipefail
  { files_of_kind text /usr/include/c++ /usr/lib/gcc | concat_upto $half
    files_of_kind binary /usr/lib/gcc | concat_upto $half
  } > "$file"
  set -o pipefail
  size=$(stat -c %s "$file")
  if [ "$size" -ne $((2 * half)) ]; then
    echo "bench-scaling.sh: $file has $size bytes, not $((2 * half))" >&2
    rm -f "$file"
    exit 1
  fi
fi

"$build/bench/qxscale" --csv "$build/scaling.csv" "$@" "$file" | tee "$build/scaling.txt"
if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  /usr/bin/python3 bench/plot_scaling.py "$build/scaling.csv" bench/scaling.svg
else
  echo "bench-scaling.sh: python3-matplotlib is missing: no chart drawn" >&2
fi
