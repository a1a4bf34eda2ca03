#!/usr/bin/env bash
# Long fuzzing runs, by hand (CI runs the short scripts/test-fuzz.sh only).
# Builds the libFuzzer targets as scripts/test-fuzz.sh does (clang, ASan and
# UBSan, in build/fuzz), then runs each target in turn for HOURS on JOBS
# cores with libFuzzer's fork mode (-fork=JOBS), on a work copy of its seed
# corpus in build/fuzz/long/<target>/corpus.  Afterwards the entries the
# run found are merged back into fuzz/corpus/<target>/ with -merge=1, which
# adds only the inputs that bring new coverage.  A target with a finding is
# not merged; its corpus stays in the work copy.
#
# Prints one summary line per target: executions, coverage (cov) and
# features (ft) at the end of the run, the repository corpus's size before
# and after the merge, and the findings (crash, leak, timeout and
# out-of-memory files in build/fuzz/long/<target>/artifacts).  Any finding,
# or a fuzzer that fails, makes the script exit with status 1; everything
# stays in build/fuzz/long/ (libFuzzer's output in <target>/fuzz.log and
# merge.log, the summary lines in summary.txt).
#
# Usage: scripts/fuzz-long.sh HOURS [JOBS]
#   HOURS  per target, may be fractional (0.1 is six minutes); the whole
#          run takes about four times that
#   JOBS   fuzzing processes per target (default 1)
# QX_JOBS sets the build's parallelism, as for the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz-long.sh HOURS [JOBS]" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
hours=$1
jobs=${2:-1}
[[ $hours =~ ^[0-9]*\.?[0-9]+$ ]] || usage
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
seconds=$(awk -v h="$hours" 'BEGIN { s = int(h * 3600 + 0.5); print (s < 1 ? 1 : s) }')

source scripts/stage-lib.sh
build=$QX_BUILD_ROOT/fuzz
long=$build/long
targets=$QX_FUZZ_TARGETS
qx_fuzz_build fuzz-long.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }

mkdir -p "$long"
summary=$long/summary.txt
: >"$summary"
failed=0
echo "fuzz-long.sh: $seconds s per target, $jobs job(s) each: $targets"
for name in $targets; do
  work=$long/$name
  seeds=fuzz/corpus/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"/* "$work/corpus/"
  extra=()
  if [ "$name" = roundtrip ]; then extra=(-max_len=32768); fi
  before=$(count_files "$seeds")

  status=0
  "$build/fuzz/fuzz_$name" "${extra[@]}" -fork="$jobs" -max_total_time="$seconds" \
    -rss_limit_mb=4096 -timeout=30 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

  # The last status line of fork mode reads
  #   #RUNS: cov: N ft: N corp: N exec/s N oom/timeout/crash: N/N/N time: Ns ...
  last=$(grep -E '^#[0-9]+: cov: ' "$work/fuzz.log" | tail -n 1 || true)
  runs=$(sed -E -n 's/^#([0-9]+):.*/\1/p' <<<"$last")
  cov=$(sed -E -n 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -E -n 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")

  crashes=$(find "$work/artifacts" -maxdepth 1 -type f -name 'crash-*' | wc -l)
  leaks=$(find "$work/artifacts" -maxdepth 1 -type f -name 'leak-*' | wc -l)
  timeouts=$(find "$work/artifacts" -maxdepth 1 -type f -name 'timeout-*' | wc -l)
  ooms=$(find "$work/artifacts" -maxdepth 1 -type f -name 'oom-*' | wc -l)
  findings=$((crashes + leaks + timeouts + ooms))

  after=$before
  note=""
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ] || [ -z "$last" ]; then
    failed=1
    note=" FAILED (fuzzer status $status; corpus not merged; see $work)"
  else
    if ! "$build/fuzz/fuzz_$name" "${extra[@]}" -merge=1 -rss_limit_mb=4096 -timeout=30 \
        -artifact_prefix="$work/artifacts/" "$seeds" "$work/corpus" >"$work/merge.log" 2>&1; then
      failed=1
      note=" FAILED (merge; see $work/merge.log)"
    fi
    after=$(count_files "$seeds")
  fi
  line="fuzz_$name: ${runs:-?} execs, cov ${cov:-?}, ft ${ft:-?}, corpus $before -> $after files,"
  line+=" findings: $crashes crash, $leaks leak, $timeouts timeout, $ooms oom$note"
  echo "$line" | tee -a "$summary"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz-long.sh: findings or failures; artifacts and logs kept in $long" >&2
  exit 1
fi
echo "fuzz-long.sh: no findings in $seconds s per target"
