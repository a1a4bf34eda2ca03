"""Builds qxpack._qxpack against the C library of this source tree.

The extension links the static libraries libqxpack_mt.a and libqxpack.a
(the engine is built on the single-threaded library), so the installed
module needs no shared qxpack library at run time.  They come from a CMake
build tree: QXPACK_BUILD_DIR names one (an absolute path, or one relative
to the repository's top; it is configured there when it holds no
CMakeCache.txt); without it the tree is build/python-lib at the top of the
repository.  The build step runs CMake for the static libraries first.

Which parts of the parallel engine the library implements is read from its
symbol table, so a library without them still builds a working module.
"""
import os
import pathlib
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

ENGINE_PARTS = {
    "QXPACK_HAVE_MT_COMPRESS": ["QX9_qxMtCompressInit", "QX9_qxMtCompress", "QX9_qxMtCompressEnd"],
    "QXPACK_HAVE_MT_DECOMPRESS": ["QX9_qxMtDecompressInit", "QX9_qxMtDecompress",
                                  "QX9_qxMtDecompressGetUnused", "QX9_qxMtDecompressEnd"],
    "QXPACK_HAVE_MT_BLOCKS": ["QX9_qxMtListBlocks", "QX9_qxMtExtractBlocks"],
}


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


def defined_symbols(archive):
    out = subprocess.run(["nm", "--defined-only", "-g", str(archive)], check=True,
                         capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3}


class BuildWithLibrary(build_ext):
    def build_extensions(self):
        engine, library = build_library(library_build_dir())
        symbols = defined_symbols(engine)
        for ext in self.extensions:
            for macro, names in ENGINE_PARTS.items():
                ext.define_macros.append((macro, "1" if all(n in symbols for n in names) else "0"))
            ext.extra_objects += [str(engine), str(library)]  # the engine first
            # A rebuilt library (perhaps with other engine parts) rebuilds the module.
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
