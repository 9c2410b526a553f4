"""What each library does for each measured task.

Every library is imported inside the functions that use it, so a worker process
only loads the library it measures and its baseline memory is that library's.

Readers return the object the library hands a user (Frame, DataFrame, Table,
or lists of column strings for the pure-Python floor). Cleaning operations take
a frame built outside the timed part and return the new frame.
"""

import csv
import os


class Missing(Exception):
    """Our module does not have this function yet (its branch is not merged)."""


def prelk():
    import _prelk_cpp
    return _prelk_cpp


def prelk_attr(name):
    module = prelk()
    if not hasattr(module, name):
        raise Missing(f"_prelk_cpp has no {name}")
    return getattr(module, name)


# Libraries as they appear in the tables, with their thread settings.
READ_LIBS = ["prelk", "pandas", "pyarrow_1t", "pyarrow", "polars", "polars_1t", "python_csv"]
SCAN_LIBS = ["prelk", "pandas", "pyarrow", "polars"]
CLEAN_LIBS = ["prelk", "pandas", "polars"]

LIB_LABELS = {
    "prelk": "_prelk_cpp",
    "pandas": "pandas (C engine)",
    "pyarrow_1t": "pyarrow (1 thread)",
    "pyarrow": "pyarrow (threads)",
    "polars": "polars (threads)",
    "polars_1t": "polars (1 thread)",
    "python_csv": "Python csv",
}

# Extra environment for a worker; polars reads its pool size once, at import.
LIB_ENV = {"polars_1t": {"POLARS_MAX_THREADS": "1"}}


def _pyarrow_read(pa_csv, path, use_threads):
    # Quoted fields may hold line breaks; the other readers accept that without
    # being told, pyarrow only with this option.
    return pa_csv.read_csv(path, read_options=pa_csv.ReadOptions(use_threads=use_threads),
                           parse_options=pa_csv.ParseOptions(newlines_in_values=True))


def _python_csv_read(path):
    """The pure-Python floor: split into per-column lists of strings, no typing."""
    with open(path, newline="", encoding="utf-8") as handle:
        reader = csv.reader(handle)
        header = next(reader)
        columns = [[] for _ in header]
        appenders = [column.append for column in columns]
        for record in reader:
            for append, field in zip(appenders, record):
                append(field)
    return dict(zip(header, columns))


def reader(lib):
    """Returns read(path) for a library."""
    if lib == "prelk":
        csv_reader = prelk_attr("CsvReader")()
        return csv_reader.read
    if lib == "pandas":
        import pandas as pd
        return lambda path: pd.read_csv(path, engine="c")
    if lib in ("pyarrow", "pyarrow_1t"):
        import pyarrow.csv as pa_csv
        use_threads = lib == "pyarrow"
        return lambda path: _pyarrow_read(pa_csv, path, use_threads)
    if lib in ("polars", "polars_1t"):
        import polars as pl
        return pl.read_csv
    if lib == "python_csv":
        return _python_csv_read
    raise ValueError(lib)


def row_count(lib, table):
    if lib == "prelk":
        return table.num_rows()
    if lib == "python_csv":
        return len(next(iter(table.values()))) if table else 0
    if lib.startswith("pyarrow"):
        return table.num_rows
    return len(table)


def schema_scanner(lib):
    """Returns scan(path) -> {name: type text}: the cheapest schema look-up of each library."""
    if lib == "prelk":
        return prelk_attr("CsvReader")().scan_schema
    if lib == "pandas":
        import pandas as pd
        return lambda path: {name: str(dtype) for name, dtype in pd.read_csv(path, nrows=100).dtypes.items()}
    if lib == "pyarrow":
        import pyarrow.csv as pa_csv

        def scan(path):
            # open_csv reads and types the first block only; the schema is known before any batch.
            stream = pa_csv.open_csv(path, parse_options=pa_csv.ParseOptions(newlines_in_values=True))
            try:
                return {field.name: str(field.type) for field in stream.schema}
            finally:
                stream.close()
        return scan
    if lib == "polars":
        import polars as pl
        return lambda path: {name: str(dtype) for name, dtype in pl.scan_csv(path).collect_schema().items()}
    raise ValueError(lib)


# The cleaning frame's string columns, and the arguments each operation gets.
STRING_COLUMNS = ["name", "city"]
FILL_COLUMNS = ["score", "qty"]
RENAMES = {"name": "full_name", "city": "town"}
CASTS = {"key": "string", "qty": "float64"}

CLEAN_OPS = [
    "drop_nulls", "fill_nulls",
    "drop_duplicates_first", "drop_duplicates_last", "drop_duplicates_none",
    "strip_whitespace", "normalize_case_lower", "normalize_case_upper", "normalize_case_title",
    "rename_columns", "cast_types",
]

