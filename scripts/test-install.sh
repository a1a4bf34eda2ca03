#!/usr/bin/env bash
# The install stage: builds the libraries and the tool, installs them into
# a temporary prefix, moves the installed tree elsewhere (the CMake package
# and the pkg-config file must not depend on where it was installed), and
# builds the consumer program of tests/consumer out of tree against it:
#   - with CMake and find_package(qxpack), shared and static targets;
#   - with pkg-config and plain cc, shared and static.
# Each consumer is run and must round-trip its data.
# Usage: scripts/test-install.sh   (build tree: $QX_INSTALL_BUILD_DIR or build-pack)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QX_INSTALL_BUILD_DIR:-build-pack}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target qxpack qxpack_static qxpack_tool
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved

for f in include/qxpack.h lib/libqxpack.so.1.0.0 lib/libqxpack.a lib/pkgconfig/qxpack.pc \
         lib/cmake/qxpack/qxpackConfig.cmake lib/cmake/qxpack/qxpackConfigVersion.cmake \
         bin/qxpack; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ "$(readlink "$prefix/lib/libqxpack.so.1")" = libqxpack.so.1.0.0 ] || { echo "bad libqxpack.so.1 link" >&2; exit 1; }
[ "$(readlink "$prefix/lib/libqxpack.so")" = libqxpack.so.1 ] || { echo "bad libqxpack.so link" >&2; exit 1; }

echo "== consumer built with CMake (find_package)"
# SameMajorVersion: a request for 2.0 must not accept the 1.x package.
if cmake -S tests/consumer -B "$work/wrong-major" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DQX_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  echo "find_package(qxpack 2.0) accepted version 1.0.0" >&2; exit 1
fi
cmake -S tests/consumer -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer"
"$work/cmake-consumer/consumer_shared"
"$work/cmake-consumer/consumer_static"
ldd "$work/cmake-consumer/consumer_shared" | grep -q "$prefix/lib/libqxpack.so.1" \
  || { echo "consumer_shared does not use the installed libqxpack.so.1" >&2; exit 1; }
if ldd "$work/cmake-consumer/consumer_static" | grep -q libqxpack; then
  echo "consumer_static depends on libqxpack.so" >&2; exit 1
fi

echo "== consumer built with pkg-config and cc"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion qxpack)" = 1.0.0 ] || { echo "pkg-config version mismatch" >&2; exit 1; }
cc=${CC:-cc}
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack) tests/consumer/consumer.c \
  -o "$work/pc_shared" $(pkg-config --libs qxpack)
LD_LIBRARY_PATH=$prefix/lib "$work/pc_shared"
# The static archive through the same file: -l:libqxpack.a picks the
# archive, the rest of the flags (Libs.private) come from the .pc.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qxpack) tests/consumer/consumer.c \
  -o "$work/pc_static" $(pkg-config --static --libs qxpack | sed 's/-lqxpack\b/-l:libqxpack.a/')
"$work/pc_static"
if ldd "$work/pc_static" | grep -q libqxpack; then
  echo "pc_static depends on libqxpack.so" >&2; exit 1
fi

echo "== installed tool"
head -c 300000 /dev/urandom | od -An -tx1 > "$work/sample"
"$prefix/bin/qxpack" -k "$work/sample"
"$prefix/bin/qxpack" -d -c "$work/sample.qx9" > "$work/sample.back"
cmp "$work/sample" "$work/sample.back"
echo "install stage passed"
