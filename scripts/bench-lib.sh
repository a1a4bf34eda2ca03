# shellcheck shell=bash
# Shared by scripts/bench.sh and scripts/bench-scaling.sh (sourced after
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
