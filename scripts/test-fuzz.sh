#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and fuzzes the
# streaming decompressor for a short time (default 60 s) on a copy of the
# seed corpus (in build/fuzz/run), so the corpus in the repository stays
# small.  Any finding (crash, leak, sanitizer report, failed cross-check)
# fails the script; libFuzzer's output goes to build/logs/.
# Usage: scripts/test-fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
seconds=${1:-60}
build=$QX_BUILD_ROOT/fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "test-fuzz.sh: clang++ not found" >&2
  exit 1
fi
# Everything the configuration has is built, the shared library included:
# this is also the check that clang's sanitizer build of it links.
qx_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQXPACK_BUILD_FUZZ=ON -DQXPACK_SANITIZE=ON -DQXPACK_BUILD_TESTS=OFF \
  -DQXPACK_BUILD_TOOLS=OFF -DQXPACK_WERROR=ON

work=$build/run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/decompress/* "$work/corpus/"
log=$QX_LOG_DIR/fuzz-decompress.log
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/fuzz_decompress" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  tail -n 80 "$log" >&2
  echo "test-fuzz.sh: findings in $work/artifacts (whole output: $log)" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || true
echo "test-fuzz.sh: no findings in ${seconds} s"
