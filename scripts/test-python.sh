#!/usr/bin/env bash
# Builds the C library, the qxpack tool and the Python extension in
# build/python-lib and build/python, then runs the Python tests (pytest under
# python/tests) with Debian's interpreter /usr/bin/python3 (never a python3
# that comes first on PATH).  Fails when pytest fails or finds no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
py=/usr/bin/python3
lib=build/python-lib
site=build/python/site

cmake -S . -B "$lib" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQXPACK_BUILD_TESTS=OFF -DQXPACK_WERROR=ON
cmake --build "$lib" -j "${QXPACK_JOBS:-8}" --target qxpack_mt_static qxpack_static qxpack_tool
rm -rf "$site" build/python/setuptools   # a clean module build: a few seconds
QXPACK_BUILD_DIR="$PWD/$lib" "$py" -m pip install --quiet --no-index --no-build-isolation --no-deps \
  --target "$site" ./python
status=0
PYTHONPATH="$PWD/$site" QXPACK_TOOL="$PWD/$lib/tools/qxpack" \
  "$py" -m pytest -q -rs -p no:cacheprovider python/tests || status=$?
if [ "$status" -eq 5 ]; then
  echo "test-python: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
