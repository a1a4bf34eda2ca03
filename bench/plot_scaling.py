#!/usr/bin/python3
"""Draws the chart of a qxscale run: speed against thread count.

    /usr/bin/python3 bench/plot_scaling.py SCALING.CSV OUT.SVG [--title TEXT]

Reads the CSV that qxscale writes (--csv) and draws two panels side by
side: MB/s of uncompressed data against threads (log scales, one line per
codec and direction), and the speed-up over the same codec and direction at
1 thread (log scales: the ideal is the diagonal), with the goals for qxpack (10x compression,
8x decompression at all cores).  Colour tells the codec, a solid line
compression and a dashed one decompression; a decoder that runs on one
thread whatever the count (zstd) is marked so in the legend.  The SVG is
written without a date and with fixed ids, so the same CSV gives the same
file.  Needs python3-matplotlib (Debian package).
"""
import argparse
import csv
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the backend)
from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator  # noqa: E402

COLOURS = {"qxpack": "#1f6fb4", "xz": "#d9822b", "zstd": "#3a9a3a"}
GOALS = {"compress": 10.0, "decompress": 8.0}
PLAIN = FuncFormatter(lambda v, _: f"{v:g}")


def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        sys.exit(f"plot_scaling.py: {path} has no rows")
    series = {}
    for r in rows:
        key = (r["codec"], r["direction"])
        series.setdefault(key, {"threaded": r["threaded_decoder"] == "1", "points": []})
        series[key]["points"].append(
            (int(r["threads"]), float(r["mb_per_s"]),
             float(r["speedup"]) if r["speedup"] else None))
    for s in series.values():
        s["points"].sort()
    return series, int(rows[0]["input_bytes"])


def label(codec, direction, threaded):
    if direction == "decompress" and not threaded:
        return f"{codec} {direction} (one thread)"
    return f"{codec} {direction}"


def style(codec, direction):
    family = codec.split("-")[0]
    return {"color": COLOURS.get(family, "#555555"),
            "linestyle": "-" if direction == "compress" else "--",
            "marker": "o" if direction == "compress" else "s"}


def thread_axis(ax, counts):
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(FixedLocator(counts))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.xaxis.set_major_formatter(PLAIN)
    ax.set_xlabel("threads")
    ax.grid(True, which="major", alpha=0.3)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("csv")
    p.add_argument("svg")
    p.add_argument("--title", default=None)
    a = p.parse_args()

    series, input_bytes = read_rows(a.csv)
    counts = sorted({t for s in series.values() for t, _, _ in s["points"]})
    plt.rcParams["svg.hashsalt"] = "qxscale"
    fig, (speed, gain) = plt.subplots(1, 2, figsize=(12, 6))

    for (codec, direction), s in series.items():
        pts = s["points"]
        kw = style(codec, direction)
        name = label(codec, direction, s["threaded"])
        speed.plot([t for t, _, _ in pts], [v for _, v, _ in pts], label=name, **kw)
        ups = [(t, u) for t, _, u in pts if u is not None]
        if ups:
            gain.plot([t for t, _ in ups], [u for _, u in ups], label=name, **kw)

    thread_axis(speed, counts)
    speed.set_yscale("log")
    speed.set_ylabel("MB/s of uncompressed data (log scale)")
    speed.set_title("speed")

    thread_axis(gain, counts)
    gain.plot(counts, counts, color="#999999", linestyle=":", label="ideal (= threads)")
    top = counts[-1]
    for direction, goal in GOALS.items():
        gain.scatter([top], [goal], marker="_", s=400, linewidths=2,
                     color=COLOURS["qxpack"], zorder=3)
        gain.annotate(f"qxpack goal {direction} {goal:g}x", (top, goal),
                      textcoords="offset points", xytext=(-8, 4), ha="right", fontsize=8,
                      color=COLOURS["qxpack"])
    gain.set_yscale("log", base=2)
    lowest = min([0.5] + [u for s in series.values() for _, _, u in s["points"] if u])
    ticks = [2.0 ** e for e in range(-3, 6) if lowest / 2 <= 2.0 ** e <= 2 * top]
    gain.yaxis.set_major_locator(FixedLocator(ticks))
    gain.yaxis.set_minor_locator(NullLocator())
    gain.yaxis.set_major_formatter(PLAIN)
    gain.set_ylabel("speed-up over 1 thread (log scale)")
    gain.set_title("speed-up")

    title = a.title or f"qxpack, xz and zstd by thread count, {input_bytes / 1e6:.0f} MB input"
    fig.suptitle(title)
    handles, labels = gain.get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9, frameon=False)
    fig.tight_layout(rect=(0, 0.12, 1, 1))
    fig.savefig(a.svg, metadata={"Date": None})
    print(f"plot_scaling.py: wrote {a.svg}")


if __name__ == "__main__":
    main()
