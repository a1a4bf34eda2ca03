"""Reading one .qx9 file in parallel with Dask.

A qxpack stream is a chain of independent blocks.  Planning finds them
without bringing the file to one place: the compressed file is cut into
pieces of `scan_size` bytes, and a task per piece reads its piece (and a
few bytes beyond it) and lists the block and trailer signatures that start
in it, each with the CRC field that follows it; the client then only
chains those lists, taking every signature from a stream's header to its
trailer for a block boundary, checks each stream's combined CRC against
its blocks' CRCs, and cuts the chain into ranges of at most about
`blocksize` decoded bytes (a block counted as its level's capacity), as
many as the scheduler has threads or a multiple of that (so that the last
round of tasks does not leave most threads idle).  Where the signatures do
not chain so (damage, or a chance signature inside a block's bits), every
block is parsed instead to learn where it ends.  Each range is decoded in
its own task straight from the bytes of the file it covers
(decode_blocks), which reads only that range and refuses any block that
does not end exactly where its span does, so a plan that a chance
signature spoilt cannot give other bytes; with the worker's spare
threads, when it has some, a task decodes several runs of blocks at once.

read_bytes(path) gives one Delayed per range; their concatenation is the
file's decoded content.  read_text(path) gives a dask.bag of lines, the same
lines as iterating qxpack.open(path, "rt") with the same newline argument:
each line belongs to the partition in which it starts.  A task drops the
piece of a line that began in an earlier range (it decodes the blocks just
before its range to see where its first line starts) and completes its own
last line from the blocks after its range, one block at a time.  The line
end looked for is b"\\r" with newline="\\r", b"\\r\\n" with newline="\\r\\n",
else b"\\n" (with universal newlines a line always ends at a b"\\n" that
follows anything, and any b"\\r" before it is part of the same line), so the
encoding must be one in which those bytes are the control characters and
nothing else (UTF-8, Latin-1, ASCII...).  read_csv(path) gives a
dask.dataframe.DataFrame of line-aligned ranges, as dask.dataframe.read_csv
makes of a plain file.

Paths go through fsspec, so any fsspec URL the workers can open works.
Planning and reading run on the active scheduler (a distributed Client, or
Dask's local threads: the engine releases the GIL).
"""
import io

import dask
import dask.bag
import fsspec

from ._qxpack import (CorruptDataError, NotQxStreamError, TruncatedInputError, decode_blocks,
                      find_blocks, find_signatures)

__all__ = ["plan_blocks", "block_ranges", "read_bytes", "read_text", "read_csv"]

# Decoded bytes per partition, as Dask's own blocksize for text.
DEFAULT_BLOCKSIZE = 64 * 2**20
# Evened partitions may hold blocksize / _SLACK bytes more than blocksize
# when that makes a round of tasks fewer.
_SLACK = 16
# The longest a block can be: at level 9, 900,000 bytes and an end code of
# at most 20 bits each, plus its tables and selectors (under 30 kB).
MAX_BLOCK_BYTES = (9 * 100_000 + 1) * 20 // 8 + 32_768
_HEADER = b"QXh"
_BLOCK_UNIT = 100_000
# A trailer: its signature and the stream's combined CRC.
_TRAILER_BITS = 80


def _open(path, storage_options):
    return fsspec.open(path, "rb", **storage_options)


def _stream_level(head):
    """The level digit of a stream header at the front of head, else None."""
    if len(head) >= 4 and head[:3] == _HEADER and 0x31 <= head[3] <= 0x39:
        return head[3] - 0x30
    return None


# Bytes a signature search reads past its piece: a signature that starts
# in the piece, the 32-bit field after it and, after a trailer, the next
# stream's header.
_SIGNATURE_REACH = 16


def _scan_piece(path, begin, end, size, storage_options, parse=False):
    """The marks (blocks and trailers) whose signatures start in bytes
    [begin, end) of the file, as (kind, start_bit, crc), and the stream
    headers that follow trailers there: {byte offset: level or None}.
    With parse, each block candidate is parsed (find_blocks) and a mark is
    (kind, start_bit, end_bit, crc, length); else only the signatures are
    looked for (find_signatures), which reads little more than the piece."""
    stop = min(size, end + (MAX_BLOCK_BYTES if parse else _SIGNATURE_REACH))
    with _open(path, storage_options) as f:
        f.seek(begin)
        data = f.read(stop - begin)
    if parse:
        marks = find_blocks(data, 0, (end - begin) * 8, bit_offset=begin * 8)
        trailer_ends = [m[2] for m in marks if m[0] == "trailer"]
    else:
        marks = find_signatures(data, 0, (end - begin) * 8, bit_offset=begin * 8)
        trailer_ends = [m[1] + _TRAILER_BITS for m in marks if m[0] == "trailer"]
    headers = {}
    if begin == 0:
        headers[0] = _stream_level(data[:4])
    for stop_bit in trailer_ends:
        at = (stop_bit + 7) // 8
        headers[at] = _stream_level(data[at - begin:at - begin + 4])
    return marks, headers


