"""Many CSV files as one Dask DataFrame, a partition per file.

``read_csv`` reads, cleans and casts each file with ``_prelk_cpp`` on the
worker that computes its partition, and hands the result to pandas through
Arrow. ``drop_duplicates`` removes repeated rows across all partitions and
keeps the rows in their original order, as one ``_prelk_cpp.drop_duplicates``
over the concatenated data would.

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
import os
import re
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Final, Literal

try:
    import dask.dataframe as dd
    import pandas as pd  # type: ignore[import-untyped]
    import pyarrow as pa  # type: ignore[import-untyped]
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(
        f"prelk_interop.dask needs Dask, pandas and pyarrow ({error}); "
        "install them with: pip install 'prelk-cpp[dask]'"
    ) from error

import _prelk_cpp

from prelk_interop import to_arrow

__all__ = ["drop_duplicates", "read_csv"]

PathLike = str | os.PathLike[str]
Clean = Callable[[_prelk_cpp.Frame], _prelk_cpp.Frame]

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


def _expand_paths(paths: PathLike | Sequence[PathLike]) -> list[str]:
    """The files to read, as absolute paths (workers may run elsewhere)."""
    if isinstance(paths, (str, os.PathLike)):
        text = os.fspath(paths)
        if os.path.isdir(text):
            pattern = os.path.join(glob.escape(text), "*.csv")
        elif os.path.isfile(text) or not any(char in text for char in "*?["):
            # A name that is a file is that file, brackets and all.
            return [os.path.abspath(text)]
        else:
            pattern = text
        files = sorted(path for path in glob.glob(pattern) if os.path.isfile(path))
        if not files:
            raise FileNotFoundError(f"no CSV files match {pattern!r}")
    else:
        files = [os.fspath(path) for path in paths]
        if not files:
            raise ValueError("paths is an empty list: there is no file to read")
    return [os.path.abspath(path) for path in files]


_MENTIONS_ROWS: Final = re.compile(r"\brows?\b")


def _naming_file(error: Exception, path: str, cleaned: bool) -> Exception:
    """``error`` with ``path`` in front of its message, of the same type.

    A partition's error reaches the user from a worker, far from the file it
    came from; the path is what lets them find it. Row numbers in the reason
    count from 0 within the file (after ``clean``, when there is one)."""
    reason = str(error)
    if reason.startswith(path):
        return error
    message = f"{path}: {reason}"
    if _MENTIONS_ROWS.search(reason):
        message += (" (rows count from 0 within this file"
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


class _PartReader:
    """Reads one file into a partition: read, clean, cast, check, convert.

    It holds only plain data and the user's clean function, so Dask can send
    it to the workers."""

    def __init__(self, config: Mapping[str, Any], clean: Clean | None,
                 dtypes: Mapping[str, str] | None) -> None:
        self.config = dict(config)
        self.clean = clean
        self.dtypes = dict(dtypes) if dtypes else None
        # Set from the first file, on the client.
        self.first_path = ""
        self.expected: list[tuple[str, str]] = []

    def frame(self, path: str) -> _prelk_cpp.Frame | None:
        """The file read, cleaned and cast; None for a file without a single
        record, which contributes no rows, as it would to one read of all
        the files' bytes joined."""
        try:
            return self._frame(path)
        except Exception as error:
            raise _naming_file(error, path, self.clean is not None) from error

    def _frame(self, path: str) -> _prelk_cpp.Frame | None:
        try:
            if os.path.getsize(path) == 0:
                return None
        except OSError:
            pass  # the reader says what is wrong, in its own words
        frame = _prelk_cpp.CsvReader(_make_config(self.config)).read(path)
        if frame.num_cols() == 0 and self.config["usecols"] is None:
            return None  # only empty lines
        if self.clean is not None:
            frame = self.clean(frame)
            if not isinstance(frame, _prelk_cpp.Frame):
                raise TypeError(f"clean must return a _prelk_cpp.Frame, got "
                                f"{type(frame).__qualname__}")
        if self.dtypes:
            frame = _prelk_cpp.cast_types(frame, self.dtypes)
        return frame

    def check(self, frame: _prelk_cpp.Frame, path: str) -> None:
        got = _columns(frame)
        if [name for name, _ in got] != [name for name, _ in self.expected]:
            raise ValueError(
                f"{path} has the columns {[name for name, _ in got]}, but "
                f"{self.first_path} has {[name for name, _ in self.expected]}: "
                "every file must give the same columns in the same order")
        for (name, dtype), (_, expected) in zip(got, self.expected):
            if dtype != expected:
                raise ValueError(
                    f"{path}: column {name!r} is {dtype}, but {expected} in "
                    f"{self.first_path}; choose one type with "
                    f"read_csv(..., dtypes={{{name!r}: ...}})")

    def __call__(self, path: str) -> Any:
        frame = self.frame(path)
        if frame is None or (frame.num_rows() == 0
                             and frame.column_names() == [name for name, _ in self.expected]):
            # No rows, no evidence: the reader calls such columns string.
            frame = _prelk_cpp.Frame()
            for name, dtype in self.expected:
                frame.add_column(_prelk_cpp.Column(name, _DTYPES[dtype]))
        self.check(frame, path)
        try:
            return _to_pandas(frame)
        except Exception as error:
            raise _naming_file(error, path, self.clean is not None) from error