OP_DESCRIPTIONS = {
    "drop_nulls": ("drop_nulls(f)", "df.dropna()", "df.drop_nulls()"),
    "fill_nulls": ("fill_nulls(f, 0, subset=[score, qty])", "df.fillna({score: 0, qty: 0})",
                   "df.with_columns(pl.col(score, qty).fill_null(0))"),
    "drop_duplicates_first": ("drop_duplicates(f, keep='first')", "df.drop_duplicates(keep='first')",
                              "df.unique(keep='first', maintain_order=True)"),
    "drop_duplicates_last": ("drop_duplicates(f, keep='last')", "df.drop_duplicates(keep='last')",
                             "df.unique(keep='last', maintain_order=True)"),
    "drop_duplicates_none": ("drop_duplicates(f, keep='none')", "df.drop_duplicates(keep=False)",
                             "df.unique(keep='none', maintain_order=True)"),
    "strip_whitespace": ("strip_whitespace(f)", "str.strip() on name, city", "str.strip_chars() on name, city"),
    "normalize_case_lower": ("normalize_case(f, case_type='lower')", "str.lower() on name, city",
                             "str.to_lowercase() on name, city"),
    "normalize_case_upper": ("normalize_case(f, case_type='upper')", "str.upper() on name, city",
                             "str.to_uppercase() on name, city"),
    "normalize_case_title": ("normalize_case(f, case_type='title')", "str.title() on name, city",
                             "str.to_titlecase() on name, city"),
    "rename_columns": ("rename_columns(f, {name: full_name, city: town})", "df.rename(columns=...)",
                       "df.rename(...)"),
    "cast_types": ("cast_types(f, {key: string, qty: float64})", "df.astype({key: str, qty: float64})",
                   "df.cast({key: pl.String, qty: pl.Float64})"),
}


def clean_frame_builder(lib):
    """Returns build(path) -> frame, the untimed set-up of a cleaning measurement."""
    if lib == "prelk":
        module = prelk()
        if hasattr(module, "CsvReader"):
            return module.CsvReader().read
        # Until the reader is merged, build the same frame from Python lists.
        return _prelk_frame_from_python
    return reader(lib)


def _prelk_frame_from_python(path):
    import pandas as pd
    module = prelk()
    table = pd.read_csv(path, dtype={"flag": "boolean", "qty": "Int64"})
    columns = {}
    for name in table.columns:
        series = table[name].astype(object)
        columns[name] = [None if pd.isna(value) else value for value in series.tolist()]
    return module.Frame.from_dict(columns)


def _prelk_op(op):
    if op.startswith("drop_duplicates_"):
        keep = op.rsplit("_", 1)[1]
        function = prelk_attr("drop_duplicates")
        return lambda frame: function(frame, keep=keep)
    if op.startswith("normalize_case_"):
        case_type = op.rsplit("_", 1)[1]
        function = prelk_attr("normalize_case")
        return lambda frame: function(frame, case_type=case_type)
    function = prelk_attr(op)
    if op == "fill_nulls":
        return lambda frame: function(frame, 0, subset=FILL_COLUMNS)
    if op == "rename_columns":
        return lambda frame: function(frame, RENAMES)
    if op == "cast_types":
        return lambda frame: function(frame, CASTS)
    return function


def _pandas_op(op):
    pandas_keep = {"first": "first", "last": "last", "none": False}
    pandas_case = {"lower": "lower", "upper": "upper", "title": "title"}
    if op == "drop_nulls":
        return lambda df: df.dropna()
    if op == "fill_nulls":
        return lambda df: df.fillna({name: 0 for name in FILL_COLUMNS})
    if op.startswith("drop_duplicates_"):
        keep = pandas_keep[op.rsplit("_", 1)[1]]
        return lambda df: df.drop_duplicates(keep=keep)
    if op == "strip_whitespace":
        return lambda df: df.assign(**{name: df[name].str.strip() for name in STRING_COLUMNS})
    if op.startswith("normalize_case_"):
        method = pandas_case[op.rsplit("_", 1)[1]]
        return lambda df: df.assign(**{name: getattr(df[name].str, method)() for name in STRING_COLUMNS})
    if op == "rename_columns":
        return lambda df: df.rename(columns=RENAMES)
    if op == "cast_types":
        pandas_types = {"string": "str", "float64": "float64", "int64": "int64", "bool": "bool"}
        return lambda df: df.astype({name: pandas_types[target] for name, target in CASTS.items()})
    raise ValueError(op)


def _polars_op(op):
    import polars as pl
    polars_types = {"string": pl.String, "float64": pl.Float64, "int64": pl.Int64, "bool": pl.Boolean}
    if op == "drop_nulls":
        return lambda df: df.drop_nulls()
    if op == "fill_nulls":
        return lambda df: df.with_columns(pl.col(*FILL_COLUMNS).fill_null(0))
    if op.startswith("drop_duplicates_"):
        keep = op.rsplit("_", 1)[1]
        return lambda df: df.unique(keep=keep, maintain_order=True)
    if op == "strip_whitespace":
        return lambda df: df.with_columns(pl.col(*STRING_COLUMNS).str.strip_chars())
    if op.startswith("normalize_case_"):
        method = {"lower": "to_lowercase", "upper": "to_uppercase", "title": "to_titlecase"}[op.rsplit("_", 1)[1]]
        return lambda df: df.with_columns(getattr(pl.col(*STRING_COLUMNS).str, method)())
    if op == "rename_columns":
        return lambda df: df.rename(RENAMES)
    if op == "cast_types":
        return lambda df: df.cast({name: polars_types[target] for name, target in CASTS.items()})
    raise ValueError(op)


def clean_op(lib, op):
    """Returns the operation as a function of one frame."""
    return {"prelk": _prelk_op, "pandas": _pandas_op, "polars": _polars_op}[lib](op)


def library_versions():
    versions = {}
    for name in ("numpy", "pandas", "pyarrow", "polars", "matplotlib"):
        try:
            module = __import__(name)
            versions[name] = module.__version__
        except ImportError:
            versions[name] = "not installed"
    return versions


def file_size_mb(path):
    return os.path.getsize(path) / 1e6
