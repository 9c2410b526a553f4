"""Where CSV bytes come from: local paths, bytes in memory, binary file
objects and fsspec URLs, each plain or compressed.

A plain local path or plain bytes are read in blocks on threads, and so is
a large plain object of a store, once its byte ranges were fetched into
memory on threads (_ranged.py). Anything else is a stream: read chunk by
chunk on the calling thread (decompressed there, by the fastest
decompressor installed) while another thread parses the chunks already
read, so memory stays at the result plus a few chunks.
"""

from __future__ import annotations

import importlib
import io
import operator
import os
import re
import urllib.parse
import zipfile
from collections.abc import Callable, Iterator, Mapping
from contextlib import ExitStack, contextmanager
from dataclasses import dataclass
from typing import Any, BinaryIO

COMPRESSIONS = ("gzip", "bz2", "xz", "zstd", "zip")
_BY_SUFFIX = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz", ".zst": "zstd", ".zip": "zip"}
URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")
STREAM_CHUNK = 1 << 20


class DecompressionError(OSError):
    """A compressed source could not be decompressed: its stream is damaged,
    truncated, or not of the codec named. The message names the source and
    the codec; the decompressor's own error is the cause."""


@dataclass(frozen=True)
class Source:
    """A source made ready to read: exactly one of path, buffer, opener."""
    name: str  # for messages
    compression: str | None
    path: str | None = None
    buffer: memoryview | None = None
    # Opens the raw (still compressed) bytes as a binary file object; the
    # context closes it.
    opener: Callable[[], Any] | None = None
    borrowed: bool = False  # the caller's own file object
    # A local file: opened once and read again from its start on the same
    # descriptor, so a file put in its place meanwhile cannot reach a later
    # read of it.
    held: bool = False
    # A URL: what fsspec is given with it, for reading its byte ranges.
    storage_options: dict[str, Any] | None = None


def resolve(source: object, compression: str | None, storage_options: dict[str, Any] | None) -> Source:
    """What `source` names, with its compression settled where its name
    tells; a bytes-like or file object under "infer" is settled later, from
    its first bytes."""
    if compression is not None and compression != "infer" and compression not in COMPRESSIONS:
        raise ValueError(f"compression must be 'infer', None or one of {', '.join(COMPRESSIONS)}; "
                         f"got {compression!r}")
    if isinstance(source, str) and URL.match(source) and not source.startswith("file://"):
        return _url_source(source, compression, storage_options or {})
    if storage_options is not None:
        raise ValueError("storage_options apply to URLs only (s3://, gs://, memory:// ...)")
    if isinstance(source, (str, os.PathLike)):
        return _path_source(source, compression)
    if isinstance(source, io.TextIOBase):
        raise TypeError("read_csv needs a binary file object, and this one is in text mode: "
                        "open the file with 'rb'")
    if hasattr(source, "read") or hasattr(source, "readinto"):
        name = getattr(source, "name", None)
        label = name if isinstance(name, str) else f"<{type(source).__qualname__} object>"
        if compression == "infer" and isinstance(name, str):
            compression = by_suffix(name) or "infer"
        return Source(label, compression, opener=lambda: _borrowed(source), borrowed=True)
    try:
        view = memoryview(source)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("read_csv takes a path, a URL, a bytes-like object or a binary file object, "
                        f"not {type(source).__qualname__}") from None
    if not view.c_contiguous:
        raise ValueError("a bytes-like source must be contiguous")
    return Source(f"<{type(source).__qualname__} of {view.nbytes} bytes>", compression,
                  buffer=view.cast("B") if view.format != "B" or view.ndim != 1 else view)


def local_path(text: str) -> str:
    """The path a ``file://`` URL names: its ``localhost`` host dropped and its
    percent-escapes decoded (bytes that are not UTF-8 kept as the file
    system's own). Any other text, a Windows path included, is returned as
    it is."""
    if not text.startswith("file://"):
        return text
    path = text[len("file://"):]
    if path.startswith("localhost/"):
        path = path[len("localhost"):]
    return urllib.parse.unquote(path, errors="surrogateescape")


def _path_source(source: str | os.PathLike[str], compression: str | None) -> Source:
    text = os.fspath(source)
    if not isinstance(text, str):
        raise TypeError(f"a path must be a str or os.PathLike[str], not {type(source).__qualname__}")
    if text.startswith("file://"):
        text = local_path(text)
    elif isinstance(source, str) and ("\n" in text or "\r" in text):
        raise TypeError("read_csv takes a path, not CSV text: this str holds line breaks. "
                        "To read CSV text, pass its bytes: read_csv(text.encode())")
    if compression == "infer":
        compression = by_suffix(text)
    if compression is None:
        return Source(text, None, path=text)
    return Source(text, compression, opener=lambda: _opened_file(text), held=True)


