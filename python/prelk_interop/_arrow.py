"""The Arrow hand-off: frames and columns out, anything Arrow in."""

from typing import Any, Protocol

import _prelk_cpp

from prelk_interop import _native
from prelk_interop._native import ArrowExport as ArrowExport


class ArrowStreamExportable(Protocol):
    """Anything that hands out an Arrow C stream (a table, a record batch reader)."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...


class ArrowArrayExportable(Protocol):
    """Anything that hands out one Arrow C array with its schema."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...


def to_arrow(data: _prelk_cpp.Frame | _prelk_cpp.Column) -> ArrowExport:
    """Hands a frame or a column to any Arrow consumer, without copying values.

    The result implements the Arrow PyCapsule interface (``__arrow_c_schema__``,
    ``__arrow_c_array__``, ``__arrow_c_stream__``), so ``pyarrow.table(x)``,
    ``pyarrow.array(x)``, ``polars.DataFrame(x)``, ``pandas.DataFrame.from_arrow(x)``,
    ``duckdb.sql("select * from x")`` and nanoarrow all take it. A frame is a
    record batch (a struct of its columns, repeated names kept in order); a
    column is a plain array.

    The values are taken when ``to_arrow`` is called and never change after
    that: later appends to the frame or column do not reach what was exported,
    and the export stays valid after the frame is gone.

    Raises ``ValueError`` when a text column holds bytes that are not UTF-8
    (naming the column and row) or when the frame's columns differ in length,
    and ``TypeError`` for anything but a ``Frame`` or ``Column``.
    """
    if isinstance(data, _prelk_cpp.Frame):
        return _native.export_frame(data)
    if isinstance(data, _prelk_cpp.Column):
        return _native.export_column(data)
    raise TypeError(f"to_arrow takes a Frame or a Column, not {type(data).__qualname__}")


def from_arrow(data: ArrowStreamExportable | ArrowArrayExportable | Any) -> _prelk_cpp.Frame:
    """Builds a Frame from anything that speaks the Arrow PyCapsule interface.

    Takes a pyarrow table, record batch or array, a polars or pandas frame, a
    DuckDB result, or ``to_arrow``'s own result. A table gives one column per
    field in order; a plain array a one-column frame. Chunks are joined.

    Types: utf8, large_utf8, string_view and dictionary-encoded strings become
    STRING; signed integers and unsigned ones up to 32 bits INT64 (uint64 too
    when every value fits, else ``ValueError``); floats FLOAT64; bool BOOL;
    null NULL_TYPE. Any other type raises ``TypeError`` naming the column and
    its Arrow type.
    """
    if hasattr(data, "__arrow_c_stream__"):
        return _native.import_stream(data.__arrow_c_stream__())
    if hasattr(data, "__arrow_c_array__"):
        schema, array = data.__arrow_c_array__()
        return _native.import_array(schema, array)
    raise TypeError(
        f"from_arrow takes an object with __arrow_c_stream__ or __arrow_c_array__, "
        f"not {type(data).__qualname__}")
