"""What each library does for each measured task.

Every library is imported inside the functions that use it, so a worker process
only loads the library it measures and its baseline memory is that library's.

Readers return the object the library hands a user (Frame, DataFrame, Table,
or lists of column strings for the pure-Python floor). Cleaning and frame
operations take a frame built outside the timed part and return the new frame;
their arguments depend on the frame's shape (CLEAN_SHAPES).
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


# Libraries as they appear in the tables, with their thread settings. Reading
# compares our two readers (prelk_parallel: prelk_interop.read_csv on every
# core; prelk: CsvReader.read on one thread) with every peer's, threaded and not.
READ_LIBS = ["prelk_parallel", "prelk", "pandas", "pandas_pyarrow", "pyarrow_1t", "pyarrow", "polars",
             "polars_all_rows", "polars_1t", "duckdb", "duckdb_all_rows", "python_csv"]
# What a second core gives, measured beside the read panel for every file
# (the report's "Parallel efficiency"): the same readers held to one core
# with all their threads (the work the parallel read adds, with no
# contention), and the ceiling: our serial read in two processes at once.
READ_WORK_LIBS = ["prelk_one_core", "polars_one_core", "prelk_two_procs"]
SCAN_LIBS = ["prelk", "pandas", "pyarrow", "polars"]
CLEAN_LIBS = ["prelk", "pandas", "polars", "polars_1t"]
FRAME_LIBS = CLEAN_LIBS

LIB_LABELS = {
    "prelk": "_prelk_cpp",
    "pandas": "pandas (C engine)",
    "pyarrow_1t": "pyarrow (1 thread)",
    "pyarrow": "pyarrow (threads)",
    "polars": "polars (threads)",
    "polars_1t": "polars (1 thread)",
    "python_csv": "Python csv",
    "prelk_parallel": "prelk_interop.read_csv (threads)",
    "pandas_pyarrow": "pandas (pyarrow engine)",
    "polars_all_rows": "polars (threads, types from all rows)",
    "duckdb": "DuckDB (threads)",
    "duckdb_all_rows": "DuckDB (threads, types from all rows)",
    "prelk_one_core": "ours, parallel, its threads held to one core",
    "polars_one_core": "polars (threads), held to one core",
    "prelk_two_procs": "ours, serial, two processes at once",
}

# Reading tables and charts show both of our readers, so each says which it is.
READ_LABELS = dict(LIB_LABELS, prelk="ours, serial: CsvReader.read (1 thread)",
                   prelk_parallel="ours, parallel: prelk_interop.read_csv (threads)")

# Reading one file on a local Dask cluster (the opt-in kind "dask"): ours
# against Dask's own CSV reader, the same file, block size and cluster shape.
DASK_LIBS = ["prelk_dask", "dask"]
DASK_LABELS = {
    "prelk_dask": "ours: prelk_interop.dask.read_csv",
    "dask": "dask.dataframe.read_csv",
}
DASK_WORKERS = 2

# Reading from where the data lives (the opt-in kind "sources"): the mixed
# file gzipped, read by every reader that takes a .csv.gz, against the
# decompression alone; and our reader from bytes in memory against the same
# bytes in the file.
SOURCE_GZ_LIBS = ["prelk_parallel", "pandas", "polars", "pyarrow", "duckdb", "gunzip_isal", "gunzip_stdlib"]
SOURCE_PLAIN_LIBS = ["prelk_parallel", "prelk_bytes"]
SOURCE_ONLY_LIBS = ["gunzip_isal", "gunzip_stdlib", "prelk_bytes"]
SOURCE_LABELS = {
    "prelk_parallel": "ours: prelk_interop.read_csv(path)",
    "prelk_bytes": "ours: prelk_interop.read_csv(bytes)",
    "pandas": "pandas.read_csv (C engine)",
    "polars": "polars.read_csv (threads)",
    "pyarrow": "pyarrow.csv.read_csv (threads)",
    "duckdb": "DuckDB read_csv (threads)",
    "gunzip_isal": "decompression alone: isal's gzip",
    "gunzip_stdlib": "decompression alone: Python's gzip",
}

# Extra environment for a worker; polars reads its pool size once, at import.
LIB_ENV = {"polars_1t": {"POLARS_MAX_THREADS": "1"},
           # Held to one core before the import, polars would size its pool to that core.
           "polars_one_core": {"POLARS_MAX_THREADS": str(len(os.sched_getaffinity(0)))}}

# Libraries whose worker is held to one core (its first CPU) before it imports
# anything; they keep the thread count of the whole machine.
ONE_CORE_LIBS = {"prelk_one_core", "polars_one_core"}


def hold_to_one_core():
    """Holds this process to its first CPU; returns the CPUs it had, the threads its reader keeps."""
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[0]})
    return len(cpus)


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


def _duckdb_read(duckdb, path, **options):
    # The relation is lazy: the file is read when the result is materialised,
    # here into one Arrow table holding every row.
    return duckdb.read_csv(path, **options).to_arrow_table()


def reader(lib, threads=None):
    """Returns read(path) for a library; `threads` fixes the thread count of a one-core reader."""
    if lib == "prelk_one_core":
        read_csv = reader("prelk_parallel")
        return lambda path: read_csv(path, threads=threads)
    if lib == "polars_one_core":
        return reader("polars")
    if lib == "prelk_two_procs":
        return reader("prelk")
    if lib == "prelk_parallel":
        read_csv = getattr(_interop_module(), "read_csv", None)
        if read_csv is None:
            raise Missing("prelk_interop has no read_csv")
        return read_csv
    if lib == "prelk":
        csv_reader = prelk_attr("CsvReader")()
        return csv_reader.read
    if lib == "pandas":
        import pandas as pd
        return lambda path: pd.read_csv(path, engine="c")
    if lib == "pandas_pyarrow":
        import pandas as pd
        import pyarrow.csv  # noqa: F401  (pandas imports it on the first read: set-up, not reading)
        return lambda path: pd.read_csv(path, engine="pyarrow")
    if lib in ("pyarrow", "pyarrow_1t"):
        import pyarrow.csv as pa_csv
        use_threads = lib == "pyarrow"
        return lambda path: _pyarrow_read(pa_csv, path, use_threads)
    if lib in ("polars", "polars_1t"):
        import polars as pl
        return pl.read_csv
    if lib == "polars_all_rows":
        import polars as pl
        return lambda path: pl.read_csv(path, infer_schema_length=None)
    if lib in ("duckdb", "duckdb_all_rows"):
        import duckdb
        import pyarrow  # noqa: F401  (imported by the first to_arrow_table otherwise)
        duckdb.sql("SELECT 1").fetchall()  # opens the default connection the reads run on
        options = {"sample_size": -1} if lib == "duckdb_all_rows" else {}
        return lambda path: _duckdb_read(duckdb, path, **options)
    if lib == "python_csv":
        return _python_csv_read
    raise ValueError(lib)


def gzipped(path):
    """The file gzipped (level 6) beside it, made once."""
    packed = path + ".gz"
    if not os.path.exists(packed):
        import gzip
        with open(path, "rb") as plain, gzip.open(packed + ".part", "wb", compresslevel=6) as out:
            while chunk := plain.read(1 << 24):
                out.write(chunk)
        os.replace(packed + ".part", packed)
    return packed


def _gunzip(open_gzip):
    def decompress(path):
        buffer = bytearray(1 << 20)
        total = 0
        with open_gzip(path) as stream:
            while count := stream.readinto(buffer):
                total += count
        return total
    return decompress


def source_task(lib, variant, path):
    """(task, argument) of the kind "sources": the timed call is task(argument)."""
    if variant == "plain":
        read_csv = getattr(_interop_module(), "read_csv")
        if lib == "prelk_bytes":
            with open(path, "rb") as handle:
                return read_csv, handle.read()
        return read_csv, path
    packed = gzipped(path)
    if lib == "gunzip_isal":
        from isal import igzip
        return _gunzip(lambda name: igzip.open(name, "rb")), packed
    if lib == "gunzip_stdlib":
        import gzip
        return _gunzip(lambda name: gzip.open(name, "rb")), packed
    return reader(lib), packed


class DaskRowCount:
    """count(path): the file read on a local cluster of two worker processes
    (one thread each), each partition made into a pandas DataFrame on its
    worker and its rows counted there; only the counts travel back. Every
    partition is built whole (len in an opaque map_partitions, so no reader
    can skip columns): the same work for both readers, without moving a
    gigabyte of frames to this process.

    Ours: read_csv's plan (headers, a quote scan of every block) and its type
    pass over every row run inside the timed call, as they do for a user.
    Dask's: its reader samples the head of the file for the types, then
    parses each block with pandas."""

    def __init__(self, lib, blocksize):
        import logging

        import distributed
        if lib == "prelk_dask":
            _interop_module()
            try:
                import prelk_interop.dask as prelk_dask
            except ImportError as error:
                raise Missing(f"prelk_interop.dask cannot be imported: {error}") from error
            self.read_csv = prelk_dask.read_csv
        elif lib == "dask":
            import dask.dataframe as dd
            self.read_csv = dd.read_csv
        else:
            raise ValueError(lib)
        self.blocksize = blocksize
        self.cluster = distributed.LocalCluster(
            n_workers=DASK_WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, silence_logs=logging.ERROR)
        self.client = distributed.Client(self.cluster)

    def __call__(self, path):
        ddf = self.read_csv(path, blocksize=self.blocksize)
        return int(sum(self.client.compute(ddf.map_partitions(len)).result()))

    def warm_up(self, path, lines=101):
        """One read of the file's first records, so that the workers have
        imported and run the reader before the timer starts."""
        import tempfile
        with open(path, "rb") as source, tempfile.NamedTemporaryFile(suffix=".csv") as head:
            head.writelines(source.readline() for _ in range(lines))
            head.flush()
            self(head.name)

    def finish(self):
        """The workers' peak memory (each is a fresh process), then the end of the cluster."""
        import resource

        def peak_mib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

        peaks = sorted(self.client.run(peak_mib).values())
        self.client.close()
        self.cluster.close()
        return {"workers_peak_mib": peaks}


