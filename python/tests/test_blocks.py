"""The block index: list_blocks finds every block of every stream, and
extract_blocks makes standalone streams of runs of them; spans that do not
fit the data are refused, never followed."""
import pytest

import qxpack
from conftest import sample

A = sample("text", 350_000, seed=41)
B = sample("runs", 120_000, seed=42)
FILE = qxpack.compress(A, 1) + qxpack.compress(b"") + qxpack.compress(B, 2)


def test_blocks_of_every_stream_rebuild_the_data():
    spans, streams = qxpack.list_blocks(FILE, threads=2)
    assert streams == 3
    assert [s[4] for s in spans] == [0, 0, 0, 0, 2]
    assert [s[3] for s in spans] == [1, 1, 1, 1, 2]
    for a, b in zip(spans, spans[1:]):
        assert a[1] <= b[0]
        if a[4] == b[4]:
            assert a[1] == b[0]  # blocks of a stream follow one another
    pieces = [qxpack.decompress(qxpack.extract_blocks(FILE, [s])) for s in spans]
    assert b"".join(pieces) == A + B
    assert qxpack.decompress(qxpack.extract_blocks(FILE, spans[1:3])) == b"".join(pieces[1:3])


def test_extract_from_a_slice_with_bit_offset():
    spans, _ = qxpack.list_blocks(FILE)
    first, last = spans[1][0] // 8, (spans[2][1] + 7) // 8
    stream = qxpack.extract_blocks(FILE[first:last], spans[1:3], first * 8)
    assert stream == qxpack.extract_blocks(FILE, spans[1:3])


SPANS, _ = qxpack.list_blocks(FILE)
BAD_SPANS = {
    "no-spans": ([], ValueError),
    "not-chaining": ([SPANS[0], SPANS[2]], qxpack.QxError),
    "two-streams": ([SPANS[3], SPANS[4]], qxpack.QxError),
    "past-the-end": ([(SPANS[4][0], 8 * len(FILE) + 9, 0, 2, 2)], ValueError),
    "reversed": ([(SPANS[0][1], SPANS[0][0], 0, 1, 0)], (ValueError, qxpack.QxError)),
    "huge": ([(0, 2**63, 0, 1, 0)], ValueError),
    "not-a-tuple": ([5], TypeError),
    "before-offset": ([SPANS[0]], ValueError),
}


@pytest.mark.parametrize("case", BAD_SPANS)
def test_bad_spans_are_refused(case):
    spans, exc = BAD_SPANS[case]
    offset = SPANS[0][0] + 8 if case == "before-offset" else 0
    with pytest.raises(exc):
        qxpack.extract_blocks(FILE, spans, offset)


@pytest.mark.parametrize("data,exc", [
    (b"not a stream", qxpack.NotQxStreamError),
    (FILE[:-40], qxpack.TruncatedInputError),
    (FILE[:1000] + bytes(200) + FILE[1200:], qxpack.CorruptDataError),
], ids=["foreign", "truncated", "damaged"])
def test_list_blocks_names_the_status(data, exc):
    with pytest.raises(exc):
        qxpack.list_blocks(data)