def read_csv(paths: PathLike | Sequence[PathLike],
             config: _prelk_cpp.CsvConfig | None = None,
             clean: Clean | None = None,
             dtypes: Mapping[str, str] | None = None) -> dd.DataFrame:
    """Reads CSV files into a Dask DataFrame with one partition per file.

    ``paths`` is a list of files (read in the order given), a directory (its
    ``*.csv`` files) or a glob pattern; a directory's or a pattern's files are
    read in sorted order, so partition ``i`` is always the same file. Each
    file is read with ``_prelk_cpp.CsvReader(config)``, then ``clean`` (any
    function from Frame to Frame, such as a chain of the cleaning functions)
    runs on it, then ``cast_types`` with ``dtypes`` (column name to
    ``"string"``, ``"int64"``, ``"float64"`` or ``"bool"``). Work on a
    partition happens where Dask computes it: ``clean`` must survive
    cloudpickle, and every worker must see the paths.

    The first file is read, cleaned and cast here, at once, to learn the
    columns and their types (the meta). Every other file is checked against
    it when its partition is computed, since only a full read after ``clean``
    and the cast tells a file's types: a file whose columns differ in names or
    order, or whose column has another type, raises ``ValueError`` naming
    that file, the column and both types. The reader infers types per file
    (a column of whole numbers in one file is int64, with a decimal in
    another float64, and all empty string), so ``dtypes`` is the way to make
    the files agree. A file left without rows takes the first file's types,
    having no values to disagree with; the first file itself should have
    rows, or ``dtypes`` should name every column that is not string. A
    0-byte file adds no rows (one read of all the files' bytes joined would
    skip it) and the first file with a record stands for "the first file".
    Every error that comes from one file starts with its path; row numbers
    in it count within that file.

    A path that names an existing file is that file, whatever characters its
    name holds; only a path that is no file is taken as a glob pattern.

    ``config`` applies to each file on its own: ``nrows`` limits every file,
    and with ``has_header=False`` every file's columns are ``col_0``, ...

    Raises ``FileNotFoundError`` when a directory or pattern matches no file,
    ``ValueError`` for an empty list, duplicate column names after ``clean``,
    or ``dtypes`` naming a column the data lacks, and whatever reading or
    cleaning the first file raises.
    """
    files = _expand_paths(paths)
    reader = _PartReader(_config_fields(config if config is not None else _prelk_cpp.CsvConfig()),
                         clean, dtypes)
    # The first file with a record gives the columns and types.
    first_path, first = files[0], None
    for path in files:
        first = reader.frame(path)
        if first is not None:
            first_path = path
            break
    if first is None:
        first = _prelk_cpp.Frame()
    columns = _columns(first)
    names = [name for name, _ in columns]
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise ValueError(f"{first_path} gives repeated column names {repeated} "
                         "(after clean); a Dask DataFrame needs distinct names")
    unknown = sorted(set(dtypes or {}) - set(names))
    if unknown:
        raise ValueError(f"dtypes names columns that {first_path} does not have "
                         f"(after clean): {unknown}; its columns are {names}")
    reader.first_path = first_path
    reader.expected = columns
    meta = _to_pandas(_empty_like(first))
    del first
    # Dask's from_map and map_partitions carry no annotations.
    result: dd.DataFrame = dd.from_map(  # type: ignore[no-untyped-call]
        reader, files, meta=meta, label="prelk-read-csv", enforce_metadata=False)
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
