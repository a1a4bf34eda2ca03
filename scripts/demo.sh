#!/usr/bin/env bash
# The main job: builds the qxpack tool, compresses a real file with it,
# decompresses the result and checks that it matches the original.
# Installs only what the build needs (compiler, CMake, Ninja).
# Usage: scripts/demo.sh [FILE]   (default: a large text file of the system;
# a relative FILE is taken from the directory the script is called from)
set -euo pipefail
src=${1:-/usr/share/common-licenses/GPL-3}
[ -f "$src" ] || { echo "demo.sh: $src: not a regular file" >&2; exit 1; }
src=$(realpath -- "$src")
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target qxpack_tool -j "$(nproc)" >/dev/null
tool=build/release/tools/qxpack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src" "$work/sample"
"$tool" -v -k "$work/sample"                       # writes sample.qx9
"$tool" -d -c "$work/sample.qx9" > "$work/sample.back"
cmp "$src" "$work/sample.back"
ls -l "$work/sample" "$work/sample.qx9"
echo "round trip OK: $(wc -c <"$src") bytes -> $(wc -c <"$work/sample.qx9") bytes"
