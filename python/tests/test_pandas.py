"""pandas with .qx9 files, the ways that work: pandas knows only its own
codecs, so the file object comes from qxpack.open or from fsspec (which
knows the "qx9" codec once qxpack is imported)."""
import io

import fsspec
import pandas as pd
import pytest

import qxpack

FRAME = pd.DataFrame({
    "id": range(5000),
    "name": [f"caf\u00e9 {i % 17}" for i in range(5000)],
    "value": [i / 7 for i in range(5000)],
    "flag": [i % 3 == 0 for i in range(5000)],
})


def write_with_qxpack(path):
    with qxpack.open(path, "wt", encoding="utf-8", newline="") as f:
        FRAME.to_csv(f, index=False)


def write_with_fsspec(path):
    with fsspec.open(str(path), "wt", compression="infer", encoding="utf-8", newline="") as f:
        FRAME.to_csv(f, index=False)


def read_with_qxpack(path):
    with qxpack.open(path, "rb") as f:
        return pd.read_csv(f)


def read_text_with_qxpack(path):
    with qxpack.open(path, "rt", encoding="utf-8") as f:
        return pd.read_csv(f)


def read_with_fsspec(path):
    with fsspec.open(str(path), "rb", compression="infer") as f:
        return pd.read_csv(f)


@pytest.mark.parametrize("write", [write_with_qxpack, write_with_fsspec])
@pytest.mark.parametrize("read", [read_with_qxpack, read_text_with_qxpack, read_with_fsspec])
def test_round_trip(tmp_path, write, read):
    path = tmp_path / "frame.csv.qx9"
    write(path)
    assert qxpack.decompress(path.read_bytes()) == FRAME.to_csv(index=False).encode()
    pd.testing.assert_frame_equal(read(path), FRAME)


def test_chunked_reading(tmp_path):
    path = tmp_path / "chunks.csv.qx9"
    write_with_qxpack(path)
    with qxpack.open(path, "rb") as f:
        chunks = list(pd.read_csv(f, chunksize=1234))
    assert len(chunks) == 5
    pd.testing.assert_frame_equal(pd.concat(chunks, ignore_index=True), FRAME)
    with io.BytesIO(qxpack.decompress(path.read_bytes())) as plain:
        pd.testing.assert_frame_equal(pd.read_csv(plain), FRAME)
