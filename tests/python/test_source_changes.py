"""Sources that change or misbehave while they are read: the result is one
version of the source or an error that says it changed and names it, never
rows of two versions; a misbehaving file object or a bad argument gets a
message about what was wrong; an empty compressed source reads alike for
every codec and kind of source.

Every change happens from inside the source (a file object, a file the
reader opens, an fsspec open) at a fixed point of the read: no timing."""

import builtins
import bz2
import gzip
import io
import lzma
import os
import re
import struct
import zipfile

import fsspec
import pytest
import zstandard

from prelk_interop import DecompressionError, read_csv
from prelk_interop import _sources


def versions(text_row):
    """(old, new): 200,000 rows "i,i" under the header "id,num", whose row
    `text_row` holds "x" as its id, so that id turns to text there and a
    stream read goes back for the early ids; the new version has "-1,-1"
    inserted first."""
    rows = [b"x,%d" % i if i == text_row else b"%d,%d" % (i, i) for i in range(200_000)]
    old = b"id,num\n" + b"\n".join(rows) + b"\n"
    return old, b"id,num\n-1,-1\n" + old[len(b"id,num\n"):]


def columns(frame):
    return frame.column_by_name("id").to_python_list(), frame.column_by_name("num").to_python_list()


class EndWatcher(io.RawIOBase):
    """A seekable file read through `handle`, which calls reached_end()
    the first time a read reaches its end."""

    def __init__(self, handle):
        self._handle = handle
        self._ended = False

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self._handle.tell()

    def seek(self, offset, whence=io.SEEK_SET):
        return self._handle.seek(offset, whence)

    def readinto(self, destination):
        count = self._handle.readinto(destination)
        if count == 0 and not self._ended:
            self._ended = True
            self.reached_end()
        return count

    def reached_end(self):
        raise NotImplementedError


class SwapOnRewind(EndWatcher):
    """A file object that gives `first` until it was read to its end, and
    `second` once it is sent back to its start after that."""

    def __init__(self, first, second):
        super().__init__(io.BytesIO(first))
        self._second = second
        self._next = None

    def reached_end(self):
        self._next = io.BytesIO(self._second)

    def seek(self, offset, whence=io.SEEK_SET):
        if self._next is not None:
            self._handle, self._next = self._next, None
        return super().seek(offset, whence)


class ActAtEnd(EndWatcher):
    """A file the reader opened, which runs `act` when a read first reaches
    its end."""

    def __init__(self, handle, act):
        super().__init__(handle)
        self._act = act

    def reached_end(self):
        self._act()

    def close(self):
        self._handle.close()
        super().close()


def local_gz(tmp_path, monkeypatch, old, new, in_place):
    """A .csv.gz path that is replaced (os.replace) or rewritten in place
    when the first read reaches its end."""
    path = tmp_path / "export.csv.gz"
    path.write_bytes(gzip.compress(old))

    def replace():
        if in_place:
            with open(path, "r+b") as out:
                out.truncate(0)
                out.write(gzip.compress(new))
        else:
            (tmp_path / "next.csv.gz").write_bytes(gzip.compress(new))
            os.replace(tmp_path / "next.csv.gz", path)

    def opening(name, *args, **kwargs):
        handle = builtins.open(name, *args, **kwargs)
        return ActAtEnd(handle, replace) if os.fspath(name) == str(path) else handle

    monkeypatch.setattr(_sources, "open", opening, raising=False)
    return str(path)


def url_replaced_on_reopen(monkeypatch, url, put_new):
    """`url`, whose object is replaced just before fsspec opens it again."""
    real_open = fsspec.open
    opened = []

    def opening(target, *args, **kwargs):
        if target == url:
            opened.append(target)
            if len(opened) == 2:
                put_new()
        return real_open(target, *args, **kwargs)

    monkeypatch.setattr(fsspec, "open", opening)
    return url


