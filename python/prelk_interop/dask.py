"""Many CSV files as one Dask DataFrame: a partition per file, or per block
of whole records.

``read_csv`` first plans the read on the workers: each file's header and
where its records start, with ``blocksize`` the record boundaries of its
blocks, and (unless told to skip it) each column's type over every row of
every file. Each partition then reads its bytes in those types, cleans and casts them with
``_prelk_cpp`` on the worker that computes it, and hands the result to
pandas through Arrow. ``drop_duplicates`` removes repeated rows across all
partitions and keeps the rows in their original order, as one
``_prelk_cpp.drop_duplicates`` over the concatenated data would.

Partitions are pandas DataFrames whose columns keep their type and their
nulls: string columns are ``string[pyarrow]`` (``pandas.StringDtype("pyarrow")``,
nulls are ``pandas.NA``), int64, float64, bool and null columns are
``pandas.ArrowDtype`` (``int64[pyarrow]``, ``double[pyarrow]``,
``bool[pyarrow]``, ``null[pyarrow]``). An int64 column with nulls stays
int64, and a NaN read from a file stays a value, distinct from a null.

This module needs the ``dask`` extra: ``pip install 'prelk-cpp[dask]'``.
"""

from __future__ import annotations

import glob
import hashlib
import operator
import os
import re
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, replace
from typing import Any, Final, Literal, TypeVar

try:
    import dask.dataframe as dd
    import pandas as pd  # type: ignore[import-untyped]
    import pyarrow as pa  # type: ignore[import-untyped]
    from dask.base import compute
    from dask.delayed import delayed
    from dask.utils import parse_bytes
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(
        f"prelk_interop.dask needs Dask, pandas and pyarrow ({error}); "
        "install them with: pip install 'prelk-cpp[dask]'"
    ) from error

import _prelk_cpp

from prelk_interop import _native, _sources, to_arrow
from prelk_interop._read import read_stream_source as _read_stream_source

__all__ = ["drop_duplicates", "read_csv"]

PathLike = str | os.PathLike[str]
StorageOptions = Mapping[str, Any]
Clean = Callable[[_prelk_cpp.Frame], _prelk_cpp.Frame]
Types = Literal["all", "first"]
_T = TypeVar("_T")

# (header names, first data byte, file size), as record_layout gives it.
_Layout = tuple[list[str], int, int]
# (names of the columns read, their dtype texts, rows) of one partition's
# rows; "null" for a column without a value, the type that joins to any.
_Summary = tuple[list[str], list[str], int]

# CsvConfig travels to the workers as these fields, so reading a partition
# does not depend on CsvConfig being picklable.
_CONFIG_FIELDS: Final = ("delimiter", "has_header", "usecols", "nrows", "encoding", "trim_headers")

_DTYPE_TEXTS: Final = {
    _prelk_cpp.DType.STRING: "string",
    _prelk_cpp.DType.INT64: "int64",
    _prelk_cpp.DType.FLOAT64: "float64",
    _prelk_cpp.DType.BOOL: "bool",
    _prelk_cpp.DType.NULL_TYPE: "null",
}

_DTYPES: Final = {text: dtype for dtype, text in _DTYPE_TEXTS.items()}

# The column drop_duplicates adds while it works: (partition << 32) | row.
_POSITION: Final = "__prelk_position__"
_ROW_BITS: Final = 32


def _config_fields(config: _prelk_cpp.CsvConfig) -> dict[str, Any]:
    return {field: getattr(config, field) for field in _CONFIG_FIELDS}


def _make_config(fields: Mapping[str, Any]) -> _prelk_cpp.CsvConfig:
    config = _prelk_cpp.CsvConfig()
    for field in _CONFIG_FIELDS:
        setattr(config, field, fields[field])
    return config


def _pandas_dtype(arrow_type: Any) -> Any:
    # Dask turns every string dtype other than string[pyarrow] into
    # string[pyarrow] in the meta it keeps (its "convert-string" option), so
    # ArrowDtype(large_string) partitions would not match their own meta.
    if pa.types.is_large_string(arrow_type) or pa.types.is_string(arrow_type):
        return pd.StringDtype("pyarrow")
    return pd.ArrowDtype(arrow_type)


