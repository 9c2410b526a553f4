"""Reading one CSV file on every core the process may use."""

from __future__ import annotations

import os
import operator
from dataclasses import replace
from typing import Any

import _prelk_cpp

from prelk_interop import _native, _ranged, _sources

DEFAULT_BLOCK_SIZE: int = _native.DEFAULT_BLOCK_SIZE
# Without a block size given: smaller blocks for smaller files, so that every
# thread gets a few of them (the last ones to finish then leave the others
# idle for less), but never blocks so small that handing them out costs more
# than reading them; and no threads at all for a file read in a few ms:
# below about 8 MB the threads' start, the boundary pass and the rooms'
# set-up cost more than the second core gives (measured on a quiet 2-core
# machine: 0.7-0.96 times the serial read's speed at 2-4 MB, 1.1-1.4 from
# 8 MB on, for order-like, population-like and mixed files).
_BLOCKS_PER_THREAD = 4
_SMALLEST_BLOCK = 256 << 10
_SMALLEST_FILE_FOR_THREADS = 8 << 20


def _count(value: object, name: str) -> int:
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int or None, not {type(value).__qualname__}") from None
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    if number >= 1 << 64:
        raise OverflowError(f"{name} must be less than 2**64, got {number}")
    return number


def read_csv(source: object, config: _prelk_cpp.CsvConfig | None = None, *,
             threads: int | None = None, block_size: int | None = None,
             compression: str | None = "infer",
             storage_options: dict[str, Any] | None = None) -> _prelk_cpp.Frame:
    """Reads CSV data on several threads: ``CsvReader(config).read`` of a
    file holding the same bytes, sooner, from wherever the bytes are.

    The result equals the one-thread read in every way: the same column
    names, dtypes (inferred from every row), values (floats bit for bit) and
    nulls, and for data that fails the same exception with the same
    message. It is an ordinary ``Frame``: every cleaning function,
    ``to_arrow`` and pickling take it as they take any other. Nothing is
    returned until every byte was read: a source that fails halfway raises.

    ``source`` is one of:

    - a local path (``str`` or ``os.PathLike``; ``file://`` URLs too);
    - a bytes-like object (``bytes``, ``bytearray``, ``memoryview``, a
      contiguous numpy array), read in place, without a copy;
    - a binary file object (with ``readinto`` or ``read``), read from where
      it stands and left open;
    - a URL that fsspec opens (``s3://``, ``gs://``, ``memory://`` ...),
      with ``storage_options`` handed to fsspec.

    A ``str`` holding line breaks is taken for CSV text and refused
    (``TypeError``): pass ``text.encode()``. So is a text-mode file object.

    ``compression``: ``"infer"`` (the default) goes by the name's ending:
    ``.gz``, ``.bz2``, ``.xz``, ``.zst``, or ``.zip`` holding one file; a
    bytes-like or file object without such a name is judged by its first
    bytes (the gzip, bzip2, xz and zstd signatures; zip is never guessed).
    ``None`` reads the bytes as they are; ``"gzip"``, ``"bz2"``, ``"xz"``,
    ``"zstd"`` or ``"zip"`` names the codec. A stream the codec cannot read
    (damaged, truncated, another codec) raises ``DecompressionError``, which
    names the source and the codec.

    A plain local file or plain bytes are cut into blocks of ``block_size``
    bytes; by default ``DEFAULT_BLOCK_SIZE`` (4 MiB), or less for data
    under 16 MiB per thread, so that each thread gets about 4 blocks (never
    under 256 KiB), and data under 8 MiB is read on the calling thread. Each
    block starts at an exact record boundary, found from the parity of the
    double quotes before it, so a quoted field may hold line breaks
    anywhere. ``threads`` is the number of threads, by default the CPUs
    this process may use (``os.sched_getaffinity``); ``1`` reads on the
    calling thread, exactly as ``CsvReader.read``. The interpreter lock is
    released while the data is read; Ctrl-C stops the read within about a
    block's time, and every thread has ended before the call returns or
    raises.

    A plain (uncompressed) object of 16 MiB or more behind a URL whose file
    system tells its size (``s3://``, ``gs://`` ...; not ``memory://``,
    whose bytes are in this process already) is fetched in ranges of
    8 MiB on up to 4 threads (whatever ``threads`` says: they wait on the
    network) into one buffer, which is then read in blocks as bytes are;
    memory holds the object once, the result, and a range per fetching
    thread. The ranges are of one version of the object: fetched through
    the file fsspec opened (which on S3 asks for the ETag it opened), and
    the object's size and version checked again after the last one; a
    change raises ``RuntimeError: The file changed while it was read: URL``.

    Read serially, with no thread for blocks: data of one block or less,
    anything but a regular file (a pipe), a ``config`` with ``nrows`` (only
    the rows needed are read), and a ``usecols`` name the file lacks (to
    raise the error). Compressed data, file objects, and the other URLs
    (an object under 16 MiB, one whose size the file system does not tell,
    ``memory://``, or any object read with ``nrows``) are streams: the
    calling thread reads (and decompresses) the next 1 MiB while another
    thread parses the last; memory holds the result and four such chunks.
    """
    if config is None:
        config = _prelk_cpp.CsvConfig()
    elif not isinstance(config, _prelk_cpp.CsvConfig):
        raise TypeError(f"config must be a CsvConfig or None, not {type(config).__qualname__}")
    thread_count = len(os.sched_getaffinity(0)) if threads is None else _count(threads, "threads")
    size = None if block_size is None else _count(block_size, "block_size")
    source_ready = _sources.resolve(source, compression, storage_options)
    if source_ready.path is not None:
        if size is None:
            size, thread_count = _default_blocks(_file_size(source_ready.path), thread_count)
        return _native.read_csv_in_blocks(source_ready.path, config, thread_count, size)
    buffer = source_ready.buffer
    if buffer is not None and source_ready.compression == "infer":
        source_ready = replace(source_ready, compression=_sources.sniff(bytes(buffer[:16])))
    if buffer is not None and source_ready.compression is None:
        return _read_buffer(buffer, config, thread_count, size)
    if source_ready.storage_options is not None and source_ready.compression is None:
        return _ranged.read_object(source_ready, config,
                                   lambda fetched: _read_buffer(fetched, config, thread_count, size),
                                   lambda stream: read_stream_source(stream, config))
    return read_stream_source(source_ready, config)


