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

    The values are taken when ``to_arrow`` is called and prelk never changes
    them after that: later appends to the frame or column, and writes
    through its ``to_numpy_*`` arrays, do not reach what was exported, and
    the export stays valid after the frame is gone. The one exception is
    memory prelk does not own: values that ``from_arrow`` (without
    ``copy=True``) read in place are exported in place too, so a later write
    to them by their producer shows in the export as in the frame.

    Raises ``ValueError`` when a text column holds bytes that are not UTF-8
    (naming the column and row) or when the frame's columns differ in length,
    and ``TypeError`` for anything but a ``Frame`` or ``Column``.
    """
    if isinstance(data, _prelk_cpp.Frame):
        return _native.export_frame(data)
    if isinstance(data, _prelk_cpp.Column):
        return _native.export_column(data)
    raise TypeError(f"to_arrow takes a Frame or a Column, not {type(data).__qualname__}")


def from_arrow(data: ArrowStreamExportable | ArrowArrayExportable | Any, *,
               copy: bool = False) -> _prelk_cpp.Frame:
    """Builds a Frame from anything that speaks the Arrow PyCapsule interface.

    Takes a pyarrow table, record batch or array, a polars or pandas frame, a
    DuckDB result, or ``to_arrow``'s own result. A table gives one column per
    field in order; a plain array a one-column frame. Chunks are joined.

    Memory: by default (``copy=False``) the int64 and float64 values and the
    text bytes of a table's first chunk are read in place, in the
    producer's memory, as the Arrow interface intends; prelk never writes
    there, and keeps it alive while anything of the frame reads it. A
    later write to that memory by its owner (a numpy array that
    ``pyarrow.array`` wrapped without a copy, say) shows in the frame, in
    its ``clone()`` and in what ``to_arrow`` exported from it. ``copy=True`` copies every value: the frame owns
    its memory and the producer's is released before ``from_arrow``
    returns. Either way null rows read as the placeholder of their dtype
    (0, 0.0, False, "") through ``to_numpy_int`` and ``to_numpy_float``;
    with ``copy=False`` a later write into a null row's slot of the
    producer's memory shows there too.

    Types: utf8, large_utf8, string_view and dictionary-encoded strings become
    STRING; signed integers and unsigned ones up to 32 bits INT64 (uint64 too
    when every value fits, else ``ValueError``); floats FLOAT64; bool BOOL;
    null NULL_TYPE. Any other type raises ``TypeError`` naming the column and
    its Arrow type.
    """
    if not isinstance(copy, bool):
        raise TypeError(f"copy must be a bool, not {type(copy).__qualname__}")
    if hasattr(data, "__arrow_c_stream__"):
        return _native.import_stream(data.__arrow_c_stream__(), copy)
    if hasattr(data, "__arrow_c_array__"):
        schema, array = data.__arrow_c_array__()
        return _native.import_array(schema, array, copy)
    raise TypeError(
        f"from_arrow takes an object with __arrow_c_stream__ or __arrow_c_array__, "
        f"not {type(data).__qualname__}")