def memory_source(tmp_path, monkeypatch, old, new, s3):
    url = f"memory://prelk-changes/{os.getpid()}/{tmp_path.name}.csv.gz"
    memory = fsspec.filesystem("memory")
    memory.pipe(url, gzip.compress(old))
    return url_replaced_on_reopen(monkeypatch, url, lambda: memory.pipe(url, gzip.compress(new)))


def s3_source(tmp_path, monkeypatch, old, new, s3):
    key = f"changes/{tmp_path.name}.csv.gz"
    url = s3.put(key, gzip.compress(old))
    return url_replaced_on_reopen(monkeypatch, url, lambda: s3.put(key, gzip.compress(new)))


# (label, row where id turns text, source maker, read_csv options, outcome):
# "changed" is the error naming the source, "old" the first version whole.
CHANGED_STREAMS = [
    ("plain file object", 199_999,
     lambda tmp_path, mp, old, new, s3: SwapOnRewind(old, new), {"compression": None}, "changed"),
    ("plain file object, text turns early", 1_000,
     lambda tmp_path, mp, old, new, s3: SwapOnRewind(old, new), {"compression": None}, "changed"),
    ("gzip file object", 199_999,
     lambda tmp_path, mp, old, new, s3: SwapOnRewind(gzip.compress(old), gzip.compress(new)), {}, "changed"),
    ("local .gz replaced", 199_999,
     lambda tmp_path, mp, old, new, s3: local_gz(tmp_path, mp, old, new, in_place=False), {}, "old"),
    ("local .gz rewritten in place", 199_999,
     lambda tmp_path, mp, old, new, s3: local_gz(tmp_path, mp, old, new, in_place=True), {}, "changed"),
    ("memory URL", 199_999, memory_source, {}, "changed"),
    ("S3 object", 199_999, s3_source, {}, "changed"),
]


@pytest.mark.parametrize(("label", "text_row", "make", "options", "want"), CHANGED_STREAMS,
                         ids=[case[0] for case in CHANGED_STREAMS])
def test_a_stream_that_changes_between_its_reads_gives_one_version_or_says_so(
        request, tmp_path, monkeypatch, label, text_row, make, options, want):
    old, new = versions(text_row)
    s3 = request.getfixturevalue("s3") if label == "S3 object" else None
    source = make(tmp_path, monkeypatch, old, new, s3)
    options = dict(options, storage_options=s3.storage_options) if s3 is not None else options
    if want == "changed":
        name = source if isinstance(source, str) else f"<{type(source).__qualname__} object>"
        with pytest.raises(RuntimeError, match="^" + re.escape(f"The file changed while it was read: {name}") + "$"):
            read_csv(source, **options)
        return
    ids, nums = columns(read_csv(source, **options))
    assert nums == list(range(200_000))
    assert ids == [str(i) if i != text_row else "x" for i in range(200_000)]


def test_a_stream_read_again_unchanged_gives_the_whole_file():
    old, _ = versions(1_000)
    ids, nums = columns(read_csv(SwapOnRewind(old, old), compression=None))
    assert nums == list(range(200_000)) and ids[:2] == ["0", "1"] and ids[1_000] == "x"


# Error messages: a damaged zip in memory, file objects that break their
# contract, and counts too large for any native size.

def zip_pointing_past_its_end():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("inner.csv", b"a,b\n1,2\n")
    data = bytearray(out.getvalue())
    entry = data.index(b"PK\x01\x02")
    struct.pack_into("<I", data, entry + 42, len(data) + 1000)  # its local header's offset
    return bytes(data)


class ReadGives:
    """A file object with only read(), which returns `answer(size)`."""

    def __init__(self, answer):
        self.read = answer


class ReadIntoGives:
    """A file object whose readinto() returns `count` after writing nothing."""

    def __init__(self, count):
        self._count = count

    def readinto(self, destination):
        return self._count


