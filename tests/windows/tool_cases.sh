#!/usr/bin/env bash
# The qxpack.exe cases under Wine, each compared with the Linux tool.
#
#   tool_cases.sh WORK HOST-QXPACK WINDOWS-QXPACK WINE PREFIX
#
# Every case of the table runs twice on the same fixture files: the Linux
# tool in WORK/NAME/linux, qxpack.exe (under Wine, through wine-run.sh) in
# WORK/NAME/windows.  A case passes when both give the same exit status,
# the same bytes on standard output, the same messages on standard error
# (Windows ends its lines with CR LF there, which is set aside), and leave
# the same files with the same contents behind -- so compressed data must
# be byte-identical, refused outputs must not appear, and inputs are
# removed or kept alike.  The cases are the ones whose outcome does not
# depend on POSIX-only file types (links, FIFOs, owners).  After the table
# come the checks of what only Windows does: Ctrl-C removing the partial
# output, and timestamps handed on; and the default thread count under a
# narrowed processor affinity.
set -euo pipefail
work=$1
host=$2
exe=$3
wine=$4
prefix=$5
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

win() { "$here/wine-run.sh" "$wine" "$prefix" "$(dirname "$exe")" "$exe" "$@"; }

rm -rf "$work"
mkdir -p "$work/fixtures"
fx=$work/fixtures
# Text (the project's own sources), random bytes, an empty file, and
# compressed forms made by the Linux tool.
cat "$src"/src/*/*.cpp >"$fx/t.txt"
head -c 300000 /dev/urandom >"$fx/r.bin"
: >"$fx/e.txt"
"$host" -c -9 "$fx/t.txt" >"$fx/t.txt.qx9"
"$host" -c -1 "$fx/r.bin" >"$fx/r.bin.qx9"
cat "$fx/t.txt.qx9" "$fx/r.bin.qx9" >"$fx/multi.qx9"
size=$(stat -c %s "$fx/t.txt.qx9")
cp "$fx/t.txt.qx9" "$fx/bad.qx9"
printf '\x55' | dd of="$fx/bad.qx9" bs=1 seek=$((size / 2)) conv=notrunc status=none
head -c $((size - 100)) "$fx/t.txt.qx9" >"$fx/trunc.qx9"
{ cat "$fx/t.txt.qx9"; printf 'trailing bytes'; } >"$fx/garbage.qx9"
cp "$fx/t.txt" "$fx/plain.qx9"

# Fixture sets: each names the files a case starts with.
setup() {
  local set=$1 dir=$2
  mkdir -p "$dir"
  case $set in
    text) cp "$fx/t.txt" "$fx/r.bin" "$fx/e.txt" "$dir/" ;;
    packed) cp "$fx/t.txt.qx9" "$fx/r.bin.qx9" "$fx/multi.qx9" "$dir/" ;;
    damaged) cp "$fx/bad.qx9" "$fx/trunc.qx9" "$fx/garbage.qx9" "$fx/plain.qx9" "$dir/" ;;
    exists) cp "$fx/t.txt" "$dir/"; cp "$fx/r.bin" "$dir/t.txt.qx9"; cp "$fx/r.bin" "$dir/out" ;;
    tree) mkdir -p "$dir/sub/deeper"; cp "$fx/t.txt" "$dir/sub/"; cp "$fx/r.bin" "$dir/sub/deeper/"
          cp "$fx/t.txt.qx9" "$dir/sub/old.qx9" ;;
    names) cp "$fx/t.txt" "$dir/é漢字 ü.txt"; cp "$fx/t.txt.qx9" "$dir/Ωmega.txt.qx9" ;;
    *) echo "unknown fixture set $set" >&2; exit 1 ;;
  esac
}

# What a case leaves: every file's name and checksum, in name order.
tree_of() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }

# NAME | FIXTURES | STANDARD INPUT (a fixture file or -) | ARGUMENTS
cases=$(cat <<'EOF'
compress and remove the input | text   | -          | t.txt r.bin e.txt
compress, keep, level 1        | text   | -          | -k -1 t.txt
compress on three threads      | text   | -          | -k -T3 r.bin t.txt
compress to stdout             | text   | -          | -c -5 t.txt
compress stdin to stdout       | text   | t.txt      | -T2
compress with -v               | text   | -          | -v -T2 -k t.txt
compress with a suffix         | text   | -          | -S .pk t.txt
compress to -o                 | text   | -          | -k -o out.bin t.txt
decompress and remove          | packed | -          | -d t.txt.qx9 r.bin.qx9
decompress to stdout           | packed | -          | -dc -T3 t.txt.qx9
decompress stdin               | packed | r.bin.qx9  | -d
decompress a suffix            | text   | -          | -S .pk t.txt
concatenated streams           | packed | -          | -dk multi.qx9
concatenated streams, threads  | packed | -          | -dc -T4 multi.qx9
test                           | packed | -          | -tv -T2 t.txt.qx9 multi.qx9
list                           | packed | -          | -l t.txt.qx9 r.bin.qx9 multi.qx9
list stdin                     | packed | multi.qx9  | -l
damaged data                   | damaged| -          | -d bad.qx9
damaged data, threads          | damaged| -          | -t -T3 bad.qx9
cut short                      | damaged| -          | -d trunc.qx9
trailing garbage               | damaged| -          | -d garbage.qx9
trailing garbage to stdout     | damaged| -          | -dc garbage.qx9
not compressed data            | damaged| -          | -t plain.qx9
pass-through with -dcf         | damaged| -          | -dcf plain.qx9
unknown suffix                 | text   | -          | -dk t.txt
existing output refused        | exists | -          | t.txt
existing output forced         | exists | -          | -f t.txt
-o existing refused            | exists | -          | -k -o out t.txt
-o existing forced             | exists | -          | -kf -o out t.txt
output is the input            | exists | -          | -kf -o t.txt t.txt
already compressed name        | packed | -          | t.txt.qx9
missing file                   | text   | -          | missing.txt t.txt
directory operand              | tree   | -          | sub
recursive                      | tree   | -          | -r -T2 sub
recursive decompress           | tree   | -          | -dr sub
non-ASCII names                | names  | -          | é漢字\ ü.txt
non-ASCII names, decompress    | names  | -          | -dv -T1 Ωmega.txt.qx9
unknown option                 | text   | -          | --bogus t.txt
bad level                      | text   | -          | -0 t.txt
help                           | text   | -          | --help
EOF
)

# The text without the spaces around it.
trim() {
  local v=$1
  v=${v#"${v%%[![:space:]]*}"}
  printf '%s' "${v%"${v##*[![:space:]]}"}"
}

failed=0
count=0
argv=()
while IFS='|' read -r name set input args; do
  name=$(trim "$name")
  set=$(trim "$set")
  input=$(trim "$input")
  args=$(trim "$args")
  dir=$work/${name//[^A-Za-z0-9]/_}
  # The arguments as the shell would split them (a backslash keeps a space).
  eval "argv=($args)"
  for side in linux windows; do
    setup "$set" "$dir/$side"
    stdin=/dev/null
    [ "$input" = "-" ] || stdin=$dir/$side/$input
    status=0
    if [ "$side" = linux ]; then
      (cd "$dir/$side" && "$host" "${argv[@]}") <"$stdin" >"$dir/$side.out" 2>"$dir/$side.err" || status=$?
    else
      (cd "$dir/$side" && win "${argv[@]}") <"$stdin" >"$dir/$side.out" 2>"$dir/$side.err.crlf" || status=$?
      tr -d '\r' <"$dir/$side.err.crlf" >"$dir/$side.err"
    fi
    echo "$status" >"$dir/$side.status"
    tree_of "$dir/$side" >"$dir/$side.tree"
  done
  count=$((count + 1))
  problems=""
  cmp -s "$dir/linux.status" "$dir/windows.status" ||
    problems+=" exit status $(cat "$dir/windows.status"), Linux $(cat "$dir/linux.status");"
  cmp -s "$dir/linux.out" "$dir/windows.out" || problems+=" standard output differs;"
  cmp -s "$dir/linux.err" "$dir/windows.err" || problems+=" messages differ;"
  cmp -s "$dir/linux.tree" "$dir/windows.tree" || problems+=" files left differ;"
  if [ -n "$problems" ]; then
    failed=$((failed + 1))
    echo "FAIL: $name ($args):$problems"
    for f in err tree; do
      diff -u "$dir/linux.$f" "$dir/windows.$f" | head -n 20 || true
    done
  fi
done <<<"$cases"

# Ctrl-C while the output is written: Wine turns SIGINT into the console's
# Ctrl-C event.  The tool waits on standard input, with its temporary
# output open; afterwards neither that nor the output may exist.
dir=$work/interrupt
mkdir -p "$dir"
count=$((count + 1))
mkfifo "$dir/feed"
(cd "$dir" && exec "$here/wine-run.sh" "$wine" "$prefix" "$(dirname "$exe")" "$exe" -o out.qx9 \
   <feed >/dev/null 2>"$dir/err") &
pid=$!
exec 3>"$dir/feed"
head -c 100000 "$fx/t.txt" >&3
for _ in $(seq 1 100); do
  compgen -G "$dir/.out.qx9.*" >/dev/null && break
  sleep 0.1
done
if ! compgen -G "$dir/.out.qx9.*" >/dev/null; then
  echo "FAIL: interrupt: no temporary output appeared"
  failed=$((failed + 1))
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?
exec 3>&-
left=$(cd "$dir" && find . -mindepth 1 ! -name feed ! -name err)
if [ "$status" -eq 0 ] || [ -n "$left" ]; then
  echo "FAIL: interrupt: exit status $status, files left: ${left:-none}"
  failed=$((failed + 1))
fi

# The modification time is handed on to the output (to the 100 ns that
# Windows keeps), both ways.
dir=$work/times
mkdir -p "$dir"
count=$((count + 1))
cp "$fx/t.txt" "$dir/"
touch -d '2021-06-07 08:09:10.123456789' "$dir/t.txt"
(cd "$dir" && win -k t.txt && mv t.txt t.orig && win -dk t.txt.qx9) >/dev/null
for f in t.txt.qx9 t.txt; do
  got=$(stat -c %y "$dir/$f")
  case $got in
    "2021-06-07 08:09:10.1234567"*) ;;
    *) echo "FAIL: times: $f has modification time $got"; failed=$((failed + 1)) ;;
  esac
done
cmp -s "$dir/t.txt" "$dir/t.orig" || { echo "FAIL: times: round trip differs"; failed=$((failed + 1)); }

# The default thread count follows the processors the process may run on:
# under taskset to two of them, as on Linux, two threads (-v says so).
# Wine hands the Linux affinity on as the process's affinity.
cpus=""
for c in $(seq 0 1023); do
  if taskset -c "$c" true 2>/dev/null; then cpus+="${cpus:+,}$c"; fi
  [ "${cpus//[^,]/}" = "," ] && break
done
if [ "${cpus//[^,]/}" = "," ]; then
  dir=$work/affinity
  mkdir -p "$dir"
  count=$((count + 1))
  for _ in 1 2 3 4 5 6 7 8; do cat "$fx/t.txt"; done >"$dir/big.txt"
  linux=$(cd "$dir" && taskset -c "$cpus" "$host" -1 -v -c big.txt 2>&1 >/dev/null)
  windows=$(cd "$dir" && taskset -c "$cpus" "$here/wine-run.sh" "$wine" "$prefix" \
            "$(dirname "$exe")" "$exe" -1 -v -c big.txt 2>&1 >/dev/null | tr -d '\r')
  case $linux in
    *", 2 threads") ;;
    *) echo "FAIL: affinity: the Linux tool says: $linux"; failed=$((failed + 1)) ;;
  esac
  if [ "$windows" != "$linux" ]; then
    echo "FAIL: affinity: qxpack.exe says: $windows"
    failed=$((failed + 1))
  fi
else
  echo "(fewer than two processors: the default thread count is not checked)"
fi

if [ "$failed" -ne 0 ]; then
  echo "qxpack.exe: $failed of $count cases failed (files in $work)"
  exit 1
fi
echo "qxpack.exe: $count cases as on Linux"
