"""A user's program with types, checked by mypy --strict against the
package's stubs in test_package.py (never run: it only has to type-check)."""
import io
from typing import assert_type

import qxpack
from qxpack import QxCompressor, QxDecompressor, QxFile


def use() -> None:
    packed = qxpack.compress(b"abc", preset=6, threads=0)
    assert_type(packed, bytes)
    assert_type(qxpack.decompress(memoryview(packed)), bytes)
    compressor = QxCompressor(3)
    stream = compressor.compress(bytearray(b"x")) + compressor.flush()
    decompressor = QxDecompressor(threads=2)
    assert_type(decompressor.decompress(stream, 10, final=True), bytes)
    assert_type(decompressor.eof, bool)
    assert_type(decompressor.needs_input, bool)
    assert_type(decompressor.unused_data, bytes)
    spans, streams = qxpack.list_blocks(stream)
    assert_type(streams, int)
    assert_type(spans[0], tuple[int, int, int, int, int])
    assert_type(qxpack.extract_blocks(stream, spans[:1], bit_offset=0), bytes)
    assert_type(qxpack.thread_count(0), int)
    assert_type(qxpack.__version__ + qxpack.library_version, str)
    with qxpack.open("x.qx9", "wb", preset=1) as f:
        assert_type(f, QxFile)
        assert_type(f.write(b"x"), int)
        mode: str = f.mode
        assert mode in ("rb", "wb")
    with qxpack.open("x.qx9", "rt", encoding="utf-8") as t:
        assert_type(t, io.TextIOWrapper)
        assert_type(t.readline(), str)
    with QxFile(io.BytesIO(stream)) as g:
        assert_type(g.read(3), bytes)
        assert_type(g.seek(0, io.SEEK_END), int)
    try:
        qxpack.decompress(stream[:-1])
    except qxpack.TruncatedInputError as err:
        assert_type(err.status, int)
        assert_type(err.status_name, str)
        assert isinstance(err, EOFError)