def _to_pandas(frame: _prelk_cpp.Frame) -> Any:
    """The frame as a pandas DataFrame with the dtypes the module promises."""
    return pa.table(to_arrow(frame)).to_pandas(types_mapper=_pandas_dtype)


def _columns(frame: _prelk_cpp.Frame) -> list[tuple[str, str]]:
    return [(column.name(), _DTYPE_TEXTS[column.dtype()])
            for column in (frame.column_by_index(index) for index in range(frame.num_cols()))]


def _empty_like(frame: _prelk_cpp.Frame) -> _prelk_cpp.Frame:
    empty = _prelk_cpp.Frame()
    for index in range(frame.num_cols()):
        column = frame.column_by_index(index)
        empty.add_column(_prelk_cpp.Column(column.name(), column.dtype()))
    return empty


def _is_url(path: str) -> bool:
    """Whether `path` is a URL that fsspec opens (not a local path)."""
    return bool(_sources.URL.match(path)) and not path.startswith("file://")


def _local(path: str) -> str:
    return os.path.abspath(_sources.local_path(path))


def _expand_paths(paths: PathLike | Sequence[PathLike], storage_options: StorageOptions) -> list[str]:
    """The files to read: absolute local paths (workers may run elsewhere)
    and URLs."""
    if isinstance(paths, (str, os.PathLike)):
        text = os.fspath(paths)
        if _is_url(text):
            return _expand_url(text, storage_options)
        text = _local(text)
        if os.path.isdir(text):
            pattern = os.path.join(glob.escape(text), "*.csv")
        elif os.path.isfile(text) or not any(char in text for char in "*?["):
            # A name that is a file is that file, brackets and all.
            return [text]
        else:
            pattern = text
        files = sorted(path for path in glob.glob(pattern) if os.path.isfile(path))
        if not files:
            raise FileNotFoundError(f"no CSV files match {pattern!r}")
    else:
        files = [os.fspath(path) for path in paths]
        if not files:
            raise ValueError("paths is an empty list: there is no file to read")
    return [path if _is_url(path) else _local(path) for path in files]


def _expand_url(url: str, storage_options: StorageOptions) -> list[str]:
    """A URL's files, as for a local path: the object it names, a
    directory's (prefix's) ``*.csv`` objects, or a glob pattern's objects."""
    import fsspec  # type: ignore[import-untyped]

    fs, path = fsspec.core.url_to_fs(url, **storage_options)
    if fs.isfile(path) or (not fs.isdir(path) and not any(char in path for char in "*?[")):
        return [url]  # a missing object is reported by the read, naming it
    pattern = path.rstrip("/") + "/*.csv" if fs.isdir(path) else path
    files = sorted(found for found in fs.glob(pattern) if fs.isfile(found))
    if not files:
        raise FileNotFoundError(f"no CSV files match {url!r}")
    return [fs.unstrip_protocol(found) for found in files]


def _piece_size(blocksize: int | str | None) -> int | None:
    """``blocksize`` in bytes: an int, or a text such as "64MB" or "1GiB"."""
    if blocksize is None:
        return None
    if isinstance(blocksize, bool):
        raise TypeError("blocksize must be a number of bytes, a text such as '64MB', or None")
    if isinstance(blocksize, str):
        size = parse_bytes(blocksize)
    else:
        try:
            size = operator.index(blocksize)
        except TypeError:
            raise TypeError("blocksize must be a number of bytes, a text such as '64MB', or None, "
                            f"not {type(blocksize).__qualname__}") from None
    if size < 1:
        raise ValueError(f"blocksize must be at least 1 byte, got {blocksize!r}")
    return size


_MENTIONS_ROWS: Final = re.compile(r"\brows?\b")


def _naming_file(error: Exception, path: str, cleaned: bool,
                 span: tuple[int, int] | None = None) -> Exception:
    """``error`` with ``path`` in front of its message, of the same type.

    A partition's error reaches the user from a worker, far from the file it
    came from; the path is what lets them find it. Row numbers in the reason
    count from 0 within the file, or within the bytes ``span`` of it when
    the partition is one of several blocks of the file (after ``clean``,
    when there is one)."""
    reason = str(error)
    if reason.startswith(path):
        return error
    where = path if span is None else f"{path} (bytes {span[0]}-{span[1]})"
    message = f"{where}: {reason}"
    if _MENTIONS_ROWS.search(reason):
        message += (" (rows count from 0 within " + ("this file" if span is None else "these bytes")
                    + (", after clean" if cleaned else "") + ")")
    try:
        named = type(error)(message)
    except Exception:  # a type that wants other arguments
        named = None
    if named is None or str(named) not in (message, repr(message)):
        # Such a type (UnicodeDecodeError, say) cannot take a new message:
        # it stays as it is, with the path as a note under it.
        error.add_note(message)
        return error
    return named


