"""Damaged and truncated streams raise the exception that names the
library's status, through every entry point, and nothing crashes."""
import io
import random
import subprocess
import sys
import textwrap

import pytest

import qxpack
from conftest import sample

DATA = sample("text", 40_000, seed=7) + sample("runs", 10_000, seed=8)
STREAM = qxpack.compress(DATA, 1)


def flipped(at, mask=0x10):
    out = bytearray(STREAM)
    out[at] ^= mask
    return bytes(out)


def incremental(data):
    dec = qxpack.QxDecompressor()
    out = dec.decompress(data, final=True)
    return out


ENTRY_POINTS = {
    "decompress": qxpack.decompress,
    "incremental": incremental,
    "file": lambda data: qxpack.open(io.BytesIO(data)).read(),
}

DAMAGE = {
    # name: (damaged input, exception)
    "signature": (b"QYh1" + STREAM[4:], qxpack.NotQxStreamError),
    "level-digit": (STREAM[:3] + b"0" + STREAM[4:], qxpack.NotQxStreamError),
    "block-signature": (flipped(5), qxpack.CorruptDataError),
    "block-crc": (flipped(11), qxpack.CorruptDataError),
    "combined-crc": (flipped(len(STREAM) - 2), qxpack.CorruptDataError),
    "cut-in-block": (STREAM[: len(STREAM) // 2], qxpack.TruncatedInputError),
    "cut-before-trailer": (STREAM[:-6], qxpack.TruncatedInputError),
    "signature-only": (STREAM[:4], qxpack.TruncatedInputError),
}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("case", DAMAGE)
def test_damage_raises_the_status(case, entry):
    data, exc = DAMAGE[case]
    with pytest.raises(exc) as info:
        ENTRY_POINTS[entry](data)
    err = info.value
    assert isinstance(err, qxpack.QxError)
    assert str(err).startswith(err.status_name + ":")
    assert err.status == {qxpack.NotQxStreamError: -5, qxpack.CorruptDataError: -4,
                          qxpack.TruncatedInputError: -7}[exc]


def test_truncated_is_also_eof_error_as_with_lzma():
    with pytest.raises(EOFError):
        qxpack.open(io.BytesIO(STREAM[:-1])).read()


def test_every_cut_point_raises_truncated():
    small = qxpack.compress(sample("text", 3000), 1)
    for cut in range(4, len(small)):
        with pytest.raises(qxpack.TruncatedInputError):
            qxpack.decompress(small[:cut])
    for cut in range(1, 4):
        with pytest.raises(qxpack.NotQxStreamError):
            qxpack.decompress(small[:cut])


def test_any_single_byte_damage_gives_data_or_a_qxerror():
    # A few flips still decode to the same bytes (a level digit that becomes
    # another level large enough for the block, padding bits after the
    # trailer, code lengths of a table no group selects); the CRCs make any
    # other outcome an error, which must be reported, never crash.
    small = qxpack.compress(sample("runs", 5000, seed=3) + sample("text", 5000), 1)
    reported = 0
    for at in range(len(small)):
        damaged = bytearray(small)
        damaged[at] ^= 1 << (at % 8)
        try:
            out = qxpack.decompress(bytes(damaged))
        except qxpack.QxError:
            reported += 1
        else:
            assert out == qxpack.decompress(small), at
    assert reported > 0.9 * len(small)


def test_random_bytes_after_a_valid_signature_never_crash():
    rng = random.Random(11)
    for i in range(300):
        junk = b"QXh" + bytes([ord("1") + i % 9]) + rng.randbytes(rng.randrange(0, 3000))
        with pytest.raises(qxpack.QxError):
            qxpack.decompress(junk)
        dec = qxpack.QxDecompressor()
        with pytest.raises(qxpack.QxError):
            for k in range(0, len(junk), 97):
                dec.decompress(junk[k:k + 97], 50)
            dec.decompress(b"", final=True)


def test_errors_stick_to_the_decoder():
    dec = qxpack.QxDecompressor()
    data, _ = DAMAGE["block-crc"]
    with pytest.raises(qxpack.CorruptDataError):
        dec.decompress(data)
    with pytest.raises(qxpack.CorruptDataError):
        dec.decompress(STREAM)


MEMORY_PROBE = textwrap.dedent("""
    import resource, sys
    import qxpack
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[0])
    used = pages * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (3 << 20), resource.RLIM_INFINITY))
    try:
        qxpack.QxCompressor(9)
    except qxpack.QxMemoryError as err:
        print(isinstance(err, MemoryError), err.status_name)
    else:
        print("allocated")
""")


def test_memory_exhaustion_is_qx_mem_error():
    # 900 kB blocks need about 7 MB; the probe leaves room for 3 MB only.
    proc = subprocess.run([sys.executable, "-c", MEMORY_PROBE], capture_output=True, text=True,
                          timeout=60)
    assert proc.stdout.split() == ["True", "QX_MEM_ERROR"], proc.stderr
