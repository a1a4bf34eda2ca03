"""extreme=True: a smaller stream in the same format, the same bytes as the
tool's -e, at every thread count and through every write interface."""
import struct

import pytest

import qxpack
from conftest import run_tool, sample

# Text and a binary table in turn: unlike stretches inside one block, where
# a cut pays.
TABLE = b"".join(struct.pack("<IH", i * 2654435761 % 2**32, i % 977) for i in range(7000))
PATCHWORK = sample("text", 50_000) + TABLE + sample("text", 50_000, seed=3) + TABLE


@pytest.mark.parametrize("data,level", [(b"", 9), (b"x", 5), (PATCHWORK, 1), (PATCHWORK, 9)],
                         ids=["empty", "one-byte", "patchwork-l1", "patchwork-l9"])
def test_one_shot_matches_the_tool_and_decodes(tool, data, level):
    packed = qxpack.compress(data, level, extreme=True)
    status, by_tool = run_tool(tool, [f"-{level}", "-e", "-c"], data)
    assert status == 0
    assert packed == by_tool
    assert qxpack.decompress(packed) == data
    assert qxpack.decompress(packed, threads=3) == data
    assert len(packed) <= len(qxpack.compress(data, level))


def test_smaller_where_content_changes_and_same_at_any_thread_count():
    one = qxpack.compress(PATCHWORK, 1, extreme=True)
    assert len(one) < len(qxpack.compress(PATCHWORK, 1))
    for threads in (0, 2, 8):
        assert qxpack.compress(PATCHWORK, 1, threads=threads, extreme=True) == one


def test_incremental_and_file_writers_give_the_one_shot_bytes(tmp_path):
    expected = qxpack.compress(PATCHWORK, 1, extreme=True)
    c = qxpack.QxCompressor(1, threads=2, extreme=True)
    pieces = [c.compress(PATCHWORK[i:i + 7777]) for i in range(0, len(PATCHWORK), 7777)]
    assert b"".join(pieces) + c.flush() == expected

    path = tmp_path / "x.qx9"
    with qxpack.open(path, "wb", 1, extreme=True) as f:
        f.write(PATCHWORK)
    assert path.read_bytes() == expected
    with qxpack.open(path, "rb") as f:
        assert f.read() == PATCHWORK
