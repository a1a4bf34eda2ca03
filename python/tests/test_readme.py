"""Every Python example in the READMEs runs as written, each in an empty
directory of its own, so none can go stale."""
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT, child_environment

READMES = [ROOT / "README.md", *sorted((ROOT / "python").glob("**/README*"))]
FENCE = re.compile(r"^([ \t]*)```python[ \t]*\n(.*?)^\1```[ \t]*$", re.M | re.S)


def examples():
    for readme in READMES:
        text = readme.read_text()
        for match in FENCE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            yield f"{readme.relative_to(ROOT)}:{line}", textwrap.dedent(match.group(2))


EXAMPLES = dict(examples())


def test_the_readme_has_examples():
    # Guards the extraction itself: a changed fence would silently run nothing.
    assert any(where.startswith("README.md:") for where in EXAMPLES)


@pytest.mark.parametrize("where", EXAMPLES)
def test_example_runs(tmp_path, where):
    proc = subprocess.run([sys.executable, "-c", EXAMPLES[where]], cwd=tmp_path,
                          env=child_environment(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, f"{where}:\n{proc.stderr}"
