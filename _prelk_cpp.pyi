"""
prelk C++ backend
"""

# Typing for the _prelk_cpp extension module. tests/python/test_stubs.py
# regenerates the stub from the built module with pybind11-stubgen and fails
# when the two differ; the few hand-narrowed types are listed there.
# Parameters named arg0 have no keyword name in the module: positional only.

from __future__ import annotations

import collections.abc
import typing

import numpy
import numpy.typing

class DType:
    """An enumeration of the column types.

    `DType.STRING` (0), `DType.INT64` (1), `DType.FLOAT64` (2), `DType.BOOL`
    (3) and `DType.NULL_TYPE` (4), also exported as the module constants
    `STRING`, `INT64`, `FLOAT64`, `BOOL` and `NULL_TYPE`. `int(d)` and
    `d.value` give the number, `d.name` the name, `DType(n)` the member. A
    `DType` equals only a `DType` (`DType.STRING == 0` is `False`), hashes as
    its number and pickles. A `NULL_TYPE` column stores no values: every row
    reads as `None`. Only `Column(...)` and a `from_dict` hint make one.
    """

    BOOL: typing.ClassVar[DType]
    FLOAT64: typing.ClassVar[DType]
    INT64: typing.ClassVar[DType]
    NULL_TYPE: typing.ClassVar[DType]
    STRING: typing.ClassVar[DType]
    __members__: typing.ClassVar[dict[str, DType]]
    @typing.overload
    def __eq__(self, other: DType) -> bool: ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool: ...
    def __getstate__(self) -> int: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None: ...
    def __int__(self) -> int: ...
    @typing.overload
    def __ne__(self, other: DType) -> bool: ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool: ...
    def __repr__(self) -> str: ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None: ...
    def __str__(self) -> str: ...
    @property
    def name(self) -> str:
        """The member's name, such as `"STRING"`."""
    @property
    def value(self) -> int:
        """The member's number, 0 to 4."""

class Column:
    """One named, typed column with a null mask.

    `Column(name, dtype)` makes a new empty column. A column taken from a
    frame (`Frame.column_by_name`, `Frame.column_by_index`) is a reference
    into that frame and keeps it alive.
    """
    def __init__(self, name: str, dtype: DType) -> None: ...
    def at(self, arg0: typing.SupportsInt | typing.SupportsIndex, /) -> typing.Any:
        """One row's value: `str`, `int`, `float` or `bool`; `None` for a null.
        `IndexError` past `size()`.
        """
    def dtype(self) -> DType:
        """The dtype."""
    def get_null_mask(self) -> numpy.typing.NDArray[numpy.bool]:
        """A copy of the null mask: `True` for null rows."""
    def is_null(self, arg0: typing.SupportsInt | typing.SupportsIndex, /) -> bool:
        """Whether the row is null. `IndexError` past `size()`."""
    def memory_usage(self) -> int:
        """An estimate of the bytes held: 8 per row for numbers, a bit per row for bools
        and nulls, a text cell's bytes plus 8; storage shared with copies counts in
        full for each.
        """
    def name(self) -> str:
        """The name."""
    def push_back(self, arg0: typing.Any, /) -> None:
        """Appends a value converted to the column's dtype (see the conversion table in
        the user guide's reading page); `None` appends a null. `BufferError` while a
        shared numpy array of the column is alive.
        """
    def push_null(self) -> None:
        """Appends a null row. `BufferError` while a shared numpy array of the column is
        alive.
        """
    def size(self) -> int:
        """The number of rows."""
    def to_numpy_bool(self) -> numpy.typing.NDArray[numpy.bool]:
        """A `BOOL` column's values, copied; null rows hold `False`."""
    def to_numpy_float(self) -> numpy.typing.NDArray[numpy.float64]:
        """A `FLOAT64` column's values as a writable array sharing the column's memory;
        null rows hold `0.0`.
        """
    def to_numpy_int(self) -> numpy.typing.NDArray[numpy.int64]:
        """An `INT64` column's values as a writable array sharing the column's memory;
        null rows hold `0`.
        """
    def to_python_list(self) -> list[typing.Any]:
        """Every row as a Python value, nulls as `None`."""

class Frame:
    """An ordered list of named columns.

    `Frame()` makes an empty frame. A frame checks neither the lengths nor
    the names of its columns; with a repeated name, `column_by_name` finds
    the last column of that name.
    """
    @staticmethod
    def from_dict(
        cols_dict: dict[str, typing.Any], dtype_hints: dict[str, DType] = {}
    ) -> Frame:
        """A frame with one column per key of `cols_dict`, in its order; each value is a
        list or any iterable. `dtype_hints` maps names to a `DType`; without one a
        column takes its type from its first element that is not `None`.
        """
    def __init__(self) -> None: ...
    def add_column(self, arg0: Column, /) -> None:
        """Appends a copy of the column; names and lengths are not checked."""
    def clone(self) -> Frame:
        """An independent copy: storage is shared until either side is written, and no
        write shows on the other side.
        """
    def column_by_index(self, arg0: typing.SupportsInt | typing.SupportsIndex, /) -> Column:
        """The column at this position, as a reference into the frame. `IndexError` past
        `num_cols()`.
        """
    def column_by_name(self, arg0: str, /) -> Column:
        """The column of this name (the last one if the name repeats), as a reference
        into the frame. `IndexError` for a name that is not a column.
        """
    def column_names(self) -> list[str]:
        """The names in column order."""
    def dtypes(self) -> dict[str, str]:
        """Name to dtype text (`"string"`, `"int64"`, `"float64"`, `"bool"`, `"null"`);
        the order of the entries is unspecified.
        """
    def has_column(self, arg0: str, /) -> bool:
        """Whether a column has this name."""
    def memory_usage(self) -> int:
        """An estimate of the bytes held: the sum over its columns."""
    def num_cols(self) -> int:
        """The number of columns."""
    def num_rows(self) -> int:
        """The length of the first column (0 without columns)."""
    def shape(self) -> tuple[int, int]:
        """(rows, columns)."""