@dataclass(frozen=True)
class _Block:
    """Bytes [begin, end) of whole records of a file that had ``size``
    bytes and the header ``names`` when the read was planned."""

    names: tuple[str, ...]
    size: int
    begin: int
    end: int


@dataclass(frozen=True)
class _Part:
    """What one partition reads: a block of a file, or (``block`` None) the
    whole file with ``CsvReader``."""

    path: str
    block: _Block | None = None
    split: bool = False  # one of several blocks of its file
    codec: str | None = None  # a compressed file, read whole as a stream
    # A compressed file as the plan saw it: its state (size, time of last
    # change) and, once the type pass read it, a digest of its bytes.
    planned_state: tuple[int, str] | None = None
    planned_digest: str | None = None

    @property
    def span(self) -> tuple[int, int] | None:
        """The bytes an error names, when the part is not its whole file:
        row numbers in it count from there."""
        if self.block is None or not self.split:
            return None
        return (self.block.begin, self.block.end)

    @property
    def label(self) -> str:
        span = self.span
        return self.path if span is None else f"{self.path} (bytes {span[0]}-{span[1]})"


def _file_state(path: str, storage_options: StorageOptions) -> tuple[int, str]:
    """(size, time of last change or version) of a file, as its file system
    tells them."""
    if not _is_url(path):
        status = os.stat(path)
        return status.st_size, str(status.st_mtime_ns)
    return _sources.Remote(path, storage_options).state()


def _state_task(path: str, storage_options: StorageOptions) -> tuple[int, str] | None:
    try:
        return _file_state(path, storage_options)
    except OSError:
        return None  # the read says what is wrong, in its own words


def _read_whole(part: _Part, config: Mapping[str, Any], storage_options: StorageOptions
                ) -> tuple[_prelk_cpp.Frame | None, str | None]:
    """The file read as CsvReader reads it, and for a compressed one the
    digest of its bytes. The frame is None for a file without a single
    record, which contributes no rows, as it would to one read of all the
    files' bytes joined; an empty compressed file too (it holds no data).
    A compressed file that is no longer as the plan saw it raises."""
    path = part.path
    try:
        state = _file_state(path, storage_options)
    except OSError:
        state = None  # the reader says what is wrong, in its own words
    if part.planned_state is not None and state != part.planned_state:
        raise RuntimeError(f"The file changed while it was read: {path}")
    if state is not None and state[0] == 0:
        return None, None
    digest = None
    if part.codec is None and not _is_url(path):
        frame = _prelk_cpp.CsvReader(_make_config(config)).read(path)
    else:
        source = _sources.resolve(path, part.codec, dict(storage_options) if _is_url(path) else None)
        digest = hashlib.blake2b(digest_size=16)
        frame = _read_stream_source(source, _make_config(config), digest)
        if part.planned_digest is not None and digest.hexdigest() != part.planned_digest:
            raise RuntimeError(f"The file changed while it was read: {path}")
    found = None if digest is None else digest.hexdigest()
    if frame.num_cols() == 0 and config["usecols"] is None:
        return None, found  # only empty lines
    return frame, found


def _names_read(header: Sequence[str], config: Mapping[str, Any]) -> list[str]:
    """The frame's column names for a file with this header."""
    usecols = config["usecols"]
    return list(header) if usecols is None else list(usecols)


# The passes below run as Dask tasks, on the workers; each names its file
# in the errors it raises.

_FIRST_HEAD = 1 << 16


