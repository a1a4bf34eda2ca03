#!/usr/bin/env bash
# The Python stage: builds the C library, the qxpack tool and a wheel of
# the Python package, checks that the wheel works on its own (installed in
# a directory outside the tree and used from another one), then runs the
# Python tests (pytest under python/tests) against the same wheel with
# Debian's interpreter /usr/bin/python3, never a python3 that comes first on
# PATH.  Fails when pytest fails, skips a test or collects no tests.
#
#   scripts/test-python.sh              release library and module
#                                       (build/python-lib, build/python)
#   scripts/test-python.sh --sanitize   library and module under ASan + UBSan
#                                       (build/python-asan-lib, build/python-asan;
#                                       the runtime is preloaded into Python)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/stage-lib.sh
py=/usr/bin/python3
run=(env)
pytest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  name=python-asan-lib site=$QX_BUILD_ROOT/python-asan/site
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXPACK_SANITIZE=ON)
  export CFLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
  export LDFLAGS="-fsanitize=address,undefined"
  run=(env "LD_PRELOAD=$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
       ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  # ASan reserves far more address space than the memory-limit probe allows.
  pytest_args=(-k "not memory_exhaustion")
else
  name=python-lib site=$QX_BUILD_ROOT/python/site
  cmake_args=(-DCMAKE_BUILD_TYPE=Release)
fi
lib=$QX_BUILD_ROOT/$name

qx_quiet "$QX_LOG_DIR/$name-configure.log" cmake -S . -B "$lib" -G Ninja "${cmake_args[@]}" \
  -DQXPACK_BUILD_TESTS=OFF -DQXPACK_WERROR=ON
qx_quiet "$QX_LOG_DIR/$name-build.log" cmake --build "$lib" -j "$QX_JOBS" \
  --target qxpack_mt_static qxpack_static qxpack_tool
# A clean module build each time (a few seconds): setuptools would keep
# objects compiled against another library.
wheels=$QX_BUILD_ROOT/python/wheels
rm -rf "$site" "$wheels" "$QX_BUILD_ROOT/python/setuptools"
QXPACK_BUILD_DIR=$lib qx_quiet "$QX_LOG_DIR/$name-module.log" \
  "$py" -m pip wheel --no-index --no-build-isolation --no-deps --wheel-dir "$wheels" ./python
rm -rf "$QX_BUILD_ROOT/python/setuptools"
wheel=$(echo "$wheels"/qxpack-*.whl)
qx_quiet "$QX_LOG_DIR/$name-install.log" \
  "$py" -m pip install --no-index --no-deps --target "$site" "$wheel"

# The wheel on its own: installed into a directory outside the tree, run
# from another directory with no path into the tree, it must import from
# where it was installed, need no qxpack library, and round-trip.
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
qx_quiet "$QX_LOG_DIR/$name-install-outside.log" \
  "$py" -m pip install --no-index --no-deps --target "$outside/site" "$wheel"
if readelf -d "$outside"/site/qxpack/_qxpack*.so | grep -E 'NEEDED.*qxpack|RPATH|RUNPATH' >&2; then
  echo "the wheel's module needs a library from outside the wheel" >&2
  exit 1
fi
mkdir "$outside/work"
(cd "$outside/work" && "${run[@]}" PYTHONPATH="$outside/site" "$py" -c '
import importlib.metadata, os, sys
import qxpack
site = os.path.realpath(sys.argv[1])
assert os.path.realpath(qxpack._qxpack.__file__).startswith(site + os.sep), qxpack.__file__
data = b"a line of text to round-trip\n" * 5000
assert qxpack.decompress(qxpack.compress(data, preset=1)) == data
with qxpack.open("t.qx9", "wt", encoding="utf-8") as f:
    f.write(data.decode())
with qxpack.open("t.qx9", "rb") as f:
    assert f.read() == data
assert importlib.metadata.version("qxpack") == qxpack.__version__
' "$outside/site") || { echo "the wheel does not work outside the tree" >&2; exit 1; }

log=$QX_LOG_DIR/$name-pytest.log
status=0
"${run[@]}" PYTHONPATH="$site" QXPACK_TOOL="$lib/tools/qxpack" \
  "$py" -m pytest -q -rs -p no:cacheprovider "${pytest_args[@]}" python/tests >"$log" 2>&1 \
  || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests ($log)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  grep -v -E '^(INFO|DEBUG) ' "$log" | tail -n 80 >&2
  echo "(whole output: $log)" >&2
  exit "$status"
fi
# Every test applies to this build (the engine is linked in, the Debian
# packages are installed): a skipped test would hide a fault.
if grep -E '^SKIPPED' "$log" >&2; then
  echo "pytest skipped tests ($log)" >&2
  exit 1
fi
tail -n 1 "$log"
