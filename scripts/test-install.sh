#!/usr/bin/env bash
# The install stage: builds the libraries and the tool, installs them into
# a temporary prefix, moves the installed tree elsewhere (the CMake package
# and the pkg-config file must not depend on where it was installed), and
# builds the consumer program of tests/consumer out of tree against it:
#   - with CMake and find_package(qxpack), shared and static targets;
#   - with pkg-config and plain cc, shared and static.
#   - with the source tree added to the consumer project (add_subdirectory),
#     where the qxpack tests stay off;
# and configures the source tree with GoogleTest hidden, which must give
# a build without the tests and one line saying so.
# Each consumer is run and must round-trip its data.  The same for the
# multi-threaded engine (tests/consumer/consumer_mt.c), whose stream must
# be the single-threaded one: it calls functions of both headers and is
# linked through the engine alone (qxpack::qxpack_mt, qxpack_mt.pc), which
# must bring the library along.  The pkg-config link lines are the
# README's.
# The consumers run without LD_LIBRARY_PATH: the shared ones find the
# library through the rpath that CMake sets, or that the README tells
# pkg-config users to add.
# Usage: scripts/test-install.sh   (build tree build/install, installed
# trees and consumers in build/install-test)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
build=$QX_BUILD_ROOT/install
work=$QX_BUILD_ROOT/install-test
rm -rf "$work"
mkdir -p "$work"

qx_build install -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON -DQXPACK_BUILD_TESTS=OFF
qx_quiet "$QX_LOG_DIR/install-install.log" cmake --install "$build" --prefix "$work/installed"
mv "$work/installed" "$work/moved"
prefix=$work/moved

for f in include/qxpack.h lib/libqxpack.so.1.0.0 lib/libqxpack.a lib/pkgconfig/qxpack.pc \
         lib/cmake/qxpack/qxpackConfig.cmake lib/cmake/qxpack/qxpackConfigVersion.cmake \
         include/qxpack_mt.h lib/libqxpack_mt.so.1.0.0 lib/libqxpack_mt.a lib/pkgconfig/qxpack_mt.pc \
         bin/qxpack share/doc/qxpack/LICENSE share/man/man1/qxpack.1 \
         share/bash-completion/completions/qxpack \
         bin/qxcat bin/unqxpack bin/qxless bin/qxgrep share/man/man1/qxcat.1 \
         share/bash-completion/completions/qxcat share/qxpack/qxpack.magic \
         share/qxpack/README share/mime/packages/qxpack.xml; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ "$(readlink "$prefix/lib/libqxpack.so.1")" = libqxpack.so.1.0.0 ] || { echo "bad libqxpack.so.1 link" >&2; exit 1; }
[ "$(readlink "$prefix/lib/libqxpack.so")" = libqxpack.so.1 ] || { echo "bad libqxpack.so link" >&2; exit 1; }
[ "$(readlink "$prefix/lib/libqxpack_mt.so.1")" = libqxpack_mt.so.1.0.0 ] || { echo "bad libqxpack_mt.so.1 link" >&2; exit 1; }

# man finds the page through the bin directory on PATH.
if command -v man >/dev/null; then
  [ "$(PATH="$prefix/bin:$PATH" man -w qxpack)" = "$prefix/share/man/man1/qxpack.1" ] \
    || { echo "man qxpack does not find the installed page" >&2; exit 1; }
fi

echo "== consumer built with CMake (find_package)"
# SameMajorVersion: a request for 2.0 must not accept the 1.x package.
if cmake -S tests/consumer -B "$work/wrong-major" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DQX_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  echo "find_package(qxpack 2.0) accepted version 1.0.0" >&2; exit 1
fi
qx_quiet "$QX_LOG_DIR/install-consumer.log" \
  cmake -S tests/consumer -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
qx_quiet "$QX_LOG_DIR/install-consumer-build.log" cmake --build "$work/cmake-consumer"
"$work/cmake-consumer/consumer_shared"
"$work/cmake-consumer/consumer_static"
ldd "$work/cmake-consumer/consumer_shared" | grep -q "$prefix/lib/libqxpack.so.1" \
  || { echo "consumer_shared does not use the installed libqxpack.so.1" >&2; exit 1; }
if ldd "$work/cmake-consumer/consumer_static" | grep -q libqxpack; then
  echo "consumer_static depends on libqxpack.so" >&2; exit 1
fi
"$work/cmake-consumer/consumer_mt_shared"
"$work/cmake-consumer/consumer_mt_static"
for lib in libqxpack_mt.so.1 libqxpack.so.1; do
  ldd "$work/cmake-consumer/consumer_mt_shared" | grep -q "$prefix/lib/$lib" \
    || { echo "consumer_mt_shared does not use the installed $lib" >&2; exit 1; }