MISUSES = [
    ("zip in memory pointing past its end", lambda tmp_path: (zip_pointing_past_its_end(), {"compression": "zip"}),
     DecompressionError, "as zip: "),
    ("the same zip as a file", lambda tmp_path: (write(tmp_path / "bad.zip", zip_pointing_past_its_end()), {}),
     DecompressionError, "as zip: "),
    ("read() returns None", lambda tmp_path: (ReadGives(lambda size: None), {}),
     OSError, "the file object has no bytes ready (is it non-blocking?)"),
    ("read() returns more than asked", lambda tmp_path: (ReadGives(lambda size: b"a" * (size + 1)), {}),
     RuntimeError, "A stream gave more bytes than asked for: read(16) returned 17 bytes"),
    ("read() returns more than asked, codec named",
     lambda tmp_path: (ReadGives(lambda size: b"a" * (size + 1)), {"compression": None}),
     RuntimeError, "A stream gave more bytes than asked for: read(1048576) returned 1048577 bytes"),
    ("readinto() returns -1", lambda tmp_path: (ReadIntoGives(-1), {"compression": None}),
     RuntimeError, "the file object's readinto() returned -1: it must return the count of bytes"),
    ("threads of 2**64", lambda tmp_path: (b"a\n1\n", {"threads": 2**64}),
     OverflowError, "threads must be less than 2**64, got 18446744073709551616"),
    ("block_size of 2**70", lambda tmp_path: (b"a\n1\n", {"block_size": 2**70}),
     OverflowError, "block_size must be less than 2**64"),
]


def write(path, data):
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize(("label", "make", "error", "fragment"), MISUSES, ids=[case[0] for case in MISUSES])
def test_misuse_is_named_in_the_callers_terms(tmp_path, label, make, error, fragment):
    source, options = make(tmp_path)
    with pytest.raises(error) as raised:
        read_csv(source, **options)
    assert type(raised.value) is error and fragment in str(raised.value), repr(raised.value)


# An empty compressed source: zero bytes hold no data whatever the codec,
# so every codec and kind of source reads them as an empty frame, as a
# 0-byte plain file reads.

def empty_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w"):
        pass
    return out.getvalue()


EMPTY_KINDS = {
    "bytes named": lambda tmp_path, codec, suffix: (b"", {"compression": codec}),
    "file object named": lambda tmp_path, codec, suffix: (io.BytesIO(), {"compression": codec}),
    "read-only named": lambda tmp_path, codec, suffix: (ReadGives(lambda size: b""), {"compression": codec}),
    "path by suffix": lambda tmp_path, codec, suffix: (write(tmp_path / f"empty{suffix}", b""), {}),
    "memory URL by suffix": lambda tmp_path, codec, suffix: (memory_file(f"empty{suffix}", b""), {}),
}
EMPTY_CODECS = {"gzip": ".csv.gz", "bz2": ".csv.bz2", "xz": ".csv.xz", "zstd": ".csv.zst", "zip": ".zip"}


def memory_file(name, data):
    url = f"memory://prelk-empty/{os.getpid()}/{name}"
    fsspec.filesystem("memory").pipe(url, data)
    return url


@pytest.mark.parametrize("codec", list(EMPTY_CODECS))
@pytest.mark.parametrize("kind", list(EMPTY_KINDS))
def test_zero_bytes_read_as_an_empty_frame_for_every_codec(tmp_path, kind, codec):
    source, options = EMPTY_KINDS[kind](tmp_path, codec, EMPTY_CODECS[codec])
    frame = read_csv(source, **options)
    assert (frame.num_cols(), frame.num_rows()) == (0, 0)


@pytest.mark.parametrize(("codec", "data"), [
    ("gzip", gzip.compress(b"")[:5]), ("bz2", bz2.compress(b"")[:5]), ("xz", lzma.compress(b"")[:5]),
    ("zstd", zstandard.ZstdCompressor().compress(b"")[:5]), ("zip", empty_zip()[:5]),
])
def test_a_stream_cut_after_its_first_bytes_is_still_damaged(codec, data):
    with pytest.raises(DecompressionError, match=f"as {codec}: "):
        read_csv(data, compression=codec)



