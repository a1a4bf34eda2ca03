"""compress() and decompress() against the C library's own output (the
qxpack tool), on data shapes and sizes around the block boundaries."""
import pytest

import qxpack
from conftest import run_tool, sample

CASES = [
    ("empty", b"", 9),
    ("one-byte", b"x", 9),
    ("text-small", sample("text", 5000), 9),
    ("runs", sample("runs", 300_000), 1),
    ("zeros-three-blocks-l1", sample("zeros", 2_000_000), 1),
    ("random-two-blocks-l1", sample("random", 150_000), 1),
    ("text-two-blocks-l2", sample("text", 450_000), 2),
    ("text-l9", sample("text", 1_000_000), 9),
]


@pytest.mark.parametrize("name,data,level", CASES, ids=[c[0] for c in CASES])
def test_same_bytes_as_the_tool_both_ways(tool, name, data, level):
    packed = qxpack.compress(data, level)
    status, by_tool = run_tool(tool, [f"-{level}", "-c"], data)
    assert status == 0
    assert packed == by_tool
    assert qxpack.decompress(by_tool) == data
    status, unpacked = run_tool(tool, ["-dc"], packed)
    assert (status, unpacked) == (0, data)


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview], ids=lambda w: w.__name__)
def test_any_buffer_object(wrap):
    data = sample("text", 20_000)
    packed = qxpack.compress(wrap(data), level=3)
    assert qxpack.decompress(wrap(packed)) == data


@pytest.mark.parametrize("call", [
    lambda: qxpack.compress(b"x", 0),
    lambda: qxpack.compress(b"x", 10),
    lambda: qxpack.compress(b"x", threads=-1),
    lambda: qxpack.decompress(qxpack.compress(b"x"), threads=-2),
    lambda: qxpack.QxCompressor(level=-1),
    lambda: qxpack.QxDecompressor(threads=-1),
], ids=["level-0", "level-10", "compress-threads", "decompress-threads",
        "compressor-level", "decompressor-threads"])
def test_bad_arguments_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("arguments,level", [
    ({}, 9), ({"preset": None}, 9), ({"preset": 0}, 1), ({"preset": 1}, 1),
    ({"preset": 6}, 6), ({"preset": 9}, 9), ({"level": 2}, 2),
    ({"level": 9, "preset": 4}, 4), ({"preset": qxpack.PRESET_DEFAULT}, 9),
], ids=repr)
def test_preset_names_the_level(arguments, level):
    data = sample("text", 3000)
    expected = qxpack.compress(data, level)
    assert qxpack.compress(data, **arguments) == expected
    assert expected[:4] == b"QXh%d" % level
    compressor = qxpack.QxCompressor(**arguments)
    assert compressor.compress(data) + compressor.flush() == expected


@pytest.mark.parametrize("arguments,error", [
    ({"preset": 10}, ValueError),
    ({"preset": -1}, ValueError),
    ({"preset": 9 | 0x80000000}, ValueError),  # lzma's extreme flag
    ({"preset": 6.0}, TypeError),
    ({"preset": "6"}, TypeError),
    ({"level": 3, "preset": 3}, TypeError),
    ({"level": 1, "preset": None, "threads": 2**31}, OverflowError),
], ids=repr)
def test_bad_presets(arguments, error):
    with pytest.raises(error):
        qxpack.compress(b"x", **arguments)
    with pytest.raises(error):
        qxpack.QxCompressor(**arguments)


@pytest.mark.parametrize("threads,error", [
    (2**31, OverflowError), (-2**31 - 1, OverflowError), (2**64, OverflowError),
    (1.5, TypeError), ("4", TypeError),
], ids=repr)
def test_thread_count_refuses_what_is_not_a_c_int(threads, error):
    with pytest.raises(error):
        qxpack.thread_count(threads)


def test_thread_count():
    assert qxpack.thread_count(3) == 3
    assert qxpack.thread_count(0) >= 1


def test_str_is_refused():
    with pytest.raises(TypeError):
        qxpack.compress("text")
    with pytest.raises(TypeError):
        qxpack.decompress("QXh9")