def _url_source(url: str, compression: str | None, storage_options: dict[str, Any]) -> Source:
    import fsspec  # type: ignore[import-untyped]

    if compression == "infer":
        compression = by_suffix(url)

    @contextmanager
    def opener() -> Iterator[BinaryIO]:
        try:
            handle = fsspec.open(url, "rb", **storage_options).open()
        except Exception as error:
            raise naming(error, url) from error
        try:
            yield handle
        finally:
            handle.close()

    return Source(url, compression, opener=opener, storage_options=storage_options)


class Remote:
    """An object in a store, as fsspec reaches it: its size, its state and
    its bytes [begin, end)."""

    def __init__(self, url: str, storage_options: Mapping[str, Any]) -> None:
        import fsspec

        self.url = url
        self.fs, self.key = fsspec.core.url_to_fs(url, **storage_options)
        self._read_range: Callable[[int, int], Any] = (
            lambda begin, end: self.fs.cat_file(self.key, start=begin, end=end))

    def size(self) -> int:
        return int(self.fs.size(self.key))

    def state(self, info: dict[str, Any] | None = None) -> tuple[int, str]:
        """(size, version or time of last change) as the store tells them
        now, or as `info` (the store's answer taken earlier) tells them."""
        if info is None:
            self.fs.invalidate_cache(self.key)  # what the store says now
            info = self.fs.info(self.key)
        stamp = next((info[key] for key in ("ETag", "LastModified", "mtime", "created") if info.get(key)), "")
        return int(info["size"]), str(stamp)

    def pin(self, handle: Any) -> None:
        """Fetches through `handle`, a file of the object opened by fsspec,
        where it reads byte ranges itself: such a file asks the store for
        the version it opened where its file system can (s3fs: If-Match on
        the ETag), and the store then refuses a range of another version."""
        import fsspec

        if isinstance(handle, fsspec.spec.AbstractBufferedFile):
            self._read_range = handle._fetch_range

    def changed(self) -> RuntimeError:
        return RuntimeError(f"The file changed while it was read: {self.url}")

    def fetch(self, begin: int, end: int, planned_size: int | None = None) -> bytes:
        if planned_size is not None and self.size() != planned_size:
            raise self.changed()
        data = bytes(self._read_range(begin, end)) if end > begin else b""
        if len(data) != end - begin:
            raise self.changed()
        return data


def naming(error: Exception, name: str) -> Exception:
    """`error` of the same type with `name` in its message, where it is not
    there already (a file system's error names the key, not the URL)."""
    reason = str(error)
    if name in reason:
        return error
    message = f"{name}: {reason}"
    try:
        named = type(error)(message)
    except Exception:  # a type that wants other arguments
        named = None
    if named is not None and str(named) == message:
        return named
    if error.args == (reason,):
        # Its message is its one argument (botocore's errors): reworded in
        # place, the type and its fields stay.
        error.args = (message,)
        if str(error) == message:
            return error
        error.args = (reason,)
    error.add_note(message)
    return error


def by_suffix(name: str) -> str | None:
    lowered = name.lower()
    for suffix, codec in _BY_SUFFIX.items():
        if lowered.endswith(suffix):
            return codec
    return None


@contextmanager
def _opened_file(path: str) -> Iterator[BinaryIO]:
    try:
        handle = open(path, "rb")
    except OSError:
        # The reader's own words for a file it cannot open, as for a
        # plain file.
        raise RuntimeError(f"Cannot open file: {path}") from None
    with handle:
        yield handle


@contextmanager
def _borrowed(handle: Any) -> Iterator[Any]:
    """The caller's file object, read from where it stands and left open."""
    yield handle


class _MemoryRaw(io.RawIOBase):
    """A seekable raw file over a memoryview, read without copying it first."""

    def __init__(self, view: memoryview) -> None:
        self._view = view
        self._position = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, destination: Any) -> int:
        # A seek may go past the end (a damaged zip's index points there).
        count = max(0, min(len(destination), len(self._view) - self._position))
        destination[:count] = self._view[self._position:self._position + count]
        self._position += count
        return count

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: len(self._view)}[whence]
        self._position = max(0, base + offset)
        return self._position

    def tell(self) -> int:
        return self._position


