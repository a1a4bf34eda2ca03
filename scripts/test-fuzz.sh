#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and fuzzes the
# streaming decompressor for a short time (default 60 s) on a copy of the
# seed corpus, so the corpus in the repository stays small.  Any finding
# (crash, leak, sanitizer report, failed cross-check) fails the script.
# Usage: scripts/test-fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "test-fuzz.sh: clang++ not found" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQXPACK_BUILD_FUZZ=ON -DQXPACK_SANITIZE=ON -DQXPACK_BUILD_TESTS=OFF \
      -DQXPACK_BUILD_TOOLS=OFF -DQXPACK_WERROR=OFF >/dev/null
cmake --build "$build" --target fuzz_decompress

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp fuzz/corpus/decompress/* "$work/corpus/"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/fuzz_decompress" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
if [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "test-fuzz.sh: findings in $work/artifacts" >&2
  ls -l "$work/artifacts" >&2
  trap - EXIT
  exit 1
fi
echo "test-fuzz.sh: no findings in ${seconds} s"
