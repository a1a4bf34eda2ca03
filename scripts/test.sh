#!/usr/bin/env bash
# Builds qxpack and runs every test: the warnings-clean release build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and, where
# present, the Windows DLL tests under Wine and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== release build (-Wall -Wextra -Werror)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

echo "== ASan + UBSan build (tests labelled slow run in the release build only)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXPACK_SANITIZE=ON -DQXPACK_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure -LE slow

for extra in scripts/test-fuzz.sh scripts/test-install.sh scripts/test-windows.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra"
  fi
done
echo "all test stages passed"