def _layout_task(path: str, config: Mapping[str, Any], storage_options: StorageOptions) -> _Layout | None:
    try:
        if not _is_url(path):
            return _native.record_layout(path, _make_config(config))
        remote = _sources.Remote(path, storage_options)
        size = remote.size()
        head = _FIRST_HEAD
        while True:
            # The header is read from the object's first bytes, fetched in
            # growing steps until they hold it.
            data = remote.fetch(0, min(head, size))
            try:
                return _native.record_layout_of_head(data, size, _make_config(config))
            except _native.HeadTooShort:
                if head >= size:
                    raise RuntimeError(f"The file changed while it was read: {path}") from None
                head *= 8
    except Exception as error:
        raise _naming_file(error, path, False) from error


def _scan_task(path: str, size: int, begin: int, end: int,
               storage_options: StorageOptions) -> tuple[bool, int, int]:
    try:
        if not _is_url(path):
            return _native.scan_quotes(path, size, begin, end)
        return _native.scan_quotes_of(_sources.Remote(path, storage_options).fetch(begin, end, size))
    except Exception as error:
        raise _naming_file(error, path, False) from error


def _block_types(part: _Part, config: Mapping[str, Any], storage_options: StorageOptions
                 ) -> tuple[list[str], int]:
    block = part.block
    assert block is not None
    native_config, names, rows = _make_config(config), list(block.names), config["nrows"]
    if not _is_url(part.path):
        return _native.block_column_types(part.path, block.size, native_config, names,
                                          block.begin, block.end, rows)
    data = _sources.Remote(part.path, storage_options).fetch(block.begin, block.end, block.size)
    return _native.block_column_types_of(data, block.begin, block.size, native_config, names, rows)


def _block_in_types(part: _Part, config: Mapping[str, Any], storage_options: StorageOptions,
                    types: Sequence[str]) -> _prelk_cpp.Frame:
    block = part.block
    assert block is not None
    native_config, names, rows = _make_config(config), list(block.names), config["nrows"]
    if not _is_url(part.path):
        return _native.read_block_in_types(part.path, block.size, native_config, names,
                                           block.begin, block.end, list(types), rows)
    data = _sources.Remote(part.path, storage_options).fetch(block.begin, block.end, block.size)
    return _native.read_block_in_types_of(data, block.begin, block.size, native_config, names,
                                          list(types), rows)


def _evidence(column: _prelk_cpp.Column) -> str:
    # The reader calls a column without values string; for the join of the
    # files' types it is "null", as a block without values says.
    if column.dtype() == _prelk_cpp.DType.STRING and bool(column.get_null_mask().all()):
        return "null"
    return _DTYPE_TEXTS[column.dtype()]


def _summary_task(part: _Part, config: Mapping[str, Any], storage_options: StorageOptions
                  ) -> tuple[_Summary | None, str | None]:
    """The part's column types from its own rows (None for a file without a
    record), and the digest of a compressed file's bytes."""
    try:
        block = part.block
        if block is None:
            frame, digest = _read_whole(part, config, storage_options)
            if frame is None:
                return None, digest
            columns = [frame.column_by_index(index) for index in range(frame.num_cols())]
            summary = [column.name() for column in columns], [_evidence(c) for c in columns], frame.num_rows()
            return summary, digest
        types, rows = _block_types(part, config, storage_options)
        return (_names_read(block.names, config), types, rows), None
    except Exception as error:
        raise _naming_file(error, part.path, False, part.span) from error


def _compute(function: Callable[..., _T], calls: Sequence[tuple[Any, ...]]) -> list[_T]:
    """``function(*call)`` for every call, as tasks of whichever Dask
    scheduler is active (a cluster's workers when a client is connected)."""
    # Not pure: a file may change between two reads, so no task may share a
    # key with an earlier read's result that a cluster still holds.
    task = delayed(function, pure=False)
    # dask.compute carries no annotations.
    return list(compute(*(task(*call) for call in calls)))  # type: ignore[no-untyped-call]


def _check_same_columns(named: Iterable[tuple[str, Sequence[str]]]) -> None:
    """Every file gives the same column names in the same order."""
    first: tuple[str, Sequence[str]] | None = None
    for path, names in named:
        if first is None:
            first = (path, names)
        elif list(names) != list(first[1]):
            raise ValueError(f"{path} has the columns {list(names)}, but {first[0]} has "
                             f"{list(first[1])}: every file must give the same columns in the same order")


