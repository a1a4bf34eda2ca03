#!/usr/bin/env bash
# Before/after benchmark of two commits in one run.
#
#   scripts/bench-compare.sh [--repeat N] [--cpu C] [--threads T] OLD [NEW] [-- FILE...]
#
# Exports OLD and NEW (any commit names, NEW default HEAD) with git
# archive into build/compare/<commit>/src, builds each one's qxpack tool
# there (release, tests and benchmarks off; a tree already built is
# reused), and times the two tools on the same files, interleaved in one
# run (scripts/bench_compare.py): for each file and repeat, compression
# at levels 1 and 9, then decompression of OLD's level-9 stream in fast
# and in low-memory (-s) mode, each operation old then new, then new
# then old on the next repeat.  Times are the CPU seconds (user + system)
# of each tool run, pinned to CPU C (default 2), with T threads (default
# 1: one core); the table shows the medians and the speed ratio old/new
# (above 1: NEW is faster).  A second table has the tools' own in-memory
# benchmark (qxpack -b -9: no process start-up, no file input/output),
# run the same interleaved way.  It also checks that both builds write
# the same compressed bytes and that NEW decodes OLD's streams to the
# original.  Without FILEs it uses the files of scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
source scripts/bench-lib.sh

repeat=7
cpu=2
threads=1
while [ $# -gt 0 ]; do
  case $1 in
    --repeat) repeat=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: scripts/bench-compare.sh [--repeat N] [--cpu C] [--threads T] OLD [NEW] [-- FILE...]" >&2; exit 2; }
old=$1
shift
new=HEAD
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  new=$1
  shift
fi
[ $# -gt 0 ] && [ "$1" = -- ] && shift
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  qx_bench_files
  files=("$QX_BENCH_DATA/text.txt" "$QX_BENCH_DATA/headers.h" "$QX_BENCH_DATA/cmake.bin")
fi

# build_tool REV: prints the path of REV's qxpack tool, built if needed.
build_tool() {
  local rev commit dir
  rev=$1
  commit=$(git rev-parse --short=12 "$rev^{commit}")
  dir=$QX_BUILD_ROOT/compare/$commit
  if [ ! -x "$dir/build/tools/qxpack" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    qx_quiet "$QX_LOG_DIR/compare-$commit-configure.log" \
      cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQXPACK_BUILD_TESTS=OFF -DQXPACK_BUILD_BENCH=OFF >&2
    qx_quiet "$QX_LOG_DIR/compare-$commit-build.log" \
      cmake --build "$dir/build" -j "$QX_JOBS" --target qxpack_tool >&2
  fi
  echo "$dir/build/tools/qxpack"
}

old_tool=$(build_tool "$old")
new_tool=$(build_tool "$new")
echo "old: $(git log -1 --format='%h %s' "$old")"
echo "new: $(git log -1 --format='%h %s' "$new")"
/usr/bin/python3 scripts/bench_compare.py --repeat "$repeat" --cpu "$cpu" --threads "$threads" \
  --work "$QX_BUILD_ROOT/compare/work" "$old_tool" "$new_tool" "${files[@]}"