def _combine(crc, block_crc):
    return (((crc << 1) | (crc >> 31)) & 0xFFFFFFFF) ^ block_crc


def _missing_block(bit, size, starts):
    """The error for a chain that finds no block at `bit`: the file cut
    short when its end is closer than a block could reach and no mark
    follows, else damage."""
    near_end = size * 8 - bit < 8 * MAX_BLOCK_BYTES
    if near_end and not any(s > bit for s in starts):
        return TruncatedInputError("QX_UNEXPECTED_EOF: the file ends inside a stream")
    return CorruptDataError(f"QX_DATA_ERROR: no block at bit {bit} of the file")


def _chain(results, size):
    """Every block of every stream, from the parsed marks of all pieces:
    (spans, lengths), spans as extract_blocks takes them."""
    blocks, trailers, headers = {}, {}, {}
    for marks, heads in results:
        headers.update(heads)
        for kind, start, end, crc, length in marks:
            (trailers if kind == "trailer" else blocks)[start] = (end, crc, length)
    spans, lengths = [], []
    level = headers.get(0)
    if level is None:
        raise NotQxStreamError("QX_DATA_ERROR_MAGIC: the file does not start with a stream")
    offset, stream = 0, 0
    while level is not None:
        bit, crc = offset * 8 + 32, 0
        while bit not in trailers:
            found = blocks.get(bit)
            if found is None:
                raise _missing_block(bit, size, (*blocks, *trailers))
            end, block_crc, length = found
            if length > level * _BLOCK_UNIT:
                raise CorruptDataError(f"QX_DATA_ERROR: the block at bit {bit} is too long")
            spans.append((bit, end, block_crc, level, stream))
            lengths.append(length)
            crc = _combine(crc, block_crc)
            bit = end
        end, stream_crc, _ = trailers[bit]
        if stream_crc != crc:
            raise CorruptDataError(f"QX_DATA_ERROR: the combined CRC of stream {stream} "
                                   "does not match its blocks")
        offset, stream = (end + 7) // 8, stream + 1
        level = headers.get(offset)
    return spans, lengths


class _NoSignaturePlan(Exception):
    """The signatures do not make a plan (damage, a cut, or a chance
    signature inside a block): the caller plans again parsing every block."""


def _chain_signatures(results):
    """Every block of every stream from the signatures of all pieces:
    within a stream, each signature after the header is taken for the next
    mark (a block ends where the next block or the trailer begins), and
    each stream's combined CRC, folded from its blocks' CRC fields, must be
    the one its trailer carries.  (spans, lengths), a block's length being
    its level's capacity; raises _NoSignaturePlan where that fails.

    A chance signature inside a block's bits would cut the block in two
    here; the CRC fields then almost surely miss the trailer's, and if
    they do not, decoding proves each block ends at its span's end and
    refuses the plan (decode_blocks)."""
    kinds, headers = {}, {}
    for marks, heads in results:
        headers.update(heads)
        for kind, start, crc in marks:
            kinds[start] = (kind == "trailer", crc)
    starts = sorted(kinds)
    where = {start: i for i, start in enumerate(starts)}
    spans, lengths = [], []
    level = headers.get(0)
    if level is None:
        raise _NoSignaturePlan()
    offset, stream = 0, 0
    while level is not None:
        i, crc = where.get(offset * 8 + 32), 0
        if i is None:
            raise _NoSignaturePlan()
        while not kinds[starts[i]][0]:
            if i + 1 == len(starts):
                raise _NoSignaturePlan()
            block_crc = kinds[starts[i]][1]
            spans.append((starts[i], starts[i + 1], block_crc, level, stream))
            lengths.append(level * _BLOCK_UNIT)
            crc = _combine(crc, block_crc)
            i += 1
        if kinds[starts[i]][1] != crc:
            raise _NoSignaturePlan()
        offset, stream = (starts[i] + _TRAILER_BITS + 7) // 8, stream + 1
        level = headers.get(offset)
    return spans, lengths


