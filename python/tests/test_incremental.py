"""QxCompressor and QxDecompressor: any split of the input gives the same
bytes as the one-shot calls, with the attributes of lzma's objects."""
import lzma
import random

import pytest

import qxpack
from conftest import sample

DATA = sample("text", 150_000, seed=4) + sample("runs", 60_000, seed=5)
STREAM = qxpack.compress(DATA, 1)


def pieces(data, split, seed=0):
    rng = random.Random(seed)
    pos = 0
    while pos < len(data):
        n = 1 if split == "bytes" else rng.randrange(1, 70_000)
        yield data[pos:pos + n]
        pos += n


@pytest.mark.parametrize("split", ["bytes", "random"])
def test_compressor_output_independent_of_the_split(split):
    data = DATA[:30_000] if split == "bytes" else DATA
    comp = qxpack.QxCompressor(1)
    out = b"".join(comp.compress(p) for p in pieces(data, split)) + comp.flush()
    assert out == qxpack.compress(data, 1)


def test_compressor_after_flush_refuses_work():
    comp = qxpack.QxCompressor()
    comp.compress(b"abc")
    comp.flush()
    with pytest.raises(ValueError):
        comp.compress(b"more")
    with pytest.raises(ValueError):
        comp.flush()


@pytest.mark.parametrize("split", ["bytes", "random"])
def test_decompressor_fed_in_pieces(split):
    dec = qxpack.QxDecompressor()
    out = []
    for p in pieces(STREAM, split, seed=9):
        assert not dec.eof
        out.append(dec.decompress(p))
    assert dec.eof and not dec.needs_input and dec.unused_data == b""
    assert b"".join(out) == DATA
    with pytest.raises(EOFError):
        dec.decompress(b"x")


@pytest.mark.parametrize("max_length", [1, 1000, 99_999, 250_000])
def test_max_length_bounds_every_call(max_length):
    dec = qxpack.QxDecompressor()
    out, calls = [], 0
    feed = iter(pieces(STREAM, "random", seed=3))
    while not dec.eof:
        data = next(feed, b"") if dec.needs_input else b""
        chunk = dec.decompress(data, max_length)
        assert len(chunk) <= max_length
        if len(chunk) == max_length:
            assert not dec.needs_input  # more output may be waiting
        out.append(chunk)
        calls += 1
        assert calls < 10_000_000
    assert b"".join(out) == DATA


# Feeding patterns shared with lzma.LZMADecompressor: eof and unused_data
# must agree after every call, and the output in the end (a block-sorting
# decoder cannot give a block's bytes before the whole block has arrived).
PATTERNS = {
    "whole": lambda s, tail: [s + tail],
    "tail-separate": lambda s, tail: [s, tail],
    "split-in-middle": lambda s, tail: [s[:len(s) // 2], s[len(s) // 2:] + tail],
    "tail-in-pieces": lambda s, tail: [s + tail[:3], tail[3:]],
}


@pytest.mark.parametrize("pattern", PATTERNS)
def test_same_states_as_lzma(pattern):
    data = sample("text", 20_000, seed=6)
    tail = b"trailing bytes"
    runs = []
    for make, stream in ((qxpack.QxDecompressor, qxpack.compress(data)),
                         (lzma.LZMADecompressor, lzma.compress(data))):
        dec, states, out = make(), [], []
        for piece in PATTERNS[pattern](stream, tail):
            if dec.eof:
                with pytest.raises(EOFError):
                    dec.decompress(piece)
                break
            out.append(dec.decompress(piece))
            states.append((dec.eof, dec.unused_data))
        runs.append((states, b"".join(out)))
    assert runs[0] == runs[1]


def test_unused_data_holds_the_next_stream():
    second = qxpack.compress(b"second stream")
    dec = qxpack.QxDecompressor()
    assert dec.decompress(STREAM + second) == DATA
    assert dec.unused_data == second
    nxt = qxpack.QxDecompressor()
    assert nxt.decompress(dec.unused_data) == b"second stream"


def test_final_says_the_input_has_ended():
    dec = qxpack.QxDecompressor()
    dec.decompress(STREAM[:1000])
    with pytest.raises(qxpack.TruncatedInputError):
        dec.decompress(b"", final=True)


def test_objects_refuse_pickling():
    import pickle
    with pytest.raises(TypeError):
        pickle.dumps(qxpack.QxCompressor())
    with pytest.raises(TypeError):
        pickle.dumps(qxpack.QxDecompressor())


def test_init_again_starts_a_new_stream():
    dec = qxpack.QxDecompressor()
    dec.decompress(STREAM + b"rest")
    assert dec.eof and dec.unused_data == b"rest"
    dec.__init__()
    assert not dec.eof and dec.unused_data == b"" and dec.needs_input
    assert dec.decompress(STREAM) == DATA


def test_one_object_shared_by_threads_takes_calls_one_at_a_time():
    # The object's lock serialises the calls, so the stream holds every
    # chunk whole, in the order the calls got the lock.  The chunks stay
    # within one 900 kB block: every compress() returns nothing and the
    # order in which the threads got the lock does not matter.
    import re
    import threading
    comp = qxpack.QxCompressor(9)
    chunks = [b"#%04d:" % i + sample("text", 5_000, seed=i) for i in range(128)]
    outs = []

    def work(mine):
        outs.extend(comp.compress(c) for c in mine)

    threads = [threading.Thread(target=work, args=(chunks[k::4],)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outs == [b""] * len(chunks)
    plain = qxpack.decompress(comp.flush())
    pieces = re.split(rb"(?=#\d{4}:)", plain)[1:]
    assert sorted(pieces) == sorted(chunks)
