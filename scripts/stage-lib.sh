# shellcheck shell=bash
# Shared by scripts/test.sh and the scripts/test-*.sh stages (sourced, not
# run).  Every build tree lives under build/ in the source tree
# (build/release, build/asan, build/fuzz, build/mingw, ...), and the output
# of configuring, building and testing goes to log files in build/logs/, so
# a run prints only what a person reads: one header per stage, CTest's
# closing summary line, and on a failure the failing part of the log.
#
# The caller has changed to the top of the source tree.  QX_JOBS sets the
# parallelism (default: all processors).

QX_BUILD_ROOT=$PWD/build
QX_LOG_DIR=$QX_BUILD_ROOT/logs
QX_JOBS=${QX_JOBS:-$(nproc)}
mkdir -p "$QX_LOG_DIR"

# qx_quiet LOG COMMAND...: runs COMMAND with its output in LOG; if it fails,
# prints the end of LOG and returns the command's status.
qx_quiet() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED ($status): $*" >&2
    tail -n 60 "$log" >&2
    echo "(whole output: $log)" >&2
  fi
  return "$status"
}

# qx_build NAME CMAKE-ARGUMENT...: configures build/NAME from the source
# tree with the arguments and builds all of it.
qx_build() {
  local name=$1
  shift
  qx_quiet "$QX_LOG_DIR/$name-configure.log" \
    cmake -S . -B "$QX_BUILD_ROOT/$name" -G Ninja "$@"
  qx_quiet "$QX_LOG_DIR/$name-build.log" \
    cmake --build "$QX_BUILD_ROOT/$name" -j "$QX_JOBS"
}

# qx_ctest NAME CTEST-ARGUMENT...: runs the tests of build/NAME.  Prints
# CTest's summary line ("100% tests passed, 0 tests failed out of N"); on a
# failure also the output of the failed tests and their list, without the
# progress lines of the tests that passed.
qx_ctest() {
  local name=$1 log status=0
  shift
  log=$QX_LOG_DIR/$name-ctest.log
  ctest --test-dir "$QX_BUILD_ROOT/$name" -j "$QX_JOBS" --output-on-failure "$@" \
    >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" >&2 || true
    echo "(whole output: $log)" >&2
    return "$status"
  fi
  grep -E '^[0-9]+% tests passed' "$log" || { echo "no tests ran in build/$name ($log)" >&2; return 1; }
}

# qx_fuzz_build SCRIPT: builds build/fuzz, the libFuzzer targets with clang,
# ASan and UBSan, for the fuzzing scripts; SCRIPT names the caller in the
# message when clang++ is missing.  Everything the configuration has is
# built, the shared library included: this is also the check that clang's
# sanitizer build of it links.
QX_FUZZ_TARGETS="decompress roundtrip file_read parallel_decompress"
qx_fuzz_build() {
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "$1: clang++ not found" >&2
    return 1
  fi
  qx_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQXPACK_BUILD_FUZZ=ON -DQXPACK_SANITIZE=ON -DQXPACK_BUILD_TESTS=OFF \
    -DQXPACK_BUILD_TOOLS=OFF -DQXPACK_WERROR=ON
}
