"""Builds qxpack._qxpack against the C library of this source tree.

The extension links the static libraries libqxpack_mt.a (the parallel
engine: threads= and the block index) and libqxpack.a, in that order: the
engine archive holds only the engine's own objects and needs the library's,
and a linker takes from an archive only what is undefined when it reaches
it.  The installed module needs no shared qxpack library at run time.  The
archives come from a CMake build tree: QXPACK_BUILD_DIR names one (an
absolute path, or one relative to the repository's top; it is configured
there when it holds no CMakeCache.txt); without it the tree is
build/python-lib at the top of the repository.  The build step runs CMake
for the static libraries first, so a tree configured without the engine
(QXPACK_BUILD_MT=OFF) fails there.

So a wheel (`pip wheel ./python`) is self-contained: the C library is in
the module, and the wheel installs and runs where no source tree is.  No
source distribution is offered: this directory builds against the
repository around it (its headers and the CMake project), which an sdist
of this directory cannot carry, so `setup.py sdist` stops with a message
instead of writing a tarball that cannot be installed.

The version is the C library's, read from include/qxpack.h; the module
reports the same numbers as qxpack.__version__.
"""
import os
import pathlib
import re
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def library_version():
    header = ROOT / "include" / "qxpack.h"
    if not header.exists():
        raise SystemExit(f"qxpack: {header} is missing: the package builds only inside the "
                         "qxpack source tree")
    text = header.read_text()
    parts = [re.search(rf"^#define QXPACK_VERSION_{part} (\d+)$", text, re.M)
             for part in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise SystemExit(f"qxpack: no QXPACK_VERSION_* numbers in {header}")
    return ".".join(m.group(1) for m in parts)


def library_build_dir():
    given = os.environ.get("QXPACK_BUILD_DIR")
    return (ROOT / given).resolve() if given else ROOT / "build" / "python-lib"


def build_library(build_dir):
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                               "-DCMAKE_BUILD_TYPE=Release", "-DQXPACK_BUILD_TESTS=OFF"])
    subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "qxpack_mt_static",
                           "qxpack_static", "-j", os.environ.get("QXPACK_JOBS", "8")])
    return build_dir / "src" / "parallel" / "libqxpack_mt.a", build_dir / "libqxpack.a"


class BuildWithLibrary(build_ext):
    def build_extensions(self):
        engine, library = build_library(library_build_dir())
        for ext in self.extensions:
            ext.extra_objects += [str(engine), str(library)]  # the engine first
            # A rebuilt library rebuilds the module.
            ext.depends += [str(engine), str(library), *map(str, HERE.glob("src/*.h")),
                            *map(str, (ROOT / "include").glob("*.h")),
                            str(ROOT / "src" / "parallel" / "block_spans.h")]
        super().build_extensions()


class NoSourceDistribution(sdist):
    def run(self):
        raise SystemExit("qxpack: no source distribution: the package builds against the "
                         "qxpack source tree around it; build a wheel with "
                         "`pip wheel ./python` from the top of the tree instead")


setup(
    name="qxpack",
    version=library_version(),
    description="qxpack block-sorting compression: lzma-like API, fsspec codec, Dask reader",
    packages=["qxpack"],
    package_data={"qxpack": ["py.typed", "*.pyi"]},
    ext_modules=[Extension(
        "qxpack._qxpack",
        sources=[f"src/{name}.c" for name in
                 ("module", "errors", "engine", "compressor", "decompressor", "blocks")],
        # src/parallel for block_spans.h: calls of the static engine library
        # that the shared one does not export.
        include_dirs=[str(ROOT / "include"), str(ROOT / "src" / "parallel")],
        define_macros=[("QXPACK_STATIC", "1")],
        # A call of a function the Python headers do not declare (one a newer
        # CPython removed) fails the build here, not the import later.
        extra_compile_args=["-std=c11", "-Wall", "-Wextra",
                            "-Werror=implicit-function-declaration"],
        libraries=["stdc++"],
        extra_link_args=["-pthread", "-Wl,--exclude-libs,ALL"],
    )],
    cmdclass={"build_ext": BuildWithLibrary, "sdist": NoSourceDistribution},
    python_requires=">=3.10",
)