# First bytes of each codec's stream. bzip2's "BZh" and a level digit could
# start a CSV header, so its block or end-of-stream mark must follow.
def sniff(first: bytes) -> str | None:
    if first.startswith(b"\x1f\x8b"):
        return "gzip"
    if first.startswith(b"\xfd7zXZ\x00"):
        return "xz"
    if first.startswith(b"\x28\xb5\x2f\xfd"):
        return "zstd"
    if (len(first) >= 10 and first.startswith(b"BZh") and first[3:4] in b"123456789"
            and first[4:10] in (b"1AY&SY", b"\x17rE8P\x90")):
        return "bz2"
    return None


class _Prefixed(io.RawIOBase):
    """`rest` read after the bytes already taken from its start."""

    def __init__(self, first: bytes, rest: Any) -> None:
        self._first = first
        self._rest = rest

    def readable(self) -> bool:
        return True

    def readinto(self, destination: Any) -> int:
        if self._first:
            count = min(len(destination), len(self._first))
            destination[:count] = self._first[:count]
            self._first = self._first[count:]
            return count
        return fill_from(self._rest, destination)


_NOT_READY = "the file object has no bytes ready (is it non-blocking?)"
_GIVES_STR = "read_csv needs a binary file object, and this one gives str: open the file with 'rb'"


def fill_from(handle: Any, destination: memoryview) -> int:
    """Reads into `destination` from a binary file object with readinto or
    only read; the count, 0 at its end. A file object that answers outside
    its contract is told what it did."""
    readinto = getattr(handle, "readinto", None)
    if readinto is not None:
        count = _count_read_into(readinto(destination))
        if count > len(destination):
            raise RuntimeError("A stream gave more bytes than asked for")
        return count
    data = handle.read(len(destination))
    if data is None:
        raise OSError(_NOT_READY)
    if isinstance(data, str):
        raise TypeError(_GIVES_STR)
    try:
        given = memoryview(data).cast("B")
    except TypeError:
        raise TypeError(f"the file object's read() returned {type(data).__qualname__}, not bytes") from None
    if given.nbytes > len(destination):
        raise RuntimeError(f"A stream gave more bytes than asked for: read({len(destination)}) "
                           f"returned {given.nbytes} bytes")
    destination[:given.nbytes] = given
    return given.nbytes


def _count_read_into(count: Any) -> int:
    if count is None:
        raise OSError(_NOT_READY)
    if isinstance(count, str):
        raise TypeError(_GIVES_STR)
    try:
        number = operator.index(count)
    except TypeError:
        raise TypeError(f"the file object's readinto() returned {type(count).__qualname__}, "
                        "not a count of bytes") from None
    if number < 0:
        raise RuntimeError(f"the file object's readinto() returned {number}: it must return the count of "
                           "bytes it read (0 at the end), or None when none are ready")
    return number


def peek_codec(handle: Any) -> tuple[str | None, Any]:
    """The codec that the first bytes of `handle` show, and a file object
    that still gives those bytes."""
    first = bytearray(16)
    view = memoryview(first)
    taken = 0
    while taken < len(first):
        count = fill_from(handle, view[taken:])
        if count == 0:
            break
        taken += count
    head = bytes(first[:taken])
    return sniff(head), io.BufferedReader(_Prefixed(head, handle), buffer_size=STREAM_CHUNK)


class _Over(io.RawIOBase):
    """A raw file read through another one, which it seeks where that one
    can."""

    def __init__(self, raw: Any) -> None:
        self._raw = raw

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        seekable = getattr(self._raw, "seekable", None)
        return bool(seekable()) if seekable is not None else False

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        return int(self._raw.seek(offset, whence))

    def tell(self) -> int:
        return int(self._raw.tell())


class _Guarded(_Over):
    """The raw (compressed) bytes, remembering a failure of their own, so
    that it is told apart from a failure of the codec reading them."""

    def __init__(self, raw: Any) -> None:
        super().__init__(raw)
        self.failure: BaseException | None = None
        self.given = 0
        self.ended = False

    @property
    def empty(self) -> bool:
        """Whether the raw bytes ended before their first byte."""
        return self.ended and self.given == 0

    def readinto(self, destination: Any) -> int:
        try:
            count = fill_from(self._raw, memoryview(destination).cast("B"))
        except Exception as error:
            self.failure = error
            raise
        self.given += count
        self.ended = self.ended or (count == 0 and len(destination) > 0)
        return count


class _Digesting(_Over):
    """A raw file whose bytes, as they are read, also go to a digest (while
    it is set)."""

    def __init__(self, raw: Any, digest: Any) -> None:
        super().__init__(raw)
        self.digest = digest

    def readinto(self, destination: Any) -> int:
        view = memoryview(destination).cast("B")
        count = fill_from(self._raw, view)
        if self.digest is not None:
            self.digest.update(view[:count])
        return count


