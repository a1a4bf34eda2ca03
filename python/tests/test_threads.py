"""threads=: the parallel engine gives the bytes and the verdicts of the
single-threaded library."""
import io
import os
import random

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


CHUNKINGS = [65536, 1000, 300_000, 10**9]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("step", CHUNKINGS)
def test_parallel_decompressor_ends_without_final(step, threads):
    """An lzma-style loop: pieces go in until eof, with no final=True; the
    call that brings the stream's end gives the rest and sets eof, and
    data after that end is refused as at one thread."""
    stream = qxpack.compress(DATA, 1) + b"tail"
    dec = qxpack.QxDecompressor(threads=threads)
    out = []
    pos = 0
    while not dec.eof:
        piece = stream[pos:pos + step]
        assert piece, "the stream's end was not reported"
        pos += len(piece)
        out.append(dec.decompress(piece))
    assert b"".join(out) == DATA
    assert dec.unused_data == stream[len(stream) - 4:pos]
    with pytest.raises(EOFError):
        dec.decompress(b"more")


def _mutations(stream, count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        s = bytearray(stream)
        for _ in range(rng.choice((1, 1, 1, 2, 3))):
            kind = rng.randrange(5)
            at = rng.randrange(len(s))
            if kind == 0:
                s[at] ^= 1 << rng.randrange(8)
            elif kind == 1:
                s[at] = rng.randrange(256)
            elif kind == 2:
                del s[at]
            elif kind == 3:
                s[at:at] = rng.randbytes(rng.randrange(1, 20))
            else:
                del s[at:]
        yield bytes(s)


def _outcome(data, pieces, threads):
    """What a caller sees feeding `data` in the given piece sizes, then one
    call with no data: the bytes, the error, eof and unused_data."""
    dec = qxpack.QxDecompressor(threads=threads)
    out = []
    pos = 0
    error = None
    try:
        for size in pieces + [0]:
            out.append(dec.decompress(data[pos:pos + size]))
            pos += size
    except Exception as exc:  # the kind of error is what is compared
        error = type(exc).__name__
    return b"".join(out), error, dec.eof, dec.unused_data


def test_mutated_inputs_in_pieces_end_alike_at_every_thread_count():
    """The same error, eof and unused_data at four threads as at one, and
    the same bytes.  Only where an error stops the stream may one have
    shown fewer bytes: a call that raises returns nothing, and the engine
    can come upon an error one call later than the single-threaded
    decoder, after handing out what came before it."""
    text = sample("text", 250_000, seed=41)
    stream = qxpack.compress(text, 1) + b"after the end"
    rng = random.Random(42)
    for data in _mutations(stream, 400, seed=43):
        pieces = []
        while sum(pieces) < len(data):
            pieces.append(rng.randrange(1, 40_000))
        out4, *end4 = _outcome(data, pieces, 4)
        out1, *end1 = _outcome(data, pieces, 1)
        assert end4 == end1
        if end1[0] is None:
            assert out4 == out1
        else:
            shorter, longer = sorted((out1, out4), key=len)
            assert longer.startswith(shorter)
