#!/usr/bin/env bash
# The Debian package stage: builds libqxpack1, libqxpack-dev, qxpack and
# python3-qxpack with dpkg-buildpackage from a copy of the source tree
# (build/deb/src; the packages land in build/deb), checks them with
# lintian (no error or warning may remain), then installs them with apt-get
# and checks them from outside the tree:
#   - a qxpack round trip of a real file, qxcat, the manual pages and
#     the magic entry;
#   - a C program built with pkg-config against both libraries, and one
#     built with CMake's find_package(qxpack), each run;
#   - import qxpack in Debian's Python and a round trip;
# and removes them again, checking that their files are gone.
# Installing needs root (or sudo without a password): without it the stage
# stops after lintian and says so.  Without dpkg-buildpackage it is skipped.
# Usage: scripts/test-debian.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage-lib.sh
work=$QX_BUILD_ROOT/deb
log=$QX_LOG_DIR

if ! command -v dpkg-buildpackage >/dev/null 2>&1; then
  echo "test-debian.sh: dpkg-buildpackage not found, skipped"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work/src"
# The files git knows, as a clean clone would have them (build/ stays out).
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$work/src"
( cd "$work/src" && qx_quiet "$log/deb-build.log" \
    env DEB_BUILD_OPTIONS="parallel=$QX_JOBS" dpkg-buildpackage -us -uc -b )

debs=()
for p in libqxpack1 libqxpack-dev qxpack python3-qxpack; do
  f=$(ls "$work"/${p}_*.deb 2>/dev/null | head -n 1)
  [ -n "$f" ] || { echo "test-debian.sh: no package $p was built" >&2; exit 1; }
  debs+=("$f")
done

# lintian prints E: and W: lines for errors and warnings; the reasons for
# the overrides are in debian/*.lintian-overrides.
lintian --fail-on error,warning "$work"/qxpack_*.changes >"$log/deb-lintian.log" 2>&1 || {
  echo "FAILED: lintian" >&2
  grep -E '^[EW]: ' "$log/deb-lintian.log" >&2 || tail -n 30 "$log/deb-lintian.log" >&2
  exit 1
}
echo "packages built: ${debs[*]##*/}; lintian: no errors or warnings"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then SUDO=sudo; else
    echo "test-debian.sh: not root and no sudo without a password: install checks skipped"
    exit 0
  fi
fi

remove_packages() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y qxpack python3-qxpack libqxpack-dev libqxpack1 \
    >>"$log/deb-remove.log" 2>&1
}
trap remove_packages EXIT
qx_quiet "$log/deb-install.log" $SUDO env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${debs[@]}"

check=$work/check
mkdir -p "$check"
cd "$check"

# The tool, as installed on PATH.
cp /usr/share/common-licenses/GPL-3 data
[ "$(command -v qxpack)" = /usr/bin/qxpack ] || { echo "qxpack is not /usr/bin/qxpack" >&2; exit 1; }
qxpack -k data
qxpack -dc data.qx9 | cmp - data
qxcat data.qx9 | cmp - data
for page in qxpack qxcat unqxpack qxless qxgrep; do
  man -w "$page" | grep -q '^/usr/share/man/man1/qxpack.1' || { echo "man $page: no page" >&2; exit 1; }
done
file -m /usr/share/qxpack/qxpack.magic data.qx9 | grep -q 'qxpack compressed data' ||
  { echo "the installed magic entry does not name data.qx9" >&2; exit 1; }

# A C program of both headers, through pkg-config.
cat > app.c <<'EOF'
#include <qxpack.h>
#include <qxpack_mt.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static char in[20000], packed[30000], out[20000];
    unsigned int packedLen = sizeof packed, outLen = sizeof out;
    for (unsigned i = 0; i < sizeof in; i++) in[i] = (char)("packaged "[i % 9] + i / 1000);
    if (QX9_qxBuffToBuffCompress(packed, &packedLen, in, sizeof in, 9, 0, 0) != QX_OK) return 1;
    if (QX9_qxBuffToBuffDecompress(out, &outLen, packed, packedLen, 0, 0) != QX_OK) return 2;
    if (outLen != sizeof in || memcmp(in, out, outLen) != 0) return 3;
    if (QX9_qxMtThreadCount(0) < 1) return 4;
    printf("%s\n", QX9_qxlibVersion());
    return 0;
}
EOF
# shellcheck disable=SC2046
cc -o app-pc app.c $(pkg-config --cflags --libs qxpack qxpack_mt)
./app-pc >/dev/null || { echo "pkg-config consumer failed" >&2; exit 1; }

mkdir cmake-app
cp app.c cmake-app/
cat > cmake-app/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(qxpack 1.0 REQUIRED)
add_executable(app app.c)
target_link_libraries(app PRIVATE qxpack::qxpack_mt qxpack::qxpack)
EOF
qx_quiet "$log/deb-cmake-app.log" cmake -S cmake-app -B cmake-app/build -G Ninja
qx_quiet "$log/deb-cmake-app-build.log" cmake --build cmake-app/build
cmake-app/build/app >/dev/null || { echo "CMake consumer failed" >&2; exit 1; }

/usr/bin/python3 -c '
import qxpack, sys
data = open("data", "rb").read()
assert qxpack.decompress(qxpack.compress(data)) == data
assert qxpack.__file__.startswith("/usr/lib/python3/dist-packages/"), qxpack.__file__
'

cd /
trap - EXIT
remove_packages
for f in /usr/bin/qxpack /usr/include/qxpack.h /usr/lib/python3/dist-packages/qxpack; do
  [ ! -e "$f" ] || { echo "left after removal: $f" >&2; exit 1; }
done
if ls /usr/lib/*/libqxpack* >/dev/null 2>&1; then echo "libraries left after removal" >&2; exit 1; fi
echo "installed packages checked (tool, man page, pkg-config and CMake consumers, Python) and removed"
