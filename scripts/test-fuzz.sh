#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and fuzzes each
# for a short time (default 60 s per target) on a copy of its seed corpus
# fuzz/corpus/<name>/ (in build/fuzz/run/<name>), so the corpora in the
# repository stay small:
#   decompress  the streaming decompressor, three ways, cross-checked
#   roundtrip   compress (fuzzer-chosen level, work factor and RUN/FLUSH/
#               FINISH pieces), decompress, compare; inputs up to 32 KB so
#               that blocks reach all three sorters
#   file_read   the FILE* read layer over fmemopen, reopening on leftover
#               bytes, against the streaming decompressor
#   parallel_decompress
#               the parallel decompressor (1 to 4 threads) against the
#               streaming one; half the time, since every run starts threads
# Any finding (crash, leak, sanitizer report, failed cross-check) fails the
# script; libFuzzer's output goes to build/logs/.
# Usage: scripts/test-fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
seconds=${1:-60}
build=$QX_BUILD_ROOT/fuzz
targets=$QX_FUZZ_TARGETS
qx_fuzz_build test-fuzz.sh

for name in $targets; do
  work=$build/run/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$name"/* "$work/corpus/"
  extra=()
  if [ "$name" = roundtrip ]; then extra=(-max_len=32768); fi
  limit=$seconds
  if [ "$name" = parallel_decompress ]; then limit=$(((seconds + 1) / 2)); fi
  log=$QX_LOG_DIR/fuzz-$name.log
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" "${extra[@]}" -max_total_time="$limit" -rss_limit_mb=4096 -timeout=30 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    tail -n 80 "$log" >&2
    echo "test-fuzz.sh: fuzz_$name findings in $work/artifacts (whole output: $log)" >&2
    ls -l "$work/artifacts" >&2
    exit 1
  fi
  echo "fuzz_$name: $(grep -E '^Done [0-9]+ runs' "$log" || echo 'no summary line')"
done
echo "test-fuzz.sh: no findings in ${seconds} s per target ($targets)"