def table_shape(lib, table):
    """(rows, columns) of whatever a reader returned: our Frame, a pyarrow Table, a DataFrame or lists."""
    if lib == "python_csv":
        return (len(next(iter(table.values()))) if table else 0), len(table)
    if callable(getattr(table, "num_rows", None)):  # our Frame
        return table.num_rows(), table.num_cols()
    if hasattr(table, "num_columns"):  # pyarrow, and DuckDB's Arrow result
        return table.num_rows, table.num_columns
    return len(table), len(table.columns)


def row_count(lib, table):
    return table_shape(lib, table)[0]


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


# Per cleaning frame: the columns each operation touches, as a user would name
# them. "strings" are the text columns the peers' strip/case calls get; ours gets
# `subset` (None: every string column, which on the clean frame are the same two).
CLEAN_SHAPES = {
    "clean": {
        "about": "key (int), name and city (padded, mixed-case text), score (float), qty (int), flag (bool);"
                 " nulls in all but key; about 20% duplicate rows.",
        "strings": ["name", "city"], "subset": None,
        "fill": ["score", "qty"],
        "dedup_subset": None,
        "renames": {"name": "full_name", "city": "town"},
        "casts": {"key": "string", "qty": "float64"},
    },
    "customers": {
        "about": "id (int, unique), amount (float, 10% nulls), name (padded, mixed-case text), city (short label,"
                 " a few very common), active (bool), visits (int); nulls only in amount; about 20% of the rows"
                 " repeat the (name, city) of another row. One column touched where a user would name one.",
        "strings": ["name"], "subset": ["name"],
        "fill": ["amount"],
        "dedup_subset": ["name", "city"],
        "renames": {"name": "customer_name", "city": "town"},
        "casts": {"amount": "string"},
    },
}

