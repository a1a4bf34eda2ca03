"""qxpack.dask: one .qx9 file split into ranges of whole blocks, each range
decoded in its own task, gives the bytes and the lines of reading it whole
(lines that cross a range boundary land in exactly one partition).

The small cases run on Dask's synchronous scheduler; one test runs a real
distributed.LocalCluster with several worker processes on a file of more
than 100 MB."""
import hashlib
import random

import dask
import distributed
import pytest

import qxpack
import qxpack.dask

WORDS = ["alpha", "block", "range", "split", "line", "stream", "worker", "\u00e9t\u00e9", "q"]


def text(n_bytes, seed, newline="\n"):
    rng = random.Random(seed)
    lines, size, i = [], 0, 0
    while size < n_bytes:
        line = f"{i} " + " ".join(rng.choices(WORDS, k=rng.randrange(1, 30))) + newline
        lines.append(line)
        size += len(line)
        i += 1
    return "".join(lines).encode()


def letters(n_bytes, seed):
    rng = random.Random(seed)
    return bytes(rng.choices(b"abcdefghij", k=n_bytes))


# name: the streams of the file, as (plain bytes, level)
FILES = {
    "short-lines": [(text(900_000, 1), 1)],
    "line-longer-than-ranges": [(text(200_000, 2) + letters(450_000, 3) + text(200_000, 4), 1)],
    "no-final-newline": [(text(400_000, 5) + b"unterminated", 1)],
    "no-newline-at-all": [(letters(350_000, 6), 1)],
    "line-across-streams": [(text(250_000, 7) + b"begins in one", 1),
                            (b" stream, ends in the next\n" + text(250_000, 8), 2)],
    "crlf-and-cr": [(text(300_000, 9, "\r\n") + text(100_000, 10, "\r"), 1)],
    "empty-stream-inside": [(text(150_000, 11), 1), (b"", 9), (text(150_000, 12), 1)],
    "empty": [(b"", 9)],
}

# compressed bytes per partition: one block each, a few blocks, everything
PARTITION_SIZES = [1, 60_000, 10**9]


@pytest.fixture(scope="module")
def qx_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("dask")
    out = {}
    for name, streams in FILES.items():
        path = d / f"{name}.qx9"
        path.write_bytes(b"".join(qxpack.compress(data, level) for data, level in streams))
        out[name] = (str(path), b"".join(data for data, _ in streams))
    return out


@pytest.mark.parametrize("partition_size", PARTITION_SIZES)
@pytest.mark.parametrize("name", FILES)
def test_bytes_and_lines_as_read_whole(qx_files, name, partition_size):
    path, plain = qx_files[name]
    with dask.config.set(scheduler="synchronous"):
        parts = dask.compute(*qxpack.dask.read_bytes(path, partition_size=partition_size))
        assert b"".join(parts) == plain
        bag = qxpack.dask.read_text(path, partition_size=partition_size)
        lines = bag.compute()
    with qxpack.open(path, "rt", encoding="utf-8") as f:
        assert lines == list(f)
    spans, ranges = qxpack.dask.block_ranges(path, partition_size=partition_size)
    if partition_size == 1:
        assert len(ranges) == len(spans)  # one block per range: the hardest split
    assert bag.npartitions == max(1, len(ranges))


def test_partitions_own_the_lines_that_start_in_them(qx_files):
    path, plain = qx_files["line-longer-than-ranges"]
    with dask.config.set(scheduler="synchronous"):
        per_part = dask.compute(*qxpack.dask.read_text(path, partition_size=1).to_delayed())
    # The long line starts in one range and covers several more: exactly one
    # partition has it whole, the partitions inside it are empty.
    holders = [i for i, part in enumerate(per_part) if any(len(l) > 400_000 for l in part)]
    assert len(holders) == 1
    assert sum(1 for part in per_part if not part) >= 3
    assert "".join(l for part in per_part for l in part).encode() == plain


@pytest.mark.parametrize("name", FILES)
def test_last_lines_followed_past_the_blocks_a_task_is_given(qx_files, monkeypatch, name):
    # A task is given a few blocks after its range for its last line; a
    # line that goes on further is followed by parsing the file, here a few
    # kB at a time, across blocks and streams.
    monkeypatch.setattr(qxpack.dask, "_CARRY_BLOCKS", 0)
    monkeypatch.setattr(qxpack.dask, "_FOLLOW_BYTES", 20_000)
    path, plain = qx_files[name]
    with dask.config.set(scheduler="synchronous"):
        lines = qxpack.dask.read_text(path, partition_size=1).compute()
        rows = qxpack.dask.read_csv(path, blocksize=100_000, header=None, names=["line"],
                                    sep="\x01", skip_blank_lines=False) if plain else None
        rows = rows.compute() if plain else None
    with qxpack.open(path, "rt", encoding="utf-8") as f:
        assert lines == list(f)
    if plain:
        assert rows["line"].tolist() == plain.decode().splitlines()


