"""Reading one .qx9 file in parallel with Dask.

A qxpack stream is a chain of independent blocks.  The parallel engine's
block search (qxpack.list_blocks) finds and verifies them; the file is cut
into ranges of whole blocks of about `partition_size` compressed bytes, and
each range is turned back into a standalone stream (qxpack.extract_blocks)
and decoded in its own task, which reads only its range of the file.

read_bytes(path) gives one Delayed per range; their concatenation is the
file's decoded content.  read_text(path) gives a dask.bag of lines, the same
lines as iterating qxpack.open(path, "rt"): each line belongs to the
partition in which it starts.  A task drops the piece of a line that began
in an earlier range (it decodes the last block before its range to see
whether its range starts a line) and completes its own last line from the
blocks after its range, one block at a time.  Lines are cut at b"\\n", so
the encoding must be one in which that byte is the line feed and nothing
else (UTF-8, Latin-1, ASCII...).

The block search runs on the client, over the whole compressed file, on
`threads` threads (0: one per processor).  Paths go through fsspec, so any
fsspec URL the workers can open works; a worker imports qxpack when it runs
the first task.
"""
import io

import dask
import dask.bag
import fsspec

from ._qxpack import decompress, extract_blocks, list_blocks

__all__ = ["block_ranges", "read_bytes", "read_text"]

_DEFAULT_PARTITION = 16 * 2**20


def _read_range(path, spans, storage_options):
    first = spans[0][0] // 8
    last = (spans[-1][1] + 7) // 8
    with fsspec.open(path, "rb", **storage_options) as f:
        f.seek(first)
        raw = f.read(last - first)
    return raw, first * 8


def _decode_spans(path, spans, storage_options):
    """The decoded bytes of consecutive blocks of one stream."""
    raw, bit_offset = _read_range(path, spans, storage_options)
    return decompress(extract_blocks(raw, spans, bit_offset))


def block_ranges(path, partition_size=_DEFAULT_PARTITION, threads=0, storage_options=None):
    """Returns (spans, ranges): every block of the file, and the (begin, end)
    index ranges of `spans` that make the partitions.  A range never mixes
    streams and holds at least one block."""
    storage_options = storage_options or {}
    with fsspec.open(path, "rb", **storage_options) as f:
        data = f.read()
    spans, _ = list_blocks(data, threads=threads)
    del data
    limit = max(1, int(partition_size)) * 8
    ranges, begin = [], 0
    for i in range(1, len(spans) + 1):
        if i == len(spans) or spans[i][4] != spans[begin][4] or \
                spans[i][1] - spans[begin][0] > limit:
            ranges.append((begin, i))
            begin = i
    return spans, ranges


def _bytes_task(path, spans, storage_options):
    return _decode_spans(path, spans, storage_options) if spans else b""


def read_bytes(path, partition_size=_DEFAULT_PARTITION, threads=0, storage_options=None,
               plan=None):
    """One dask.delayed.Delayed per range of whole blocks of the file at
    path; computed and joined they give the file's decoded bytes.  plan is
    what block_ranges() returned for the same file and partition_size, to
    spare the block search."""
    spans, ranges = plan or block_ranges(path, partition_size, threads, storage_options)
    task = dask.delayed(_bytes_task, pure=False)
    if not ranges:
        return [task(path, [], storage_options or {})]
    return [task(path, spans[b:e], storage_options or {}) for b, e in ranges]


def _owned_text(path, spans, begin, end, storage_options):
    """The bytes of the lines that start in blocks [begin, end)."""
    data = _decode_spans(path, spans[begin:end], storage_options)
    ends_line = data.endswith(b"\n")
    if begin > 0 and not _decode_spans(path, spans[begin - 1:begin],
                                       storage_options).endswith(b"\n"):
        cut = data.find(b"\n")
        if cut < 0:
            return b""  # the whole range lies inside a line started earlier
        data = data[cut + 1:]
    if ends_line:
        return data
    tail = [data]
    for i in range(end, len(spans)):
        block = _decode_spans(path, spans[i:i + 1], storage_options)
        cut = block.find(b"\n")
        if cut >= 0:
            tail.append(block[:cut + 1])
            break
        tail.append(block)
    return b"".join(tail)


def _text_task(path, spans, begin, end, storage_options, encoding, errors, newline):
    if begin == end:
        return []
    data = _owned_text(path, spans, begin, end, storage_options)
    return list(io.TextIOWrapper(io.BytesIO(data), encoding=encoding, errors=errors,
                                 newline=newline))


def read_text(path, partition_size=_DEFAULT_PARTITION, threads=0, storage_options=None,
              encoding="utf-8", errors="strict", newline=None, plan=None):
    """A dask.bag.Bag of the lines of the .qx9 file at path, line endings
    kept, one partition per range of whole blocks (encoding, errors and
    newline as for qxpack.open in text mode; plan as for read_bytes)."""
    spans, ranges = plan or block_ranges(path, partition_size, threads, storage_options)
    storage_options = storage_options or {}
    # One copy of the block list goes to each worker, not one per task.
    shared = dask.delayed(spans, traverse=False)
    task = dask.delayed(_text_task, pure=False)
    parts = [task(path, shared, b, e, storage_options, encoding, errors, newline)
             for b, e in (ranges or [(0, 0)])]
    return dask.bag.from_delayed(parts)