CLEAN_OPS = [
    "drop_nulls", "fill_nulls",
    "drop_duplicates_first", "drop_duplicates_last", "drop_duplicates_none",
    "strip_whitespace", "normalize_case_lower", "normalize_case_upper", "normalize_case_title",
    "rename_columns", "cast_types",
]

# Operations whose cost should not depend on the number of rows; measured at
# every cleaning size so the growth shows.
FRAME_SHAPE = "customers"
FRAME_OPS = ["clone", "rename_columns"]


def _names(columns):
    return ", ".join(columns)


def _mapping(mapping):
    return "{" + ", ".join(f"{key}: {value}" for key, value in mapping.items()) + "}"


def op_description(shape, op):
    """(ours, pandas, polars) calls of an operation, as shown in the report."""
    args = CLEAN_SHAPES[shape]
    strings, fill, renames, casts = args["strings"], args["fill"], args["renames"], args["casts"]
    subset = args["dedup_subset"]
    our_subset = f", subset=[{_names(args['subset'])}]" if args["subset"] else ""
    on = f" on {_names(strings)}"
    if op == "clone":
        return "f.clone()", "df.copy(deep=True)", "df.clone()"
    if op == "drop_nulls":
        return "drop_nulls(f)", "df.dropna()", "df.drop_nulls()"
    if op == "fill_nulls":
        return (f"fill_nulls(f, 0, subset=[{_names(fill)}])", "df.fillna({" + ", ".join(f"{c}: 0" for c in fill) + "})",
                f"df.with_columns(pl.col({_names(fill)}).fill_null(0))")
    if op.startswith("drop_duplicates_"):
        keep = op.rsplit("_", 1)[1]
        pandas_keep = "False" if keep == "none" else f"'{keep}'"
        ours_sub = f"subset=[{_names(subset)}], " if subset else ""
        return (f"drop_duplicates(f, {ours_sub}keep='{keep}')", f"df.drop_duplicates({ours_sub}keep={pandas_keep})",
                f"df.unique({ours_sub}keep='{keep}', maintain_order=True)")
    if op == "strip_whitespace":
        return f"strip_whitespace(f{our_subset})", "str.strip()" + on, "str.strip_chars()" + on
    if op.startswith("normalize_case_"):
        case = op.rsplit("_", 1)[1]
        polars_case = {"lower": "to_lowercase", "upper": "to_uppercase", "title": "to_titlecase"}[case]
        return f"normalize_case(f{our_subset}, case_type='{case}')", f"str.{case}()" + on, f"str.{polars_case}()" + on
    if op == "rename_columns":
        return f"rename_columns(f, {_mapping(renames)})", "df.rename(columns=...)", "df.rename(...)"
    if op == "cast_types":
        pandas_types = {"string": "str", "float64": "float64"}
        polars_types = {"string": "pl.String", "float64": "pl.Float64"}
        return (f"cast_types(f, {_mapping(casts)})",
                "df.astype({" + ", ".join(f"{c}: {pandas_types[t]}" for c, t in casts.items()) + "})",
                "df.cast({" + ", ".join(f"{c}: {polars_types[t]}" for c, t in casts.items()) + "})")
    raise ValueError(op)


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