def _record_ranges(layouts: Sequence[tuple[str, _Layout]], piece_size: int | None,
                   storage_options: StorageOptions) -> list[list[tuple[int, int]]]:
    """Each file's blocks of whole records: one block per file without
    ``piece_size``, else from the quote scan of its pieces of that size."""
    if piece_size is None:
        return [[(begin, size)] for _, (_, begin, size) in layouts]
    pieces = [[(start, min(start + piece_size, size)) for start in range(begin, size, piece_size)]
              for _, (_, begin, size) in layouts]
    calls = [(path, layout[2], begin, end, storage_options)
             for (path, layout), bounds in zip(layouts, pieces) for begin, end in bounds]
    scanned = iter(_compute(_scan_task, calls))
    return [_native.plan_ranges(begin, size, piece_size, [next(scanned) for _ in bounds])
            for (_, (_, begin, size)), bounds in zip(layouts, pieces)]


def _codec(path: str, compression: str | None) -> str | None:
    return _sources.by_suffix(path) if compression == "infer" else compression


def _plan_parts(files: Sequence[str], config: Mapping[str, Any], piece_size: int | None,
                storage_options: StorageOptions, compression: str | None) -> list[_Part]:
    """The partitions, in file order: a file's blocks of records, or the
    whole file where its layout says it must be read whole. A compressed
    file cannot be cut: it is one partition, read as a stream."""
    plain = [path for path in files if _codec(path, compression) is None]
    compressed = [path for path in files if _codec(path, compression) is not None]
    layouts = dict(zip(plain, _compute(_layout_task, [(path, config, storage_options) for path in plain])))
    states = dict(zip(compressed, _compute(_state_task, [(path, storage_options) for path in compressed])))
    laid_out = [(path, layout) for path, layout in layouts.items() if layout is not None]
    _check_same_columns((path, _names_read(layout[0], config)) for path, layout in laid_out)
    ranges = dict(zip((path for path, _ in laid_out), _record_ranges(laid_out, piece_size, storage_options)))
    parts: list[_Part] = []
    for path in files:
        layout = layouts.get(path)
        if layout is None:
            parts.append(_Part(path, codec=_codec(path, compression), planned_state=states.get(path)))
            continue
        names, _, size = layout
        blocks = ranges[path]
        parts.extend(_Part(path, _Block(tuple(names), size, begin, end), len(blocks) > 1)
                     for begin, end in blocks)
    return parts


def _joined_types(parts: Sequence[_Part], config: Mapping[str, Any],
                  storage_options: StorageOptions) -> tuple[list[str] | None, list[_Part]]:
    """Each column's type over every row of every part, as one read of all
    the rows would give it (None when no file has a record), and the parts
    with the digests of the compressed files' bytes that the pass read."""
    results = _compute(_summary_task, [(part, config, storage_options) for part in parts])
    parts = [part if digest is None else replace(part, planned_digest=digest)
             for part, (_, digest) in zip(parts, results)]
    summaries = [summary for summary, _ in results]
    found = [(part.path, summary) for part, summary in zip(parts, summaries) if summary is not None]
    _check_same_columns((path, names) for path, (names, _, _) in found)
    joined: list[str] | None = None
    for _, (_, types, _) in found:
        joined = types if joined is None else [_native.merge_types(a, b) for a, b in zip(joined, types)]
    return joined, parts


def _in_types(frame: _prelk_cpp.Frame, types: Sequence[str]) -> _prelk_cpp.Frame:
    """A file read whole, in the types joined over all files."""
    casts = {name: dtype for (name, own), dtype in zip(_columns(frame), types)
             if dtype not in ("null", own)}
    return _prelk_cpp.cast_types(frame, casts) if casts else frame


