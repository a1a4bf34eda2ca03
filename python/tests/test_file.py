"""qxpack.open and QxFile against the io conventions, checked by running
the same calls on lzma.open over the same content: wherever a call means
the same for both, the results (or the kind of exception) must match."""
import io
import lzma
import os
import subprocess
import sys

import pytest

import qxpack
from conftest import child_environment, sample

TEXT = sample("text", 180_000, seed=12) + b"dos line\r\nold mac\rlast line without end"


def outcome(call):
    """("ok", result) or ("raises", kind), where an unsupported operation
    also gives its message: it says why the call is refused."""
    try:
        return "ok", call()
    except io.UnsupportedOperation as err:
        return "raises", "UnsupportedOperation", str(err)
    except (ValueError, EOFError, FileExistsError, OSError, TypeError) as err:
        for kind in (FileExistsError, EOFError, ValueError, OSError, TypeError):
            if isinstance(err, kind):
                return "raises", kind.__name__


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("files")
    with lzma.open(d / "a.xz", "wb") as f:
        f.write(TEXT)
    with qxpack.open(d / "a.qx9", "wb", level=1) as f:  # two blocks at level 1
        f.write(TEXT)
    return {lzma: d / "a.xz", qxpack: d / "a.qx9"}


def collect_read1(f):
    return b"".join(iter(lambda: f.read1(1000), b""))


def readinto(f, size):
    buf = bytearray(size)
    n = f.readinto(buf)
    return n, bytes(buf[:n])


def read_then(f, n, *calls):
    f.read(n)
    return [c(f) for c in calls]


READ_CALLS = {
    "read-all": lambda f: f.read(),
    "read-sizes": lambda f: [f.read(n) for n in (0, 1, 10, 150_000, 100_000, 5)],
    "read-none": lambda f: f.read(None),
    "read1-loop": collect_read1,
    "readinto": lambda f: readinto(f, 1000),
    "readinto-past-end": lambda f: (f.seek(len(TEXT) - 7), readinto(f, 100)),
    "readline": lambda f: [f.readline() for _ in range(3)],
    "readline-size": lambda f: [f.readline(5), f.readline(1000), f.readline(0)],
    "readlines": lambda f: f.readlines(),
    "readlines-hint": lambda f: f.readlines(1000),
    "iterate": lambda f: list(f),
    "seek-set": lambda f: (f.seek(123_456), f.read(10), f.tell()),
    "seek-back": lambda f: read_then(f, 170_000, lambda f: f.seek(10), lambda f: f.read(10)),
    "seek-cur": lambda f: read_then(f, 100, lambda f: f.seek(50, io.SEEK_CUR),
                                    lambda f: f.tell(), lambda f: f.read(5)),
    "seek-end": lambda f: (f.seek(-10, io.SEEK_END), f.read(), f.tell()),
    "seek-past-end": lambda f: (f.seek(10**7), f.read(), f.tell()),
    "seek-bad-whence": lambda f: f.seek(0, 7),
    "tell-after-reads": lambda f: read_then(f, 99_999, lambda f: f.readline(), lambda f: f.tell()),
    "peek-then-read": lambda f: (f.peek(1)[:1], f.read(3)),
    "flags": lambda f: (f.readable(), f.writable(), f.seekable(), f.closed),
    "write-in-read-mode": lambda f: f.write(b"x"),
    "fileno-is-an-int": lambda f: isinstance(f.fileno(), int),
    "closed-after-close": lambda f: (f.close(), f.closed),
    "read-after-close": lambda f: (f.close(), f.read()),
    "readline-after-close": lambda f: (f.close(), f.readline()),
    "iterate-after-close": lambda f: (f.close(), next(iter(f))),
    "context-manager": lambda f: (f.__enter__() is f, f.__exit__(None, None, None), f.closed),
}