def _prelk_op(op, args):
    if op == "clone":
        return lambda frame: frame.clone()
    if op.startswith("drop_duplicates_"):
        keep = op.rsplit("_", 1)[1]
        function = prelk_attr("drop_duplicates")
        return lambda frame: function(frame, subset=args["dedup_subset"], keep=keep)
    if op.startswith("normalize_case_"):
        case_type = op.rsplit("_", 1)[1]
        function = prelk_attr("normalize_case")
        return lambda frame: function(frame, subset=args["subset"], case_type=case_type)
    function = prelk_attr(op)
    if op == "fill_nulls":
        return lambda frame: function(frame, 0, subset=args["fill"])
    if op == "rename_columns":
        return lambda frame: function(frame, args["renames"])
    if op == "cast_types":
        return lambda frame: function(frame, args["casts"])
    if op == "strip_whitespace":
        return lambda frame: function(frame, subset=args["subset"])
    return function


def _pandas_op(op, args):
    pandas_keep = {"first": "first", "last": "last", "none": False}
    strings = args["strings"]
    if op == "clone":
        return lambda df: df.copy(deep=True)
    if op == "drop_nulls":
        return lambda df: df.dropna()
    if op == "fill_nulls":
        return lambda df: df.fillna({name: 0 for name in args["fill"]})
    if op.startswith("drop_duplicates_"):
        keep = pandas_keep[op.rsplit("_", 1)[1]]
        return lambda df: df.drop_duplicates(subset=args["dedup_subset"], keep=keep)
    if op == "strip_whitespace":
        return lambda df: df.assign(**{name: df[name].str.strip() for name in strings})
    if op.startswith("normalize_case_"):
        method = op.rsplit("_", 1)[1]
        return lambda df: df.assign(**{name: getattr(df[name].str, method)() for name in strings})
    if op == "rename_columns":
        return lambda df: df.rename(columns=args["renames"])
    if op == "cast_types":
        pandas_types = {"string": "str", "float64": "float64", "int64": "int64", "bool": "bool"}
        return lambda df: df.astype({name: pandas_types[target] for name, target in args["casts"].items()})
    raise ValueError(op)


