"""Shared fixtures: sample data, and the qxpack tool built from this tree.

The tool is the reference for what the Python layer must agree with: bytes
it writes must decode here, bytes written here must decode there, and both
must treat what follows a stream the same way.  The test script builds it
next to the library; QXPACK_TOOL names another build.
"""
import os
import pathlib
import random
import subprocess

import pytest

import qxpack

ROOT = pathlib.Path(__file__).resolve().parents[2]


def sample(kind, size, seed=1):
    """Deterministic test data of a few shapes that exercise different
    paths of the coder (runs, text, incompressible bytes)."""
    rng = random.Random(seed)
    if kind == "zeros":
        return bytes(size)
    if kind == "random":
        return rng.randbytes(size)
    if kind == "runs":
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.randrange(4)]) * rng.choice((1, 3, 4, 5, 255, 256, 300))
        return bytes(out[:size])
    if kind == "text":
        words = [b"block", b"sorting", b"qxpack", b"stream", b"line", b"\xc3\xa9t\xc3\xa9"]
        out = bytearray()
        while len(out) < size:
            out += b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 12))) + b"\n"
        return bytes(out[:size])
    raise ValueError(kind)


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("QXPACK_TOOL") or str(ROOT / "build" / "python-lib" / "tools" / "qxpack")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the qxpack tool is not built at {path} (scripts/test-python.sh builds it)")
    return path


def child_environment():
    """The environment for a Python child process that must import the
    same qxpack as this one (the installed package under test)."""
    env = dict(os.environ)
    package_parent = str(pathlib.Path(qxpack.__file__).resolve().parents[1])
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent,
                                                      env.get("PYTHONPATH")]))
    return env


def run_tool(tool, args, data):
    """Runs the tool as a filter; returns (exit status, stdout bytes)."""
    proc = subprocess.run([tool, *args], input=data, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout


# The tool's messages for each library error, and the exception the Python
# layer raises for it.
TOOL_ERRORS = {
    "not a qxpack stream": "NotQxStreamError",
    "data integrity error": "CorruptDataError",
    "unexpected end of file": "TruncatedInputError",
}


def tool_verdict(tool, compressed):
    """What `qxpack -dc` makes of compressed: ("ok", bytes) when it decodes
    (with or without a warning about trailing data), else ("error", the
    name of the matching exception class)."""
    # Not -f: with it the tool copies input that is not compressed unchanged.
    proc = subprocess.run([tool, "-dc"], input=compressed, capture_output=True, timeout=120)
    if proc.returncode in (0, 2):
        return "ok", proc.stdout
    text = proc.stderr.decode(errors="replace")
    for needle, name in TOOL_ERRORS.items():
        if needle in text:
            return "error", name
    return "error", text


def python_verdict(call):
    try:
        return "ok", call()
    except qxpack.QxError as err:
        return "error", type(err).__name__