class _PartReader:
    """Reads one part into a partition: read, clean, cast, check, convert.

    It holds only plain data and the user's clean function, so Dask can send
    it to the workers."""

    def __init__(self, config: Mapping[str, Any], clean: Clean | None,
                 dtypes: Mapping[str, str] | None, types: Sequence[str] | None,
                 storage_options: StorageOptions) -> None:
        self.config = dict(config)
        self.storage_options = dict(storage_options)
        self.clean = clean
        self.dtypes = dict(dtypes) if dtypes else None
        # The types joined over all files; None when each part types its
        # own columns and is checked against the first.
        self.types = list(types) if types is not None else None
        # Set from the first part with a record, on the client.
        self.first_label = ""
        self.expected: list[tuple[str, str]] = []

    def frame(self, part: _Part) -> _prelk_cpp.Frame | None:
        """The part read, cleaned and cast; None for a file without a single
        record."""
        try:
            frame = self._read(part)
            return None if frame is None else self._clean_and_cast(frame)
        except Exception as error:
            raise _naming_file(error, part.path, self.clean is not None, part.span) from error

    def _read(self, part: _Part) -> _prelk_cpp.Frame | None:
        if part.block is None:
            frame, _ = _read_whole(part, self.config, self.storage_options)
            return frame if frame is None or self.types is None else _in_types(frame, self.types)
        types = self.types
        if types is None:
            types, _ = _block_types(part, self.config, self.storage_options)
        return _block_in_types(part, self.config, self.storage_options, types)

    def _clean_and_cast(self, frame: _prelk_cpp.Frame) -> _prelk_cpp.Frame:
        if self.clean is not None:
            frame = self.clean(frame)
            if not isinstance(frame, _prelk_cpp.Frame):
                raise TypeError(f"clean must return a _prelk_cpp.Frame, got "
                                f"{type(frame).__qualname__}")
        if self.dtypes:
            frame = _prelk_cpp.cast_types(frame, self.dtypes)
        return frame

    def check(self, frame: _prelk_cpp.Frame, part: _Part) -> None:
        got = _columns(frame)
        if [name for name, _ in got] != [name for name, _ in self.expected]:
            raise ValueError(
                f"{part.label} has the columns {[name for name, _ in got]}, but "
                f"{self.first_label} has {[name for name, _ in self.expected]}: "
                "every file must give the same columns in the same order")
        for (name, dtype), (_, expected) in zip(got, self.expected):
            if dtype != expected:
                raise ValueError(
                    f"{part.label}: column {name!r} is {dtype}, but {expected} in "
                    f"{self.first_label}; choose one type with "
                    f"read_csv(..., dtypes={{{name!r}: ...}})")

    def __call__(self, part: _Part) -> Any:
        frame = self.frame(part)
        if frame is None or (frame.num_rows() == 0
                             and frame.column_names() == [name for name, _ in self.expected]):
            # No rows, no evidence: the reader calls such columns string.
            frame = _prelk_cpp.Frame()
            for name, dtype in self.expected:
                frame.add_column(_prelk_cpp.Column(name, _DTYPES[dtype]))
        self.check(frame, part)
        try:
            return _to_pandas(frame)
        except Exception as error:
            raise _naming_file(error, part.path, self.clean is not None, part.span) from error


def _learn_first(reader: _PartReader, parts: Sequence[_Part]) -> Any:
    """Reads, cleans and casts the first part with a record here, to learn
    the columns and their types that every part must give; returns the meta."""
    first_part, first = parts[0], None
    for part in parts:
        first = reader.frame(part)
        if first is not None:
            first_part = part
            break
    if first is None:
        first = _prelk_cpp.Frame()
    columns = _columns(first)
    names = [name for name, _ in columns]
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise ValueError(f"{first_part.label} gives repeated column names {repeated} "
                         "(after clean); a Dask DataFrame needs distinct names")
    unknown = sorted(set(reader.dtypes or {}) - set(names))
    if unknown:
        raise ValueError(f"dtypes names columns that {first_part.label} does not have "
                         f"(after clean): {unknown}; its columns are {names}")
    reader.first_label = first_part.label
    reader.expected = columns
    return _to_pandas(_empty_like(first))


