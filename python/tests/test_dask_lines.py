"""Which partition a line belongs to, checked without the engine: blocks
are stood in for by byte ranges of a plain buffer, so every way of cutting
short texts into blocks and blocks into ranges can be tried.  The lines of
all partitions, in order, must be the lines of the whole text: a line that
crosses a boundary is in one partition only, and none is lost or cut."""
import io
import itertools
import random

import pytest

import qxpack.dask as qd


NEWLINES = {"universal": None, "untranslated": "", "lf": "\n", "cr": "\r", "crlf": "\r\n"}


def partition_lines(monkeypatch, plain, bounds, newline, ranges=None, encoding="latin-1",
                    errors="strict"):
    """The lines of every partition, in order, with one block per piece of
    plain between consecutive bounds and one partition per (begin, end)
    range of blocks in ranges (by default, one per block)."""
    spans = [(bounds[i], bounds[i + 1], 0, 1, 0) for i in range(len(bounds) - 1)]
    monkeypatch.setattr(qd, "_decode_spans",
                        lambda path, sp, opts, threads=1: plain[sp[0][0]:sp[-1][1]])
    if ranges is None:
        ranges = [(i, i + 1) for i in range(len(spans))]
    return [qd._text_task("x.qx9", spans, b, e, {}, encoding, errors, newline)
            for b, e in ranges]


def random_ranges(rng, count, most):
    """Consecutive ranges of 1 to `most` blocks covering `count` blocks."""
    ranges, begin = [], 0
    while begin < count:
        end = min(count, begin + rng.randrange(1, most + 1))
        ranges.append((begin, end))
        begin = end
    return ranges


@pytest.mark.parametrize("newline", [None, ""], ids=["universal", "untranslated"])
def test_lines_belong_to_exactly_one_partition(monkeypatch, newline):
    rng = random.Random(3)
    for _ in range(3000):
        n = rng.randrange(0, 60)
        plain = bytes(rng.choice(b"ab\n\r" if rng.random() < 0.5 else b"ab") for _ in range(n))
        cuts = sorted(rng.sample(range(1, n), min(n - 1, rng.randrange(12)))) if n > 1 else []
        bounds = [0, *cuts, n] if n else []
        ranges = random_ranges(rng, max(len(bounds) - 1, 0), 3)
        parts = partition_lines(monkeypatch, plain, bounds, newline, ranges)
        whole = list(io.TextIOWrapper(io.BytesIO(plain), encoding="latin-1", newline=newline))
        assert list(itertools.chain.from_iterable(parts)) == whole, (plain, bounds, ranges)


@pytest.mark.parametrize("mode", NEWLINES)
def test_every_cut_of_short_texts_in_every_newline_mode(monkeypatch, mode):
    # Every text of up to six bytes of a, \r and \n, cut into blocks at
    # every set of positions: the partitions' lines, as lists, must be the
    # lines of reading the text whole with the same newline argument.
    newline = NEWLINES[mode]
    for n in range(1, 7):
        for letters in itertools.product(b"a\r\n", repeat=n):
            plain = bytes(letters)
            whole = list(io.TextIOWrapper(io.BytesIO(plain), encoding="latin-1",
                                          newline=newline))
            for mask in range(2 ** (n - 1)):
                bounds = [0, *(i for i in range(1, n) if mask >> (i - 1) & 1), n]
                parts = partition_lines(monkeypatch, plain, bounds, newline)
                assert list(itertools.chain.from_iterable(parts)) == whole, (plain, bounds)


@pytest.mark.parametrize("plain,newline,expected", [
    (b"xxxxxxxxx\nyyyyyyyyy\r" * 3, "\r", ["xxxxxxxxx\nyyyyyyyyy\r"] * 3),
    (b"ab\ncd\r\n", "\r\n", ["ab\ncd\r\n"]),
    (b"ab\rcd\r\n\r\r\n", "\r\n", ["ab\rcd\r\n", "\r\r\n"]),
    (b"a\r\nb\rc\n", None, ["a\n", "b\n", "c\n"]),
], ids=["cr-with-lf-inside", "crlf-with-lf-inside", "crlf-with-cr-inside", "universal"])
def test_lines_that_hold_other_line_feeds(monkeypatch, plain, newline, expected):
    # The lines in full, whatever the blocks: one block per byte here.
    parts = partition_lines(monkeypatch, plain, list(range(len(plain) + 1)), newline)
    assert list(itertools.chain.from_iterable(parts)) == expected


@pytest.mark.parametrize("errors", ["strict", "replace"])
def test_characters_cut_by_block_boundaries(monkeypatch, errors):
    # A line's bytes come from several blocks, cut inside multi-byte
    # characters and inside \r\n: each partition decodes its line as one
    # text, whatever the cuts.
    plain = "\u00e9\u20ac\r\n\U0001f600x\n\u00e9\r\u20ac".encode()
    rng = random.Random(5)
    for newline in NEWLINES.values():
        whole = list(io.TextIOWrapper(io.BytesIO(plain), encoding="utf-8", errors=errors,
                                      newline=newline))
        for _ in range(300):
            cuts = sorted(rng.sample(range(1, len(plain)), rng.randrange(1, len(plain) - 1)))
            bounds = [0, *cuts, len(plain)]
            ranges = random_ranges(rng, len(bounds) - 1, 2)
            parts = partition_lines(monkeypatch, plain, bounds, newline, ranges, "utf-8", errors)
            assert list(itertools.chain.from_iterable(parts)) == whole, (newline, bounds, ranges)
