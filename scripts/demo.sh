#!/usr/bin/env bash
# The main job: builds the qxpack tool, compresses a real file with it,
# decompresses the result and checks that it matches the original.
# Usage: scripts/demo.sh [FILE]   (default: a large text file of the system)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target qxpack_tool -j "$(nproc)"
tool=build/release/tools/qxpack
src=${1:-/usr/share/common-licenses/GPL-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src" "$work/sample"
"$tool" -v -k "$work/sample"                       # writes sample.qx9
"$tool" -d -c "$work/sample.qx9" > "$work/sample.back"
cmp "$src" "$work/sample.back"
ls -l "$work/sample" "$work/sample.qx9"
echo "round trip OK: $(wc -c <"$src") bytes -> $(wc -c <"$work/sample.qx9") bytes"
