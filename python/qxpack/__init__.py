"""qxpack: block-sorting compression, with the interface of Python's lzma.

    import qxpack
    packed = qxpack.compress(data)                 # level=9, threads=1
    assert qxpack.decompress(packed) == data       # every concatenated stream
    with qxpack.open("log.qx9", "rt") as f:        # QxFile / io.TextIOWrapper
        for line in f: ...

QxFile, QxCompressor, QxDecompressor and QxError stand where lzma has
LZMAFile, LZMACompressor, LZMADecompressor and LZMAError; compress(),
QxCompressor, QxFile and open() take lzma's preset= (0..9) as well as
level=.  threads= other than 1 uses the library's parallel engine; 0 means
one thread per processor.  Errors are QxError subclasses that name the
library status.  Importing the package registers the "qx9" codec (suffix
".qx9") with fsspec when fsspec is installed; qxpack.dask reads one .qx9
file in parallel on Dask.
"""
from ._qxpack import (CorruptDataError, NotQxStreamError, QxCompressor, QxDecompressor,
                      QxError, QxMemoryError, TruncatedInputError, compress, decode_blocks,
                      decompress, extract_blocks, find_signatures, library_version, list_blocks,
                      thread_count)
from ._qxpack import __version__ as __version__  # the "as" exports it to type checkers
from ._file import QxFile, open

# lzma's name for the level used when none is given.
PRESET_DEFAULT = 9

__all__ = [
    "compress", "decompress", "open", "QxFile", "QxCompressor", "QxDecompressor",
    "QxError", "CorruptDataError", "NotQxStreamError", "TruncatedInputError", "QxMemoryError",
    "list_blocks", "extract_blocks", "find_signatures", "decode_blocks", "thread_count", "library_version", "PRESET_DEFAULT",
]

from . import _fs_codec  # noqa: E402  (registers the codec when fsspec is there)

_fs_codec.register()
