"""A short program written for lzma, as its users write them.

test_lzma_port.py runs it twice: as it is, and with only its two import
lines changed to take qxpack's names; both runs must print the same.  It
prints what it read back and which errors it caught, never compressed
bytes (those differ between the formats).
"""
import lzma
from lzma import LZMACompressor, LZMADecompressor, LZMAError, LZMAFile
import hashlib
import io


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


data = b"".join(b"record %d: %s\n" % (i, b"xy" * (i % 40)) for i in range(30000))

# One-shot calls.
packed = lzma.compress(data, preset=6)
assert lzma.decompress(packed) == data
print("one-shot", digest(lzma.decompress(lzma.compress(data))))
print("fastest preset", lzma.decompress(lzma.compress(data[:1000], preset=0)) == data[:1000])
print("concatenated", lzma.decompress(packed + lzma.compress(b"tail\n"))[-20:])

# The incremental objects, fed in pieces and drained with max_length.
compressor = LZMACompressor(preset=1)
stream = b"".join(compressor.compress(data[i:i + 7000]) for i in range(0, len(data), 7000))
stream += compressor.flush()
decompressor = LZMADecompressor()
pieces, pos = [], 0
while not decompressor.eof:
    chunk = b""
    if decompressor.needs_input:
        chunk, pos = stream[pos:pos + 4096], pos + 4096
    pieces.append(decompressor.decompress(chunk, max_length=10000))
    assert len(pieces[-1]) <= 10000
print("incremental", digest(b"".join(pieces)), decompressor.unused_data)
decompressor = LZMADecompressor()
print("after the end", decompressor.decompress(stream + b"more")[-10:], decompressor.eof,
      decompressor.unused_data)
try:
    decompressor.decompress(b"x")
except EOFError as err:
    print("decompress after the end: EOFError")

# Errors.
damaged = bytearray(packed)
damaged[len(damaged) // 2] ^= 0x55
for name, bad in (("damaged", bytes(damaged)), ("truncated", packed[:-10]),
                  ("not compressed", b"plain text, not compressed")):
    try:
        lzma.decompress(bad)
    except LZMAError:
        print(name, "LZMAError")

# Files: binary, appended, seeking, text with newline translation, file objects.
with lzma.open("records.pack", "wb", preset=9) as f:
    f.write(data)
with open("records.pack", "rb") as f:
    whole = f.read()
with open("cut.pack", "wb") as f:
    f.write(whole[:-30])
with lzma.open("records.pack", "ab") as f:
    f.write(b"appended\n")
with lzma.open("records.pack") as f:
    print("binary", digest(f.read()), f.tell())
    f.seek(10)
    print("seek", f.read(6), f.tell())
    f.seek(-9, io.SEEK_END)
    print("seek end", f.read())
with lzma.open("records.pack", "rt", encoding="utf-8") as f:
    lines = f.readlines()
    print("text lines", len(lines), lines[-2:])
with lzma.open("text.pack", "wt", encoding="utf-8", newline="\r\n") as f:
    f.write("one\ntwo\n")
with LZMAFile("text.pack") as f:
    print("translated", f.read())
with open("records.pack", "rb") as raw, LZMAFile(raw) as f:
    print("file object", sum(1 for _ in f), isinstance(f, io.BufferedIOBase))
buffer = io.BytesIO()
with LZMAFile(buffer, "w") as f:
    f.write(b"in memory")
buffer.seek(0)
print("memory", LZMAFile(buffer).read())
try:
    with lzma.open("cut.pack") as f:
        f.read()
except EOFError:
    print("cut file: EOFError")
try:
    with lzma.open("records.pack", "wb") as f:
        f.seek(0)
except io.UnsupportedOperation as err:
    print("seek while writing:", err)
