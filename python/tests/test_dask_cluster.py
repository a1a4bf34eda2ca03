"""qxpack on a real distributed.LocalCluster whose worker processes start
without qxpack: Dask's own readers on .qx9 files (the codec must reach the
workers by itself), and qxpack.dask.read_csv against pandas reading the
whole file.  Every wait has a timeout, so a cluster whose workers die fails
the test instead of hanging it."""
import io
import random

import dask
import dask.bag
import dask.dataframe
import distributed
import pandas as pd
import pytest

import qxpack
import qxpack.dask

WAIT = 120  # seconds for any one result


def csv_text(rows, seed, header=True):
    rng = random.Random(seed)
    words = ["north", "south", "east", "west", "caf\u00e9", "x y", "q"]
    out = ["id,name,value,count,flag\n"] if header else []
    for i in range(rows):
        out.append(f"{i},{rng.choice(words)},{rng.random() * 1000:.3f},"
                   f"{rng.randrange(-50, 5000)},{rng.choice(['True', 'False'])}\n")
    return "".join(out).encode()


@pytest.fixture(scope="module")
def client():
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=":0") as cluster, \
            distributed.Client(cluster, timeout=WAIT) as c:
        yield c


def compute(client, collection):
    return client.compute(collection).result(timeout=WAIT)


def test_dask_readers_on_workers_that_never_imported_qxpack(client, tmp_path):
    client.restart(timeout=WAIT)  # fresh worker processes

    def imported():
        import sys
        return "qxpack" in sys.modules
    assert not any(client.run(imported).values())

    plain = csv_text(20_000, 1)
    path = tmp_path / "data.csv.qx9"
    path.write_bytes(qxpack.compress(plain, 1))
    lines = dask.bag.read_text(str(path))  # compression inferred from the suffix
    assert compute(client, lines.count()) == plain.count(b"\n")
    frame = dask.dataframe.read_csv(str(path), blocksize=None)
    pd.testing.assert_frame_equal(compute(client, frame), pd.read_csv(io.BytesIO(plain)))


CSV_CASES = {
    "header-row": ({}, True),
    "no-header": ({"header": None, "names": ["i", "n", "v", "c", "f"]}, False),
    "dtype-given": ({"dtype": {"count": "float64", "id": "int32"}}, True),
    "skiprows": ({"skiprows": [1, 2, 3]}, True),
}


@pytest.mark.parametrize("case", CSV_CASES)
def test_read_csv_matches_pandas_on_the_whole_file(client, tmp_path, case):
    kwargs, header = CSV_CASES[case]
    plain = csv_text(120_000, 2, header)
    path = str(tmp_path / "table.csv.qx9")
    # Level 1 makes blocks of 100 kB: the line-aligned ranges cut rows of
    # blocks apart everywhere.
    with qxpack.open(path, "wb", level=1) as f:
        f.write(plain)
    frame = qxpack.dask.read_csv(path, blocksize=600_000, **kwargs)
    assert frame.npartitions >= 5
    expected = pd.read_csv(io.BytesIO(plain), **kwargs)
    got = compute(client, frame).reset_index(drop=True)
    assert dict(frame.dtypes) == dict(expected.dtypes)
    pd.testing.assert_frame_equal(got, expected)
    # Dask asks the reader for fewer columns where fewer are needed.
    last = expected.columns[-1]
    pd.testing.assert_series_equal(compute(client, frame[last]).reset_index(drop=True),
                                   expected[last])
    assert len(frame) == len(expected)


def test_planning_on_the_workers_finds_every_block(client, tmp_path):
    streams = [csv_text(30_000, 3), b"", csv_text(10_000, 4, header=False)]
    data = b"".join(qxpack.compress(s, 2) for s in streams)
    path = tmp_path / "streams.qx9"
    path.write_bytes(data)
    expected, _ = qxpack.list_blocks(data)
    # Pieces far smaller than a block: most blocks cross several.
    spans, ranges = qxpack.dask.block_ranges(str(path), blocksize=300_000, scan_size=20_000)
    assert spans == expected and len(ranges) > 2
    parts = qxpack.dask.read_bytes(str(path), plan=(spans, ranges))
    assert b"".join(client.compute(parts, sync=True)) == b"".join(streams)


def test_threads_follow_the_cluster(client, tmp_path, monkeypatch):
    # The fixture's cluster: two workers of one thread each.
    assert qxpack.dask._scheduler_threads() == 2
    assert client.submit(qxpack.dask._task_threads, pure=False).result(timeout=WAIT) == 1
    path = tmp_path / "odd.qx9"
    path.write_bytes(qxpack.compress(csv_text(30_000, 6), 1))  # 9 blocks
    spans, ranges = qxpack.dask.block_ranges(str(path), blocksize=300_000)  # 3 when filled
    assert len(ranges) == 4
    # A task running alone on a worker of three threads takes all three...
    with distributed.LocalCluster(n_workers=1, threads_per_worker=3, processes=False,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster, set_as_default=False, timeout=WAIT) as c3:
        assert c3.submit(qxpack.dask._task_threads, pure=False).result(timeout=WAIT) == 3
    # ... and shares them with the tasks running beside it (their number
    # taken from the worker's state, as it is when the task starts).
    import types
    for executing, expected in [(1, 3), (2, 1), (3, 1), (5, 1)]:
        state = types.SimpleNamespace(nthreads=3, executing=set(range(executing)))
        monkeypatch.setattr(distributed, "get_worker",
                            lambda: types.SimpleNamespace(state=state))
        assert qxpack.dask._task_threads() == expected, executing


IMPORT_AFTER_CLIENT = """
import sys
import dask, dask.bag, distributed

if __name__ == "__main__":  # the worker processes import this file too
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \\
            distributed.Client(cluster, timeout={wait}) as client:
        import qxpack  # the client is there first
        # The codec named as a plain string: only the import on the workers helps.
        bag = dask.bag.read_text(sys.argv[1], compression="qx9")
        print(client.compute(bag.count()).result(timeout={wait}))
"""


def test_codec_named_explicitly_after_a_client_exists(tmp_path):
    import os
    import subprocess
    import sys
    plain = csv_text(5_000, 5)
    path = tmp_path / "named"  # no suffix to infer from
    path.write_bytes(qxpack.compress(plain, 1))
    env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="1")
    script = tmp_path / "import_after_client.py"
    script.write_text(IMPORT_AFTER_CLIENT.format(wait=WAIT))
    proc = subprocess.run([sys.executable, str(script), str(path)],
                          capture_output=True, text=True, timeout=3 * WAIT, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.split()[-1] == str(plain.count(b"\n"))
