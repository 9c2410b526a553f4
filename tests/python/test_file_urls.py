"""file:// URLs name local files the way the URL standard reads them, in
read_csv and in the Dask reader alike: the host localhost is this machine,
and percent-escapes stand for the bytes they encode (pathlib's as_uri()
writes a space as %20). Anything that is not a file URL stays as written."""

import os

import pytest

from prelk_interop import read_csv
from prelk_interop._sources import local_path


@pytest.mark.parametrize(("text", "path"), [
    ("file:///abs/data.csv", "/abs/data.csv"),
    ("file://localhost/abs/data.csv", "/abs/data.csv"),
    ("file:///abs/my%20data%25.csv", "/abs/my data%.csv"),
    ("file:///abs/caf%C3%A9.csv", "/abs/café.csv"),
    # Not UTF-8: the byte itself, as the file system spells it.
    ("file:///abs/%FF.csv", os.fsdecode(b"/abs/\xff.csv")),
    # A host other than localhost stays a relative path, as fsspec reads it.
    ("file://data/x.csv", "data/x.csv"),
    ("file://localhostx/x.csv", "localhostx/x.csv"),
    # Plain paths, Windows-looking or not, keep their percent signs.
    (r"C:\data\my%20data.csv", r"C:\data\my%20data.csv"),
    ("C:/data/x.csv", "C:/data/x.csv"),
    ("/abs/my%20data.csv", "/abs/my%20data.csv"),
    ("relative/x.csv", "relative/x.csv"),
])
def test_local_path_of_a_file_url(text, path):
    assert local_path(text) == path


def test_a_file_url_with_escapes_reads_its_file(tmp_path):
    path = tmp_path / "my data%.csv"
    path.write_bytes(b"a,b\n1,x\n")
    url = path.as_uri()
    assert "%20" in url and "%25" in url
    for source in (url, url.replace("file://", "file://localhost", 1)):
        frame = read_csv(source)
        assert frame.column_by_name("a").to_python_list() == [1], source


def test_the_dask_reader_reads_the_same_file(tmp_path):
    dask = pytest.importorskip("dask")
    prelk_dask = pytest.importorskip("prelk_interop.dask")
    path = tmp_path / "my data%.csv"
    path.write_bytes(b"a,b\n1,x\n")
    with dask.config.set(scheduler="sync"):
        for source in (path.as_uri(), path.as_uri().replace("file://", "file://localhost", 1)):
            assert prelk_dask.read_csv(source).compute()["a"].tolist() == [1], source