class CsvConfig:
    """The CSV reader's options, all at their defaults when made."""
    delimiter: str
    """The one-character field separator (a byte: code point below 256); default `","`."""
    encoding: str
    """Stored only; default `"utf-8"`. Files are read as bytes and never decoded."""
    has_header: bool
    """The first record names the columns; default `True`. When `False`, columns are
    named `col_0`, `col_1`, ...
    """
    trim_headers: bool
    """Strip white space around header names; default `True`."""
    def __init__(self) -> None: ...
    @property
    def nrows(self) -> int | None:
        """The most data rows to keep; default `None`, no limit."""
    @nrows.setter
    def nrows(self, arg0: typing.SupportsInt | typing.SupportsIndex | None, /) -> None: ...
    @property
    def usecols(self) -> list[str] | None:
        """The columns to keep, in this order (a name may repeat); default `None`, all
        columns.
        """
    @usecols.setter
    def usecols(self, arg0: collections.abc.Sequence[str] | None, /) -> None: ...

class CsvReader:
    """Reads CSV files into frames.

    `CsvReader(config=CsvConfig())` keeps a copy of `config`: changing
    `config` later changes nothing. One reader may serve several threads at
    once.
    """
    def __init__(self, config: CsvConfig = ...) -> None: ...
    def read(self, arg0: str, /) -> Frame:
        """Reads the whole file (up to `nrows`) into a new frame with inferred column
        types. Releases the interpreter lock while it reads.
        """
    def scan_schema(self, arg0: str, /) -> dict[str, str]:
        """Names and dtype texts of the columns, in file order, inferred from the first
        100 non-empty data records; always takes the first record as the header and
        ignores `usecols` and `nrows`.
        """

def cast_types(frame: Frame, mapping: collections.abc.Mapping[str, str]) -> Frame:
    """Converts the columns named as keys of `mapping` to the dtype named by the value:
    `"string"`, `"int64"`, `"float64"` or `"bool"`. Values that cannot be read become
    null; unknown keys are ignored. Returns a new frame and never changes its input.
    """
def drop_duplicates(
    frame: Frame, subset: collections.abc.Sequence[str] | None = None, keep: str = "first"
) -> Frame:
    """Drops rows that repeat an earlier row in the `subset` columns (all columns for
    `None`); `keep` is `"first"`, `"last"` or `"none"` (drop every repeated row).
    Kept rows stay in order. Returns a new frame and never changes its input; a
    `subset` name that is not a column raises `IndexError` before anything else is
    checked.
    """
def drop_nulls(frame: Frame, subset: collections.abc.Sequence[str] | None = None) -> Frame:
    """Drops every row that is null in any of the `subset` columns (all columns for
    `None`). Returns a new frame and never changes its input; a `subset` name that is
    not a column raises `IndexError` before anything else is checked.
    """
def fill_nulls(
    frame: Frame, value: typing.Any, subset: collections.abc.Sequence[str] | None = None
) -> Frame:
    """Replaces the nulls of the `subset` columns (all columns for `None`) with `value`,
    converted strictly to each column's dtype. Returns a new frame and never changes
    its input; a `subset` name that is not a column raises `IndexError` before
    anything else is checked.
    """
def normalize_case(
    frame: Frame, subset: collections.abc.Sequence[str] | None = None, case_type: str = "lower"
) -> Frame:
    """Converts the string columns among `subset` (all columns for `None`) to `"lower"`,
    `"upper"` or `"title"` case, ASCII letters only. Returns a new frame and never
    changes its input; a `subset` name that is not a column raises `IndexError`
    before anything else is checked.
    """
def rename_columns(frame: Frame, mapping: collections.abc.Mapping[str, str]) -> Frame:
    """Renames the columns named as keys of `mapping` (a `dict` of str to str), all at
    once; unknown keys are ignored. Returns a new frame and never changes its input.
    """
def strip_whitespace(frame: Frame, subset: collections.abc.Sequence[str] | None = None) -> Frame:
    """Removes spaces, tabs, CR and LF around the values of the string columns among
    `subset` (all columns for `None`). Returns a new frame and never changes its
    input; a `subset` name that is not a column raises `IndexError` before anything
    else is checked.
    """

BOOL: DType
"""`DType.BOOL`, exported as a module constant."""
FLOAT64: DType
"""`DType.FLOAT64`, exported as a module constant."""
INT64: DType
"""`DType.INT64`, exported as a module constant."""
NULL_TYPE: DType
"""`DType.NULL_TYPE`, exported as a module constant."""
STRING: DType
"""`DType.STRING`, exported as a module constant."""
