#!/usr/bin/env bash
# Long fuzzing runs, by hand (CI runs the short scripts/test-fuzz.sh only).
# Builds the libFuzzer targets as scripts/test-fuzz.sh does (clang, ASan and
# UBSan, in build/fuzz), then runs each target for HOURS on JOBS cores with
# libFuzzer's fork mode (-fork=JOBS), on a work copy of its seed corpus in
# build/fuzz/long/<target>/corpus.  The targets run one after another, or
# all at the same time with -p (then on 4 x JOBS cores).
#
# Afterwards, for a target without findings, its repository corpus
# fuzz/corpus/<target>/ is rebuilt so that it stays small:
#   - the hand-named seeds (every file whose name is not a 40-digit hex
#     hash, the names libFuzzer gives) are always kept, unchanged;
#   - to them are added, with -merge=1, the fewest of the generated inputs
#     (the generated files committed before and everything the run found)
#     that reach code edges the hand-named seeds miss, each cut to at most
#     QX_FUZZ_KEEP_LEN bytes (default: 32768 for roundtrip, the length it
#     fuzzes at, so that its inputs still reach every sorter; 8192 for the
#     others, whose inputs reach all their edges at that length).  The
#     merge counts edges only
#     (-use_counters=0): an input that merely runs a known edge more often
#     is not kept, which keeps the corpus to tens of files, not hundreds.
# A generated input that no longer adds coverage is dropped.  A target with
# a finding is not merged; its corpus stays in the work copy.
#
# Prints one summary line per target: executions, coverage (cov) and
# features (ft) at the end of the run, the repository corpus's files and
# bytes before and after the rebuild, and the findings (crash, leak,
# timeout and out-of-memory files in build/fuzz/long/<target>/artifacts).
# Any finding, or a fuzzer that fails, makes the script exit with status 1;
# everything stays in build/fuzz/long/ (libFuzzer's output in
# <target>/fuzz.log and merge.log, the summary lines in summary.txt).
#
# Usage: scripts/fuzz-long.sh [-p] HOURS [JOBS]
#        scripts/fuzz-long.sh -m
#   -p     run the four targets concurrently instead of in turn
#   -m     fuzz nothing: rebuild the repository corpora again from the work
#          copies of the last run (after a change of the rules above, or
#          once a finding is fixed), and print its summary lines again
#   HOURS  per target, may be fractional (0.1 is six minutes); in turn, the
#          whole run takes about four times that
#   JOBS   fuzzing processes per target (default 1)
# QX_JOBS sets the build's parallelism, as for the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz-long.sh [-p] HOURS [JOBS] | -m" >&2
  exit 2
}
concurrent=0
merge_only=0
if [ "${1:-}" = -m ]; then
  [ $# -eq 1 ] || usage
  merge_only=1
  hours=0
  jobs=1
else
  if [ "${1:-}" = -p ]; then
    concurrent=1
    shift
  fi
  if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
  hours=$1
  jobs=${2:-1}
fi
[[ $hours =~ ^[0-9]*\.?[0-9]+$ ]] || usage
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
[[ ${QX_FUZZ_KEEP_LEN:-1} =~ ^[1-9][0-9]*$ ]] || usage
seconds=$(awk -v h="$hours" 'BEGIN { s = int(h * 3600 + 0.5); print (s < 1 ? 1 : s) }')

source scripts/stage-lib.sh
build=$QX_BUILD_ROOT/fuzz
long=$build/long
targets=$QX_FUZZ_TARGETS
qx_fuzz_build fuzz-long.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

corpus_size() {
  local files bytes
  files=$(find "$1" -maxdepth 1 -type f | wc -l)
  bytes=$(find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "$files files/$bytes B"
}
is_generated() { [[ $1 =~ ^[0-9a-f]{40}$ ]]; }

# rebuild_corpus NAME WORK SEEDS: the rebuild described above; returns the
# merge's status.
rebuild_corpus() {
  local name=$1 work=$2 seeds=$3 kept=$2/kept generated=$2/generated file status=0
  local keep_len=8192
  if [ "$name" = roundtrip ]; then keep_len=32768; fi
  keep_len=${QX_FUZZ_KEEP_LEN:-$keep_len}
  rm -rf "$kept" "$generated"
  mkdir -p "$kept" "$generated"
  for file in "$seeds"/*; do
    if is_generated "$(basename "$file")"; then
      cp "$file" "$generated/"
    else
      cp "$file" "$kept/"
    fi
  done
  "$build/fuzz/fuzz_$name" -merge=1 -use_counters=0 -max_len="$keep_len" -rss_limit_mb=4096 -timeout=30 \
    -artifact_prefix="$work/artifacts/" "$kept" "$generated" "$work/corpus" \
    >"$work/merge.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    find "$seeds" -maxdepth 1 -type f -delete
    cp "$kept"/* "$seeds/"
  fi
  return "$status"
}

# run_target NAME: fuzzes one target, rebuilds its corpus, and writes its
# summary line to build/fuzz/long/NAME/summary; returns 1 on a finding or
# a failure.
run_target() {
  local name=$1 work=$long/$1 seeds=fuzz/corpus/$1 extra=() status=0
  local last runs cov ft crashes leaks timeouts ooms findings before after note="" line
  if [ "$name" = roundtrip ]; then extra=(-max_len=32768); fi
  before=$(corpus_size "$seeds")
  if [ "$merge_only" -eq 1 ]; then
    if [ ! -f "$work/fuzz.log" ] || [ ! -d "$work/corpus" ]; then
      mkdir -p "$work"
      echo "fuzz_$name: FAILED (no earlier run in $work)" >"$work/summary"
      return 1
    fi
  else
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$seeds"/* "$work/corpus/"
    "$build/fuzz/fuzz_$name" "${extra[@]}" -fork="$jobs" -max_total_time="$seconds" \
      -rss_limit_mb=4096 -timeout=30 -artifact_prefix="$work/artifacts/" \
      "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
  fi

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

  local status_out=0
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ] || [ -z "$last" ]; then
    status_out=1
    note=" FAILED (fuzzer status $status; corpus not merged; see $work)"
  elif ! rebuild_corpus "$name" "$work" "$seeds"; then
    status_out=1
    note=" FAILED (merge; see $work/merge.log)"
  fi
  after=$(corpus_size "$seeds")
  line="fuzz_$name: ${runs:-?} execs, cov ${cov:-?}, ft ${ft:-?}, corpus $before -> $after,"
  line+=" findings: $crashes crash, $leaks leak, $timeouts timeout, $ooms oom$note"
  echo "$line" >"$work/summary"
  return "$status_out"
}

mkdir -p "$long"
summary=$long/summary.txt
: >"$summary"
failed=0
if [ "$merge_only" -eq 1 ]; then
  echo "fuzz-long.sh: corpora rebuilt from the last run's work copies: $targets"
else
  mode="in turn"
  if [ "$concurrent" -eq 1 ]; then mode="concurrently"; fi
  echo "fuzz-long.sh: $seconds s per target, $jobs job(s) each, $mode: $targets"
fi
if [ "$concurrent" -eq 1 ]; then
  pids=()
  for name in $targets; do
    run_target "$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for name in $targets; do tee -a "$summary" <"$long/$name/summary"; done
else
  for name in $targets; do
    run_target "$name" || failed=1
    tee -a "$summary" <"$long/$name/summary"
  done
fi
if [ "$failed" -ne 0 ]; then
  echo "fuzz-long.sh: findings or failures; artifacts and logs kept in $long" >&2
  exit 1
fi
if [ "$merge_only" -eq 1 ]; then
  echo "fuzz-long.sh: corpora rebuilt, no findings in the last run"
else
  echo "fuzz-long.sh: no findings in $seconds s per target"
fi
