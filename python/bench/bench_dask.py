"""Reads one large CSV-like text file on a distributed.LocalCluster with 1,
2, 4 and 8 single-threaded worker processes, as .qx9 (qxpack.dask), as
plain text (Dask's own readers, 64 MB blocks) and as .gz (Dask's readers,
one partition: gzip cannot be split).

    /usr/bin/python3 python/bench/bench_dask.py [--make MB] [--workers 1,2,4,8]
                                                [--runs N] [--dir DIR]

It writes the three files (--make MB of text, default 1024) into a
temporary directory (or DIR, kept and reused), then for each cluster size
times, best of --runs (default 2) after one warm-up run:

  plan        qxpack.dask.block_ranges: the block search in tasks on the
              workers and the chaining on the client
  text        read_text(...).count(), planning included
  text/plan   the same with the plan made once and reused (plan=)
  csv         read_csv(...), every partition parsed whole and its rows
              counted, planning included
and for the plain and .gz files dask.bag.read_text(...).count() and
dask.dataframe.read_csv(...) with the row count.  A sequential read of the
.qx9 file in this process (qxpack.open(...).read in 4 MB pieces) is timed
first, as the yardstick for planning.  The machine's load average is
printed before and after.
"""
import argparse
import gzip
import os
import random
import tempfile
import time

import dask
import dask.bag
import dask.dataframe
import distributed

import qxpack
import qxpack.dask

BLOCK = 64 * 2**20


def make_files(directory, mb):
    """plain.csv, data.csv.qx9 and data.csv.gz of about mb MB of text:
    numbered rows with a time, a user, a city, an amount, a status and a few
    words, as in a log export."""
    names = [os.path.join(directory, n) for n in ("plain.csv", "data.csv.qx9", "data.csv.gz")]
    if all(os.path.exists(n) for n in names):
        return names
    rng = random.Random(1)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randrange(2, 11))).decode()
             for _ in range(4000)]
    cities = ["Lisbon", "Oslo", "Quito", "Hanoi", "Perth", "Dakar", "Lyon", "Pune"]
    tails = [f"u{rng.randrange(200000):06d},{rng.choice(cities)},"
             f"{rng.randrange(100000) / 100:.2f},{rng.choice(['ok', 'late', 'failed', 'ok'])},"
             f"{' '.join(rng.choices(words, k=rng.randrange(2, 12)))}\n" for _ in range(50000)]
    target, size, i = mb * 2**20, 0, 0
    with open(names[0], "w") as plain, \
            qxpack.open(names[1], "wt", threads=8) as packed, \
            gzip.open(names[2], "wt", compresslevel=6) as gz:
        header = "id,time,user,city,amount,status,note\n"
        for f in (plain, packed, gz):
            f.write(header)
        t0 = 1_700_000_000
        while size < target:
            chunk = "".join(f"{i + k},{t0 + (i + k) * 3 + rng.randrange(3)},{tails[r]}"
                            for k, r in enumerate(rng.choices(range(50000), k=20000)))
            for f in (plain, packed, gz):
                f.write(chunk)
            size += len(chunk)
            i += 20000
    return names


def settle():
    """Waits until the scheduler holds no task of the run before: a graph
    computed again while its results are still held would be answered
    from them."""
    try:
        client = distributed.default_client()
    except ValueError:
        return  # nothing runs on a cluster
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.02)


def best_of(runs, fn):
    fn()  # warm-up: workers import, page cache
    times, result = [], None
    for _ in range(runs):
        settle()
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def rows_of(frame):
    """The row count of every partition parsed whole (len(frame) would let
    Dask parse one column only)."""
    return int(frame.map_partitions(len).compute().sum())


def fmt(seconds):
    return "-" if seconds is None else f"{seconds:.2f}"


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make", type=int, default=1024, help="MB of text")
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--dir")
    ap.add_argument("--gz-csv-workers", type=int, default=2,
                    help="read the .gz file as CSV only on clusters of at most this many "
                         "workers (its one partition is the whole table)")
    args = ap.parse_args()
    tmp = None if args.dir else tempfile.TemporaryDirectory()
    directory = args.dir or tmp.name
    os.makedirs(directory, exist_ok=True)
    plain, packed, gz = make_files(directory, args.make)
    sizes = {n: os.path.getsize(n) / 2**20 for n in (plain, packed, gz)}
    print(f"text {sizes[plain]:.0f} MB; .qx9 {sizes[packed]:.0f} MB; .gz {sizes[gz]:.0f} MB")
    print(f"load average before: {load()}")

    def sequential():
        n = 0
        with qxpack.open(packed, "rb") as f:
            while chunk := f.read(1 << 22):
                n += len(chunk)
        return n

    seq, _ = best_of(1, sequential)
    print(f"sequential read of the .qx9 in this process: {seq:.2f} s")
    rows = {}
    for workers in (int(w) for w in args.workers.split(",")):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster, \
                distributed.Client(cluster):
            row = {}
            row["plan"], plan = best_of(args.runs, lambda: qxpack.dask.block_ranges(packed))
            row["text"], n_qx = best_of(args.runs,
                                        lambda: qxpack.dask.read_text(packed).count().compute())
            row["text/plan"], _ = best_of(
                args.runs, lambda: qxpack.dask.read_text(packed, plan=plan).count().compute())
            row["csv"], r_qx = best_of(args.runs, lambda: rows_of(qxpack.dask.read_csv(packed)))
            row["plain text"], n_plain = best_of(
                args.runs, lambda: dask.bag.read_text(plain, blocksize=BLOCK).count().compute())
            row["plain csv"], r_plain = best_of(
                args.runs, lambda: rows_of(dask.dataframe.read_csv(plain, blocksize=BLOCK)))
            row["gz text"], n_gz = best_of(
                args.runs, lambda: dask.bag.read_text(gz).count().compute())
            # The .gz file is one partition: its DataFrame must fit one
            # worker's share of the memory (LocalCluster divides it).
            r_gz = r_qx
            row["gz csv"] = None
            if workers <= args.gz_csv_workers:
                row["gz csv"], r_gz = best_of(
                    args.runs, lambda: rows_of(dask.dataframe.read_csv(gz, blocksize=None)))
            assert n_qx == n_plain == n_gz and r_qx == r_plain == r_gz, \
                (n_qx, n_plain, n_gz, r_qx, r_plain, r_gz)
            rows[workers] = row
            print(f"{workers} workers: " + ", ".join(f"{k} {fmt(v)} s" for k, v in row.items()),
                  f"({len(plan[1])} partitions; load {load()})", flush=True)
    print()
    cols = list(next(iter(rows.values())))
    print("| workers | " + " | ".join(cols) + " | text vs gz | text vs plain | plan vs sequential |")
    print("|---" * (len(cols) + 4) + "|")
    for workers, row in rows.items():
        print(f"| {workers} | " + " | ".join(fmt(row[c]) for c in cols) +
              f" | {row['gz text'] / row['text']:.1f}x | {row['text'] / row['plain text']:.2f}x"
              f" | 1/{seq / row['plan']:.0f} |")
    print(f"\nload average after: {load()}")
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