def _polars_op(op, args):
    import polars as pl
    polars_types = {"string": pl.String, "float64": pl.Float64, "int64": pl.Int64, "bool": pl.Boolean}
    strings = args["strings"]
    if op == "clone":
        return lambda df: df.clone()
    if op == "drop_nulls":
        return lambda df: df.drop_nulls()
    if op == "fill_nulls":
        return lambda df: df.with_columns(pl.col(*args["fill"]).fill_null(0))
    if op.startswith("drop_duplicates_"):
        keep = op.rsplit("_", 1)[1]
        return lambda df: df.unique(subset=args["dedup_subset"], keep=keep, maintain_order=True)
    if op == "strip_whitespace":
        return lambda df: df.with_columns(pl.col(*strings).str.strip_chars())
    if op.startswith("normalize_case_"):
        method = {"lower": "to_lowercase", "upper": "to_uppercase", "title": "to_titlecase"}[op.rsplit("_", 1)[1]]
        return lambda df: df.with_columns(getattr(pl.col(*strings).str, method)())
    if op == "rename_columns":
        return lambda df: df.rename(args["renames"])
    if op == "cast_types":
        return lambda df: df.cast({name: polars_types[target] for name, target in args["casts"].items()})
    raise ValueError(op)


def clean_op(lib, op, shape="clean"):
    """Returns the operation as a function of one frame of the given shape."""
    makers = {"prelk": _prelk_op, "pandas": _pandas_op, "polars": _polars_op, "polars_1t": _polars_op}
    return makers[lib](op, CLEAN_SHAPES[shape])