# A plain object fetched in byte ranges on threads: replaced after its first
# range arrived, by a version of the same size (so that only its version
# tells), it gives the error naming it, whether the store refuses ranges of
# another version (S3 asked If-Match on the ETag it opened) or only the
# check of its version after the last range finds the change.

def replaced_after_first_range(monkeypatch, put_new):
    from prelk_interop import _ranged

    monkeypatch.setattr(_ranged, "RANGE_SIZE", 64 << 10)
    monkeypatch.setattr(_ranged, "SMALLEST_OBJECT", 1)
    monkeypatch.setattr(_ranged, "STREAMED_SCHEMES", frozenset())
    real_fetch = _sources.Remote.fetch
    replaced = []

    def fetch(remote, begin, end, planned_size=None):
        data = real_fetch(remote, begin, end, planned_size)
        if not replaced:
            replaced.append(True)
            put_new()
        return data

    monkeypatch.setattr(_sources.Remote, "fetch", fetch)
    return replaced


def same_size_versions():
    old, _ = versions(199_999)
    new = old.replace(b"\n5,5\n", b"\n7,7\n", 1)
    assert len(new) == len(old) and new != old
    return old, new


@pytest.mark.parametrize("store", ["S3, ranges asked of one version", "S3, version checked after",
                                   "memory URL, version checked after"])
def test_an_object_replaced_between_its_ranges_says_it_changed(request, tmp_path, monkeypatch, store):
    old, new = same_size_versions()
    if store.startswith("S3"):
        s3 = request.getfixturevalue("s3")
        key = f"ranges/{tmp_path.name}.csv"
        url, options = s3.put(key, old), {"storage_options": s3.storage_options}
        put_new = lambda: s3.put(key, new)
        if store == "S3, version checked after":
            monkeypatch.setattr(_sources.Remote, "pin", lambda remote, handle: None)
    else:
        url, options = memory_file(f"ranges-{tmp_path.name}.csv", old), {}
        put_new = lambda: fsspec.filesystem("memory").pipe(url, new)
    replaced = replaced_after_first_range(monkeypatch, put_new)
    with pytest.raises(RuntimeError, match="^" + re.escape(f"The file changed while it was read: {url}") + "$") as raised:
        read_csv(url, threads=2, **options)
    assert replaced
    # Only S3 asked for one version refuses a range (its error is the cause).
    assert (raised.value.__cause__ is not None) == (store == "S3, ranges asked of one version")


def fetch_threads():
    import threading

    return [thread for thread in threading.enumerate() if thread.name == "prelk-fetch"]


def test_a_failing_or_interrupted_range_fetch_leaves_no_thread(tmp_path, monkeypatch):
    import _thread
    import time

    from prelk_interop import _ranged

    monkeypatch.setattr(_ranged, "RANGE_SIZE", 64 << 10)
    monkeypatch.setattr(_ranged, "SMALLEST_OBJECT", 1)
    monkeypatch.setattr(_ranged, "STREAMED_SCHEMES", frozenset())
    old, _ = versions(1_000)
    url = memory_file(f"failing-{tmp_path.name}.csv", old)
    real_fetch = _sources.Remote.fetch
    calls = []

    def failing(remote, begin, end, planned_size=None):
        calls.append(begin)
        if len(calls) == 5:
            raise ConnectionResetError("the peer went away")
        time.sleep(0.01)
        return real_fetch(remote, begin, end, planned_size)

    monkeypatch.setattr(_sources.Remote, "fetch", failing)
    with pytest.raises(ConnectionResetError, match="^the peer went away$"):
        read_csv(url, threads=2)
    assert not fetch_threads()

    def interrupting(remote, begin, end, planned_size=None):
        if begin == 0:
            _thread.interrupt_main()  # Ctrl-C, while the calling thread waits for the ranges
        time.sleep(0.05)
        return real_fetch(remote, begin, end, planned_size)

    monkeypatch.setattr(_sources.Remote, "fetch", interrupting)
    with pytest.raises(KeyboardInterrupt):
        read_csv(url, threads=2)
    assert not fetch_threads()
