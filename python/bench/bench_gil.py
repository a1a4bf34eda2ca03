"""Shows that compress() and decompress() release the GIL: two Python
threads working on separate buffers at once should take about half the wall
time of the same two calls one after the other.

    taskset -c 2,3 /usr/bin/python3 python/bench/bench_gil.py [MB]

Prints the best of five runs of each way and their ratio (1.0 would mean
the calls hold the GIL; 0.5 is perfect scaling on two free processors).
"""
import sys
import threading
import time

import qxpack


def make_text(n_bytes):
    import random
    rng = random.Random(5)
    words = [b"alpha", b"block", b"sorting", b"stream", b"worker", b"line", b"gil"]
    out = bytearray()
    i = 0
    while len(out) < n_bytes:
        out += b"%d " % i + b" ".join(rng.choices(words, k=rng.randrange(2, 20))) + b"\n"
        i += 1
    return bytes(out[:n_bytes])


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def sequential(work, inputs):
    for data in inputs:
        work(data)


def parallel(work, inputs):
    threads = [threading.Thread(target=work, args=(data,)) for data in inputs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    mb = float(sys.argv[1]) if len(sys.argv) > 1 else 8
    plain = [make_text(int(mb * 2**20)), make_text(int(mb * 2**20))[::-1]]
    packed = [qxpack.compress(p) for p in plain]
    print(f"two buffers of {mb:g} MB, library {qxpack.library_version}")
    for name, work, inputs in (("compress", qxpack.compress, plain),
                               ("decompress", qxpack.decompress, packed)):
        one_after_other = best(lambda: sequential(work, inputs))
        at_once = best(lambda: parallel(work, inputs))
        print(f"{name:10s}  one after the other {one_after_other:7.3f} s   "
              f"two threads {at_once:7.3f} s   ratio {at_once / one_after_other:.2f}")


if __name__ == "__main__":
    main()
