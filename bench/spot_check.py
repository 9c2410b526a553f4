"""Untimed correctness spot-check: our reader against pandas on the small files.

Compares the row count, each column's dtype and each column's null count. The
type rules differ by design in places (pandas turns an int or bool column with
empty fields into float64 or object, and parses some texts our reader keeps as
strings), so mismatches are printed, not failed, and the known kinds are marked.

Where prelk_interop has read_csv, our parallel reader's table is also compared
with the serial reader's, value for value through Arrow: the two must agree.
"""

import os

import workloads


def _pandas_kind(dtype):
    text = str(dtype)
    if text in ("int64", "float64", "bool"):
        return text
    if text in ("str", "string", "object"):
        return "string"
    return text


def _known_difference(ours, theirs, nulls):
    if nulls and ours == "int64" and theirs == "float64":
        return "expected: pandas stores an int column with nulls as float64"
    if nulls and ours == "bool" and theirs == "string":
        return "expected: pandas stores a bool column with nulls as object"
    return "unexpected"


def check_file(path, pd, module):
    name = os.path.basename(path)
    ours = module.CsvReader().read(path)
    theirs = pd.read_csv(path, engine="c")
    lines = []
    if ours.num_rows() != len(theirs):
        lines.append(f"{name}: rows differ: ours {ours.num_rows()}, pandas {len(theirs)}")
    if ours.column_names() != list(theirs.columns):
        lines.append(f"{name}: column names differ: ours {ours.column_names()}, pandas {list(theirs.columns)}")
    our_dtypes = ours.dtypes()
    for column in theirs.columns:
        if not ours.has_column(column):
            continue
        our_nulls = int(ours.column_by_name(column).get_null_mask().sum())
        their_nulls = int(theirs[column].isna().sum())
        theirs_kind = _pandas_kind(theirs[column].dtype)
        if our_dtypes[column] != theirs_kind:
            why = _known_difference(our_dtypes[column], theirs_kind, our_nulls)
            lines.append(f"{name}: column {column}: dtype ours {our_dtypes[column]},"
                         f" pandas {theirs[column].dtype} ({why})")
        if our_nulls != their_nulls:
            lines.append(f"{name}: column {column}: nulls ours {our_nulls}, pandas {their_nulls}")
    if not lines:
        lines.append(f"{name}: {ours.num_rows()} rows, {ours.num_cols()} columns: rows, dtypes and nulls agree")
    return lines


def check_parallel(path, module, interop):
    """Our parallel reader against our serial one: the same names, dtypes and values."""
    import pyarrow as pa
    name = os.path.basename(path)
    serial = pa.table(interop.to_arrow(module.CsvReader().read(path)))
    parallel = pa.table(interop.to_arrow(interop.read_csv(path)))
    if parallel.equals(serial):
        return [f"{name}: parallel reader: the same table as the serial reader"]
    if parallel.schema != serial.schema or parallel.num_rows != serial.num_rows:
        def described(table):
            return f"{table.num_rows} rows of " + ", ".join(f"{field.name} {field.type}" for field in table.schema)
        return [f"{name}: parallel reader: {described(parallel)}; serial: {described(serial)}"]
    differ = [field.name for field in serial.schema if not parallel[field.name].equals(serial[field.name])]
    return [f"{name}: parallel reader: values differ from the serial reader's in {', '.join(differ)}"]


def _parallel_reader():
    """prelk_interop where it has read_csv, else None (the reader is not merged yet)."""
    try:
        import prelk_interop
    except ImportError:
        return None
    return prelk_interop if hasattr(prelk_interop, "read_csv") else None


def run(paths):
    """Returns the report lines; never raises for a missing reader."""
    import pandas as pd
    try:
        module = workloads.prelk()
    except ImportError as error:
        return [f"skipped: _prelk_cpp cannot be imported ({error})"]
    if not hasattr(module, "CsvReader"):
        return ["skipped: _prelk_cpp has no CsvReader yet"]
    interop = _parallel_reader()
    lines = [] if interop else ["parallel reader not checked: prelk_interop has no read_csv"]
    for path in paths:
        checks = [lambda: check_file(path, pd, module)]
        if interop:
            checks.append(lambda: check_parallel(path, module, interop))
        for check in checks:
            try:
                lines += check()
            except Exception as error:  # a reader failure is itself a finding
                lines.append(f"{os.path.basename(path)}: {type(error).__name__}: {error}")
    return lines


if __name__ == "__main__":
    import json
    import sys
    print(json.dumps(run(sys.argv[1:])))
