"""The "qx9" codec of fsspec: fsspec.open("x.qx9", compression="qx9") and
compression="infer" on the ".qx9" suffix.

fsspec of this generation finds codecs only in its own registry, so the
codec is registered when qxpack is imported; a process that opens files
through fsspec alone (a Dask worker, say) must import qxpack first.
"""


def open_qx9(infile, mode="rb", **kwargs):
    from ._file import QxFile
    return QxFile(infile, mode, **kwargs)


def register():
    try:
        import fsspec.compression
    except ImportError:
        return
    if fsspec.compression.compr.get("qx9") is not open_qx9:
        fsspec.compression.register_compression("qx9", open_qx9, "qx9", force=True)
