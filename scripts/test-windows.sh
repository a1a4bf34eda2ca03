#!/usr/bin/env bash
# The Windows stage: cross-builds LIBQX9.dll (and its import library
# libqxpack.dll.a) with MinGW-w64 from the same sources and header as the
# Linux build, then runs the Windows tests: the check of the DLL's export
# table, ordinals, module name, imports and version resource, the strict
# C99 header compile, and the C API test programs under Wine (headless,
# with a Wine prefix inside the build tree).  LIBQX9MT.dll, the
# multi-threaded engine, is built beside it (Windows threads, no MinGW
# thread library) and runs a round trip on three threads under Wine.
# The installed package is then used as a user would: a MinGW-w64 CMake
# consumer finds it with -DCMAKE_PREFIX_PATH, plain compiles go through
# pkg-config (the library, and the engine with the DLLs and static), and
# every program runs under Wine.
# Usage: scripts/test-windows.sh   (build tree build/mingw, installed tree
# and consumers in build/mingw-install)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
build=$QX_BUILD_ROOT/mingw

for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres \
            x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/install-deps.sh)" >&2; exit 1; }
done
if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
  echo "missing wine64 (run scripts/install-deps.sh)" >&2
  exit 1
fi

qx_build mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON \
  -DQXPACK_BUILD_TESTS=OFF -DQXPACK_BUILD_TOOLS=ON -DQXPACK_BUILD_BENCH=OFF \
  -DQXPACK_BUILD_FUZZ=OFF -DQXPACK_SANITIZE=OFF -DQXPACK_BUILD_WINDOWS_TESTS=ON
qx_ctest mingw

# qxpack.exe, the command-line tool, is built above (statically linked: its
# imports are checked like the DLLs').  tests/windows/tool_cases.sh runs
# its table of cases under Wine against the Linux tool, built here in
# build/mingw-host: the same exit statuses, messages, output bytes and
# files left behind (the cases' files are in build/mingw-tool-cases).
echo "== qxpack.exe under Wine, case by case against the Linux tool"
tool_wine=$(command -v wine64 || true)
[ -n "$tool_wine" ] || tool_wine=/usr/lib/wine/wine64
[ -x "$tool_wine" ] || tool_wine=$(command -v wine)
host=$QX_BUILD_ROOT/mingw-host
qx_quiet "$QX_LOG_DIR/mingw-host-configure.log" \
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON \
  -DQXPACK_BUILD_TESTS=OFF -DQXPACK_BUILD_BENCH=OFF -DQXPACK_BUILD_FUZZ=OFF -DQXPACK_SANITIZE=OFF
qx_quiet "$QX_LOG_DIR/mingw-host-build.log" cmake --build "$host" -j "$QX_JOBS" --target qxpack_tool
tests/windows/tool_cases.sh "$QX_BUILD_ROOT/mingw-tool-cases" "$host/tools/qxpack" \
  "$build/tools/qxpack.exe" "$tool_wine" "$build/wineprefix"

echo "== installed Windows package and its consumers (under Wine)"
work=$QX_BUILD_ROOT/mingw-install
rm -rf "$work"
mkdir -p "$work"
qx_quiet "$QX_LOG_DIR/mingw-install.log" cmake --install "$build" --prefix "$work/prefix"
prefix=$work/prefix
for f in bin/LIBQX9.dll lib/libqxpack.dll.a lib/libqxpack_static.a include/qxpack.h \
         lib/pkgconfig/qxpack.pc lib/cmake/qxpack/qxpackConfig.cmake \
         bin/LIBQX9MT.dll lib/libqxpack_mt.dll.a lib/libqxpack_mt_static.a include/qxpack_mt.h \
         bin/qxpack.exe; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
run() { tests/windows/wine-run.sh "$wine" "$build/wineprefix" "$prefix/bin" "$@"; }

qx_quiet "$QX_LOG_DIR/mingw-consumer.log" \
  cmake -S tests/consumer -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix"
qx_quiet "$QX_LOG_DIR/mingw-consumer-build.log" cmake --build "$work/consumer"
run "$work/consumer/consumer_shared.exe"
run "$work/consumer/consumer_static.exe"
run "$work/consumer/consumer_mt_shared.exe"
run "$work/consumer/consumer_mt_static.exe"
# The programs of both headers name only the engine: its targets and its
# .pc file bring the library (DLL with DLL, static with static).  The
# static programs must import neither DLL.
for program in consumer_mt_shared consumer_mt_static; do
  imports=$(x86_64-w64-mingw32-objdump -p "$work/consumer/$program.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  case $program in
    *_shared) for dll in LIBQX9MT.dll LIBQX9.dll; do
                grep -qx "$dll" <<<"$imports" || { echo "$program does not import $dll" >&2; exit 1; }
              done ;;
    *_static) if grep -q LIBQX9 <<<"$imports"; then echo "$program imports a qxpack DLL" >&2; exit 1; fi ;;
  esac
done

# pkg-config and the cross compiler, with the README's lines: the DLLs
# through their import libraries, or the static libraries (named
# lib*_static.a on Windows) with QXPACK_STATIC defined.
pc() { PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@"; }
static_libs() { pc --static --libs "$1" | sed -E 's/-l(qxpack(_mt)?)( |$)/-l\1_static\3/g'; }
mingw_cc() { x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror "$@"; }
# shellcheck disable=SC2046
mingw_cc $(pc --cflags qxpack) tests/consumer/consumer.c -o "$work/pc_consumer.exe" $(pc --libs qxpack)
# shellcheck disable=SC2046
mingw_cc $(pc --cflags qxpack_mt) tests/consumer/consumer_mt.c -o "$work/pc_mt_shared.exe" \
  $(pc --libs qxpack_mt)
# shellcheck disable=SC2046
mingw_cc -DQXPACK_STATIC $(pc --cflags qxpack_mt) tests/consumer/consumer_mt.c \
  -o "$work/pc_mt_static.exe" $(static_libs qxpack_mt)
if x86_64-w64-mingw32-objdump -p "$work/pc_mt_static.exe" | grep -q "DLL Name: LIBQX9"; then
  echo "pc_mt_static.exe imports a qxpack DLL" >&2; exit 1
fi
for program in pc_consumer pc_mt_shared pc_mt_static; do
  run "$work/$program.exe"
done
echo "Windows stage passed"
