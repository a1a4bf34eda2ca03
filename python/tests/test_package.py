"""The package as installed: its version, its type stubs against the calls
they describe and under mypy, the signatures inspect reads, and the absence
of a source distribution."""
import ast
import importlib.metadata
import inspect
import pathlib
import re
import subprocess
import sys

import pytest

import qxpack
from qxpack import _file, _qxpack
from conftest import ROOT, child_environment

PACKAGE = pathlib.Path(qxpack.__file__).resolve().parent


def test_one_version_everywhere():
    assert qxpack.__version__ == importlib.metadata.version("qxpack")
    assert qxpack.library_version.split(",")[0] == qxpack.__version__
    header = (ROOT / "include" / "qxpack.h").read_text()
    numbers = [line.split()[2] for line in header.splitlines()
               if line.startswith(("#define QXPACK_VERSION_MAJOR ",
                                   "#define QXPACK_VERSION_MINOR ",
                                   "#define QXPACK_VERSION_PATCH "))]
    assert ".".join(numbers) == qxpack.__version__


def public_callables():
    for name in qxpack.__all__:
        obj = getattr(qxpack, name)
        if isinstance(obj, type) and issubclass(obj, BaseException):
            continue  # exceptions take any arguments, as lzma.LZMAError
        if callable(obj):
            yield name, obj
            if isinstance(obj, type):
                for method in ("compress", "flush", "decompress", "read", "read1", "peek",
                               "readinto", "readline", "write", "seek", "tell"):
                    if method in vars(obj):
                        yield f"{name}.{method}", getattr(obj, method)


PUBLIC = dict(public_callables())


@pytest.mark.parametrize("name", PUBLIC)
def test_every_public_callable_has_a_signature(name):
    signature = inspect.signature(PUBLIC[name])
    if "." in name:  # a method
        assert next(iter(signature.parameters)) == "self"


def stub_parameters(node):
    """(name, kind, default) of a function in a stub, as inspect gives them."""
    args = node.args
    kinds = inspect.Parameter
    plain = args.posonlyargs + args.args
    defaults = [inspect.Parameter.empty] * (len(plain) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    out = [(a.arg, kinds.POSITIONAL_ONLY if a in args.posonlyargs
            else kinds.POSITIONAL_OR_KEYWORD, d) for a, d in zip(plain, defaults)]
    out += [(a.arg, kinds.KEYWORD_ONLY,
             inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return out


def runtime_parameters(obj, drop_self=False):
    params = list(inspect.signature(obj).parameters.values())
    if drop_self:
        params = params[1:]
    return [(p.name, p.kind, p.default) for p in params]


def stubbed(module, stub_name):
    """(what, stub parameters, runtime parameters) for each function and
    method in the stub, the runtime side read by inspect.signature."""
    tree = ast.parse((PACKAGE / stub_name).read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            in_stub = stub_parameters(node)
            at_run_time = runtime_parameters(getattr(module, node.name))
            if any(getattr(d, "id", None) == "overload" for d in node.decorator_list):
                # One case of the call: its defaults may narrow the real ones.
                in_stub = [p[:2] for p in in_stub]
                at_run_time = [p[:2] for p in at_run_time]
            yield node.name, in_stub, at_run_time
        elif isinstance(node, ast.ClassDef):
            cls = getattr(module, node.name)
            for item in node.body:
                if not isinstance(item, ast.FunctionDef):
                    continue
                what = f"{node.name}.{item.name}"
                if any(getattr(d, "id", None) == "property" for d in item.decorator_list):
                    assert hasattr(cls, item.name), what
                    continue
                params = stub_parameters(item)
                if item.name == "__init__":  # the class's signature has no self
                    yield what, params[1:], runtime_parameters(cls)
                else:  # self is positional-only in the extension's methods
                    yield what, params[1:], runtime_parameters(getattr(cls, item.name), True)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            assert hasattr(module, node.target.id), node.target.id


@pytest.mark.parametrize("module,stub", [(_qxpack, "_qxpack.pyi"), (_file, "_file.pyi")],
                         ids=["extension", "file"])
def test_stubs_match_the_calls(module, stub):
    compared = list(stubbed(module, stub))
    for what, in_stub, at_run_time in compared:
        assert in_stub == at_run_time, what
    # Every public callable of the module is in its stub.
    names = {what.split(".")[0] for what, _, _ in compared}
    owner = {name: _qxpack if hasattr(_qxpack, name) else _file for name in PUBLIC}
    assert {name for name, home in owner.items() if home is module and "." not in name} <= names


def mypy(tmp_path, program):
    """mypy --strict on program, with the installed package; its messages."""
    proc = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
                           str(program)],
                          cwd=tmp_path, env=child_environment(), capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode in (0, 1), proc.stderr
    return proc.stdout


def test_stubs_type_a_users_program(tmp_path):
    assert mypy(tmp_path, pathlib.Path(__file__).with_name("typed_program.py")) == ""


# Calls the stubs must refuse, and the mypy error code for each.
REFUSED = {
    'qxpack.compress("text")': "arg-type",
    'qxpack.compress(b"x", level="9")': "arg-type",
    'qxpack.compress(b"x", 9, None)': "misc",  # preset is keyword-only
    "qxpack.QxDecompressor(4)": "misc",  # threads is keyword-only
    "qxpack.thread_count(threads=2)": "call-arg",  # positional-only
    'qxpack.QxCompressor().compress("s")': "arg-type",
    'qxpack.QxFile("x.qx9", "rt")': "arg-type",  # text modes belong to open()
    'qxpack.open("x.qx9", "rt").read() + b""': "operator",  # text mode reads str
    'qxpack.open("x.qx9", "rb", encoding="utf-8")': "call-overload",
    'qxpack.decompress(b"").encode()': "attr-defined",
}


def test_stubs_refuse_wrong_calls(tmp_path):
    lines = ["import qxpack", "", "", "def use() -> None:"]
    first = len(lines) + 1
    lines += [f"    {call}" for call in REFUSED]
    (tmp_path / "wrong.py").write_text("\n".join(lines) + "\n")
    found = {}
    for match in re.finditer(r"^wrong\.py:(\d+): error: .*\[([a-z-]+)\]$",
                             mypy(tmp_path, tmp_path / "wrong.py"), re.M):
        found.setdefault(int(match.group(1)) - first, set()).add(match.group(2))
    for index, (call, code) in enumerate(REFUSED.items()):
        assert code in found.get(index, set()), call


def test_typing_files_are_installed():
    assert {"py.typed", "_qxpack.pyi", "_file.pyi"} <= {p.name for p in PACKAGE.iterdir()}
    assert (PACKAGE / "py.typed").read_text() == ""


def test_no_source_distribution(tmp_path):
    # An sdist of python/ could not carry the C library it builds against.
    proc = subprocess.run([sys.executable, "setup.py", "sdist", "--dist-dir", str(tmp_path)],
                          cwd=ROOT / "python", capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0
    assert "no source distribution" in proc.stderr
    assert list(tmp_path.iterdir()) == []
