# shellcheck shell=bash
# Shared by scripts/bench.sh, bench-scaling.sh and bench-compare.sh (sourced after
# scripts/stage-lib.sh, not run): the benchmark build, build/bench, and
# building benchmark files from fixed directories of this machine into
# build/bench/bench-data.  Callers turn pipefail off around concat_upto,
# whose head ends the pipe early on purpose, and check each file's size
# afterwards.

QX_BENCH_BUILD=$QX_BUILD_ROOT/bench
QX_BENCH_DATA=$QX_BENCH_BUILD/bench-data
mkdir -p "$QX_BENCH_DATA"
export LC_ALL=C  # paths sort the same everywhere

# qx_bench_build: configures and builds build/bench (release, warnings as
# errors, benchmarks on, tests off).
qx_bench_build() {
  qx_build bench -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_BENCH=ON \
    -DQXPACK_BUILD_TESTS=OFF
}

# concat_upto LIMIT: concatenates the files named on stdin, up to LIMIT
# bytes.
concat_upto() {
  local limit=$1
  while IFS= read -r f; do cat -- "$f"; done | head -c "$limit"
}

# files_of_kind text|binary DIR...: the regular files under the
# directories, sorted by path, that grep takes for text (or does not).
files_of_kind() {
  local kind=$1
  shift
  find "$@" -type f | sort | while IFS= read -r f; do
    if grep -Iq . -- "$f"; then
      [ "$kind" = text ] && echo "$f"
    else
      [ "$kind" = binary ] && echo "$f"
    fi
  done
}

# qx_bench_files: builds the three files of scripts/bench.sh in
# build/bench/bench-data (text.txt, headers.h, cmake.bin) where they are
# missing, and fails unless all three are there.
qx_bench_files() {
  local data=$QX_BENCH_DATA f
  set +o pipefail
  if [ ! -s "$data/text.txt" ]; then
    files_of_kind text /usr/share/common-licenses /usr/share/cmake-* | concat_upto 7000000 > "$data/text.txt"
  fi
  if [ ! -s "$data/headers.h" ]; then
    files_of_kind text /usr/include/c++ | concat_upto 10000000 > "$data/headers.h"
  fi
  if [ ! -s "$data/cmake.bin" ]; then
    cp /usr/bin/cmake "$data/cmake.bin"
  fi
  set -o pipefail
  for f in text.txt headers.h cmake.bin; do
    [ -s "$data/$f" ] || { echo "could not build $data/$f" >&2; return 1; }
  done
}