def _optional_module(name: str) -> Any:
    """An optional dependency, or None when it is not installed. Imported by
    name: which of them an environment has decides nothing about types."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def _gzip_reader(raw: Any) -> Any:
    # The fastest gzip decompressor installed: ISA-L, then zlib-ng, then
    # the standard library's zlib.
    for module_name in ("isal.igzip", "zlib_ng.gzip_ng", "gzip"):
        module = _optional_module(module_name)
        if module is not None:
            return module.GzipFile(fileobj=raw, mode="rb")
    raise ImportError("no gzip decompressor")  # the standard library's is always there


def _zstd_reader(raw: Any) -> Any:
    zstandard = _optional_module("zstandard")
    if zstandard is None:
        raise ImportError("reading zstd needs the zstandard package: pip install 'prelk-cpp[zstd]'")
    return io.BufferedReader(_ZstdFrames(raw, zstandard), buffer_size=STREAM_CHUNK)


class _ZstdFrames(io.RawIOBase):
    """The zstd frames of `raw`, one after another, decompressed. The
    library's own stream reader ends quietly where its input ends inside a
    frame; this raises ZstdError there, as the other codecs do."""

    def __init__(self, raw: Any, zstandard: Any) -> None:
        self._raw = raw
        self._zstandard = zstandard
        self._context = zstandard.ZstdDecompressor()
        self._frame: Any = None  # the frame under way, if any
        self._input = bytearray(STREAM_CHUNK)
        self._output = memoryview(b"")
        self._ended = False

    def readable(self) -> bool:
        return True

    def readinto(self, destination: Any) -> int:
        while not self._output:
            if self._ended:
                return 0
            count = fill_from(self._raw, memoryview(self._input))
            if count == 0:
                self._ended = True
                if self._frame is not None:
                    raise self._zstandard.ZstdError("the data ends inside a zstd frame")
                return 0
            self._output = memoryview(self._decompressed(bytes(self._input[:count])))
        count = min(len(destination), len(self._output))
        destination[:count] = self._output[:count]
        self._output = self._output[count:]
        return count

    def _decompressed(self, data: bytes) -> bytes:
        parts = []
        while data:
            if self._frame is None:
                self._frame = self._context.decompressobj()
            parts.append(self._frame.decompress(data))
            data = b""
            if self._frame.eof:
                data = self._frame.unused_data
                self._frame = None
        return b"".join(parts)


@contextmanager
def _zip_member(raw: Any) -> Iterator[Any]:
    if not raw.seekable():
        # A zip's index is at its end: a stream that cannot seek is taken
        # whole, compressed (its inner file is still read as a stream).
        raw = io.BytesIO(raw.read())
    if _bytes_left(raw) == 0:
        yield io.BytesIO()  # no bytes, no data: as for every codec
        return
    with zipfile.ZipFile(raw) as archive:
        members = [member for member in archive.infolist() if not member.is_dir()]
        if len(members) != 1:
            raise ValueError(f"a zip source must hold exactly one file; this one holds {len(members)}")
        with archive.open(members[0]) as member:
            yield member


def _bytes_left(raw: Any) -> int:
    """From where a seekable file stands to its end; it stays where it was."""
    start = int(raw.tell())
    end = int(raw.seek(0, io.SEEK_END))
    raw.seek(start)
    return end - start


@contextmanager
def decompressed(raw: Any, codec: str) -> Iterator[Any]:
    """A file object of the decompressed bytes of `raw`."""
    if codec == "zip":
        with _zip_member(raw) as member:
            yield member
        return
    if codec == "gzip":
        stream = _gzip_reader(raw)
    elif codec == "bz2":
        import bz2
        stream = bz2.BZ2File(raw, mode="rb")
    elif codec == "xz":
        import lzma
        stream = lzma.LZMAFile(raw, mode="rb")
    else:
        stream = _zstd_reader(raw)
    with stream:
        yield stream


def _codec_error(source: Source, codec: str, guard: _Guarded, error: Exception) -> Exception:
    # A failure of the raw bytes themselves (a network, a disk) stays as it
    # is; anything else the codec raised means bytes it cannot decompress.
    if guard.failure is not None or isinstance(error, ImportError):
        return error
    return DecompressionError(f"Cannot decompress {source.name} as {codec}: {error}")


class _Stream:
    """The (decompressed) bytes of a source as fill callbacks, opened anew
    for each read of them; the last one opened is closed by close()."""

    def __init__(self, source: Source, digest: Any = None) -> None:
        self._source = source
        self._digest = digest
        self._codec = source.compression
        self._opened: ExitStack | None = None
        self._held = ExitStack()  # a held source's file, open until close()
        self._held_raw: Any = None
        self._start: int | None = None  # where a borrowed file object stood
        self.can_reopen = source.buffer is not None or not source.borrowed
        # How many (decompressed) bytes the stream will likely give, where
        # its container says: only a hint for making room.
        self.expected_size = 0
        self._opened_before = False

    def close(self) -> None:
        self._close_read()
        self._held.close()

    def _close_read(self) -> None:
        if self._opened is not None:
            self._opened.close()
            self._opened = None

    def open(self) -> Callable[[memoryview], int]:
        self._close_read()
        self._opened = ExitStack()
        return self._open_into(self._opened)

    def _open_into(self, stack: ExitStack) -> Callable[[memoryview], int]:
        source = self._source
        if source.buffer is not None:
            raw: Any = io.BufferedReader(_MemoryRaw(source.buffer), buffer_size=STREAM_CHUNK)
        else:
            raw = self._raw_file(stack)
        if self._codec == "infer":
            self._codec, raw = peek_codec(raw)
        codec = self._codec
        if self._opened_before is False:
            self.expected_size = _expected_size(raw, codec)
            self._opened_before = True
        if codec is None:
            return lambda destination: fill_from(raw, destination)
        guard = _Guarded(raw)
        try:
            stream = stack.enter_context(decompressed(guard, codec))
        except Exception as error:
            raise _codec_error(source, codec, guard, error) from error

        def fill(destination: memoryview) -> int:
            try:
                return fill_from(stream, destination)
            except Exception as error:
                if guard.empty and guard.failure is None:
                    # Zero bytes hold no data whatever the codec (some call
                    # them a truncated stream): an empty source.
                    return 0
                raise _codec_error(source, codec, guard, error) from error

        return fill

    def _raw_file(self, stack: ExitStack) -> Any:
        source = self._source
        assert source.opener is not None
        digesting = self._digest is not None and not self._opened_before
        if isinstance(self._held_raw, _Digesting):
            self._held_raw.digest = None  # only the first read is digested
        if source.held:
            if self._held_raw is None:
                self._held_raw = self._held.enter_context(source.opener())
                if digesting:
                    self._held_raw = _Digesting(self._held_raw, self._digest)
            else:
                self._held_raw.seek(0)
            return self._held_raw
        raw = stack.enter_context(source.opener())
        if source.borrowed:
            self._note_start(raw)
        return _Digesting(raw, self._digest) if digesting else raw

    def _note_start(self, handle: Any) -> None:
        # A caller's file object is read again only if it can go back to
        # where it stood.
        if self._start is not None:
            handle.seek(self._start)
            return
        try:
            seekable = bool(handle.seekable())
            self._start = int(handle.tell()) if seekable else None
        except (AttributeError, OSError, ValueError):
            self._start = None
        self.can_reopen = self._start is not None


def _expected_size(raw: Any, codec: str | None) -> int:
    """What the stream will likely give, from its container, without reading
    it: a plain file's size, a gzip trailer's size (mod 2**32, of its last
    member), a zstd frame's content size; 0 when unknown. Only for a raw
    file that can seek, and it is left where it stood."""
    try:
        if not raw.seekable():
            return 0
        start = int(raw.tell())
        try:
            end = int(raw.seek(0, io.SEEK_END))
            if codec is None:
                return max(0, end - start)
            if codec == "gzip" and end - start >= 18:
                raw.seek(end - 4)
                return int.from_bytes(raw.read(4), "little")
            zstandard = _optional_module("zstandard") if codec == "zstd" else None
            if zstandard is not None:
                raw.seek(start)
                size = zstandard.frame_content_size(raw.read(18))
                return max(0, int(size))
            return 0
        finally:
            raw.seek(start)
    except Exception:  # a hint only: a stream that cannot tell has none
        return 0


def read_stream(source: Source,
                parse: Callable[[Callable[[memoryview], int], Callable[[], Any] | None, int], Any],
                digest: Any = None) -> Any:
    """parse(fill, reopen, expected_size) over the source's (decompressed)
    bytes: fill(view) puts the next bytes in `view` and returns their count,
    0 at the end; reopen() gives the fill of the same bytes from the start,
    or is None for a file object that cannot go back; expected_size is a
    hint of their count (0: none). `digest` (a hashlib object), if given,
    is updated with every raw byte the first opening of the source gives."""
    stream = _Stream(source, digest)
    try:
        fill = stream.open()
        return parse(fill, stream.open if stream.can_reopen else None, stream.expected_size)
    finally:
        stream.close()
