"""The "qx9" codec through fsspec: by name, inferred from the ".qx9"
suffix, on local and in-memory file systems, binary and text."""
import fsspec
import pytest

import qxpack
from conftest import sample

DATA = sample("text", 120_000, seed=21)


@pytest.mark.parametrize("compression", ["qx9", "infer"])
@pytest.mark.parametrize("base", ["local", "memory"])
def test_write_and_read_back(tmp_path, base, compression):
    url = f"{tmp_path}/data.qx9" if base == "local" else "memory://qxpack-test/data.qx9"
    with fsspec.open(url, "wb", compression=compression) as f:
        f.write(DATA)
    with fsspec.open(url, "rb") as raw:
        assert qxpack.decompress(raw.read()) == DATA
    with fsspec.open(url, "rt", compression=compression, encoding="utf-8") as f:
        assert f.readlines() == DATA.decode().splitlines(keepends=True)


def test_reads_a_file_made_by_the_tool(tmp_path, tool):
    import subprocess
    plain = tmp_path / "plain"
    plain.write_bytes(DATA)
    subprocess.run([tool, "-k", "-3", str(plain)], check=True)
    with fsspec.open(str(plain) + ".qx9", "rb", compression="infer") as f:
        assert f.read() == DATA


def test_suffix_is_registered():
    from fsspec.utils import infer_compression
    assert infer_compression("logs/day.txt.qx9") == "qx9"
    assert "qx9" in fsspec.available_compressions()


def test_libraries_on_fsspec_read_it(tmp_path):
    # dask.bag reads compressed files through fsspec: whole files, one
    # partition each, the codec inferred from the suffix.
    import dask
    import dask.bag as bag_module
    for i in range(3):
        with qxpack.open(tmp_path / f"part{i}.txt.qx9", "wb", level=1) as f:
            f.write(DATA)
    with dask.config.set(scheduler="synchronous"):
        lines = bag_module.read_text(str(tmp_path / "part*.txt.qx9"), compression="infer")
        assert lines.npartitions == 3
        assert lines.compute() == DATA.decode().splitlines(keepends=True) * 3
