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


@pytest.mark.parametrize("newline", [None, ""], ids=["universal", "untranslated"])
def test_lines_belong_to_exactly_one_partition(monkeypatch, newline):
    rng = random.Random(3)
    for _ in range(3000):
        n = rng.randrange(0, 60)
        plain = bytes(rng.choice(b"ab\n\r" if rng.random() < 0.5 else b"ab") for _ in range(n))
        cuts = sorted(rng.sample(range(1, n), min(n - 1, rng.randrange(12)))) if n > 1 else []
        bounds = [0, *cuts, n] if n else []
        spans = [(bounds[i], bounds[i + 1], 0, 1, 0) for i in range(len(bounds) - 1)]
        monkeypatch.setattr(qd, "_decode_spans",
                            lambda path, sp, opts: plain[sp[0][0]:sp[-1][1]])
        ranges, begin = [], 0
        while begin < len(spans):
            end = min(len(spans), begin + rng.randrange(1, 4))
            ranges.append((begin, end))
            begin = end
        parts = [qd._text_task("x.qx9", spans, b, e, {}, "latin-1", "strict", newline)
                 for b, e in ranges]
        whole = list(io.TextIOWrapper(io.BytesIO(plain), encoding="latin-1", newline=newline))
        assert list(itertools.chain.from_iterable(parts)) == whole, (plain, spans, ranges)