def _scheduler_threads():
    """How many tasks the active scheduler runs at once: the threads of
    every worker of a distributed client, 1 for the synchronous
    scheduler, else Dask's num_workers setting or the processor count."""
    get = dask.base.get_scheduler()
    if get is dask.local.get_sync:
        return 1
    client = getattr(get, "__self__", None)  # Client.get of a distributed client
    if client is not None and hasattr(client, "nthreads"):
        return max(1, sum(client.nthreads().values()))
    return max(1, int(dask.config.get("num_workers", None) or dask.system.CPU_COUNT))


def _scan_size(size, nthreads):
    """Bytes per planning piece: about size / 32, between 4 and 64 MB, and
    evened so that every round of pieces fills the scheduler's threads
    (unless that makes pieces under 1 MB)."""
    step = min(64 * 2**20, max(4 * 2**20, -(-size // 32)))
    pieces = -(-size // step)
    if nthreads > 1 and pieces % nthreads:
        evened = -(-size // (-(-pieces // nthreads) * nthreads))
        if evened >= 2**20:
            step = evened
    return step


def plan_blocks(path, scan_size=None, storage_options=None, *, nthreads=None, parse=False):
    """(spans, lengths): every block of the file at path, found by tasks
    that each search scan_size bytes of it, on the active scheduler
    (nthreads: the tasks it runs at once, None: _scheduler_threads()).

    The tasks look for signatures only, and a block's length is taken to
    be its level's capacity (100 kB x level, which it is for all but the
    last block of a stream); decoding a span proves it, refusing a span
    that does not end where the next block or trailer was found.  When the
    signatures do not chain into streams whose combined CRCs match, or with
    parse=True, every block is parsed instead (about half the work of
    decoding it), which gives its end and its length: that planning also
    refuses damage the signatures cannot show (with the same error as
    reading the file)."""
    storage_options = storage_options or {}
    with _open(path, storage_options) as f:
        size = f.fs.size(f.path)
    if size == 0:
        return [], []
    step = int(scan_size or _scan_size(size, nthreads or _scheduler_threads()))
    scan = dask.delayed(_scan_piece, pure=False)

    def search(parse):
        return dask.compute(*[scan(path, b, min(size, b + step), size, storage_options, parse)
                              for b in range(0, size, step)])

    if not parse:
        try:
            return _chain_signatures(search(False))
        except _NoSignaturePlan:
            pass
    return _chain(search(True), size)


def _greedy_ranges(spans, lengths, limit, bit_limit):
    ranges, begin, decoded = [], 0, 0
    for i in range(len(spans)):
        if i > begin and ((limit is not None and decoded + lengths[i] > limit) or
                          (bit_limit is not None and spans[i][1] - spans[begin][0] > bit_limit)):
            ranges.append((begin, i))
            begin, decoded = i, 0
        decoded += lengths[i]
    if spans:
        ranges.append((begin, len(spans)))
    return ranges


def _even_ranges(lengths, count, limit):
    """count ranges of about equal decoded size, each of at most limit,
    or None when the blocks do not allow it."""
    total, cuts, acc, k = sum(lengths), [0], 0, 1
    for i, n in enumerate(lengths):
        if k == count:
            break
        target = total * k / count
        if acc + n > target:
            # Cut before or after block i, whichever is nearer the target.
            cut = i if target - acc <= acc + n - target else i + 1
            if cut > cuts[-1] and cut < len(lengths):
                cuts.append(cut)
                k += 1
        acc += n
    if len(cuts) != count:
        return None
    cuts.append(len(lengths))
    ranges = list(zip(cuts, cuts[1:]))
    if any(sum(lengths[b:e]) > limit for b, e in ranges):
        return None
    return ranges


def block_ranges(path, blocksize=DEFAULT_BLOCKSIZE, *, scan_size=None, storage_options=None,
                 partition_size=None, threads=None, nthreads=None, parse=False):
    """Returns (spans, ranges): every block of the file, and the (begin, end)
    index ranges of `spans` that make the partitions, each of at most about
    blocksize decoded bytes (a block counts as its length before its last
    run-length stage is undone: its decoded size unless it holds runs of
    four bytes or more), or, when partition_size is given instead, of at
    most that many compressed bytes.  blocksize None makes one partition.
    A range holds at least one block; it may hold blocks of several streams.

    With blocksize, the ranges are filled up to blocksize, unless their
    count is not a multiple of nthreads (the tasks the scheduler runs at
    once; None: _scheduler_threads()): then the file is cut into the next
    multiple of nthreads ranges of equal decoded size (still at most
    blocksize each, and as many as there are blocks at most), so that no
    round of tasks leaves threads idle while a last few ranges are read.
    When the filled ranges pass a multiple of nthreads by little, that
    multiple of ranges is taken instead if each then holds at most 1/16
    more than blocksize: a round of tasks fewer costs less than the slack.
    The block lengths are estimates unless parse is true (see
    plan_blocks).  (threads is accepted for callers of the earlier planner, which ran on
    the client; planning tasks use one each.)"""
    del threads
    nthreads = nthreads or _scheduler_threads()
    spans, lengths = plan_blocks(path, scan_size, storage_options, nthreads=nthreads,
                                 parse=parse)
    limit = None if blocksize is None or partition_size is not None else max(1, int(blocksize))
    bit_limit = None if partition_size is None else max(1, int(partition_size)) * 8
    ranges = _greedy_ranges(spans, lengths, limit, bit_limit)
    if limit is not None and nthreads > 1 and len(ranges) % nthreads:
        fewer = len(ranges) // nthreads * nthreads
        evened = fewer and _even_ranges(lengths, fewer, limit + limit // _SLACK)
        if not evened:
            count = min(len(spans), -(-len(ranges) // nthreads) * nthreads)
            evened = _even_ranges(lengths, count, limit)
        ranges = evened or ranges
    return spans, ranges


def _read_range(path, spans, storage_options):
    first = spans[0][0] // 8
    last = (spans[-1][1] + 7) // 8
    with _open(path, storage_options) as f:
        f.seek(first)
        raw = f.read(last - first)
    return raw, first * 8


def _decode_spans(path, spans, storage_options, threads=1):
    """The decoded bytes of consecutive blocks (of one or more streams),
    each decoded where it lies in the range's bytes and proved to end where
    its span does; with `threads` above 1, the spans are cut into as many
    runs, decoded at once on as many threads (the library releases the
    GIL)."""
    raw, bit_offset = _read_range(path, spans, storage_options)
    threads = min(threads, len(spans))
    if threads <= 1:
        return decode_blocks(raw, spans, bit_offset)
    from concurrent.futures import ThreadPoolExecutor
    cuts = [len(spans) * k // threads for k in range(threads + 1)]
    with ThreadPoolExecutor(threads) as pool:
        parts = list(pool.map(lambda k: decode_blocks(raw, spans[cuts[k]:cuts[k + 1]], bit_offset),
                              range(threads)))
    return b"".join(parts)


def _task_threads(threads=None):
    """The engine threads a reading task decodes with: `threads` when
    given, else, in a task on a distributed worker, the worker's threads
    that no other task holds as it starts (a worker of one thread, or one
    busy with as many tasks as it has threads, gives 1), and 1 elsewhere."""
    if threads is not None:
        return max(1, int(threads))
    try:
        from distributed import get_worker
        state = get_worker().state
        return max(1, state.nthreads // max(1, len(state.executing)))
    except (ImportError, ValueError, AttributeError):
        return 1


def _bytes_task(path, spans, storage_options, threads=None):
    return _decode_spans(path, spans, storage_options, _task_threads(threads)) if spans else b""


def _plan(path, blocksize, scan_size, storage_options, partition_size, plan):
    return plan or block_ranges(path, blocksize, scan_size=scan_size,
                                storage_options=storage_options, partition_size=partition_size)


def read_bytes(path, blocksize=DEFAULT_BLOCKSIZE, *, scan_size=None, storage_options=None,
               plan=None, partition_size=None, threads=None):
    """One dask.delayed.Delayed per range of whole blocks of the file at
    path; computed and joined they give the file's decoded bytes.  plan is
    what block_ranges() returned for the same file, to spare the search.
    threads: the engine threads each task decodes its range with; None
    takes, in a task on a distributed worker, the worker's threads that no
    other task holds as it starts (1 on a worker of one thread, or on one
    running as many tasks as it has threads), and 1 elsewhere."""
    spans, ranges = _plan(path, blocksize, scan_size, storage_options, partition_size, plan)
    task = dask.delayed(_bytes_task, pure=False)
    if not ranges:
        return [task(path, [], storage_options or {}, threads)]
    return [task(path, spans[b:e], storage_options or {}, threads) for b, e in ranges]


def line_end(newline):
    """The byte string every line of text read with `newline` ends with
    (the last line may lack it) and no line holds elsewhere."""
    return {"\r": b"\r", "\r\n": b"\r\n"}.get(newline, b"\n")


def _tail_before(path, spans, begin, count, storage_options):
    """The last `count` decoded bytes before block `begin` (fewer at the
    start of the file)."""
    pieces, have, i = [], 0, begin
    while have < count and i > 0:
        i -= 1
        block = _decode_spans(path, spans[i:i + 1], storage_options)
        pieces.append(block)
        have += len(block)
    return b"".join(reversed(pieces))[-count:] if count else b""


def _owned_pieces(path, spans, begin, end, storage_options, newline=None, threads=1,
                  more=False):
    """The lines that start in blocks [begin, end), as pieces whose
    concatenation they are: a view of the range's decoded bytes from its
    first own line on, then the pieces of later blocks that complete its
    last line (more: the file has blocks after those of spans).  The
    range's bytes are not copied."""
    sep = line_end(newline)
    data = _decode_spans(path, spans[begin:end], storage_options, threads)
    start = 0
    if begin > 0:
        before = _tail_before(path, spans, begin, len(sep), storage_options)
        if not before.endswith(sep):
            # The first line that starts here follows the first line end
            # that finishes here (a two-byte end may straddle the boundary).
            keep = len(sep) - 1
            lead = before[len(before) - keep:] if keep else b""
            cut = (lead + data[:keep]).find(sep) if keep else -1
            if cut >= 0:
                start = cut + len(sep) - len(lead)
            else:
                cut = data.find(sep)
                start = cut + len(sep) if cut >= 0 else len(data)
            if start >= len(data):
                return []  # the whole range lies inside a line started earlier
    pieces = [memoryview(data)[start:] if start else data]
    if data.endswith(sep):
        return pieces
    carry = data[-(len(sep) - 1):] if len(sep) > 1 else b""
    for span in _following(path, spans, end, more, storage_options):
        block = _decode_spans(path, [span], storage_options)
        cut = (carry + block[:len(sep)]).find(sep) if carry else -1
        if cut < 0:
            cut = block.find(sep)
            cut = cut + len(carry) if cut >= 0 else -1
        if cut >= 0:
            pieces.append(block[:cut + len(sep) - len(carry)])
            break
        pieces.append(block)
        if len(sep) > 1:
            carry = (carry + block[-(len(sep) - 1):])[-(len(sep) - 1):]
    return pieces


def _owned_text(path, spans, begin, end, storage_options, newline=None, threads=1, more=False):
    """The bytes of the lines that start in blocks [begin, end)."""
    pieces = _owned_pieces(path, spans, begin, end, storage_options, newline, threads, more)
    if len(pieces) == 1 and isinstance(pieces[0], bytes):
        return pieces[0]
    return b"".join(pieces)


class _PieceReader:
    """A read-only binary stream over a list of byte pieces, handing out
    views of them: TextIOWrapper reads lines across the pieces as if they
    were one bytes object, and none is copied to join them."""

    def __init__(self, pieces):
        self._pieces = [memoryview(p) for p in reversed(pieces) if len(p)]
        self.closed = False

    def readable(self):
        return True

    def writable(self):
        return False

    def seekable(self):
        return False

    def flush(self):
        pass

    def close(self):
        self._pieces, self.closed = [], True

    def read1(self, size=-1):
        if not self._pieces:
            return b""
        piece = self._pieces[-1]
        if size < 0 or size >= len(piece):
            return self._pieces.pop()
        self._pieces[-1] = piece[size:]
        return piece[:size]

    read = read1


class _Blocks:
    """The blocks a task reads, handed to it in its own arguments (Dask
    does not look inside, as it would inside a list, and the task fetches
    nothing from another worker before it starts): the two blocks before
    its range (where its first line may begin), its range, and a few blocks
    after it (where its last line may end); `more` says whether the file
    has blocks after those."""
    __slots__ = ("spans", "more")

    def __init__(self, spans, more):
        self.spans, self.more = spans, more

    def __reduce__(self):
        return _Blocks, (self.spans, self.more)


# Blocks after its range that a task is given for its last line; a line
# that goes on further is followed by parsing the blocks after those.
_CARRY_BLOCKS = 8
# Bytes of the file parsed at a time when following such a line.
_FOLLOW_BYTES = 4 * 2**20


def _task_blocks(spans, begin, end):
    """(blocks, begin, end) for a task that reads blocks [begin, end) of
    spans: a _Blocks and the range's indices in its list."""
    first, last = max(0, begin - 2), min(len(spans), end + _CARRY_BLOCKS)
    return _Blocks(spans[first:last], last < len(spans)), begin - first, end - first


def _spans_after(path, span, storage_options):
    """The blocks that follow `span` in the file, to its last stream's
    end, found by parsing the file from there a few MB at a time (as the
    planner does when the signatures alone do not chain)."""
    bit, level, stream = span[1], span[3], span[4]
    with _open(path, storage_options) as f:
        size = f.fs.size(f.path)
        while True:
            base = bit // 8
            f.seek(base)
            window = f.read(min(size - base, _FOLLOW_BYTES + MAX_BLOCK_BYTES))
            at_end = base + len(window) >= size
            last_bit = len(window) * 8 if at_end else _FOLLOW_BYTES * 8
            marks = {m[1]: m for m in find_blocks(window, bit - base * 8, last_bit,
                                                  bit_offset=base * 8)}
            limit = (base * 8 + last_bit) if not at_end else size * 8
            while bit in marks:
                kind, start, end, crc, _ = marks[bit]
                if kind == "block":
                    yield (start, end, crc, level, stream)
                    bit = end
                    continue
                at = (end + 7) // 8
                level = _stream_level(window[at - base:at - base + 4])
                if level is None:
                    return  # the last stream has ended
                bit, stream = at * 8 + 32, stream + 1
            if at_end or bit < limit:
                raise CorruptDataError(f"QX_DATA_ERROR: no block at bit {bit} of the file")


def _following(path, spans, end, more, storage_options):
    """The blocks from index `end` of spans on, and when `more`, the
    blocks of the file after the last of spans."""
    yield from spans[end:]
    if more and spans:
        yield from _spans_after(path, spans[-1], storage_options)


def _text_task(path, blocks, begin, end, storage_options, encoding, errors, newline,
               threads=None):
    if begin == end:
        return []
    spans, more = (blocks.spans, blocks.more) if isinstance(blocks, _Blocks) else (blocks, False)
    pieces = _owned_pieces(path, spans, begin, end, storage_options, newline,
                           _task_threads(threads), more)
    return list(io.TextIOWrapper(_PieceReader(pieces), encoding=encoding, errors=errors,
                                 newline=newline))


def read_text(path, blocksize=DEFAULT_BLOCKSIZE, *, scan_size=None, storage_options=None,
              encoding="utf-8", errors="strict", newline=None, plan=None, partition_size=None,
              threads=None):
    """A dask.bag.Bag of the lines of the .qx9 file at path, line endings
    kept, one partition per range of whole blocks (encoding, errors and
    newline as for qxpack.open in text mode; plan and threads as for
    read_bytes)."""
    spans, ranges = _plan(path, blocksize, scan_size, storage_options, partition_size, plan)
    storage_options = storage_options or {}
    task = dask.delayed(_text_task, pure=False)
    parts = [task(path, *_task_blocks(spans, b, e), storage_options, encoding, errors, newline,
                  threads) for b, e in (ranges or [(0, 0)])]
    return dask.bag.from_delayed(parts)


class _CsvPart:
    """Reads one partition of read_csv: the lines that start in a range of
    blocks, parsed as dask.dataframe.read_csv parses one of its blocks.
    One object serves every partition; each partition's blocks come with
    it (a _Blocks)."""

    def __init__(self, wrapper, path, storage_options, threads=None):
        self.wrapper, self.path = wrapper, path
        self.storage_options, self.threads = storage_options, threads

    @property
    def columns(self):
        return self.wrapper.columns

    def project_columns(self, columns):
        """The same reader parsing only `columns` (Dask asks for this when
        a computation needs fewer columns, as for plain files)."""
        return _CsvPart(self.wrapper.project_columns(columns), self.path,
                        self.storage_options, self.threads)

    def __call__(self, part):
        blocks, begin, end, is_first, is_last = part
        data = _owned_text(self.path, blocks.spans, begin, end, self.storage_options,
                           threads=_task_threads(self.threads),
                           more=blocks.more) if begin < end else b""
        return self.wrapper((data, None, is_first, is_last))


def read_csv(path, blocksize=DEFAULT_BLOCKSIZE, *, scan_size=None, storage_options=None,
             plan=None, sample=256_000, sample_rows=10, enforce=False, assume_missing=False,
             threads=None, **kwargs):
    """A dask.dataframe.DataFrame of the CSV text in the .qx9 file at path,
    one partition per range of whole lines (about blocksize decoded bytes;
    None: one partition).  As dask.dataframe.read_csv does for a plain
    file: the header row of the file is given to every partition, and the
    columns' dtypes are inferred from the first `sample` bytes
    (`sample_rows` rows) unless `dtype=` names them; other keyword
    arguments go to pandas.read_csv.  Rows are split at b"\\n": quoted
    fields holding line breaks need blocksize=None.  threads as for
    read_bytes."""
    import pandas as pd
    from dask.dataframe import from_map
    from dask.dataframe.io.csv import CSVFunctionWrapper

    for key in ("index", "index_col", "iterator", "chunksize", "nrows"):
        if kwargs.get(key) is not None:
            raise ValueError(f"read_csv does not take {key}= (as dask.dataframe.read_csv)")
    if isinstance(kwargs.get("header"), list):
        raise TypeError("a list of header rows is not supported (as dask.dataframe.read_csv)")
    storage_options = storage_options or {}
    spans, ranges = _plan(path, blocksize, scan_size, storage_options, None, plan)
    ranges = ranges or [(0, 0)]

    # The sample: whole lines from the front of the file, as Dask takes it.
    sample_bytes, i = b"", 0
    while i < len(spans) and (len(sample_bytes) < sample or
                              sample_bytes.find(b"\n", sample) < 0):
        sample_bytes += _decode_spans(path, spans[i:i + 1], storage_options)
        i += 1
    cut = sample_bytes.find(b"\n", sample)
    if cut >= 0:
        sample_bytes = sample_bytes[:cut + 1]

    skiprows = kwargs.get("skiprows")
    if isinstance(skiprows, int):
        lastskiprow = firstrow = skiprows
    elif skiprows is None:
        lastskiprow = firstrow = 0
    else:
        skiprows = set(skiprows)
        lastskiprow = max(skiprows)
        firstrow = min(set(range(len(skiprows) + 1)) - skiprows)
    names = kwargs.get("names")
    header = kwargs.get("header", "infer" if names is None else None)
    need = 1 if header is None else 2
    lines = sample_bytes.split(b"\n", lastskiprow + need)
    if isinstance(header, int):
        firstrow += header
    if header is None:
        header_bytes = b""
    else:
        if firstrow >= len(lines):
            raise ValueError("the file holds no header row")
        header_bytes = lines[firstrow] + b"\n"
    head_kwargs = dict(kwargs)
    head_kwargs.pop("skipfooter", None)
    head = pd.read_csv(io.BytesIO(sample_bytes), nrows=sample_rows, **head_kwargs)
    specified = kwargs.get("dtype") or {}
    if assume_missing and isinstance(specified, dict):
        for column in head.columns:
            if pd.api.types.is_integer_dtype(head[column].dtype) and column not in specified:
                head[column] = head[column].astype(float)
    dtypes = head.dtypes.to_dict()
    for column in head.select_dtypes(include=["category"]).columns:
        if not (isinstance(specified, dict) and
                getattr(specified.get(column), "categories", None) is not None):
            dtypes[column] = "category"
    wrapper = CSVFunctionWrapper(list(head.columns), None, None, head, header_bytes,
                                 pd.read_csv, dtypes, enforce, kwargs)
    # from_map, as Dask's own reader: a partition's reading and what is
    # done with it next run in one task, so parsed partitions do not pile
    # up on a worker waiting for the next step.
    parts = [(*_task_blocks(spans, b, e), i == 0, i == len(ranges) - 1)
             for i, (b, e) in enumerate(ranges)]
    return from_map(_CsvPart(wrapper, path, storage_options, threads), parts,
                    meta=head.iloc[:0], label="qxpack-read-csv", enforce_metadata=False,
                    token=dask.base.tokenize(path, spans, ranges, kwargs, blocksize, object()))
