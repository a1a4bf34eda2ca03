#!/usr/bin/python3
"""Times two qxpack tools on the same files, interleaved, in one run.

Called by scripts/bench-compare.sh (which builds the two tools); usable
alone:  bench_compare.py [--repeat N] [--cpu C] [--threads T] --work DIR
OLD_TOOL NEW_TOOL FILE...

Each operation (compression at levels 1 and 9; decompression of the old
tool's level-9 stream, fast and low-memory) runs `repeat` times per tool,
old and new in turn (old first on even repeats, new first on odd ones), so
a change of machine speed during the run hits both alike.  A time is the
CPU seconds (user + system) of the finished tool process, as the kernel
accounts them; the process is pinned to one CPU.  The table gives the
medians and their ratio old/new: the speed of NEW relative to OLD.
Before timing, the compressed bytes of both tools are compared (equal or
not is printed) and NEW's decoding of OLD's stream is checked against the
original; a failed check ends the run with status 1.

A second table comes from the tools' own in-memory benchmark (qxpack -b,
level 9, same threads), run the same interleaved way: speeds in MB/s
without process start-up and file input/output, medians and the ratio
new/old.
"""
import re
import argparse
import os
import statistics
import subprocess
import sys


def cpu_seconds(argv, stdin_path, stdout_path):
    """Runs argv with the given input and output files; its CPU seconds."""
    with open(stdin_path, 'rb') as src, open(stdout_path, 'wb') as dst:
        proc = subprocess.Popen(argv, stdin=src, stdout=dst)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f'{" ".join(argv)} < {stdin_path} failed with status {proc.returncode}')
    return usage.ru_utime + usage.ru_stime


def same_bytes(a, b):
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=7)
    ap.add_argument('--cpu', type=int, default=2)
    ap.add_argument('--threads', type=int, default=1)
    ap.add_argument('--work', required=True)
    ap.add_argument('old')
    ap.add_argument('new')
    ap.add_argument('files', nargs='+')
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})  # the tools inherit it
    os.makedirs(args.work, exist_ok=True)
    tools = {'old': args.old, 'new': args.new}
    t = f'-T{args.threads}'
    ops = [('compress -1', ['-1', t, '-c'], 'file'),
           ('compress -9', ['-9', t, '-c'], 'file'),
           ('decompress', ['-d', t, '-c'], 'stream'),
           ('decompress -s', ['-d', '-s', t, '-c'], 'stream')]
    sink = os.devnull
    ok = True
    rows = []
    for path in args.files:
        name = os.path.basename(path)
        stream = os.path.join(args.work, name + '.old.qx9')
        cpu_seconds([args.old, '-9', t, '-c'], path, stream)
        for level in ('-1', '-9'):
            a = os.path.join(args.work, name + '.a')
            b = os.path.join(args.work, name + '.b')
            cpu_seconds([args.old, level, t, '-c'], path, a)
            cpu_seconds([args.new, level, t, '-c'], path, b)
            print(f'{name} {level}: compressed bytes {"identical" if same_bytes(a, b) else "DIFFER"}')
        back = os.path.join(args.work, name + '.back')
        for mode in ([], ['-s']):
            cpu_seconds([args.new, '-d', *mode, t, '-c'], stream, back)
            if not same_bytes(back, path):
                print(f'{name}: NEW does not decode OLD\'s stream ({" ".join(mode) or "fast"}) to the original')
                ok = False
        times = {(op, who): [] for op, _, _ in ops for who in tools}
        for r in range(args.repeat):
            order = ['old', 'new'] if r % 2 == 0 else ['new', 'old']
            for op, flags, source in ops:
                for who in order:
                    src = path if source == 'file' else stream
                    times[(op, who)].append(cpu_seconds([tools[who], *flags], src, sink))
        for op, _, _ in ops:
            o = statistics.median(times[(op, 'old')])
            n = statistics.median(times[(op, 'new')])
            rows.append((name, op, o, n, o / n if n > 0 else float('nan')))
    # The in-memory benchmark of each tool, interleaved the same way.
    speed = re.compile(r'compress ([0-9.]+) MB/s, decompress ([0-9.]+) MB/s')
    inmem = {}
    for path in args.files:
        name = os.path.basename(path)
        got = {(d, who): [] for d in ('compress', 'decompress') for who in tools}
        for r in range(args.repeat):
            for who in (['old', 'new'] if r % 2 == 0 else ['new', 'old']):
                out = subprocess.run([tools[who], '-b', '-9', t, path], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, check=True).stdout
                m = speed.search(out)
                if m is None:
                    sys.exit(f'{tools[who]} -b printed no speeds: {out!r}')
                got[('compress', who)].append(float(m.group(1)))
                got[('decompress', who)].append(float(m.group(2)))
        inmem[name] = {k: statistics.median(v) for k, v in got.items()}
    print()
    print(f'CPU seconds, median of {args.repeat}, pinned to CPU {args.cpu}, {t}; speed = old / new')
    print()
    print('| file | operation | old s | new s | speed (old / new) |')
    print('|---|---|---:|---:|---:|')
    for name, op, o, n, ratio in rows:
        print(f'| {name} | {op} | {o:.3f} | {n:.3f} | {ratio:.2f}x |')
    print()
    print(f'In-memory benchmark (-b -9 {t}), MB/s, median of {args.repeat}; speed = new / old')
    print()
    print('| file | operation | old MB/s | new MB/s | speed (new / old) |')
    print('|---|---|---:|---:|---:|')
    for name, m in inmem.items():
        for d in ('compress', 'decompress'):
            o, n = m[(d, 'old')], m[(d, 'new')]
            print(f'| {name} | {d} -9 | {o:.2f} | {n:.2f} | {n / o if o > 0 else float("nan"):.2f}x |')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