def _read_buffer(buffer: memoryview, config: _prelk_cpp.CsvConfig, threads: int,
                 block_size: int | None) -> _prelk_cpp.Frame:
    if block_size is None:
        block_size, threads = _default_blocks(buffer.nbytes, threads)
    frame: _prelk_cpp.Frame = _native.read_csv_from_buffer(buffer, config, threads, block_size)
    return frame


def read_stream_source(source: _sources.Source, config: _prelk_cpp.CsvConfig,
                       digest: Any = None) -> _prelk_cpp.Frame:
    """The source read as a stream, on the calling thread and one parser.
    `digest` (a hashlib object), if given, takes every raw byte the first
    read of the source took, in order."""
    frame: _prelk_cpp.Frame = _sources.read_stream(
        source,
        lambda fill, reopen, expected: _native.read_csv_from_stream(fill, config, _sources.STREAM_CHUNK, reopen,
                                                                    expected, source.name),
        digest)
    return frame


def _file_size(path: str) -> int | None:
    try:
        return os.stat(path).st_size
    except OSError:
        return None  # the reader says what is wrong


def _default_blocks(data_size: int | None, threads: int) -> tuple[int, int]:
    """(block size, threads) for data of this size when the caller chose no
    block size."""
    if data_size is None:
        return DEFAULT_BLOCK_SIZE, threads
    if data_size < _SMALLEST_FILE_FOR_THREADS:
        return DEFAULT_BLOCK_SIZE, 1
    per_block = data_size // (threads * _BLOCKS_PER_THREAD)
    return max(_SMALLEST_BLOCK, min(DEFAULT_BLOCK_SIZE, per_block)), threads