def test_a_line_end_cut_by_blocks_of_one_byte(tmp_path):
    # "\r\n" read with newline="\r\n": the bytes before a range that tell
    # whether a line starts there lie in two blocks of one byte each.
    path = tmp_path / "one-byte.qx9"
    streams = [b"ab", b"\r", b"\n", b"cd\r\n", b"e"]
    path.write_bytes(b"".join(qxpack.compress(s, 1) for s in streams))
    with dask.config.set(scheduler="synchronous"):
        lines = qxpack.dask.read_text(str(path), partition_size=1, newline="\r\n").compute()
    assert lines == ["ab\r\n", "cd\r\n", "e"]


def test_newline_and_errors_arguments(qx_files):
    path, plain = qx_files["crlf-and-cr"]
    with dask.config.set(scheduler="synchronous"):
        lines = qxpack.dask.read_text(path, partition_size=60_000, newline="").compute()
    assert "".join(lines).encode() == plain
    assert any(l.endswith("\r\n") for l in lines) and any(l.endswith("\r") for l in lines)


def big_text(n_bytes):
    # Distinct numbered lines built from a shuffled pool: fast to make,
    # compresses like ordinary text.
    rng = random.Random(99)
    pool = [" ".join(rng.choices(WORDS, k=rng.randrange(1, 25))) for _ in range(5000)]
    out, size, i = [], 0, 0
    while size < n_bytes:
        line = f"{i:08d} {pool[rng.randrange(5000)]}\n"
        out.append(line)
        size += len(line)
        i += 1
    return "".join(out).encode()


def test_local_cluster_with_worker_processes(tmp_path):
    plain = big_text(105 * 2**20)
    path = str(tmp_path / "big.qx9")
    with qxpack.open(path, "wb", threads=0) as f:
        f.write(plain)
    with qxpack.open(path, "rb") as f:
        sequential = f.read()
    assert sequential == plain
    expected_lines = sequential.decode().splitlines(keepends=True)

    def digest(lines):  # a local function: the workers get it by value
        import hashlib
        return [(len(lines), hashlib.sha256("".join(lines).encode()).hexdigest())]

    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 4
        parts = qxpack.dask.read_bytes(path, partition_size=2**20)
        assert len(parts) >= 8  # more partitions than workers
        assert b"".join(client.compute(parts, sync=True)) == sequential
        # Lines are compared partition by partition through digests: sending
        # a million line objects to the client would take the cluster a minute.
        bag = qxpack.dask.read_text(path, partition_size=2**20)
        digests = client.compute(bag.map_partitions(digest), sync=True)
    assert len(digests) == bag.npartitions >= 8
    begin = 0
    for count, sha in digests:
        part = expected_lines[begin:begin + count]
        assert hashlib.sha256("".join(part).encode()).hexdigest() == sha
        begin += count
    assert begin == len(expected_lines)


def test_any_fsspec_url(qx_files):
    # Ranges are read through fsspec: an in-memory file system works as a
    # local path does (the synchronous scheduler shares the process).
    import fsspec
    path, plain = qx_files["line-across-streams"]
    url = "memory://qxpack-dask/file.qx9"
    with fsspec.open(url, "wb") as f, open(path, "rb") as src:
        f.write(src.read())
    with dask.config.set(scheduler="synchronous"):
        assert b"".join(dask.compute(*qxpack.dask.read_bytes(url, partition_size=1))) == plain
        assert "".join(qxpack.dask.read_text(url, partition_size=1).compute()).encode() == plain


# bytes per planning piece: far below a block, about a block, all at once
SCAN_SIZES = [997, 40_000, 10**9]


@pytest.mark.parametrize("scan_size", SCAN_SIZES)
@pytest.mark.parametrize("name", FILES)
def test_planning_in_pieces_finds_the_blocks_of_the_whole_file(qx_files, name, scan_size):
    path, _ = qx_files[name]
    with open(path, "rb") as f:
        expected, _ = qxpack.list_blocks(f.read())
    with dask.config.set(scheduler="synchronous"):
        spans, lengths = qxpack.dask.plan_blocks(path, scan_size)
    assert spans == expected
    assert sum(lengths) >= 0 and all(0 < n <= 100_000 * s[3] for n, s in zip(lengths, spans))


