# shellcheck shell=bash
# Shared by scripts/bench.sh and scripts/bench-scaling.sh (sourced, not
# run): building benchmark files from fixed directories of this machine.
# Callers set LC_ALL=C, so paths sort the same everywhere, and turn
# pipefail off around concat_upto, whose head ends the pipe early on
# purpose; they check each file's size afterwards.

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
