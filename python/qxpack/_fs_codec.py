"""The "qx9" codec of fsspec: fsspec.open("x.qx9", compression="qx9") and
compression="infer" on the ".qx9" suffix.

fsspec of this generation finds codecs only in its own registry, filled by
whoever imports first, and an fsspec OpenFile sent to another process (a
Dask worker) carries only the codec's name and looks it up there when it is
unpickled.  Two things make that work in processes that never imported
qxpack:

- the name fsspec infers from the suffix is CODEC_NAME, a str that pickles
  as a call into this module, so unpickling it imports qxpack (which
  registers the codec) before the OpenFile is rebuilt around it;
- when qxpack is imported while a distributed Client is active, a worker
  plugin that imports qxpack goes to that client's workers (present and
  later ones), which covers the name given as a plain string.

Workers of a cluster started elsewhere can also import it at start:
`dask-worker --preload qxpack`, or LocalCluster(..., preload=["qxpack"]).
"""
import sys


class _CodecName(str):
    """The codec's name; unpickled through codec_name(), which imports the
    package first."""
    __slots__ = ()

    def __reduce__(self):
        return codec_name, ()


CODEC_NAME = _CodecName("qx9")


def codec_name():
    return CODEC_NAME


def open_qx9(infile, mode="rb", **kwargs):
    from ._file import QxFile
    return QxFile(infile, mode, **kwargs)


class ImportQxpack:
    """A distributed worker plugin whose pickle is a call of
    importlib.import_module("qxpack"): unpickling it on a worker imports
    the package (which registers the codec), and the module it returns is
    the plugin (it has none of the plugin hooks).  Its pickle names no
    qxpack object, so it can be made while qxpack itself is still being
    imported (on the event loop's thread, which must not wait for that
    import)."""
    name = "qxpack-codec"

    def __reduce__(self):
        import importlib
        return importlib.import_module, ("qxpack",)


def register_worker_plugin(client):
    """Sends ImportQxpack to the workers of client; errors of a client that
    is closing are not the caller's concern."""
    try:
        client.register_worker_plugin(ImportQxpack(), name=ImportQxpack.name)
    except Exception:  # noqa: BLE001  (a closed or closing client)
        pass


def _register_with_active_client():
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return  # no client can exist without distributed imported
    try:
        distributed.get_worker()
        return  # a worker importing qxpack: its client is not ours to change
    except ValueError:
        pass
    try:
        client = distributed.default_client()
    except ValueError:
        return
    if getattr(client, "asynchronous", False):
        return  # registering would need the event loop of the caller
    register_worker_plugin(client)


def register():
    try:
        import fsspec.compression
        import fsspec.utils
    except ImportError:
        return
    if fsspec.compression.compr.get("qx9") is not open_qx9 or \
            type(fsspec.utils.compressions.get("qx9")) is not _CodecName:
        fsspec.compression.register_compression(CODEC_NAME, open_qx9, "qx9", force=True)
    _register_with_active_client()
