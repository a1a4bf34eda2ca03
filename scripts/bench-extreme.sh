#!/usr/bin/env bash
# Size and speed of the extreme mode (qxpack -e) next to the default and
# to xz and zstd, on the bench's three real files (scripts/bench.sh) and
# three more made from this machine's files, fetching nothing:
#   locales.tar  10 MB: a tar of glibc's locale sources (/usr/share/i18n/locales)
#   mime.xml     the freedesktop MIME database (/usr/share/mime/packages)
#   charmaps.txt 8 MB: glibc's character map tables (/usr/share/i18n/charmaps)
# One run of each command; one core (taskset -c 0) unless the column says
# "all cores".  Every qxpack -e output is decoded and compared.  Each row
# ends with the size against the default and the speed against xz -6 on
# one core (its time over -9e's), -9e on one core and on all cores; the
# load average before and after the run is printed, since the all-core
# column depends on what else the machine runs.
# Usage: scripts/bench-extreme.sh [cpu]   (the CPU for one-core runs, default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
source scripts/bench-lib.sh
build=$QX_BENCH_BUILD
data=$QX_BENCH_DATA
cpu=${1:-0}

qx_build bench -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_BENCH=ON \
  -DQXPACK_BUILD_TESTS=OFF
tool=$build/tools/qxpack
[ -x "$tool" ] || { echo "bench-extreme.sh: $tool was not built" >&2; exit 1; }

set +o pipefail
[ -s "$data/text.txt" ] ||
  files_of_kind text /usr/share/common-licenses /usr/share/cmake-* | concat_upto 7000000 > "$data/text.txt"
[ -s "$data/headers.h" ] ||
  files_of_kind text /usr/include/c++ | concat_upto 10000000 > "$data/headers.h"
[ -s "$data/cmake.bin" ] || cp /usr/bin/cmake "$data/cmake.bin"
[ -s "$data/locales.tar" ] ||
  tar -cf - -C /usr/share/i18n --sort=name --mtime=@0 --owner=0 --group=0 locales |
  head -c 10000000 > "$data/locales.tar"
[ -s "$data/mime.xml" ] || cat /usr/share/mime/packages/*.xml > "$data/mime.xml"
[ -s "$data/charmaps.txt" ] ||
  find /usr/share/i18n/charmaps -type f -name '*.gz' | sort | while IFS= read -r f; do
    gzip -dc -- "$f"; done | head -c 8000000 > "$data/charmaps.txt"
set -o pipefail
files="text.txt headers.h cmake.bin locales.tar mime.xml charmaps.txt"
for f in $files; do
  [ -s "$data/$f" ] || { echo "bench-extreme.sh: could not build $data/$f" >&2; exit 1; }
done

# run FILE CMD...: the command's output size and seconds, as "bytes secs".
run() {
  local f=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  "$@" < "$f" > "$data/out.tmp"
  t1=$(date +%s.%N)
  echo "$(stat -c %s "$data/out.tmp") $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

one=(taskset -c "$cpu")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-13s %9s | %-17s | %-17s | %-9s | %-17s | %-17s | %-17s\n' file bytes \
  "default -9" "-9e, one core" "-9e, all" "xz -6" "xz -9e" "zstd -19"
declare -A total
for f in $files; do
  in=$data/$f
  size=$(stat -c %s "$in")
  read -r d_b d_t < <(run "$in" "${one[@]}" "$tool" -9 -T1 -c)
  read -r e_b e_t < <(run "$in" "${one[@]}" "$tool" -9e -T1 -c)
  "$tool" -dc < "$data/out.tmp" | cmp -s - "$in" || { echo "bench-extreme.sh: $f -e did not decode" >&2; exit 1; }
  read -r _ a_t < <(run "$in" "$tool" -9e -T0 -c)
  read -r x6_b x6_t < <(run "$in" "${one[@]}" xz -6 -T1 -c)
  read -r x9_b x9_t < <(run "$in" "${one[@]}" xz -9e -T1 -c)
  read -r z_b z_t < <(run "$in" "${one[@]}" zstd -19 -T1 -q -c)
  for k in size d_b e_b x6_b x9_b z_b; do total[$k]=$(( ${total[$k]:-0} + ${!k} )); done
  printf '%-13s %9d | %9d %6.2fs | %9d %6.2fs | %8.2fs | %9d %6.2fs | %9d %6.2fs | %9d %6.2fs  (-e: %+.2f %%, xz -6 / -9e: %.1fx one core, %.1fx all)\n' \
    "$f" "$size" "$d_b" "$d_t" "$e_b" "$e_t" "$a_t" "$x6_b" "$x6_t" "$x9_b" "$x9_t" "$z_b" "$z_t" \
    "$(awk -v e="$e_b" -v d="$d_b" 'BEGIN { print (e - d) * 100 / d }')" \
    "$(awk -v x="$x6_t" -v e="$e_t" 'BEGIN { print x / e }')" \
    "$(awk -v x="$x6_t" -v a="$a_t" 'BEGIN { print x / a }')"
done
rm -f "$data/out.tmp"
printf 'total %17d | %9d | %9d | | %9d | %9d | %9d  (-e: %+.2f %%)\n' "${total[size]}" "${total[d_b]}" \
  "${total[e_b]}" "${total[x6_b]}" "${total[x9_b]}" "${total[z_b]}" \
  "$(awk -v e="${total[e_b]}" -v d="${total[d_b]}" 'BEGIN { print (e - d) * 100 / d }')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