# The hand-off between our frames and other libraries (the `interop` kind). The
# frame is read from CSV by our reader before the timer starts; only the hand-off
# is timed. Each operation is a (lib, op) pair: `lib` is the other library
# involved, so --libs keeps working; `prelk` alone means our module on both sides.
#   out_arrow:  the library's frame built from to_arrow(f)
#   out_lists:  the same frame built from the list route of today, per-column
#               Python lists taken with to_python_list (their building is timed)
#   in_arrow:   from_arrow of the library's own frame, built before the timer
#               from the same values (out of Python lists, so over its own memory)
#   in_lists:   Frame.from_dict of the dict of lists, built before the timer
#   pickle_*:   pickle.loads(pickle.dumps(x)) of our frame (prelk) or of pandas'
#               frame read by pandas.read_csv from the same file (pandas)
INTEROP_OUT_LIBS = ["pyarrow", "polars", "pandas"]
INTEROP_IN_LIBS = ["pyarrow", "polars"]
INTEROP_PICKLE_OPS = ["pickle_default", "pickle_p5", "pickle_p5_oob"]
INTEROP_PICKLE_LIBS = ["prelk", "pandas"]
# Data shapes: `mixed` (every dtype, nulls) for the routes compared; `numeric`
# (int64 and float64 columns, no nulls) for the export and the import that
# should cost the same at every size.
INTEROP_MIXED_SHAPE = "mixed"
INTEROP_ZERO_COPY_SHAPE = "numeric"


def interop_jobs(shape, first_size):
    """The (op, lib) pairs measured on one file of an interop shape, in run order."""
    pairs = [("out_arrow", lib) for lib in INTEROP_OUT_LIBS]
    if shape == INTEROP_ZERO_COPY_SHAPE:
        pairs += [("in_arrow", "pyarrow")]  # read in place: should cost the same at every size
    if shape == INTEROP_MIXED_SHAPE:
        pairs += [("out_lists", lib) for lib in INTEROP_OUT_LIBS]
        pairs += [("in_arrow", lib) for lib in INTEROP_IN_LIBS] + [("in_lists", "prelk")]
        if first_size:  # one size is enough to compare the serialisers
            pairs += [(op, lib) for op in INTEROP_PICKLE_OPS for lib in INTEROP_PICKLE_LIBS]
    return pairs


def interop_description(op, lib):
    """The timed call, as shown in the report."""
    consumer = {"pyarrow": "pyarrow.table", "polars": "polars.DataFrame", "pandas": "pandas.DataFrame"}
    source = {"pyarrow": "pyarrow_table", "polars": "polars_frame"}
    target = "f" if lib == "prelk" else "df"
    if op == "out_arrow":
        if lib == "pandas":
            return "pandas.DataFrame.from_arrow(to_arrow(f))"
        return f"{consumer[lib]}(to_arrow(f))"
    if op == "out_lists":
        return f"{consumer[lib]}({{n: f.column_by_name(n).to_python_list() for n in f.column_names()}})"
    if op == "in_arrow":
        return f"from_arrow({source[lib]})"
    if op == "in_lists":
        return "Frame.from_dict(dict_of_lists)"
    if op == "pickle_default":
        return f"pickle.loads(pickle.dumps({target}))"
    if op == "pickle_p5":
        return f"pickle.loads(pickle.dumps({target}, protocol=5))"
    if op == "pickle_p5_oob":
        return (f"pickle.loads(pickle.dumps({target}, protocol=5, buffer_callback=buffers.append),"
                " buffers=buffers)")
    raise ValueError(op)


def _python_lists(frame):
    """The list route of today: every column as a Python list, by name."""
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}


def _interop_consumer(lib, route):
    if lib == "pyarrow":
        import pyarrow as pa
        return pa.table
    if lib in ("polars", "polars_1t"):
        import polars as pl
        return pl.DataFrame
    if lib == "pandas":
        import pandas as pd
        if route == "arrow":
            if not hasattr(pd.DataFrame, "from_arrow"):
                raise Missing(f"pandas {pd.__version__} has no DataFrame.from_arrow")
            return pd.DataFrame.from_arrow
        return pd.DataFrame
    raise ValueError(lib)


def _interop_module():
    try:
        import prelk_interop
    except ImportError as error:
        raise Missing(f"prelk_interop cannot be imported: {error}") from error
    return prelk_interop


def _pickle_round_trip(op):
    import pickle
    if op == "pickle_default":
        return lambda obj: pickle.loads(pickle.dumps(obj))
    if op == "pickle_p5":
        return lambda obj: pickle.loads(pickle.dumps(obj, protocol=5))
    if op == "pickle_p5_oob":
        def round_trip(obj):
            buffers = []
            data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
            return pickle.loads(data, buffers=buffers)
        return round_trip
    raise ValueError(op)


