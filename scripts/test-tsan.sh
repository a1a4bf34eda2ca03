#!/usr/bin/env bash
# The ThreadSanitizer stage: builds the library, the multi-threaded engine
# and the engine's tests with -fsanitize=thread (QXPACK_SANITIZE=thread) in
# build/tsan and runs the tests labelled `parallel`, so that every lock,
# hand-over and wait between the caller's thread and the workers is
# checked.  Any report fails the stage (halt_on_error).
# Left out, to keep the stage to a few minutes: cases with one thread (no
# worker runs), the level-9 inputs (the same hand-overs as level 1, with
# nine times the sorting), the 8 MB memory-bound run, and the low-memory
# and RUN-only rows of the concatenated-stream table (the same hand-overs
# as the fast rows with FINISH).
# Usage: scripts/test-tsan.sh   (build tree build/tsan, logs in build/logs)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh

qx_quiet "$QX_LOG_DIR/tsan-configure.log" \
  cmake -S . -B "$QX_BUILD_ROOT/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQXPACK_SANITIZE=thread -DQXPACK_WERROR=ON -DQXPACK_BUILD_TOOLS=OFF
qx_quiet "$QX_LOG_DIR/tsan-build.log" \
  cmake --build "$QX_BUILD_ROOT/tsan" -j "$QX_JOBS" --target parallel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  qx_ctest tsan -L parallel -E '_T1_|L9_|CompressMemoryBound|Concatenated.*(LowMemory|RunOnly)'