@pytest.mark.parametrize("target", ["path", "fileobj"])
@pytest.mark.parametrize("call", READ_CALLS)
def test_read_calls_as_lzma(files, call, target):
    results = []
    for module, path in files.items():
        src = path if target == "path" else open(path, "rb")
        with module.open(src, "rb") as f:
            results.append(outcome(lambda: READ_CALLS[call](f)))
        if target == "fileobj":
            src.close()
    assert results[0] == results[1]


TEXT_CALLS = {
    "read": lambda f: f.read(),
    "readlines": lambda f: f.readlines(),
    "tell-seek-read": lambda f: (f.readline(), f.seek(f.tell()), f.readline()),
}


@pytest.mark.parametrize("newline", [None, "", "\n", "\r\n"], ids=repr)
@pytest.mark.parametrize("call", TEXT_CALLS)
def test_text_mode_as_lzma(files, call, newline):
    results = []
    for module, path in files.items():
        with module.open(path, "rt", encoding="utf-8", newline=newline) as f:
            assert isinstance(f, io.TextIOWrapper)
            results.append(outcome(lambda: TEXT_CALLS[call](f)))
    assert results[0] == results[1]


WRITE_CALLS = {
    "write-returns-length": lambda f: (f.write(b"abc"), f.write(bytearray(b"de")),
                                       f.write(memoryview(b"fgh")), f.tell()),
    "write-multibyte-view": lambda f: f.write(memoryview(bytes(12)).cast("I")),
    "flags": lambda f: (f.readable(), f.writable(), f.seekable()),
    "read-in-write-mode": lambda f: f.read(),
    "seek-in-write-mode": lambda f: f.seek(0),
    "seek-forward-in-write-mode": lambda f: (f.write(b"abc"), f.seek(10)),
    "seek-after-close": lambda f: (f.close(), f.seek(0)),
    "write-after-close": lambda f: (f.close(), f.write(b"x")),
}


@pytest.mark.parametrize("call", WRITE_CALLS)
def test_write_calls_as_lzma(tmp_path, call):
    results = []
    for module, name in ((lzma, "w.xz"), (qxpack, "w.qx9")):
        with module.open(tmp_path / name, "wb") as f:
            results.append(outcome(lambda: WRITE_CALLS[call](f)))
        results.append(module.open(tmp_path / name).read())
    assert results[:2] == results[2:]


OPEN_CALLS = {
    "bad-mode": lambda m, p: m.open(p, "rw"),
    "plus-mode": lambda m, p: m.open(p, "r+b"),
    "text-and-binary": lambda m, p: m.open(p, "rbt"),
    "encoding-in-binary": lambda m, p: m.open(p, "rb", encoding="utf-8"),
    "newline-in-binary": lambda m, p: m.open(p, "rb", newline="\n"),
    "exclusive-on-existing": lambda m, p: m.open(p, "xb"),
    "missing-file": lambda m, p: m.open(str(p) + ".missing", "rb"),
    "not-a-file": lambda m, p: m.open(42, "rb"),
    "preset-for-reading": lambda m, p: m.open(p, "rb", preset=6),
}


@pytest.mark.parametrize("call", OPEN_CALLS)
def test_open_arguments_as_lzma(files, call):
    assert outcome(lambda: OPEN_CALLS[call](lzma, files[lzma])) == \
        outcome(lambda: OPEN_CALLS[call](qxpack, files[qxpack]))


FAILING_OPENS = {
    "exclusive-on-existing": ("'a.qx9', 'xb'", "FileExistsError"),
    "text-exclusive-on-existing": ("'a.qx9', 'xt'", "FileExistsError"),
    "missing-file": ("'missing.qx9', 'rb'", "FileNotFoundError"),
    "missing-directory": ("'no/a.qx9', 'wb'", "FileNotFoundError"),
    "not-a-file": ("42, 'wb'", "TypeError"),
    "bad-level": ("'l.qx9', 'wb', 10", "ValueError"),
    "preset-for-reading": ("'a.qx9', 'rb', preset=1", "ValueError"),
    "bad-threads-for-reading": ("'a.qx9', 'rb', threads=-1", "ValueError"),
}


