"""Reading one CSV file on every core the process may use."""

from __future__ import annotations

import os
import operator

import _prelk_cpp

from prelk_interop import _native

DEFAULT_BLOCK_SIZE: int = _native.DEFAULT_BLOCK_SIZE
# Without a block size given: smaller blocks for smaller files, so that every
# thread gets a few of them (the last ones to finish then leave the others
# idle for less), but never blocks so small that handing them out costs more
# than reading them; and no threads at all for a file read in a few ms.
_BLOCKS_PER_THREAD = 4
_SMALLEST_BLOCK = 256 << 10
_SMALLEST_FILE_FOR_THREADS = 1 << 20


def _count(value: object, name: str) -> int:
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int or None, not {type(value).__qualname__}") from None
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    return number


def read_csv(path: str | os.PathLike[str], config: _prelk_cpp.CsvConfig | None = None, *,
             threads: int | None = None, block_size: int | None = None) -> _prelk_cpp.Frame:
    """Reads a CSV file on several threads: ``CsvReader(config).read(path)``,
    sooner.

    The result equals the one-thread read in every way: the same column
    names, dtypes (inferred from every row), values (floats bit for bit) and
    nulls, and for a file that fails the same exception with the same
    message. It is an ordinary ``Frame``: every cleaning function,
    ``to_arrow`` and pickling take it as they take any other.

    The file is cut into blocks of ``block_size`` bytes; by default
    ``DEFAULT_BLOCK_SIZE`` (4 MiB), or less for a file under 16 MiB per
    thread, so that each thread gets about 4 blocks (never under 256 KiB),
    and a file under 1 MiB is read on the calling thread. Each block starts
    at an exact record
    boundary, found from the parity of the double quotes before it, so a
    quoted field may hold line breaks anywhere. ``threads`` is the number of
    threads, by default the CPUs this process may use
    (``os.sched_getaffinity``); ``1`` reads on the calling thread, exactly as
    ``CsvReader.read``. The interpreter lock is released while the file is
    read; Ctrl-C stops the read within about a block's time, and every
    thread has ended before the call returns or raises.

    Reads serially, starting no thread: a file of one block or less,
    anything but a regular file (a pipe), a ``config`` with ``nrows`` (only
    the rows needed are read), and a ``usecols`` name the file lacks (to
    raise the error).
    """
    if config is None:
        config = _prelk_cpp.CsvConfig()
    elif not isinstance(config, _prelk_cpp.CsvConfig):
        raise TypeError(f"config must be a CsvConfig or None, not {type(config).__qualname__}")
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path must be a str or os.PathLike[str], not {type(path).__qualname__}")
    thread_count = len(os.sched_getaffinity(0)) if threads is None else _count(threads, "threads")
    if block_size is not None:
        size = _count(block_size, "block_size")
    else:
        size, thread_count = _default_blocks(text, thread_count)
    return _native.read_csv_in_blocks(text, config, thread_count, size)


def _default_blocks(path: str, threads: int) -> tuple[int, int]:
    """(block size, threads) for a file when the caller chose no block size."""
    try:
        file_size = os.stat(path).st_size
    except OSError:
        return DEFAULT_BLOCK_SIZE, threads  # the reader says what is wrong
    if file_size < _SMALLEST_FILE_FOR_THREADS:
        return DEFAULT_BLOCK_SIZE, 1
    per_block = file_size // (threads * _BLOCKS_PER_THREAD)
    return max(_SMALLEST_BLOCK, min(DEFAULT_BLOCK_SIZE, per_block)), threads