def pickled_bytes(op, obj):
    """Size of the pickle of obj under op: the stream plus, out of band, its buffers."""
    import pickle
    if op == "pickle_default":
        return len(pickle.dumps(obj))
    if op == "pickle_p5":
        return len(pickle.dumps(obj, protocol=5))
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    return len(data) + sum(buffer.raw().nbytes for buffer in buffers)


def _require_frame_pickling(module):
    """Raises Missing while importing prelk_interop does not make frames picklable."""
    import pickle
    probe = module.Frame.from_dict({"n": [1, None]})
    try:
        pickle.loads(pickle.dumps(probe))
    except (TypeError, pickle.PicklingError) as error:
        raise Missing(f"pickling of Frame is not available: {error}") from error


def _interop_input(op, lib, path, nrows=None):
    """(task, argument, info) of an interop measurement on the file's first nrows records (all: None)."""
    if op.startswith("pickle_") and lib == "pandas":
        import pickle

        import pandas as pd
        frame = pd.read_csv(path, nrows=nrows)
        return _pickle_round_trip(op), frame, {"rows_in": len(frame), "pickled_bytes": pickled_bytes(op, frame),
                                               "default_protocol": pickle.DEFAULT_PROTOCOL}
    module = prelk()
    interop = _interop_module()
    config = module.CsvConfig()
    config.nrows = nrows
    frame = module.CsvReader(config).read(path)
    info = {"rows_in": frame.num_rows()}
    if op == "out_arrow":
        consumer, to_arrow = _interop_consumer(lib, "arrow"), interop.to_arrow
        return (lambda f: consumer(to_arrow(f))), frame, info
    if op == "out_lists":
        consumer = _interop_consumer(lib, "lists")
        return (lambda f: consumer(_python_lists(f))), frame, info
    if op in ("in_arrow", "in_lists"):
        info["dtypes_in"] = frame.dtypes()
        lists = _python_lists(frame)
        del frame
        if op == "in_lists":
            return module.Frame.from_dict, lists, info
        return interop.from_arrow, _interop_consumer(lib, "lists")(lists), info
    if op.startswith("pickle_"):
        _require_frame_pickling(module)
        import pickle
        info["pickled_bytes"] = pickled_bytes(op, frame)
        info["default_protocol"] = pickle.DEFAULT_PROTOCOL
        return _pickle_round_trip(op), frame, info
    raise ValueError(op)


def interop_setup(op, lib, path):
    """Returns (task, argument, info) of an interop measurement; set-up is not timed.

    The task runs once first on the file's first records: libraries set up
    lazily (pyarrow's memory pool takes tens of MiB on its first table), and
    that belongs to the baseline, not to the hand-off's own memory or time.
    """
    task, argument, _ = _interop_input(op, lib, path, nrows=100)
    task(argument)
    del task, argument
    return _interop_input(op, lib, path)


def interop_result_shape(result):
    """Rows, columns and (for our frames) dtypes of whatever a hand-off returned."""
    if hasattr(result, "num_rows") and callable(result.num_rows):  # our Frame
        return {"rows_out": result.num_rows(), "cols_out": result.num_cols(), "dtypes_out": result.dtypes()}
    if hasattr(result, "num_columns"):  # pyarrow
        return {"rows_out": result.num_rows, "cols_out": result.num_columns}
    return {"rows_out": len(result), "cols_out": len(result.columns)}


def library_versions():
    versions = {}
    for name in ("numpy", "pandas", "pyarrow", "polars", "duckdb", "matplotlib"):
        try:
            module = __import__(name)
            versions[name] = module.__version__
        except ImportError:
            versions[name] = "not installed"
    return versions


def file_size_mb(path):
    return os.path.getsize(path) / 1e6
