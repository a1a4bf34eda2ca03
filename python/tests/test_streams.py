"""What follows a stream: concatenated streams, trailing data, and damaged
or cut-short later streams, decided exactly as the qxpack tool decides, by
decompress() and by the file reader (whole, and fed a few bytes per read)."""
import io

import pytest

import qxpack
from conftest import python_verdict, sample, tool_verdict

D1 = sample("text", 250_000, seed=1)
D2 = sample("runs", 120_000, seed=2)
S1 = qxpack.compress(D1, 2)
S2 = qxpack.compress(D2, 1)
EMPTY = qxpack.compress(b"")


def damaged(stream, at):
    out = bytearray(stream)
    out[at] ^= 0x55
    return bytes(out)


OK = "ok"
# case: (compressed input, what the tool and every reader make of it)
INPUTS = {
    "two-streams": (S1 + S2, (OK, D1 + D2)),
    "empty-stream-between": (S1 + EMPTY + S2, (OK, D1 + D2)),
    "only-empty-streams": (EMPTY + EMPTY, (OK, b"")),
    "garbage-after": (S1 + b"garbage after the stream", (OK, D1)),
    "zeros-after": (S1 + bytes(100), (OK, D1)),
    "three-signature-bytes-after": (S1 + b"QXh", (OK, D1)),
    "whole-signature-after": (S1 + b"QXh9", ("error", "TruncatedInputError")),
    "bad-level-digit-after": (S1 + b"QXh0" + S2[4:], (OK, D1)),
    "garbage-then-stream": (S1 + b"xy" + S2, (OK, D1)),
    "second-stream-truncated": (S1 + S2[: len(S2) // 2], ("error", "TruncatedInputError")),
    "second-stream-damaged": (S1 + damaged(S2, len(S2) // 2), ("error", "CorruptDataError")),
    "first-not-a-stream": (b"hello" + S1, ("error", "NotQxStreamError")),
    "empty": (b"", ("error", "NotQxStreamError")),
    "too-short": (b"QX", ("error", "NotQxStreamError")),
    "first-truncated": (S1[:-3], ("error", "TruncatedInputError")),
}


class Trickle(io.RawIOBase):
    """A file that hands out at most `step` bytes per read."""

    def __init__(self, data, step):
        self._data, self._pos, self._step = data, 0, step

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self._step, len(self._data) - self._pos)
        b[:n] = self._data[self._pos:self._pos + n]
        self._pos += n
        return n


READERS = {
    "decompress": lambda data: qxpack.decompress(data),
    "file": lambda data: qxpack.open(io.BytesIO(data)).read(),
    "file-trickle": lambda data: qxpack.open(Trickle(data, 3)).read(),
    "file-readline": lambda data: b"".join(qxpack.open(io.BytesIO(data))),
}


@pytest.mark.parametrize("case", INPUTS)
def test_the_tool_decides_as_the_table_says(tool, case):
    data, expected = INPUTS[case]
    assert tool_verdict(tool, data) == expected


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("case", INPUTS)
def test_readers_decide_as_the_tool(case, reader):
    data, expected = INPUTS[case]
    if case == "empty" and reader != "decompress":
        expected = (OK, b"")  # as lzma.open: an empty file is an empty file
    assert python_verdict(lambda: READERS[reader](data)) == expected