done
if ldd "$work/cmake-consumer/consumer_mt_static" | grep -q libqxpack; then
  echo "consumer_mt_static depends on a shared qxpack library" >&2; exit 1
fi

echo "== consumer built with pkg-config and cc"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion qxpack)" = 1.0.0 ] || { echo "pkg-config version mismatch" >&2; exit 1; }
cc=${CC:-cc}
# The shared library from a prefix the loader does not search: the
# README's rpath from the .pc file's libdir.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack) tests/consumer/consumer.c \
  -o "$work/pc_shared" $(pkg-config --libs qxpack) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qxpack)"
"$work/pc_shared"
# The static archives through the same files: -l:libqxpack.a (and
# -l:libqxpack_mt.a) pick the archives, the rest of the flags
# (Libs.private, Requires) come from the .pc files.
static_libs() { pkg-config --static --libs "$1" | sed -E 's/-l(qxpack(_mt)?)( |$)/-l:lib\1.a\3/g'; }
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack) tests/consumer/consumer.c \
  -o "$work/pc_static" $(static_libs qxpack)
"$work/pc_static"
if ldd "$work/pc_static" | grep -q libqxpack; then
  echo "pc_static depends on libqxpack.so" >&2; exit 1
fi
[ "$(pkg-config --modversion qxpack_mt)" = 1.0.0 ] || { echo "pkg-config qxpack_mt version mismatch" >&2; exit 1; }
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack_mt) tests/consumer/consumer_mt.c \
  -o "$work/pc_mt_shared" $(pkg-config --libs qxpack_mt) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qxpack_mt)"
"$work/pc_mt_shared"
# The .pc file's libdir is relative to its place, so compare real paths.
for lib in libqxpack_mt.so.1 libqxpack.so.1; do
  found=$(ldd "$work/pc_mt_shared" | sed -n "s|^[[:space:]]*$lib => \(.*\) (0x.*|\1|p")
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/lib/$lib")" ] \
    || { echo "pc_mt_shared does not use the installed $lib" >&2; exit 1; }
done
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack_mt) tests/consumer/consumer_mt.c \
  -o "$work/pc_mt_static" $(static_libs qxpack_mt)
"$work/pc_mt_static"
if ldd "$work/pc_mt_static" | grep -q libqxpack; then
  echo "pc_mt_static depends on a shared qxpack library" >&2; exit 1
fi

echo "== qxpack built inside another project (add_subdirectory)"
# Not the top-level project: no tests are configured, GoogleTest or not.
qx_quiet "$QX_LOG_DIR/install-subproject.log" \
  cmake -S tests/consumer -B "$work/subproject" -G Ninja -DQX_SOURCE_DIR="$PWD"
[ ! -e "$work/subproject/qxpack/tests" ] || { echo "tests configured inside another project" >&2; exit 1; }
qx_quiet "$QX_LOG_DIR/install-subproject-build.log" \
  cmake --build "$work/subproject" -j "$QX_JOBS" \
    --target consumer_shared consumer_static consumer_mt_shared consumer_mt_static
for program in consumer_shared consumer_static consumer_mt_shared consumer_mt_static; do
  "$work/subproject/$program"
done

echo "== top-level configure without GoogleTest"
cmake -S . -B "$work/no-gtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$QX_LOG_DIR/install-no-gtest.log" 2>&1 || { cat "$QX_LOG_DIR/install-no-gtest.log" >&2; exit 1; }
grep "GoogleTest not found, building without the tests" "$QX_LOG_DIR/install-no-gtest.log"
[ ! -e "$work/no-gtest/tests" ] || { echo "tests configured without GoogleTest" >&2; exit 1; }

echo "== installed tool"
head -c 300000 /dev/urandom | od -An -tx1 > "$work/sample"
"$prefix/bin/qxpack" -q -k "$work/sample"
"$prefix/bin/qxpack" -d -c "$work/sample.qx9" > "$work/sample.back"
cmp "$work/sample" "$work/sample.back"
# The links take their mode from their name; the scripts find the tool
# beside them, not on PATH.
[ "$(readlink "$prefix/bin/qxcat")" = qxpack ] || { echo "bad qxcat link" >&2; exit 1; }
"$prefix/bin/qxcat" "$work/sample.qx9" | cmp - "$work/sample"
[ "$(env PATH=/usr/bin:/bin "$prefix/bin/qxgrep" -c . "$work/sample.qx9")" = \
  "$(grep -c . "$work/sample")" ] || { echo "installed qxgrep does not search the sample" >&2; exit 1; }
echo "install stage passed"
