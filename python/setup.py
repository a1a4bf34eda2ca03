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
"""
import os
import pathlib
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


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
                            *map(str, (ROOT / "include").glob("*.h"))]
        super().build_extensions()


setup(
    name="qxpack",
    version="1.0.0",
    description="qxpack block-sorting compression: lzma-like API, fsspec codec, Dask reader",
    packages=["qxpack"],
    ext_modules=[Extension(
        "qxpack._qxpack",
        sources=[f"src/{name}.c" for name in
                 ("module", "errors", "engine", "compressor", "decompressor", "blocks")],
        include_dirs=[str(ROOT / "include")],
        define_macros=[("QXPACK_STATIC", "1")],
        extra_compile_args=["-std=c11", "-Wall", "-Wextra"],
        libraries=["stdc++"],
        extra_link_args=["-pthread", "-Wl,--exclude-libs,ALL"],
    )],
    cmdclass={"build_ext": BuildWithLibrary},
    python_requires=">=3.10",
)
