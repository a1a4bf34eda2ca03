#!/usr/bin/env bash
# The Windows stage: cross-builds LIBQX9.dll (and its import library
# libqxpack.dll.a) with MinGW-w64 from the same sources and header as the
# Linux build, then runs the Windows tests: the check of the DLL's export
# table, ordinals, module name, imports and version resource, the strict
# C99 header compile, and the C API test programs under Wine (headless,
# with a Wine prefix inside the build tree).
# Usage: scripts/test-windows.sh   (build tree: $QX_MINGW_BUILD_DIR or build-mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QX_MINGW_BUILD_DIR:-build-mingw}

for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres \
            x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/install-deps.sh)" >&2; exit 1; }
done
if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
  echo "missing wine64 (run scripts/install-deps.sh)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON \
  -DQXPACK_BUILD_TESTS=OFF -DQXPACK_BUILD_TOOLS=OFF -DQXPACK_BUILD_BENCH=OFF \
  -DQXPACK_BUILD_FUZZ=OFF -DQXPACK_SANITIZE=OFF -DQXPACK_BUILD_WINDOWS_TESTS=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure

echo "== installed Windows package and its consumers (under Wine)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
for f in bin/LIBQX9.dll lib/libqxpack.dll.a lib/libqxpack_static.a include/qxpack.h \
         lib/pkgconfig/qxpack.pc lib/cmake/qxpack/qxpackConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
run() { tests/windows/wine-run.sh "$wine" "$PWD/$build/wineprefix" "$prefix/bin" "$@"; }

cmake -S tests/consumer -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -Dqxpack_DIR="$prefix/lib/cmake/qxpack" >/dev/null
cmake --build "$work/consumer" >/dev/null
run "$work/consumer/consumer_shared.exe"
run "$work/consumer/consumer_static.exe"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags qxpack) tests/consumer/consumer.c \
  -o "$work/pc_consumer.exe" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs qxpack)
run "$work/pc_consumer.exe"
ls -l "$prefix/bin/LIBQX9.dll" "$prefix/lib/libqxpack.dll.a"
echo "Windows stage passed"