def test_partitions_hold_about_blocksize_decoded_bytes(tmp_path):
    plain = text(3_000_000, 13)  # 16 blocks of at most 200 kB
    path = tmp_path / "sized.qx9"
    path.write_bytes(qxpack.compress(plain, 2))
    with dask.config.set(scheduler="synchronous"):
        for blocksize, parts in [(10**9, 1), (None, 1), (1_000_000, 4), (400_000, 8)]:
            spans, ranges = qxpack.dask.block_ranges(str(path), blocksize=blocksize)
            assert len(ranges) == parts, blocksize
            sizes = [len(p) for p in dask.compute(*qxpack.dask.read_bytes(
                str(path), plan=(spans, ranges)))]
            assert sum(sizes) == len(plain)
            if blocksize and parts > 1:
                assert max(sizes) <= blocksize and min(sizes[:-1]) > blocksize - 200_000



@pytest.mark.parametrize("nthreads,count", [(1, 4), (4, 4), (3, 6), (5, 5), (8, 8), (64, 16)])
def test_ranges_even_out_to_fill_every_thread(tmp_path, nthreads, count):
    # 16 blocks of 200 kB and blocksize 1 MB fill 4 ranges; on a scheduler
    # of nthreads the count goes up to a multiple of it (at most one range
    # per block), the ranges staying under blocksize and as even as whole
    # blocks allow.
    plain = text(3_000_000, 13)
    path = str(tmp_path / "even.qx9")
    with open(path, "wb") as f:
        f.write(qxpack.compress(plain, 2))
    with dask.config.set(scheduler="synchronous"):
        spans, ranges = qxpack.dask.block_ranges(path, blocksize=1_000_000, nthreads=nthreads)
        assert len(spans) == 16 and len(ranges) == count
        assert [b for b, _ in ranges[1:]] == [e for _, e in ranges[:-1]]
        assert ranges[0][0] == 0 and ranges[-1][1] == len(spans)
        parts = dask.compute(*qxpack.dask.read_bytes(path, plan=(spans, ranges)))
        assert b"".join(parts) == plain
        sizes = [len(p) for p in parts]
        assert max(sizes) <= 1_000_000
        if count != 4:
            assert max(sizes) - min(sizes[:-1]) <= 200_000
        # One range stays one range, and compressed-size ranges are not evened.
        assert len(qxpack.dask.block_ranges(path, blocksize=None, nthreads=nthreads)[1]) == 1
        assert len(qxpack.dask.block_ranges(path, partition_size=10**9, nthreads=nthreads)[1]) == 1


def test_scheduler_threads_of_the_local_schedulers():
    with dask.config.set(scheduler="synchronous"):
        assert qxpack.dask._scheduler_threads() == 1
    with dask.config.set(scheduler="threads", num_workers=3):
        assert qxpack.dask._scheduler_threads() == 3
    assert qxpack.dask._task_threads() == 1  # not in a worker
    assert qxpack.dask._task_threads(3) == 3


def test_decoding_with_engine_threads(qx_files):
    path, plain = qx_files["line-across-streams"]
    with dask.config.set(scheduler="synchronous"):
        parts = dask.compute(*qxpack.dask.read_bytes(path, partition_size=60_000, threads=3))
        lines = qxpack.dask.read_text(path, partition_size=60_000, threads=3).compute()
    assert b"".join(parts) == plain
    assert lines == plain.decode().splitlines(keepends=True)

def damaged(data):
    spans, _ = qxpack.list_blocks(data)
    at = (spans[1][0] + spans[1][1]) // 16  # a byte inside the second block
    return data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]


