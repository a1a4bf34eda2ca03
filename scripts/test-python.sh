#!/usr/bin/env bash
# Builds the C library, the qxpack tool and the Python extension under
# build/, then runs the Python tests (pytest under python/tests) with
# Debian's interpreter /usr/bin/python3 (never a python3 that comes first on
# PATH).  Fails when pytest fails or finds no tests.
#
#   scripts/test-python.sh              release library and module
#   scripts/test-python.sh --sanitize   library and module under ASan + UBSan
#                                       (the runtime is preloaded into Python)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
py=/usr/bin/python3
jobs=${QXPACK_JOBS:-8}
env_run=(env)
pytest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  lib=build/python-asan-lib site=build/python-asan/site
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXPACK_SANITIZE=ON)
  export CFLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
  export LDFLAGS="-fsanitize=address,undefined"
  env_run=(env "LD_PRELOAD=$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
           ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  # ASan reserves far more address space than the memory-limit probe allows.
  pytest_args=(-k "not memory_exhaustion")
else
  lib=build/python-lib site=build/python/site
  cmake_args=(-DCMAKE_BUILD_TYPE=Release)
fi

cmake -S . -B "$lib" -G Ninja "${cmake_args[@]}" -DQXPACK_BUILD_TESTS=OFF -DQXPACK_WERROR=ON
cmake --build "$lib" -j "$jobs" --target qxpack_mt_static qxpack_static qxpack_tool
rm -rf "$site" build/python/setuptools   # a clean module build: a few seconds
QXPACK_BUILD_DIR="$PWD/$lib" "$py" -m pip install --quiet --no-index --no-build-isolation --no-deps \
  --target "$site" ./python
rm -rf build/python/setuptools
status=0
"${env_run[@]}" PYTHONPATH="$PWD/$site" QXPACK_TOOL="$PWD/$lib/tools/qxpack" \
  "$py" -m pytest -q -rs -p no:cacheprovider "${pytest_args[@]}" python/tests || status=$?
if [ "$status" -eq 5 ]; then
  echo "test-python: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
