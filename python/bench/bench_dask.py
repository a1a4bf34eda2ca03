"""Reads one large .qx9 file on a distributed.LocalCluster with 1, 2, 4 and
8 single-threaded worker processes, against the sequential read in this
process.

    /usr/bin/python3 python/bench/bench_dask.py [FILE.qx9 | --make MB] [--partition MB]

Without a file it makes a text file of --make MB (default 200) in a
temporary directory.  The block search that plans the partitions runs once
on the client and is timed on its own; each cluster timing is the best of
three runs (after one that warms the workers up) of decoding every
partition on the workers and returning its length, so it measures the
decoding of the ranges, not the transfer of the bytes to the client.
"""
import argparse
import os
import random
import tempfile
import time

import dask
import distributed

import qxpack
import qxpack.dask


def make_file(path, mb):
    rng = random.Random(1)
    words = ["alpha", "block", "range", "split", "line", "stream", "worker", "cluster"]
    pool = [" ".join(rng.choices(words, k=rng.randrange(1, 25))) for _ in range(5000)]
    target, size, i = mb * 2**20, 0, 0
    with qxpack.open(path, "wt", threads=0) as f:
        while size < target:
            chunk = "".join(f"{i + k:09d} {pool[rng.randrange(5000)]}\n" for k in range(10000))
            f.write(chunk)
            size += len(chunk)
            i += 10000


def best_of(runs, fn):
    result, times = None, []
    for _ in range(runs):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file", nargs="?")
    ap.add_argument("--make", type=int, default=200)
    ap.add_argument("--partition", type=float, default=1, help="MB of compressed data")
    ap.add_argument("--workers", default="1,2,4,8")
    args = ap.parse_args()
    tmp = None
    path = args.file
    if not path:
        tmp = tempfile.TemporaryDirectory()
        path = os.path.join(tmp.name, "bench.qx9")
        make_file(path, args.make)
    size = os.path.getsize(path)

    def sequential():
        n = 0
        with qxpack.open(path, "rb") as f:
            while chunk := f.read(1 << 22):
                n += len(chunk)
        return n

    seq_time, plain_size = best_of(3, sequential)
    print(f"{path}: {size / 2**20:.1f} MB compressed, {plain_size / 2**20:.1f} MB plain")
    print(f"sequential read in this process: {seq_time:.2f} s "
          f"({plain_size / 2**20 / seq_time:.0f} MB/s)")
    search_time, plan = best_of(1, lambda: qxpack.dask.block_ranges(
        path, int(args.partition * 2**20)))
    spans, ranges = plan
    print(f"block search on the client: {search_time:.2f} s, {len(spans)} blocks, "
          f"{len(ranges)} partitions")
    for workers in (int(w) for w in args.workers.split(",")):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            def run():  # new task keys each time: nothing is reused from the run before
                parts = qxpack.dask.read_bytes(path, plan=plan)
                total = dask.delayed(sum)([dask.delayed(len)(p) for p in parts])
                return client.compute(total, sync=True)
            run()
            t, n = best_of(3, run)
            assert n == plain_size
            print(f"{workers} worker(s): {t:6.2f} s  ({plain_size / 2**20 / t:5.0f} MB/s, "
                  f"{seq_time / t:4.1f}x the sequential read)")
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