GOOD = qxpack.compress(text(500_000, 14), 1)
BAD_FILES = {
    "not-a-stream": (b"PK\x03\x04" + GOOD, qxpack.NotQxStreamError),
    "cut-short": (GOOD[:len(GOOD) // 2], qxpack.TruncatedInputError),
    "cut-in-trailer": (GOOD[:-3], qxpack.TruncatedInputError),
    "header-only-after-a-stream": (GOOD + b"QXh9", qxpack.TruncatedInputError),
    "damaged-block": (damaged(GOOD), qxpack.QxError),
    "wrong-combined-crc": (GOOD[:-2] + bytes([GOOD[-2] ^ 1]) + GOOD[-1:], qxpack.CorruptDataError),
}


@pytest.mark.parametrize("case", BAD_FILES)
def test_planning_refuses_what_reading_refuses(tmp_path, case):
    data, exc = BAD_FILES[case]
    path = tmp_path / "bad.qx9"
    path.write_bytes(data)
    with pytest.raises(exc):
        qxpack.decompress(data)
    with dask.config.set(scheduler="synchronous"), pytest.raises(exc):
        spans, ranges = qxpack.dask.block_ranges(str(path), scan_size=30_000)
        # A block whose bits are damaged may still parse: decoding finds it.
        dask.compute(*qxpack.dask.read_bytes(str(path), plan=(spans, ranges)))


def test_trailing_bytes_after_a_stream_are_ignored(tmp_path):
    path = tmp_path / "trailing.qx9"
    path.write_bytes(GOOD + b"QX" + bytes(100))
    with dask.config.set(scheduler="synchronous"):
        assert b"".join(dask.compute(*qxpack.dask.read_bytes(str(path)))) == \
            qxpack.decompress(GOOD)


def chance_signature_bytes(n_bytes, seed):
    """Bytes whose block holds a block signature inside its own header.
    A block header lists the byte values the block uses as a bitmap, one
    bit per value from 0 on, in groups of 16 (a group is written when one
    of its values is used); with all values from 0x30 on in use, and those
    below 0x30 chosen as the bits of the signature, the bitmap spells the
    signature, followed by 32 set bits where a block's CRC would be."""
    signature = int.from_bytes(bytes.fromhex("314159265359"), "big")
    used = [v for v in range(0x30) if signature >> (47 - v) & 1] + list(range(0x30, 0x100))
    rng = random.Random(seed)
    out = bytearray([used[0]])
    while len(out) < n_bytes:
        value = rng.choice(used)
        if value != out[-1]:  # no runs: a run would add its length's byte value
            out.append(value)
    return bytes(out)


@pytest.fixture(scope="module")
def chance_signature_file(tmp_path_factory):
    # The crafted block in a stream of its own, between streams of text.
    streams = [text(150_000, 15), chance_signature_bytes(60_000, 16), text(150_000, 17)]
    path = tmp_path_factory.mktemp("chance") / "chance.qx9"
    data = b"".join(qxpack.compress(s, 1) for s in streams)
    path.write_bytes(data)
    return str(path), data, b"".join(streams)


def test_a_chance_signature_inside_a_block_is_not_taken_for_a_block(chance_signature_file):
    path, data, plain = chance_signature_file
    spans, _ = qxpack.list_blocks(data)
    marks = qxpack.find_signatures(data)
    chance = [start for kind, start, _ in marks
              if kind == "block" and start not in {s[0] for s in spans}]
    assert len(chance) == 1  # the fixture holds what it means to
    with dask.config.set(scheduler="synchronous"):
        plan_spans, _ = qxpack.dask.plan_blocks(path, 20_000)
        assert plan_spans == spans
        for partition_size in (1, 10**9):
            parts = dask.compute(*qxpack.dask.read_bytes(path, partition_size=partition_size))
            assert b"".join(parts) == plain


def test_a_plan_that_does_not_match_the_blocks_is_refused(chance_signature_file):
    # Plans that a chance signature would give if the combined CRCs did not
    # show it: the crafted block cut at the chance signature; and the same
    # block taken together with the next one, as a signature destroyed by
    # chance would give.  Whichever way the ranges fall, reading refuses
    # the plan instead of returning other bytes.
    path, data, _ = chance_signature_file
    spans, _ = qxpack.list_blocks(data)
    k = next(i for i, s in enumerate(spans) if s[4] == 1)
    chance = next(start for kind, start, _ in qxpack.find_signatures(data)
                  if spans[k][0] < start < spans[k][1])
    cut = spans[:k] + [spans[k][:1] + (chance,) + spans[k][2:],
                       (chance, spans[k][1], 0xFFFFFFFF, 1, 1)] + spans[k + 1:]
    assert spans[0][4] == spans[1][4] == 0
    merged = [spans[0][:1] + spans[1][1:2] + spans[0][2:]] + spans[2:]
    for plan_spans in (cut, merged):
        for ranges in ([(0, len(plan_spans))], [(i, i + 1) for i in range(len(plan_spans))]):
            with dask.config.set(scheduler="synchronous"), \
                    pytest.raises(qxpack.CorruptDataError):
                dask.compute(*qxpack.dask.read_bytes(path, plan=(plan_spans, ranges)))
