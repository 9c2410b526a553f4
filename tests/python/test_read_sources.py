"""prelk_interop.read_csv from every kind of source and compression: each
must give exactly what CsvReader.read gives for the plain bytes in a local
file, and a damaged stream must fail cleanly, naming source and codec."""

import bz2
import gzip
import io
import lzma
import os
import subprocess
import sys
import textwrap
import zipfile

import fsspec
import numpy as np
import pytest
import zstandard

import _prelk_cpp as prelk
from prelk_interop import DecompressionError, read_csv
from read_outcomes import outcome

FILES = {
    "quoted": b'a,b\n1,"two\nlines"\n2,"say ""hi"""\r\n3,"cr\r\nlf"\n',
    "bom": "\ufeffa,b\n1,x\n".encode(),
    "not_utf8": b"a,b\n\xff\xfe,1\n\xe9t\xe9,2\n",
    "empty": b"",
    # A column of numbers that turns text in its last row: a stream that
    # can be opened again is read twice for its early texts.
    "late_text": b"a,b\n" + b"".join(b"%d,%d.5\n" % (i, i) for i in range(3000)) + b"x,1\n",
    "unterminated": b'a,b\n1,"open\n',
}


def zipped(data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("inner.csv", data)
    return out.getvalue()


CODECS = {
    None: (lambda data: data, ".csv"),
    "gzip": (gzip.compress, ".csv.gz"),
    "bz2": (bz2.compress, ".csv.bz2"),
    "xz": (lzma.compress, ".csv.xz"),
    "zstd": (zstandard.ZstdCompressor().compress, ".csv.zst"),
    "zip": (zipped, ".zip"),
}


class Unseekable(io.RawIOBase):
    """A binary stream that cannot go back, as a socket or pipe."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, destination):
        return self._data.readinto(destination)


class ReadOnly:
    """A file object with nothing but read()."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def read(self, size=-1):
        return self._data.read(size)


# Each kind of source over the given (compressed) bytes, written to
# `path` where the kind needs a file or a URL; and whether its name tells
# the codec (else a zip must be named: it is never guessed from bytes).
SOURCE_KINDS = {
    "str path": (lambda path, data: str(path), True),
    "PathLike": (lambda path, data: path, True),
    "file URL": (lambda path, data: "file://" + str(path), True),
    "bytes": (lambda path, data: data, False),
    "bytearray": (lambda path, data: bytearray(data), False),
    "memoryview": (lambda path, data: memoryview(data), False),
    "numpy": (lambda path, data: np.frombuffer(data, dtype=np.uint8), False),
    "open file": (lambda path, data: open(path, "rb"), True),
    "BytesIO": (lambda path, data: io.BytesIO(data), False),
    "unseekable": (lambda path, data: Unseekable(data), False),
    "read only": (lambda path, data: ReadOnly(data), False),
    "memory URL": (lambda path, data: memory_url(path.name, data), True),
}


def memory_url(name, data):
    url = f"memory://prelk-tests/{os.getpid()}/{name}"
    with fsspec.open(url, "wb") as out:
        out.write(data)
    return url


@pytest.mark.parametrize("codec", list(CODECS))
@pytest.mark.parametrize("kind", list(SOURCE_KINDS))
def test_every_source_and_codec_reads_as_the_plain_file(tmp_path, kind, codec):
    compress, suffix = CODECS[codec]
    make_source, named = SOURCE_KINDS[kind]
    for label, plain in FILES.items():
        plain_path = tmp_path / f"{label}.plain.csv"
        plain_path.write_bytes(plain)
        expected = outcome(lambda: prelk.CsvReader().read(str(plain_path)))
        data = compress(plain)
        path = tmp_path / f"{label}{suffix}"
        path.write_bytes(data)
        source = make_source(path, data)
        compression = "zip" if codec == "zip" and not named else "infer"
        try:
            got = outcome(lambda: read_csv(source, compression=compression, threads=2))
        finally:
            if hasattr(source, "close"):
                source.close()
        assert got == expected, f"{label} as {kind}, {codec}"


@pytest.mark.parametrize("codec", ["gzip", "bz2", "xz", "zstd", "zip"])
def test_a_named_codec_reads_any_source(codec):
    plain = FILES["quoted"]
    expected = outcome(lambda: read_csv(plain))
    assert outcome(lambda: read_csv(CODECS[codec][0](plain), compression=codec)) == expected
    assert outcome(lambda: read_csv(io.BytesIO(CODECS[codec][0](plain)), compression=codec)) == expected


def test_large_bytes_are_read_in_blocks_on_threads():
    rows = b"".join(b'%d,"q%d\nq",%d.25\n' % (i, i, i) for i in range(60000))
    data = b"a,b,c\n" + rows + b"1,x,2\n"
    expected = outcome(lambda: read_csv(io.BytesIO(data)))
    for block_size in (4096, 1 << 20):
        assert outcome(lambda: read_csv(data, threads=2, block_size=block_size)) == expected
        assert outcome(lambda: read_csv(memoryview(data)[0:], threads=7, block_size=block_size)) == expected


def test_plain_bytes_are_not_taken_for_a_codec():
    # A header may start with the letters of bzip2's mark; only the whole
    # mark makes bytes bzip2.
    data = b"BZh91AY,x\n1,2\n"
    assert outcome(lambda: read_csv(data)) == outcome(lambda: read_csv(data, compression=None))
    assert read_csv(data).column_names() == ["BZh91AY", "x"]


def flipped(data, position):
    changed = bytearray(data)
    changed[position] ^= 0x01
    return bytes(changed)


GZIP = gzip.compress(FILES["late_text"])
DAMAGED = [
    ("truncated gzip", GZIP[:-20], "infer", "gzip"),
    ("gzip trailer with a flipped byte", flipped(GZIP, len(GZIP) - 6), "infer", "gzip"),
    ("truncated bz2", bz2.compress(FILES["late_text"])[:-10], "infer", "bz2"),
    ("truncated xz", lzma.compress(FILES["late_text"])[:-10], "infer", "xz"),
    ("truncated zstd", zstandard.ZstdCompressor().compress(FILES["late_text"])[:-10], "infer", "zstd"),
    ("truncated zip", zipped(FILES["late_text"])[:-30], "zip", "zip"),
    ("plain bytes named gzip", FILES["late_text"], "gzip", "gzip"),
    ("gzip named bz2", GZIP, "bz2", "bz2"),
    ("zip of two files", None, "zip", "zip"),
]


def zip_of_two():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("one.csv", b"a\n1\n")
        archive.writestr("two.csv", b"a\n2\n")
    return out.getvalue()


@pytest.mark.parametrize(("label", "data", "compression", "codec"), DAMAGED, ids=[case[0] for case in DAMAGED])
def test_a_damaged_stream_fails_naming_source_and_codec(tmp_path, label, data, compression, codec):
    data = zip_of_two() if data is None else data
    path = tmp_path / "damaged.csv.bin"
    path.write_bytes(data)
    # A path's name tells no codec here, so it is named.
    for source, name, named in ((data, "bytes", compression), (str(path), str(path), codec)):
        with pytest.raises(DecompressionError) as raised:
            read_csv(source, compression=named)
        message = str(raised.value)
        assert name in message and f"as {codec}" in message, message
        assert isinstance(raised.value, OSError)


def native_threads():
    return len(os.listdir("/proc/self/task"))


def test_a_failing_file_object_raises_its_own_error_and_leaves_no_thread():
    class Failing(io.RawIOBase):
        def __init__(self):
            self.calls = 0

        def readable(self):
            return True

        def readinto(self, destination):
            self.calls += 1
            if self.calls > 3:
                raise ConnectionResetError("the peer went away")
            count = min(len(destination), 6)
            destination[:count] = b"a,b\n1\n"[:count]
            return count

    before = native_threads()
    with pytest.raises(ConnectionResetError, match="the peer went away"):
        read_csv(Failing())
    # Also through a codec: the raw bytes' own error is not the codec's.
    failing_gzip = io.BufferedReader(Failing())
    with pytest.raises(ConnectionResetError):
        read_csv(failing_gzip, compression="gzip")
    assert native_threads() == before


@pytest.mark.parametrize(("source", "kwargs", "error", "match"), [
    ("a,b\n1,2\n", {}, TypeError, "pass its bytes"),
    (12, {}, TypeError, "not int"),
    (b"a\n1\n", {"compression": "lz4"}, ValueError, "compression must be"),
    (b"a\n1\n", {"storage_options": {"anon": True}}, ValueError, "storage_options apply to URLs only"),
    (np.arange(8, dtype=np.uint8)[::2], {}, (ValueError, BufferError), "contiguous"),
])
def test_sources_that_cannot_be_read_say_what_to_pass(source, kwargs, error, match):
    with pytest.raises(error, match=match):
        read_csv(source, **kwargs)


def test_a_text_mode_file_is_refused(tmp_path):
    path = tmp_path / "text.csv"
    path.write_text("a\n1\n")
    with open(path) as text:
        with pytest.raises(TypeError, match="open the file with 'rb'"):
            read_csv(text)
    with pytest.raises(TypeError, match="open the file with 'rb'"):
        read_csv(io.StringIO("a\n1\n"))


def test_missing_sources_keep_their_own_errors(tmp_path):
    for missing in (tmp_path / "missing.csv", tmp_path / "missing.csv.gz", tmp_path):
        with pytest.raises(RuntimeError, match="^Cannot open file: " + str(missing) + "$"):
            read_csv(missing)
    url = f"memory://prelk-tests/{os.getpid()}/missing.csv"
    with pytest.raises(FileNotFoundError, match=url):
        read_csv(url)
    with pytest.raises(ValueError, match="^nosuch://bucket/data.csv: Protocol not known: nosuch$"):
        read_csv("nosuch://bucket/data.csv")


@pytest.mark.parametrize("ranges", ["streamed", "in ranges of 1000 bytes"])
def test_objects_on_s3_read_as_the_plain_file(s3, monkeypatch, ranges):
    from prelk_interop import _ranged

    if ranges != "streamed":  # a plain object; the compressed ones stay streams
        monkeypatch.setattr(_ranged, "RANGE_SIZE", 1000)
        monkeypatch.setattr(_ranged, "SMALLEST_OBJECT", 1)
    plain = FILES["late_text"] + FILES["quoted"][4:]
    expected = outcome(lambda: read_csv(plain))
    for codec, (compress, suffix) in CODECS.items():
        url = s3.put(f"one/object{suffix}", compress(plain))
        assert outcome(lambda: read_csv(url, storage_options=s3.storage_options)) == expected, codec


@pytest.mark.parametrize(("size", "ranges"), [
    ((16 << 20) - 1, []),                                    # under 16 MiB: a stream
    (16 << 20, [(0, 8 << 20), (8 << 20, 16 << 20)]),         # ranges of 8 MiB
    ((20 << 20) + 3, [(0, 8 << 20), (8 << 20, 16 << 20), (16 << 20, (20 << 20) + 3)]),
])
def test_objects_of_16_mib_or_more_are_fetched_in_ranges(monkeypatch, size, ranges):
    from prelk_interop import _ranged, _sources

    assert "memory" in _ranged.STREAMED_SCHEMES  # streamed unless told otherwise
    monkeypatch.setattr(_ranged, "STREAMED_SCHEMES", frozenset())
    data = b"n\n" + b"7\n" * ((size - 2) // 2) + b"8" * (size % 2)
    url = memory_url(f"sized-{size}.csv", data)
    fetched = []
    real_fetch = _sources.Remote.fetch
    monkeypatch.setattr(_sources.Remote, "fetch", lambda remote, begin, end, planned=None: (
        fetched.append((begin, end)) or real_fetch(remote, begin, end, planned)))
    frame = read_csv(url, threads=2)
    fsspec.filesystem("memory").rm(url)
    assert sorted(fetched) == ranges
    assert frame.num_rows() == (size - 2) // 2 + size % 2 and frame.column_by_name("n").at(0) == 7


def test_s3_errors_are_the_file_systems_own_and_name_the_url(s3, monkeypatch):
    import botocore.exceptions

    for variable in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent")
    monkeypatch.setenv("AWS_CONFIG_FILE", "/nonexistent")
    present = s3.put("errors/present.csv", b"a\n1\n")
    missing = f"s3://{s3.bucket}/errors/missing.csv"
    no_credentials = {key: value for key, value in s3.storage_options.items() if key not in ("key", "secret")}
    unreachable = dict(s3.storage_options, client_kwargs={"endpoint_url": "http://127.0.0.1:9",
                                                          "region_name": "us-east-1"},
                       config_kwargs={"connect_timeout": 2, "retries": {"max_attempts": 1}})
    for url, options, error in ((missing, s3.storage_options, FileNotFoundError),
                                (present, no_credentials, botocore.exceptions.NoCredentialsError),
                                (present, unreachable, botocore.exceptions.EndpointConnectionError)):
        with pytest.raises(error) as raised:
            read_csv(url, storage_options=options)
        assert url in str(raised.value)


@pytest.mark.timeout(300)
def test_ctrl_c_stops_a_stream_read_and_its_thread(tmp_path):
    # In a child process: a SIGINT while a long gzip stream is read raises
    # KeyboardInterrupt soon, and the parsing thread is gone when it does.
    script = textwrap.dedent("""
        import gzip, os, signal, threading, time
        from prelk_interop import read_csv
        data = gzip.compress(b"a,b,c,d\\n" + b"1,2.5,some text,true\\n" * 1_500_000, compresslevel=1)
        tasks = lambda: len(os.listdir("/proc/self/task"))
        before = tasks()
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        try:
            while time.monotonic() - started < 120:
                read_csv(data)
        except KeyboardInterrupt:
            stopped = time.monotonic() - started
            time.sleep(0.1)  # the timer's own thread ends
            print("interrupted", stopped, tasks() - before)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=280)
    assert run.returncode == 0, run.stderr
    words = run.stdout.split()
    assert words[0] == "interrupted", run.stdout
    assert float(words[1]) < 100
    assert int(words[2]) <= 0
