#!/usr/bin/env bash
# Builds qxpack and runs every test: the warnings-clean release build with
# GCC and with clang, the tests under AddressSanitizer + UndefinedBehavior-
# Sanitizer, and then each optional stage scripts/test-*.sh (fuzzing, the
# install test, the Windows DLL under Wine, ...).
#
# Build trees go to build/<stage> and the output of each step to
# build/logs/; the terminal gets one line per stage and CTest's summary
# line, or the failing part of a log.  QX_JOBS limits the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/stage-lib.sh

echo "== release build, GCC (-Wall -Wextra -Werror)"
qx_build release -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_BENCH=ON
qx_ctest release

echo "== release build, clang (-Werror; tests labelled slow run in the GCC build only)"
qx_build clang -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_BENCH=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
qx_ctest clang -LE slow

echo "== ASan + UBSan build, GCC (tests labelled slow run in the release build only)"
qx_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXPACK_SANITIZE=ON -DQXPACK_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  qx_ctest asan -LE slow

for extra in scripts/test-*.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra"
  fi
done
echo "all test stages passed (build trees and logs in build/)"
