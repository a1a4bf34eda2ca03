"""Code written for lzma ports by changing its imports: lzma_program.py
runs with lzma and then with only its import lines changed, and both runs
must print the same.  The README shows the same import lines."""
import pathlib
import subprocess
import sys

from conftest import ROOT, child_environment

PROGRAM = pathlib.Path(__file__).with_name("lzma_program.py")
LZMA_IMPORTS = """\
import lzma
from lzma import LZMACompressor, LZMADecompressor, LZMAError, LZMAFile
"""
QXPACK_IMPORTS = """\
import qxpack as lzma
from qxpack import QxCompressor as LZMACompressor, QxDecompressor as LZMADecompressor
from qxpack import QxError as LZMAError, QxFile as LZMAFile
"""


def run_program(source, directory):
    directory.mkdir()
    (directory / "program.py").write_text(source)
    proc = subprocess.run([sys.executable, "program.py"], cwd=directory,
                          env=child_environment(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


def test_lzma_program_with_only_the_imports_changed(tmp_path):
    source = PROGRAM.read_text()
    assert source.count(LZMA_IMPORTS) == 1
    as_written = run_program(source, tmp_path / "lzma")
    ported = run_program(source.replace(LZMA_IMPORTS, QXPACK_IMPORTS), tmp_path / "qxpack")
    assert ported == as_written


def test_readme_shows_the_tested_imports():
    assert QXPACK_IMPORTS in (ROOT / "README.md").read_text()
