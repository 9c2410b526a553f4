"""Reading one CSV file on every core the process may use."""

from __future__ import annotations

import os
import operator

import _prelk_cpp

from prelk_interop import _native

DEFAULT_BLOCK_SIZE: int = _native.DEFAULT_BLOCK_SIZE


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

    The file is cut into blocks of ``block_size`` bytes (default
    ``DEFAULT_BLOCK_SIZE``, 4 MiB); each block starts at an exact record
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
    size = DEFAULT_BLOCK_SIZE if block_size is None else _count(block_size, "block_size")
    return _native.read_csv_in_blocks(text, config, thread_count, size)
