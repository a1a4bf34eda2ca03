"""QxFile and open(): qxpack-compressed files as Python file objects.

Modelled on lzma.LZMAFile and lzma.open (preset= included), so code
written for them ports by changing the imports.  Reading decodes every
stream of the file one after the other and follows the qxpack tool on what
comes after a stream: bytes that do not start another stream (a bad
signature, or fewer than its four bytes before the end of the file) end the
data and are ignored; another stream that is damaged or cut short raises.
An empty file reads as empty, as with gzip (lzma raises EOFError there).
Seeking is emulated: backwards by decoding again from the start, forwards
by decoding and dropping bytes; files open for writing do not seek.

A QxFile whose construction fails holds nothing: the mode becomes that of
an open file only once everything is in place, and a file it opened is
closed again, so the finaliser of a failed object has nothing to close.
"""
import builtins
import io
import os

from ._qxpack import NotQxStreamError, QxCompressor, QxDecompressor

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2
_READ_CHUNK = 128 * 1024
_SIGNATURE_LENGTH = 4


def _not_a_stream(detail):
    err = NotQxStreamError(f"QX_DATA_ERROR_MAGIC: {detail}")
    err.status, err.status_name = -5, "QX_DATA_ERROR_MAGIC"
    return err


class _StreamReader(io.RawIOBase):
    """Raw reader of the decoded bytes of every stream in a compressed file."""

    def __init__(self, fp, threads):
        self._fp = fp
        self._threads = threads
        self._rewind_state()

    def _rewind_state(self):
        self._decoder = QxDecompressor(threads=self._threads)
        self._fed = 0           # compressed bytes given to the current decoder
        self._streams = 0       # complete streams before the current one
        self._at_file_end = False
        self._eof = False
        self.pos = 0
        self.size = -1          # known once the end has been read

    def readable(self):
        return True

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[:len(data)] = data
        return len(data)

    def seekable(self):
        return self._fp.seekable()

    def _feed(self, raw, size):
        """Decodes raw; None when it turns out to be trailing data."""
        self._fed += len(raw)
        final = self._at_file_end and self._fed >= _SIGNATURE_LENGTH
        try:
            return self._decoder.decompress(raw, size, final=final)
        except NotQxStreamError:
            if self._streams == 0:
                raise
            return None  # trailing data after the last stream

    def _read_more(self, size):
        """The next decoded bytes (possibly none yet), or None at the end."""
        if self._decoder.eof:
            rest = self._decoder.unused_data
            self._streams += 1
            self._decoder = QxDecompressor(threads=self._threads)
            self._fed = 0
            if rest:
                return self._feed(rest, size)
        if self._decoder.needs_input and not self._at_file_end:
            raw = self._fp.read(_READ_CHUNK)
            if raw:
                return self._feed(raw, size)
            self._at_file_end = True
        if self._at_file_end and self._fed < _SIGNATURE_LENGTH:
            if self._streams > 0 or self._fed == 0:
                return None  # trailing data, an empty file, or the end after a stream
            raise _not_a_stream("not a qxpack stream (too short)")
        return self._feed(b"", size)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        while True:
            data = self._read_more(size)
            if data is None:
                self._eof = True
                self.size = self.pos
                return b""
            if data:
                self.pos += len(data)
                return data

    def readall(self):
        chunks = []
        while data := self.read(1 << 20):
            chunks.append(data)
        return b"".join(chunks)

    def rewind(self):
        self._fp.seek(0)
        self._rewind_state()

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self.pos
        elif whence == io.SEEK_END:
            if self.size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE * 8):
                    pass
            offset += self.size
        elif whence != io.SEEK_SET:
            raise ValueError(f"Invalid value for whence: {whence}")
        if offset < self.pos:
            self.rewind()
        else:
            offset -= self.pos
        while offset > 0:
            data = self.read(min(offset, 1 << 20))
            if not data:
                break
            offset -= len(data)
        return self.pos

    def tell(self):
        return self.pos


class QxFile(io.BufferedIOBase):
    """A file object of qxpack-compressed data.

    filename is a path (str, bytes, os.PathLike) or a binary file object to
    read from or write to.  mode is "r", "w", "x" or "a" (with or without
    "b"); "a" appends a new stream, and reading decodes every stream of the
    file.  level 1..9 picks the block size for writing; preset is lzma's
    name for it (0..9, 0 taken as 1).  threads other than 1 runs the
    library's parallel engine (0: one thread per processor).  extreme=True
    writes a smaller stream, several times more slowly.
    """

    def __init__(self, filename=None, mode="r", level=9, *, preset=None, threads=1,
                 extreme=False):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._buffer = None
        self._compressor = None
        if mode in ("r", "rb"):
            if preset is not None:
                raise ValueError("Cannot specify a preset compression level when opening "
                                 "a file for reading")
            mode_code, self._mode_name = _MODE_READ, "rb"
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            self._compressor = QxCompressor(level, preset=preset, threads=threads,
                                            extreme=extreme)
            self._pos = 0
            mode_code, self._mode_name = _MODE_WRITE, "wb"
        else:
            raise ValueError(f"Invalid mode: {mode!r}")
        if isinstance(filename, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        if mode_code == _MODE_READ:
            try:
                raw = _StreamReader(self._fp, threads)
            except BaseException:
                if self._closefp:
                    self._fp.close()
                self._fp, self._closefp = None, False
                raise
            self._buffer = io.BufferedReader(raw, buffer_size=_READ_CHUNK)
        self._mode = mode_code

    def close(self):
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        """'rb' or 'wb' (any writing mode), also after close()."""
        return self._mode_name

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    def peek(self, size=-1):
        self._check_can_read()
        return self._buffer.peek(size)

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_can_read()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def write(self, data):
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        if not self.readable():  # a closed file raises ValueError here
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading")
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("The underlying file object does not support seeking")
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def open(filename, mode="rb", level=9, *, preset=None, threads=1, extreme=False,
         encoding=None,
         errors=None, newline=None):
    """Opens a qxpack-compressed file in binary or text mode.

    As lzma.open: mode is one of "r", "rb", "w", "wb", "x", "xb", "a", "ab"
    for a QxFile, or the same with "t" for an io.TextIOWrapper over one
    (encoding, errors and newline are its arguments).  level, preset and
    threads are QxFile's.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = QxFile(filename, mode.replace("t", ""), level=level, preset=preset,
                    threads=threads, extreme=extreme)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        try:
            return io.TextIOWrapper(binary, encoding, errors, newline)
        except BaseException:
            binary.close()
            raise
    return binary