def read_csv(paths: PathLike | Sequence[PathLike],
             config: _prelk_cpp.CsvConfig | None = None,
             clean: Clean | None = None,
             dtypes: Mapping[str, str] | None = None, *,
             blocksize: int | str | None = None,
             types: Types = "all",
             compression: str | None = "infer",
             storage_options: StorageOptions | None = None) -> dd.DataFrame:
    """Reads CSV files into a Dask DataFrame, a partition per file or, with
    ``blocksize``, per block of whole records.

    ``paths`` is a list of files (read in the order given), a directory (its
    ``*.csv`` files) or a glob pattern; a directory's or a pattern's files are
    read in sorted order, so the partitions always come in the same order.
    Each may be a local path or a URL of any fsspec file system (``s3://``,
    ``gs://`` ...; a URL's prefix counts as its directory), with
    ``storage_options`` handed to fsspec on the client and on every worker.
    Each worker fetches its own file or byte range; the client sends no
    data.

    ``compression`` is ``"infer"`` (from each name's ending: ``.gz``,
    ``.bz2``, ``.xz``, ``.zst``, ``.zip``), ``None`` or a codec name, as for
    ``prelk_interop.read_csv``. A compressed file cannot be cut into blocks:
    it is one partition, whatever ``blocksize`` says.
    Each partition's rows are read as ``_prelk_cpp.CsvReader(config)`` reads
    them, then ``clean`` (any function from Frame to Frame, such as a chain
    of the cleaning functions) runs on it, then ``cast_types`` with
    ``dtypes`` (column name to ``"string"``, ``"int64"``, ``"float64"`` or
    ``"bool"``). Work on a partition happens where Dask computes it:
    ``clean`` must survive cloudpickle, and every worker must see the paths.

    ``blocksize`` (bytes as an int, or a text such as ``"64MB"`` or
    ``"1GiB"``) cuts files larger than that into partitions of about that
    many bytes, each starting and ending exactly at a record boundary, so a
    quoted field may hold line breaks anywhere. Every block keeps its file's
    header and options. ``None`` gives one partition per file.

    With ``types="all"`` (the default), a column's type is the one a single
    read of all the rows of all the files would give: a pass over every
    block on the workers finds each block's types, and every partition is
    read in their join. A column of whole numbers in one file and decimals
    in another is float64 in both; one ``n/a`` makes it string everywhere; a
    column without a value anywhere is a string column of nulls. Every file
    must have the same column names in the same order. ``types="first"``
    skips that pass: each partition types its own rows, the first partition
    with a record gives the types, and a partition whose column has another
    type raises ``ValueError`` when it is computed, naming it, the column
    and both types; ``dtypes`` then makes the partitions agree.

    ``read_csv`` reads the headers, plans the blocks and runs the type pass
    at once, on whichever Dask scheduler is active, and reads, cleans and
    casts the first partition with a record here, to learn the columns and
    their types after ``clean`` and the cast (the meta). Every other
    partition is checked against it when it is computed, for what ``clean``
    and ``dtypes`` change: columns that differ in names or order, or a
    column of another type, raise ``ValueError``. A 0-byte file adds no rows
    (one read of all the files' bytes joined would skip it); a file with
    only a header adds no rows but must have the same columns.

    ``config`` applies to each file on its own: ``nrows`` limits every file
    as reading that file alone would (such files are not cut into blocks),
    and with ``has_header=False`` every file's columns are ``col_0``, ...

    Every error that comes from one file starts with its path. Row numbers
    in it count from 0 within that file, or, for a partition that is one
    of several blocks of its file, within that block, whose bytes the
    message names: ``<path> (bytes B-E): ...``. A path that names an existing
    file is that file, whatever characters its name holds; only a path that
    is no file is taken as a glob pattern.

    Raises ``FileNotFoundError`` when a directory or pattern matches no file,
    ``ValueError`` for an empty list, a bad ``blocksize`` or ``types``,
    files whose columns differ, duplicate column names after ``clean``, or
    ``dtypes`` naming a column the data lacks, and whatever reading any
    file's header, planning or typing its blocks, or reading and cleaning
    the first partition raises.
    """
    if compression is not None and compression != "infer" and compression not in _sources.COMPRESSIONS:
        raise ValueError(f"compression must be 'infer', None or one of {', '.join(_sources.COMPRESSIONS)}; "
                         f"got {compression!r}")
    options = dict(storage_options or {})
    files = _expand_paths(paths, options)
    piece_size = _piece_size(blocksize)
    if types not in ("all", "first"):
        raise ValueError(f"types must be 'all' or 'first', got {types!r}")
    fields = _config_fields(config if config is not None else _prelk_cpp.CsvConfig())
    if fields["nrows"] is not None:
        piece_size = None  # the limit counts from each file's first row
    joined: list[str] | None = None
    if types == "first" and piece_size is None:
        parts = [_Part(path, codec=_codec(path, compression)) for path in files]
    else:
        parts = _plan_parts(files, fields, piece_size, options, compression)
        if types == "all":
            joined, parts = _joined_types(parts, fields, options)
    reader = _PartReader(fields, clean, dtypes, joined, options)
    meta = _learn_first(reader, parts)
    # Dask's from_map and map_partitions carry no annotations.
    result: dd.DataFrame = dd.from_map(  # type: ignore[no-untyped-call]
        reader, parts, meta=meta, label="prelk-read-csv", enforce_metadata=False)
    return result


