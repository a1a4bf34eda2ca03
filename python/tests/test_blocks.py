"""The block index: list_blocks finds every block of every stream,
extract_blocks makes standalone streams of runs of them, find_signatures
lists the signatures of any piece, and decode_blocks decodes spans where
they lie; spans that do not fit the data, or are not its blocks, are
refused, never followed."""
import random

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


def test_decode_blocks_decodes_spans_where_they_lie():
    # Blocks of several streams and levels in one call, from the whole
    # file and from a slice of it given with its bit offset.
    assert qxpack.decode_blocks(FILE, SPANS) == A + B
    first, last = SPANS[1][0] // 8, (SPANS[4][1] + 7) // 8
    middle = qxpack.decompress(qxpack.extract_blocks(FILE, SPANS[1:4]))
    assert qxpack.decode_blocks(FILE[first:last], SPANS[1:], first * 8) == middle + B


def test_decode_blocks_grows_its_buffer_for_long_runs():
    # A block of long runs decodes to far more than the 100 kB x level it
    # holds, more than the buffer first guessed.
    data = bytes(2_000_000) + b"x" + bytes(1_500_000) + sample("text", 150_000)
    packed = qxpack.compress(data, 1)
    spans, _ = qxpack.list_blocks(packed)
    assert qxpack.decode_blocks(packed, spans) == data


def span(i, start=0, end=0, crc=0, level=None):
    """Span i of the file, moved, with another CRC or level."""
    s = SPANS[i]
    return (s[0] + start, s[1] + end, s[2] ^ crc, s[3] if level is None else level, s[4])


# spans that do not match the blocks: each must be refused, never decoded
# into other bytes (a plan made from signatures alone depends on it)
BAD_DECODE_SPANS = {
    "two-blocks-as-one": ([(SPANS[1][0], SPANS[2][1], SPANS[1][2], 1, 0)],
                          qxpack.CorruptDataError),
    "ends-early": ([span(1, end=-1)], qxpack.CorruptDataError),
    "ends-late": ([span(1, end=1)], qxpack.CorruptDataError),
    "starts-inside": ([span(1, start=8)], qxpack.CorruptDataError),
    "other-crc": ([span(1, crc=1)], qxpack.CorruptDataError),
    "a-trailer": ([(SPANS[3][1], SPANS[3][1] + 80, 0, 1, 0)], qxpack.CorruptDataError),
    "gap-in-a-stream": ([SPANS[0], SPANS[2]], qxpack.QxError),
    "no-level": ([span(1, level=0)], qxpack.QxError),
    "past-the-end": ([(SPANS[4][0], 8 * len(FILE) + 9, 0, 2, 2)], qxpack.QxError),
    "no-spans": ([], ValueError),
    "not-a-tuple": ([5], TypeError),
}


@pytest.mark.parametrize("case", BAD_DECODE_SPANS)
def test_decode_blocks_refuses_spans_that_are_not_the_blocks(case):
    spans, exc = BAD_DECODE_SPANS[case]
    with pytest.raises(exc):
        qxpack.decode_blocks(FILE, spans)


def test_find_signatures_lists_every_block_and_trailer():
    # In pieces that cut the file anywhere, with the pieces' bit offsets:
    # the blocks of list_blocks with their CRCs, and a trailer after the
    # last block of each stream.
    trailers = qxpack.find_signatures(FILE)
    blocks = [(start, crc) for kind, start, crc in trailers if kind == "block"]
    assert blocks == [(s[0], s[2]) for s in SPANS]
    assert [start for kind, start, _ in trailers if kind == "trailer"] == \
        [SPANS[3][1], 8 * (len(qxpack.compress(A, 1)) + 4), SPANS[4][1]]
    for step in (1, 999, 20_000):
        found = []
        for at in range(0, len(FILE), step):
            piece = FILE[at:at + step + 16]
            found += qxpack.find_signatures(piece, 0, 8 * step, bit_offset=8 * at)
        assert found == trailers


def test_decode_blocks_refuses_any_span_that_is_not_a_block():
    # Spans of random bits of the file, some inside damaged copies of it
    # (run under the sanitizers by the Python stage): refused, never read
    # out of bounds.
    rng = random.Random(7)
    real = {(s[0], s[1]) for s in SPANS}
    for i in range(300):
        data = bytearray(FILE)
        if i % 2:
            at = rng.randrange(len(data))
            data[at] ^= 1 << rng.randrange(8)
        start = rng.choice([s[0] for s in SPANS]) if i % 3 == 0 else rng.randrange(8 * len(data))
        end = min(8 * len(data), start + 1 + rng.randrange(400_000))
        if (start, end) in real:
            continue
        with pytest.raises(qxpack.QxError):
            qxpack.decode_blocks(bytes(data), [(start, end, 0, rng.randrange(1, 10), 0)])
