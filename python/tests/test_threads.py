"""threads=: the parallel engine gives the bytes and the verdicts of the
single-threaded library."""
import io
import os

import pytest

import qxpack
from conftest import python_verdict, sample
from test_streams import INPUTS

DATA = sample("text", 700_000, seed=31) + sample("runs", 300_000, seed=32)
THREADS = [0, 2, 5]


def test_thread_count():
    assert qxpack.thread_count(3) == 3
    assert 1 <= qxpack.thread_count(0) <= (os.cpu_count() or 1)
    with pytest.raises(qxpack.QxError):
        qxpack.thread_count(-1)


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("level", [1, 9])
def test_parallel_compression_writes_the_same_bytes(level, threads):
    single = qxpack.compress(DATA, level)
    assert qxpack.compress(DATA, level, threads=threads) == single
    comp = qxpack.QxCompressor(level, threads=threads)
    out = [comp.compress(DATA[i:i + 77_777]) for i in range(0, len(DATA), 77_777)]
    assert b"".join(out) + comp.flush() == single


def test_parallel_file_writer(tmp_path):
    with qxpack.open(tmp_path / "mt.qx9", "wb", level=1, threads=4) as f:
        f.write(DATA)
    assert (tmp_path / "mt.qx9").read_bytes() == qxpack.compress(DATA, 1)


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("case", INPUTS)
def test_parallel_readers_decide_as_the_tool(case, threads):
    data, expected = INPUTS[case]
    assert python_verdict(lambda: qxpack.decompress(data, threads=threads)) == expected
    if case != "empty":
        assert python_verdict(
            lambda: qxpack.open(io.BytesIO(data), threads=threads).read()) == expected


@pytest.mark.parametrize("step", [1000, 200_000])
def test_parallel_decompressor_in_pieces(step):
    stream = qxpack.compress(DATA, 1) + b"tail"
    dec = qxpack.QxDecompressor(threads=4)
    out = []
    for i in range(0, len(stream), step):
        out.append(dec.decompress(stream[i:i + step], final=i + step >= len(stream)))
        if dec.eof:
            break
    while not dec.eof:
        out.append(dec.decompress(b"", final=True))
    assert b"".join(out) == DATA
    assert dec.unused_data == b"tail"