@pytest.mark.parametrize("case", FAILING_OPENS)
def test_failed_open_leaves_nothing_to_finalise(tmp_path, case):
    # As with lzma.open, the failed object must not complain when it is
    # collected ("Exception ignored in ..." from its finaliser).  Python
    # reports errors of an io finaliser only in development mode, hence the
    # separate interpreter.
    (tmp_path / "a.qx9").write_bytes(qxpack.compress(b"kept"))
    arguments, error = FAILING_OPENS[case]
    program = (f"import gc, qxpack\n"
               f"try:\n    qxpack.open({arguments})\n"
               f"except {error}:\n    pass\n"
               f"else:\n    raise SystemExit('the open succeeded')\n"
               f"gc.collect()\n")
    proc = subprocess.run([sys.executable, "-X", "dev", "-c", program], cwd=tmp_path,
                          env=child_environment(), capture_output=True, text=True,
                          timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert qxpack.decompress((tmp_path / "a.qx9").read_bytes()) == b"kept"


@pytest.mark.parametrize("mode,expected", [("r", "rb"), ("rb", "rb"), ("w", "wb"),
                                           ("wb", "wb"), ("x", "wb"), ("a", "wb"),
                                           ("ab", "wb")])
def test_mode_before_and_after_close(tmp_path, mode, expected):
    path = tmp_path / "m.qx9"
    if mode.startswith("r"):
        path.write_bytes(qxpack.compress(b"m"))
    f = qxpack.QxFile(path, mode)
    before = f.mode
    f.close()
    assert (before, f.mode) == (expected, expected)


@pytest.mark.parametrize("arguments,header", [
    ({"preset": 6}, b"QXh6"), ({"preset": 0}, b"QXh1"), ({"preset": None}, b"QXh9"),
    ({"level": 4}, b"QXh4"), ({"preset": 3, "level": 9}, b"QXh3"),
])
def test_preset_is_the_level_when_writing(tmp_path, arguments, header):
    for opener in (qxpack.open, qxpack.QxFile):
        with opener(tmp_path / "p.qx9", "wb", **arguments) as f:
            f.write(TEXT[:1000])
        assert (tmp_path / "p.qx9").read_bytes()[:4] == header
        assert qxpack.decompress((tmp_path / "p.qx9").read_bytes()) == TEXT[:1000]


def test_append_mode_adds_a_stream(tmp_path):
    results = []
    for module, name in ((lzma, "a.xz"), (qxpack, "a.qx9")):
        for mode, part in (("wb", b"first\n"), ("ab", b"second\n"), ("at", "third\n")):
            with module.open(tmp_path / name, mode) as f:
                f.write(part)
        with module.open(tmp_path / name, "rt") as f:
            results.append(f.readlines())
    assert results[0] == results[1] == ["first\n", "second\n", "third\n"]


def test_truncated_file_is_eof_error_as_lzma(files, tmp_path):
    for module, path in files.items():
        cut = tmp_path / ("cut" + path.suffix)
        cut.write_bytes(path.read_bytes()[:-20])
        with pytest.raises(EOFError), module.open(cut) as f:
            f.read()


def test_written_file_is_the_tools_format(tool, files):
    out = subprocess.run([tool, "-dc", str(files[qxpack])], capture_output=True, check=True)
    assert out.stdout == TEXT


@pytest.mark.parametrize("level", [1, 5, 9])
def test_level_picks_the_block_size(tmp_path, level):
    with qxpack.open(tmp_path / "l.qx9", "wb", level=level) as f:  # as gzip.open's third
        f.write(TEXT)
    with qxpack.QxFile(tmp_path / "p.qx9", "wb", level) as f:
        f.write(TEXT)
    for name in ("l.qx9", "p.qx9"):
        assert (tmp_path / name).read_bytes()[:4] == b"QXh" + str(level).encode()


def test_name_and_mode(files):
    with qxpack.open(os.fspath(files[qxpack])) as f:
        assert f.name == os.fspath(files[qxpack]) and f.mode == "rb"