def _add_position(frame: Any, partition_info: dict[str, Any] | None = None) -> Any:
    number = partition_info["number"] if partition_info is not None else 0
    if len(frame) >= 1 << _ROW_BITS:
        raise ValueError(f"partition {number} has {len(frame)} rows; "
                         f"drop_duplicates takes at most {(1 << _ROW_BITS) - 1} per partition")
    positions = pd.RangeIndex(number << _ROW_BITS, (number << _ROW_BITS) + len(frame))
    return frame.assign(**{_POSITION: pd.array(positions.to_numpy(), dtype=pd.ArrowDtype(pa.int64()))})


def _dedupe(frame: Any, keys: list[str], keep: str | bool, by_position: bool) -> Any:
    if by_position:
        frame = frame.sort_values(_POSITION, kind="stable")
    return frame.drop_duplicates(subset=keys, keep=keep)


def drop_duplicates(ddf: dd.DataFrame, subset: Sequence[str] | None = None,
                    keep: Literal["first", "last", "none"] = "first") -> dd.DataFrame:
    """Drops rows that repeat another row in the ``subset`` columns (all
    columns when ``None``), across all partitions, keeping the original order.

    ``keep`` chooses, as in ``_prelk_cpp.drop_duplicates``, which row of a
    repeated group stays: ``"first"`` or ``"last"`` in the order of the
    partitions and of the rows within them, or ``"none"`` to drop them all.
    The result has ``ddf``'s columns and the same number of partitions, each
    holding what is left of the same input partition, in order, with a fresh
    index from 0 (as ``read_csv`` gives).

    Rows are compared as pandas compares them, value by value: a null equals
    a null, NaN equals NaN, an empty text differs from a null, and floats
    compare exactly. ``_prelk_cpp.drop_duplicates`` instead counts a null
    equal to an empty text in string columns and compares floats by their
    text with 6 significant digits, so on such data the two can keep
    different rows.

    How: each row gets its position (partition, row) as a column; each
    partition drops its own repeats; a shuffle on ``subset`` brings every
    copy of a row to one partition, where the copy with the lowest (or
    highest) position stays; rows then go back to the partition they came
    from, ordered by position. This does not depend on the order in which
    Dask's shuffle delivers rows.
    """
    if keep not in ("first", "last", "none"):
        raise ValueError("keep must be 'first', 'last', or 'none'")
    columns = list(ddf.columns)
    if _POSITION in columns:
        raise ValueError(f"the column name {_POSITION!r} is reserved by drop_duplicates")
    if isinstance(subset, str):
        raise TypeError("subset must be a sequence of column names, not one str")
    keys = columns if subset is None else list(subset)
    missing = [key for key in keys if key not in columns]
    if missing:
        raise KeyError(f"subset names columns that are not in the DataFrame: {missing}")
    if not keys:
        raise ValueError("subset must name at least one column")
    pandas_keep: str | bool = False if keep == "none" else keep

    positioned_meta = _add_position(ddf._meta)
    positioned = ddf.map_partitions(  # type: ignore[no-untyped-call]
        _add_position, meta=positioned_meta)
    if keep != "none":
        # Fewer rows to shuffle; a repeat within one partition can never win.
        positioned = positioned.map_partitions(
            _dedupe, keys, pandas_keep, False, meta=positioned_meta)
    kept = positioned.shuffle(on=keys).map_partitions(
        _dedupe, keys, pandas_keep, True, meta=positioned_meta)
    parts = ddf.npartitions
    divisions = [number << _ROW_BITS for number in range(parts)]
    divisions.append(((parts - 1) << _ROW_BITS) | ((1 << _ROW_BITS) - 1))
    ordered = kept.set_index(_POSITION, divisions=divisions)
    result: dd.DataFrame = ordered.reset_index(drop=True)
    return result
