"""Turns results.json into results.md (tables) and chart.png.

Usage: python bench/report.py RESULTS_JSON [OUT_DIR]   (re-renders without re-measuring)
"""

import json
import os
import sys

import workloads

OURS = "prelk"  # our serial reader, and the module in every other kind of task
OURS_PARALLEL = "prelk_parallel"  # our reader on every core, for reading only


def _ok(record):
    return record is not None and record.get("status") == "ok"


def _index(records):
    return {(r["kind"], r["case"], r.get("op"), r["lib"]): r for r in records}


def _ratio(ours, peer):
    """Our median time over the peer's: above 1 means we are slower."""
    if not (_ok(ours) and _ok(peer)) or peer["median_s"] <= 0:
        return "n/a"
    return f"{ours['median_s'] / peer['median_s']:.2f}"


def _own_mib(record):
    return record["peak_mib"] - record["baseline_mib"]


def _short_reason(reason, limit=100):
    """The first line of a failure's message, cut to fit a table cell."""
    line = (reason or "").strip().split("\n", 1)[0].replace("|", "/")
    return line if len(line) <= limit else line[:limit - 1] + "…"


def _status_cell(record):
    if record is None:
        return "not run"
    if record["status"] == "missing":
        return "not available"  # the reason is listed under "Not measured"
    return f"failed: {_short_reason(record.get('reason'))}"


def _over(record, reference):
    """A reader's median time over one of ours: above 1 means ours is faster."""
    if not _ok(record):
        return "n/a" if record is None else ("not available" if record["status"] == "missing" else "failed")
    if not _ok(reference) or reference["median_s"] <= 0:
        return "n/a"
    return f"{record['median_s'] / reference['median_s']:.2f}"


def _read_libs(records):
    """The readers of this run, in the harness's order (a --libs run measures fewer)."""
    present = {r["lib"] for r in records if r["kind"] == "read"}
    return [lib for lib in workloads.READ_LIBS if lib in present]


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return lines


def _cases(records, kind):
    seen = []
    for record in records:
        if record["kind"] == kind and record["case"] not in seen:
            seen.append(record["case"])
    return seen


def _shape(record):
    # Records written before the shape was stored carry it only in the file name.
    return record.get("shape") or record["case"].split("_")[0]


def _cases_by_shape(records, kind):
    """{shape: [cases in run order]} for a kind, shapes in run order."""
    grouped = {}
    for case in _cases(records, kind):
        record = next(r for r in records if r["kind"] == kind and r["case"] == case)
        grouped.setdefault(_shape(record), []).append(case)
    return grouped


def _ops(records, kind, default):
    """The operations of a kind present in the records, in the harness's order."""
    present = {r.get("op") for r in records if r["kind"] == kind}
    return [op for op in default if op in present]


def _mb(record_file):
    return record_file["bytes"] / 1e6


def _dask_section(records, index):
    cases = _cases(records, "dask")
    if not cases:
        return []
    lines = ["## Reading one file on a Dask cluster", "",
             "A local cluster of two worker processes with one thread each, started afresh for each reader"
             " (the same shape for both), reads the file in blocks of the size given; each partition becomes a"
             " pandas DataFrame on its worker and its rows are counted there (`len` in `map_partitions`), so"
             " every column of every row is built and only the counts come back. Timed: the `read_csv` call"
             " and that computation. Ours plans at once (headers, a quote scan of each block, record-exact"
             " boundaries) and types every column from every row in a pass over all blocks, then reads each"
             " block in the joined types; Dask's reader takes its types from a sample of the file's head and"
             " cuts blocks at line ends. Before the timer, both have read the file's first 100 records once on"
             " the cluster. *÷ ours*: the reader's median time over ours (above 1, ours is faster). *Client*"
             " is this process's memory on top of its baseline; *workers* is each worker's peak RSS.", ""]
    for case in cases:
        any_record = next(r for r in records if r["kind"] == "dask" and r["case"] == case)
        size_mb = _mb(any_record["file"])
        lines += [f"### {case}: {size_mb:.0f} MB, {any_record['file']['rows']:,} rows,"
                  f" blocksize {any_record['blocksize']}", ""]
        ours = index.get(("dask", case, None, workloads.DASK_LIBS[0]))
        rows = []
        for lib in workloads.DASK_LIBS:
            record = index.get(("dask", case, None, lib))
            if not _ok(record):
                rows.append([workloads.DASK_LABELS[lib], _status_cell(record)] + [""] * 6)
                continue
            workers = ", ".join(_mib(peak) for peak in record.get("workers_peak_mib", []))
            rows.append([workloads.DASK_LABELS[lib], f"{record['median_s']:.3f}",
                         f"{size_mb / record['median_s']:.0f}", _over(record, ours), f"{record['rows_out']:,}",
                         _mib(_own_mib(record)), workers, record["runs"]])
        lines += _table(["Reader", "Median s", "MB/s", "÷ ours", "Rows counted", "Client own MiB",
                         "Workers' peak MiB", "Runs"], rows) + [""]
    return lines


def _sources_section(records):
    found = [r for r in records if r["kind"] == "sources"]
    if not found:
        return []
    lines = ["## Where the data lives: a .csv.gz, and bytes in memory", "",
             "The mixed file gzipped (level 6): every reader that takes a `.csv.gz` path, and the"
             " decompression alone (read through to the end, nothing kept) with the decompressor we use when"
             " it is installed (isal) and with Python's. Then our reader on the plain file and on the same"
             " bytes already in memory. *÷ ours*: the median over ours on that input (above 1, ours is"
             " faster); MB/s counts the plain file's bytes.", ""]
    for variant, title in (("gz", "gzipped"), ("plain", "plain, from the file and from bytes")):
        chosen = [r for r in found if r["variant"] == variant]
        if not chosen:
            continue
        size_mb = _mb(chosen[0]["file"])
        ours = next((r for r in chosen if r["lib"] == "prelk_parallel"), None)
        rows = []
        for record in chosen:
            label = workloads.SOURCE_LABELS[record["lib"]]
            if not _ok(record):
                rows.append([label, _status_cell(record), "", "", "", ""])
                continue
            rows.append([label, f"{record['median_s']:.3f}", f"{size_mb / record['median_s']:.0f}",
                         _over(record, ours), _mib(_own_mib(record)), record["runs"]])
        lines += [f"### {chosen[0]['case']}, {title}", ""]
        lines += _table(["Reader", "Median s", "MB/s", "÷ ours", "Own MiB", "Runs"], rows) + [""]
    return lines


def _machine_section(run):
    machine = run["machine"]
    libraries = ", ".join(f"{name} {version}" for name, version in machine["libraries"].items())
    load_end = run.get("load_at_end", run["load_at_start"])
    return [
        "## Machine",
        "",
        *_table(["Item", "Value"], [
            ["CPU", f"{machine['cpu']} (vector extensions: {machine.get('cpu_vector_extensions', '?')})"],
            ["Cores", f"{machine['logical_cores']} logical, {machine['usable_cores']} usable"],
            ["Memory", f"{machine['memory_gib']} GiB"],
            ["OS", machine["os"]],
            ["Python", machine["python"]],
            ["Libraries", libraries],
            ["Module source (last change)", f"`{machine.get('module_source', '?')}`"],
            ["Harness commit", f"`{machine['module_commit']}`"],
            ["Load average (1, 5, 15 min)",
             f"start {', '.join(f'{v:.1f}' for v in run['load_at_start'])};"
             f" end {', '.join(f'{v:.1f}' for v in load_end)}"],
        ]),
        "",
    ]


# Our two readers, as the read tables name them when dividing by their times.
READ_REFERENCES = [(OURS_PARALLEL, "our parallel reader (`prelk_interop.read_csv`)"),
                   (OURS, "our serial reader (`CsvReader.read`)")]


def _read_summary(records, index):
    cases = _cases(records, "read")
    if not cases:
        return []
    libs = _read_libs(records)
    lines = ["### Reading: each reader's median time ÷ ours", "",
             "Above 1: ours is faster by that factor; below 1: slower. *failed*: the reader raised on the file"
             " (reason in the file's table).", ""]
    for reference, name in READ_REFERENCES:
        if reference not in libs:
            continue
        measured = [case for case in cases if _ok(index.get(("read", case, None, reference)))]
        if not measured:
            record = next((index[key] for key in (("read", case, None, reference) for case in cases) if key in index))
            lines += [f"Divided by {name}: {_status_cell(record)} in this run.", ""]
            continue
        others = [lib for lib in libs if lib != reference]
        rows = [[case.removesuffix(".csv")] + [_over(index.get(("read", case, None, lib)),
                                                     index.get(("read", case, None, reference))) for lib in others]
                for case in cases]
        lines += [f"Divided by {name}:", "",
                  *_table(["File"] + [workloads.READ_LABELS[lib] for lib in others], rows), ""]
    return lines


def _summary_section(records, index):
    if not any(r["kind"] in ("read", "scan", "clean", "frame") for r in records):
        return []  # an interop-only run: its section has its own summary
    lines = ["## Summary", ""] + _read_summary(records, index)
    if not any(r["kind"] in ("scan", "clean", "frame") for r in records):
        return lines
    lines += ["### Other tasks: our median time ÷ the peer's", "",
              "Above 1: `_prelk_cpp` is slower by that factor; below 1: faster.", ""]
    for kind, libs, verb in (("scan", workloads.SCAN_LIBS, "scan_schema"),):
        peers = [lib for lib in libs if lib != OURS]
        rows = []
        for case in _cases(records, kind):
            ours = index.get((kind, case, None, OURS))
            rows.append([f"{verb} {case}"] + [_ratio(ours, index.get((kind, case, None, lib))) for lib in peers])
        if rows:
            lines += _table(["Task"] + [workloads.LIB_LABELS[lib] for lib in peers], rows) + [""]

    for kind, libs, default_ops in (("clean", workloads.CLEAN_LIBS, workloads.CLEAN_OPS),
                                    ("frame", workloads.FRAME_LIBS, workloads.FRAME_OPS)):
        peers = [lib for lib in libs if lib != OURS]
        for shape, cases in _cases_by_shape(records, kind).items():
            rows = []
            for op in _ops(records, kind, default_ops):
                row = [op]
                for case in cases:
                    ours = index.get((kind, case, op, OURS))
                    row += [_ratio(ours, index.get((kind, case, op, lib))) for lib in peers]
                rows.append(row)
            title = "Operation" if kind == "clean" else "Frame operation"
            header = [title] + [f"{workloads.LIB_LABELS[lib]}, {case.removesuffix('.csv')}"
                                for case in cases for lib in peers]
            lines += _table(header, rows) + [""]
    return lines


def _mib(value):
    return str(round(value))  # never "-0" for a peak a little under the baseline


def _memory_cells(record):
    return [_mib(record["baseline_mib"]), _mib(record["peak_mib"]), _mib(_own_mib(record))]


READ_SHAPE_NOTES = {
    "numeric": "ints and floats of many forms, no empty fields",
    "text": "short codes and names, long comments, some quoted with commas, quotes and line breaks",
    "mixed": "ints, floats, true/false, dates and short strings, 5% to 30% empty fields per column",
    "population": "a census-like count table: year, region code, area, sex, age band, count, flag;"
                  " small ints and short labels repeated many times",
    "records": "10 columns of order-like records: short texts, ints, two-decimal amounts, ISO dates as text,"
               " empty fields in 5 columns",
    "wide": "785 columns: a label 0..9 and 28 x 28 pixels 0..255, mostly 0",
}


def _read_section(records, index):
    cases = _cases(records, "read")
    if not cases:
        return []
    lines = ["## Reading a whole file", ""]
    shapes = []
    for case in cases:
        shape = case.split("_")[0]
        if shape not in shapes:
            shapes.append(shape)
    lines += [f"- `{shape}`: {READ_SHAPE_NOTES.get(shape, '')}" for shape in shapes] + [""]
    lines += ["*÷ ours parallel* and *÷ ours serial*: the reader's median time divided by that of our parallel"
              " reader (`prelk_interop.read_csv`) or our serial one (`CsvReader.read`); above 1, ours is faster.",
              ""]
    libs = _read_libs(records)
    mismatches = []
    for case in cases:
        any_record = next(r for r in records if r["kind"] == "read" and r["case"] == case)
        size_mb = _mb(any_record["file"])
        lines += [f"### {case}: {size_mb:.0f} MB, {any_record['file']['rows']:,} rows", ""]
        parallel, serial = index.get(("read", case, None, OURS_PARALLEL)), index.get(("read", case, None, OURS))
        rows = []
        for lib in libs:
            record = index.get(("read", case, None, lib))
            if not _ok(record):
                rows.append([workloads.READ_LABELS[lib], _status_cell(record)] + [""] * 8)
                continue
            rows.append([workloads.READ_LABELS[lib], f"{record['median_s']:.3f}",
                         f"{size_mb / record['median_s']:.0f}", _over(record, parallel), _over(record, serial),
                         *_memory_cells(record), f"{_own_mib(record) / size_mb:.2f}", record["runs"]])
        lines += _table(["Reader", "Median s", "MB/s", "÷ ours parallel", "÷ ours serial", "Baseline MiB",
                         "Peak MiB", "Own MiB", "Own MiB per file MB", "Runs"], rows) + [""]
        mismatches += _read_mismatches(records, case, any_record["file"]["rows"])
    lines += _efficiency_lines(records, index)
    growth = _growth_lines(records, index, "read")
    if growth:
        lines += growth
    lines += ["### Cross-check of result sizes", ""]
    lines += [f"- {line}" for line in mismatches] or ["- Every reader that finished returned the file's rows and"
                                                       " the same number of columns."]
    return lines + [""]


def _efficiency(index, case):
    """What a second core gives on one file, from the run's records; None where a reader is missing.

    ceiling: our serial read's lone time × the processes ÷ their time when run together;
    speed-ups: one thread ÷ all threads (ours: CsvReader.read ÷ read_csv; polars: 1 thread ÷ default);
    efficiency: speed-up ÷ ceiling; work: all threads held to one core ÷ one thread, by CPU time."""
    get = lambda lib: index.get(("read", case, None, lib))  # noqa: E731
    serial, parallel, pair = get(OURS), get(OURS_PARALLEL), get("prelk_two_procs")
    one_thread, threads = get("polars_1t"), get("polars")
    figures = {}
    if _ok(serial) and _ok(pair):
        figures["ceiling"] = len(pair["together_s"]) * serial["median_s"] / pair["median_s"]
    for who, lone, many, pinned in (("ours", serial, parallel, get("prelk_one_core")),
                                    ("polars", one_thread, threads, get("polars_one_core"))):
        if _ok(lone) and _ok(many):
            figures[f"{who}_speedup"] = lone["median_s"] / many["median_s"]
            if "ceiling" in figures:
                figures[f"{who}_efficiency"] = figures[f"{who}_speedup"] / figures["ceiling"]
        if _ok(lone) and _ok(pinned) and lone.get("median_cpu_s"):
            figures[f"{who}_work"] = pinned["median_cpu_s"] / lone["median_cpu_s"]
    if _ok(threads) and _ok(parallel):
        figures["polars_over_ours"] = threads["median_s"] / parallel["median_s"]
    return figures


def _efficiency_lines(records, index):
    cases = [case for case in _cases(records, "read") if _efficiency(index, case)]
    if not cases:
        return []
    def cell(figures, key, unit=""):
        return f"{figures[key]:.2f}{unit}" if key in figures else "–"
    rows = []
    for case in cases:
        figures = _efficiency(index, case)
        serial = index.get(("read", case, None, OURS))
        rows.append([case.removesuffix(".csv"), f"{serial['median_s'] * 1000:.0f}" if _ok(serial) else "–",
                     cell(figures, "ceiling", "×"), cell(figures, "ours_speedup", "×"),
                     cell(figures, "ours_efficiency"), cell(figures, "ours_work"),
                     cell(figures, "polars_speedup", "×"), cell(figures, "polars_efficiency"),
                     cell(figures, "polars_work"), cell(figures, "polars_over_ours")])
    return ["### Parallel efficiency: what a second core gives", "",
            "*Ceiling*: our serial read of the file in two processes at once, each after a read of its own:"
            " twice its lone time ÷ its time beside the other, what the machine gives two independent reads."
            " *Speed-up*: one thread's median ÷ all threads' (ours: `CsvReader.read` ÷ `read_csv`; polars:"
            " `POLARS_MAX_THREADS=1` ÷ default). *Efficiency*: speed-up ÷ ceiling. *Work*: all threads held to"
            " one core (`os.sched_setaffinity` before the import) ÷ one thread, by the process's CPU time: the"
            " work the threads add, with no contention. *polars ÷ ours*: polars' default time ÷ our parallel"
            " reader's (above 1: ours is faster).", "",
            *_table(["File", "Serial ms", "Ceiling", "Ours: speed-up", "Ours: efficiency", "Ours: work",
                     "polars: speed-up", "polars: efficiency", "polars: work", "polars ÷ ours"], rows), ""]


def _read_mismatches(records, case, rows):
    """Readers whose result has another row count than the file, or another column count than most."""
    done = [r for r in records if r["kind"] == "read" and r["case"] == case and _ok(r) and "rows_out" in r]
    lines = [f"{case}: {workloads.READ_LABELS[r['lib']]} returned {r['rows_out']:,} rows of {rows:,}"
             for r in done if r["rows_out"] != rows]
    counts = [r["cols_out"] for r in done]
    if counts:
        usual = max(set(counts), key=counts.count)
        lines += [f"{case}: {workloads.READ_LABELS[r['lib']]} returned {r['cols_out']} columns, the others {usual}"
                  for r in done if r["cols_out"] != usual]
    return lines


def _growth_lines(records, index, kind):
    """Time of the largest file of a shape over the time of the smallest, per library."""
    by_shape = {}
    for case in _cases(records, kind):
        shape = case.split("_")[0]
        size = next(r["file"]["bytes"] for r in records if r["kind"] == kind and r["case"] == case)
        by_shape.setdefault(shape, []).append((size, case))
    libs = _read_libs(records) if kind == "read" else workloads.SCAN_LIBS
    labels = workloads.READ_LABELS if kind == "read" else workloads.LIB_LABELS
    rows = []
    for shape, cases in by_shape.items():
        if len(cases) < 2:
            continue
        (small_size, small), (large_size, large) = min(cases), max(cases)
        row = [f"{large} vs {small} ({large_size / small_size:.0f}x the bytes)"]
        for lib in libs:
            first, last = index.get((kind, small, None, lib)), index.get((kind, large, None, lib))
            row.append(f"{last['median_s'] / first['median_s']:.1f}" if _ok(first) and _ok(last) else "n/a")
        rows.append(row)
    if not rows:
        return []
    title = "Growth of the reading time" if kind == "read" else "Growth of the scan time"
    return [f"### {title}: larger file's median time ÷ smaller file's", "",
            *_table(["Files"] + [labels[lib] for lib in libs], rows), ""]


def _scan_section(records, index):
    if not _cases(records, "scan"):
        return []
    lines = ["## Schema look-up (`scan_schema` and the peers' cheapest equivalent)", "",
             "pandas: `read_csv(nrows=100)`; pyarrow: `open_csv(...).schema` (types the first block);"
             " polars: `scan_csv(...).collect_schema()`.", ""]
    rows = []
    for case in _cases(records, "scan"):
        ours = index.get(("scan", case, None, OURS))
        for lib in workloads.SCAN_LIBS:
            record = index.get(("scan", case, None, lib))
            if not _ok(record):
                rows.append([case, workloads.LIB_LABELS[lib], _status_cell(record), "", "", "", ""])
                continue
            rows.append([case, workloads.LIB_LABELS[lib], f"{record['median_s'] * 1000:.2f}", _ratio(ours, record),
                         f"{record['baseline_mib']:.0f}", f"{_own_mib(record):.1f}", record["runs"]])
    lines += _table(["File", "Library", "Median ms", "Ours ÷ this", "Baseline MiB", "Own MiB", "Runs"], rows)
    return lines + [""] + _growth_lines(records, index, "scan")


def _clean_section(records, index):
    lines = ["## Cleaning operations", "",
             "Each frame is read from the same generated CSV by its own library before timing;"
             " only the operation is timed.", ""]
    mismatches = []
    for shape, cases in _cases_by_shape(records, "clean").items():
        ops = _ops(records, "clean", workloads.CLEAN_OPS)
        lines += [f"### The `{shape}` frame", "", workloads.CLEAN_SHAPES[shape]["about"], "",
                  *_table(["Operation", "_prelk_cpp", "pandas", "polars"],
                          [[op, *(f"`{call}`" for call in workloads.op_description(shape, op))] for op in ops]),
                  ""]
        for case in cases:
            lines += _op_table(records, index, "clean", case, ops, workloads.CLEAN_LIBS, mismatches)
    lines += ["### Cross-check of result sizes", ""]
    lines += [f"- {line}" for line in mismatches] or ["- Every library returned the same number of rows for every"
                                                       " operation."]
    return lines + [""]


def _op_table(records, index, kind, case, ops, libs, mismatches):
    any_record = next(r for r in records if r["kind"] == kind and r["case"] == case)
    rows_in = any_record["file"]["rows"]
    lines = [f"#### {case}: {rows_in:,} rows, {_mb(any_record['file']):.0f} MB of CSV", ""]
    rows = []
    for op in ops:
        ours = index.get((kind, case, op, OURS))
        outputs = {}
        for lib in libs:
            record = index.get((kind, case, op, lib))
            if not _ok(record):
                rows.append([op, workloads.LIB_LABELS[lib], _status_cell(record)] + [""] * 7)
                continue
            outputs[lib] = record["rows_out"]
            rows.append([op, workloads.LIB_LABELS[lib], f"{record['median_s']:.3f}",
                         f"{rows_in / record['median_s'] / 1e6:.1f}", _ratio(ours, record),
                         *_memory_cells(record), f"{record['rows_out']:,}", record["runs"]])
        if len(set(outputs.values())) > 1:
            mismatches.append(f"{case} {op}: rows out differ: {outputs}")
    return lines + _table(["Operation", "Library", "Median s", "M rows/s", "Ours ÷ this", "Baseline MiB",
                           "Peak MiB", "Own MiB", "Rows out", "Runs"], rows) + [""]


def _frame_section(records, index):
    by_shape = _cases_by_shape(records, "frame")
    if not by_shape:
        return []
    ops = _ops(records, "frame", workloads.FRAME_OPS)
    lines = ["## Copying and renaming: should not depend on the row count", "",
             "The same frames as the cleaning operations, at each size. Our `Frame.clone()` against a deep"
             " `df.copy()` in pandas and `df.clone()` in polars, and `rename_columns` against `df.rename`."
             " *Growth* is the largest frame's median time ÷ the smallest's: near 1 when the cost does not"
             " depend on the rows.", ""]
    mismatches = []
    for shape, cases in by_shape.items():
        lines += [f"### The `{shape}` frame", "",
                  *_table(["Operation", "_prelk_cpp", "pandas", "polars"],
                          [[op, *(f"`{call}`" for call in workloads.op_description(shape, op))] for op in ops]),
                  ""]
        sizes = {case: next(r["file"]["rows"] for r in records if r["kind"] == "frame" and r["case"] == case)
                 for case in cases}
        small, large = min(cases, key=sizes.get), max(cases, key=sizes.get)
        rows = []
        for op in ops:
            for lib in workloads.FRAME_LIBS:
                cells = [op, workloads.LIB_LABELS[lib]]
                for case in cases:
                    record = index.get(("frame", case, op, lib))
                    ours = index.get(("frame", case, op, OURS))
                    cells += ([f"{record['median_s'] * 1000:.3f}", _ratio(ours, record), _mib(_own_mib(record))]
                              if _ok(record) else [_status_cell(record), "", ""])
                first, last = index.get(("frame", small, op, lib)), index.get(("frame", large, op, lib))
                cells.append(f"{last['median_s'] / first['median_s']:.1f}" if _ok(first) and _ok(last) else "n/a")
                rows.append(cells)
        header = ["Operation", "Library"]
        for case in cases:
            label = case.removesuffix(".csv")
            header += [f"{label}: median ms", f"{label}: ours ÷ this", f"{label}: own MiB"]
        header.append(f"Growth ({sizes[large] // sizes[small]}x the rows)")
        lines += _table(header, rows) + [""]
        for case in cases:
            for op in ops:
                outputs = {lib: record["rows_out"] for lib in workloads.FRAME_LIBS
                           if _ok(record := index.get(("frame", case, op, lib)))}
                if len(set(outputs.values())) > 1:
                    mismatches.append(f"{case} {op}: rows out differ: {outputs}")
    lines += [f"- {line}" for line in mismatches]
    return lines + ([""] if mismatches else [])


def _ms(record):
    milliseconds = record["median_s"] * 1000
    return f"{milliseconds:.1f}" if milliseconds >= 10 else f"{milliseconds:.3f}"


def _speedup(slow, fast):
    """How many times faster `fast` is than `slow` (the baseline route)."""
    if not (_ok(slow) and _ok(fast)) or fast["median_s"] <= 0:
        return "n/a"
    return f"{slow['median_s'] / fast['median_s']:.1f}"


def _target(slow, fast, minimum):
    """Whether `fast` is at least `minimum` times faster than `slow`, from the unrounded times."""
    if not (_ok(slow) and _ok(fast)) or fast["median_s"] <= 0:
        return "n/a"
    return "met" if slow["median_s"] / fast["median_s"] >= minimum else "missed"


def _faster(slow, fast, margin=0.05):
    """yes / no, or "about equal" when the times are within `margin` of each other."""
    if not (_ok(slow) and _ok(fast)) or fast["median_s"] <= 0:
        return "n/a"
    ratio = slow["median_s"] / fast["median_s"]
    if abs(ratio - 1) < margin:
        return f"about equal (within {margin:.0%})"
    return "yes" if ratio > 1 else "no"


def _timed_cells(record):
    """Median ms and own MiB of a record, or its status and a blank."""
    if _ok(record):
        return [_ms(record), _mib(_own_mib(record))]
    if record is not None and record["status"] == "missing":
        return ["not available", ""]  # the reason is listed under "Not measured"
    return [_status_cell(record), ""]


# The interop tables name libraries without the reading options of LIB_LABELS.
INTEROP_LABELS = {"prelk": "_prelk_cpp", "pyarrow": "pyarrow", "polars": "polars", "pandas": "pandas"}


def _interop_cases(records, shape):
    cases = [c for c in _cases(records, "interop")
             if _shape(next(r for r in records if r["kind"] == "interop" and r["case"] == c)) == shape]
    return sorted(cases, key=lambda c: next(r["file"]["rows"] for r in records if r["case"] == c))


def _case_label(records, case):
    rows = next(r["file"]["rows"] for r in records if r["case"] == case)
    return f"{case.removesuffix('.csv')} ({rows:,} rows)"


INTEROP_SPEEDUP_TARGET = 10


def _interop_section(records, index):
    if not _cases(records, "interop"):
        return []
    get = lambda case, op, lib: index.get(("interop", case, op, lib))  # noqa: E731
    mixed = _interop_cases(records, workloads.INTEROP_MIXED_SHAPE)
    numeric = _interop_cases(records, workloads.INTEROP_ZERO_COPY_SHAPE)
    lines = ["## Handing frames to other libraries and back", "",
             "Our frames are read from the CSV by our reader before the timer starts; only the hand-off is"
             " timed. *Speed-up* is the list route's median time ÷ the Arrow route's: how many times faster"
             f" the Arrow route is (target: at least {INTEROP_SPEEDUP_TARGET}). The list route's timed part"
             " includes taking the Python lists out of our frame (`to_python_list`); for the way in, the"
             " dict of lists and the other library's frame (built from that dict, so over its own memory)"
             " are made before the timer.", ""]
    calls = []
    for op, lib in [("out_arrow", lib) for lib in workloads.INTEROP_OUT_LIBS] + \
                   [("out_lists", lib) for lib in workloads.INTEROP_OUT_LIBS] + \
                   [("in_arrow", lib) for lib in workloads.INTEROP_IN_LIBS] + [("in_lists", "prelk")]:
        calls.append([op, INTEROP_LABELS[lib], f"`{workloads.interop_description(op, lib)}`"])
    lines += _table(["Task", "Library", "Timed call"], calls) + [""]

    if mixed:
        lines += ["### Out: our frame to another library's frame", ""]
        rows = []
        for case in mixed:
            for lib in workloads.INTEROP_OUT_LIBS:
                arrow, lists = get(case, "out_arrow", lib), get(case, "out_lists", lib)
                speedup = _speedup(lists, arrow)
                rows.append([_case_label(records, case), INTEROP_LABELS[lib], *_timed_cells(arrow),
                             *_timed_cells(lists), speedup, _target(lists, arrow, INTEROP_SPEEDUP_TARGET)])
        lines += _table(["Frame", "Consumer", "to_arrow: median ms", "to_arrow: own MiB", "List route: median ms",
                         "List route: own MiB", "Speed-up", f"Target ≥ {INTEROP_SPEEDUP_TARGET}"], rows) + [""]

        lines += ["### In: another library's frame to ours", ""]
        rows = []
        for case in mixed:
            from_dict = get(case, "in_lists", "prelk")
            for lib in workloads.INTEROP_IN_LIBS:
                arrow = get(case, "in_arrow", lib)
                speedup = _speedup(from_dict, arrow)
                same = "n/a"
                if _ok(arrow) and "dtypes_out" in arrow:
                    same = "yes" if arrow["dtypes_out"] == arrow.get("dtypes_in") else "no"
                target = _target(from_dict, arrow, INTEROP_SPEEDUP_TARGET)
                rows.append([_case_label(records, case), INTEROP_LABELS[lib], *_timed_cells(arrow),
                             *_timed_cells(from_dict), speedup, target, same])
        lines += _table(["Frame", "Source", "from_arrow: median ms", "from_arrow: own MiB",
                         "Frame.from_dict: median ms", "Frame.from_dict: own MiB", "Speed-up",
                         f"Target ≥ {INTEROP_SPEEDUP_TARGET}", "Same dtypes as read"], rows) + [""]

    if len(numeric) >= 2:
        small, large = numeric[0], numeric[-1]
        rows_small = next(r["file"]["rows"] for r in records if r["case"] == small)
        rows_large = next(r["file"]["rows"] for r in records if r["case"] == large)
        lines += ["### Zero copy: the export should cost the same at every size", "",
                  "Frames of int64 and float64 columns without nulls (the `numeric` shape). *Growth* is the"
                  " larger frame's median time ÷ the smaller's: near 1 when no value is copied; own MiB near 0"
                  " for the same reason.", ""]
        rows = []
        for lib in workloads.INTEROP_OUT_LIBS:
            first, last = get(small, "out_arrow", lib), get(large, "out_arrow", lib)
            growth = f"{last['median_s'] / first['median_s']:.1f}" if _ok(first) and _ok(last) else "n/a"
            rows.append([f"`{workloads.interop_description('out_arrow', lib)}`", *_timed_cells(first),
                         *_timed_cells(last), growth])
        lines += _table(["Timed call", f"{_case_label(records, small)}: median ms", "own MiB",
                         f"{_case_label(records, large)}: median ms", "own MiB",
                         f"Growth ({rows_large // rows_small}x the rows)"], rows) + [""]

    pickle_cases = [case for case in mixed if any(get(case, op, lib) for op in workloads.INTEROP_PICKLE_OPS
                                                  for lib in workloads.INTEROP_PICKLE_LIBS)]
    for case in pickle_cases:
        lines += [f"### Pickle round trip: {_case_label(records, case)}", "",
                  "Ours: the frame read by our reader, with `prelk_interop` imported. pandas: the frame"
                  " `pandas.read_csv` makes of the same file (default options). *Size* is the pickle's bytes"
                  " (out of band: the stream plus its buffers). *pandas ÷ ours* above 1: ours is faster.", ""]
        rows = []
        for op in workloads.INTEROP_PICKLE_OPS:
            ours, theirs = get(case, op, "prelk"), get(case, op, "pandas")
            sizes = [f"{r['pickled_bytes'] / 1e6:.1f}" if _ok(r) else "" for r in (ours, theirs)]
            ratio = _speedup(theirs, ours) if not (_ok(theirs) and _ok(ours)) else \
                f"{theirs['median_s'] / ours['median_s']:.2f}"
            call = f"`{workloads.interop_description(op, 'prelk')}`"
            protocol = next((r["default_protocol"] for r in (ours, theirs) if _ok(r) and "default_protocol" in r), None)
            if op == "pickle_default" and protocol is not None:
                call += f" (protocol {protocol})"
            rows.append([call, *_timed_cells(ours), sizes[0],
                         *_timed_cells(theirs), sizes[1], ratio, _faster(theirs, ours)])
        lines += _table(["Round trip", "Ours: median ms", "Ours: own MiB", "Ours: size MB", "pandas: median ms",
                         "pandas: own MiB", "pandas: size MB", "pandas ÷ ours", "Ours faster"], rows) + [""]

    mismatches = []
    for case in mixed + numeric:
        outputs = {f"{r['op']} {r['lib']}": r["rows_out"] for r in records
                   if r["kind"] == "interop" and r["case"] == case and _ok(r)}
        expected = next(r["file"]["rows"] for r in records if r["case"] == case)
        wrong = {key: rows for key, rows in outputs.items() if rows != expected}
        if wrong:
            mismatches.append(f"{case}: rows out differ from the file's {expected:,}: {wrong}")
    lines += ["### Cross-check of result sizes", ""]
    lines += [f"- {line}" for line in mismatches] or ["- Every hand-off returned the file's number of rows."]
    return lines + [""]


def render_markdown(data):
    run, records = data["run"], data["records"]
    index = _index(records)
    elapsed = run.get("elapsed_s", 0) / 60
    lines = [
        "# `_prelk_cpp` benchmark",
        "",
        f"Run {run['started']}, profile `{run['profile']}`: {elapsed:.1f} minutes in all, of which"
        f" {run.get('data_s', 0) / 60:.1f} generating data. Command: `"
        + " ".join(["bash bench/run.sh", run.get("command", "--tiny" if run["profile"] == "tiny" else "")]).strip()
        + "`.",
        "",
        "How to read the numbers:",
        "",
        "- Every (task, library) pair ran in a fresh Python process, one after another; the time is the median"
        " of the runs listed (wall clock, `time.perf_counter`). Files were in the page cache.",
        "- `_prelk_cpp` (`CsvReader.read` and the cleaning functions), pandas' C engine and Python's csv run on"
        " one thread; our parallel reader (`prelk_interop.read_csv`), pandas' pyarrow engine, pyarrow, polars"
        " and DuckDB use both cores unless marked 1 thread (pyarrow `use_threads=False`, polars"
        " `POLARS_MAX_THREADS=1`).",
        "- Memory: *baseline* is the RSS after imports and set-up (for cleaning and frame operations: with the"
        " input frame loaded); *peak* is `ru_maxrss` over the timed runs, the high-water mark having been"
        " reset to the baseline; *own* = peak − baseline, what the operation needed on top. MiB = 2^20 bytes;"
        " file sizes and MB/s use MB = 10^6 bytes.",
        "- The machine may be shared: a load average (below) above the number of cores means other work"
        " competed for them during the run, which slows the multi-threaded readers most.",
        "- pyarrow is given `newlines_in_values=True` because the text file has line breaks inside quoted"
        " fields; the other readers accept them by default. Every reader runs with its defaults otherwise,"
        " except the two marked *types from all rows*: polars with `infer_schema_length=None` and DuckDB with"
        " `sample_size=-1` type each column from every row rather than from a leading sample, so a value of"
        " another type late in the file does not stop the read.",
        "- DuckDB reads with `duckdb.read_csv(path).to_arrow_table()` on its default connection: every row"
        " materialised in one Arrow table. The connection is opened, and pyarrow imported, before the timer.",
        "- *failed*: the reader raised on that file; the tables give the first line of its message, *Not"
        " measured* at the end the whole of it. *not available*: the function does not exist in the build"
        " measured (our parallel reader, before it is merged).",
        "",
    ]
    lines += _machine_section(run)
    lines += _summary_section(records, index)
    lines += _read_section(records, index)
    lines += _dask_section(records, index)
    lines += _sources_section(records)
    lines += _scan_section(records, index)
    lines += _clean_section(records, index) if _cases(records, "clean") else []
    lines += _frame_section(records, index)
    lines += _interop_section(records, index)
    lines += ["## Correctness spot-check (not timed)", "",
              "Our reader against `pandas.read_csv` on the small files and the population, records and wide files:"
              " row counts, dtypes, null counts; where it exists, our parallel reader against our serial one,"
              " value for value.", ""]
    lines += [f"- {line}" for line in run.get("spot_check", [])] + [""]
    problems = [r for r in records if r.get("status") != "ok"]
    if problems:
        lines += ["## Not measured", ""]
        for r in problems:
            status = "not available" if r["status"] == "missing" else "failed"
            reason = " / ".join(line.strip() for line in r.get("reason", "").splitlines() if line.strip())
            lines.append(f"- {' '.join(filter(None, (r['kind'], r['case'], r.get('op'), r['lib'])))}: {status}"
                         f" ({reason})")
        lines.append("")
    return "\n".join(lines)


def _minor_label(value, _):
    """Labels only the 2 and 5 of each decade on a log axis, so the labels stay readable."""
    leading = f"{value:.0e}"[0]
    return f"{value:g}" if leading in "25" else ""


# One colour per library, the same in every panel: ours in reds, a family per
# peer (pandas purples, pyarrow blues, polars greens, DuckDB browns), darker for
# the threaded or default reader, and the pure-Python floor grey.
LIB_COLORS = {
    "prelk_parallel": "#b2182b", "prelk": "#f46d43",
    "pandas": "#762a83", "pandas_pyarrow": "#c2a5cf",
    "pyarrow": "#2166ac", "pyarrow_1t": "#92c5de",
    "polars": "#1b7837", "polars_all_rows": "#66bd63", "polars_1t": "#b8e186",
    "duckdb": "#8c510a", "duckdb_all_rows": "#dfc27d",
    "python_csv": "#7f7f7f",
}


def _shown(record):
    """Whether a record has something to draw: a time, or a failure to mark."""
    return record is not None and record.get("status") in ("ok", "error")


def _chart_label(lib, labels):
    label = labels[lib]
    # Matplotlib hides legend labels that start with an underscore.
    return f"ours ({label})" if label.startswith("_") else label


def _log_axis(axis):
    from matplotlib.ticker import FuncFormatter
    axis.set_yscale("log")
    axis.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axis.yaxis.set_minor_formatter(FuncFormatter(_minor_label))


def _grouped(axis, index, groups, libs, value, labels, log=False, legend="inside"):
    """Bars of value(record) per group (x) and library (colour).

    A library that raised on a group gets a "failed" mark where its bar would
    stand; one with nothing to show in the panel (not run, not available) takes
    no slot and no legend entry.
    """
    from matplotlib.patches import Patch
    from matplotlib.transforms import blended_transform_factory

    shown = [lib for lib in libs if any(_shown(index.get(key(lib))) for key in groups)]
    width = 0.8 / len(shown)
    at_bottom = blended_transform_factory(axis.transData, axis.transAxes)
    for slot, lib in enumerate(shown):
        offset = (slot - (len(shown) - 1) / 2) * width
        xs, ys = [], []
        for position, key in enumerate(groups):
            record = index.get(key(lib))
            if _ok(record):
                xs.append(position + offset)
                ys.append(value(record))
            elif _shown(record):
                # A hatched stub in the reader's colour, labelled in dark text that stays readable on any colour.
                x = position + offset
                axis.axvspan(x - width / 2, x + width / 2, ymin=0, ymax=0.08, facecolor="none", hatch="////",
                             edgecolor=LIB_COLORS[lib], linewidth=0)
                axis.text(x, 0.09, "failed", transform=at_bottom, rotation=90, ha="center", va="bottom",
                          fontsize=7, fontweight="bold", color="#333333")
        axis.bar(xs, ys, width, color=LIB_COLORS[lib])
    axis.set_xticks(range(len(groups)))
    if log:
        _log_axis(axis)
    axis.grid(axis="y", alpha=0.3)
    handles = [Patch(color=LIB_COLORS[lib], label=_chart_label(lib, labels)) for lib in shown]
    if legend == "inside":
        axis.legend(handles=handles, fontsize=8)
    elif legend == "right":  # many readers: beside the bars rather than over them
        axis.legend(handles=handles, fontsize=8, loc="upper left", bbox_to_anchor=(1.005, 1))


def _any_shown(index, groups, libs):
    return any(_shown(index.get(key(lib))) for key in groups for lib in libs)


def _chart_panels(records, index):
    """[(wide, draw(axis))] of the panels with something measured, in the order they are drawn."""
    panels = []

    read_cases = _cases(records, "read")
    read_groups = [lambda lib, c=c: ("read", c, None, lib) for c in read_cases]
    read_labels = [c.removesuffix(".csv") for c in read_cases]
    sizes = {r["case"]: _mb(r["file"]) for r in records}
    if _any_shown(index, read_groups, workloads.READ_LIBS):
        def read_speed(axis):
            _grouped(axis, index, read_groups, workloads.READ_LIBS, lambda r: sizes[r["case"]] / r["median_s"],
                     workloads.READ_LABELS, legend="right")
            axis.set_title("Reading a whole file: throughput (higher is better)")
            axis.set_ylabel("MB/s")
            axis.set_xticklabels(read_labels, rotation=15, ha="right")

        def read_memory(axis):
            _grouped(axis, index, read_groups, workloads.READ_LIBS, lambda r: max(_own_mib(r), 1),
                     workloads.READ_LABELS, log=True, legend="right")
            axis.set_title("Reading: memory on top of the baseline (lower is better)")
            axis.set_ylabel("MiB (log)")
            axis.set_xticklabels(read_labels, rotation=15, ha="right")
        panels += [(True, read_speed), (True, read_memory)]

    efficient_cases = [c for c in read_cases if _efficiency(index, c).get("ceiling")]
    if efficient_cases:
        def read_efficiency(axis):
            xs = range(len(efficient_cases))
            for offset, who, label in ((-0.2, "ours", "prelk_parallel"), (0.2, "polars", "polars")):
                ys = [_efficiency(index, c).get(f"{who}_efficiency", 0) for c in efficient_cases]
                axis.bar([x + offset for x in xs], ys, 0.4, color=LIB_COLORS[label],
                         label=workloads.READ_LABELS[label])
            axis.axhline(1.0, color="#333333", linewidth=0.8)
            axis.set_xticks(list(xs))
            axis.set_xticklabels([c.removesuffix(".csv") for c in efficient_cases], rotation=15, ha="right")
            axis.set_title("Parallel efficiency: speed-up from all threads ÷ the ceiling of two serial reads at once"
                           " (higher is better)")
            axis.set_ylabel("efficiency")
            axis.grid(axis="y", alpha=0.3)
            axis.legend(fontsize=8)
        panels.append((True, read_efficiency))

    # One panel per cleaning frame, at its largest size.
    clean_by_shape = _cases_by_shape(records, "clean")
    ops = _ops(records, "clean", workloads.CLEAN_OPS)
    for shape in workloads.CLEAN_SHAPES:
        if shape not in clean_by_shape:
            continue
        largest = clean_by_shape[shape][-1]
        groups = [lambda lib, op=op: ("clean", largest, op, lib) for op in ops]
        if not _any_shown(index, groups, workloads.CLEAN_LIBS):
            continue

        def clean(axis, groups=groups, largest=largest):
            _grouped(axis, index, groups, workloads.CLEAN_LIBS, lambda r: r["median_s"], workloads.LIB_LABELS,
                     log=True)
            axis.set_title(f"Cleaning {largest.removesuffix('.csv')}: median time (lower is better)")
            axis.set_ylabel("seconds (log)")
            axis.set_xticklabels([op.replace("drop_duplicates", "dedup").replace("normalize_case", "case")
                                  for op in ops], rotation=35, ha="right")
        panels.append((False, clean))

    scan_cases = _cases(records, "scan")
    scan_groups = [lambda lib, c=c: ("scan", c, None, lib) for c in scan_cases]
    if _any_shown(index, scan_groups, workloads.SCAN_LIBS):
        def scan(axis):
            _grouped(axis, index, scan_groups, workloads.SCAN_LIBS, lambda r: r["median_s"] * 1000,
                     workloads.LIB_LABELS, log=True)
            axis.set_title("Schema look-up: median time (lower is better)")
            axis.set_ylabel("ms (log)")
            axis.set_xticklabels([c.removesuffix(".csv") for c in scan_cases], rotation=35, ha="right")
        panels.append((False, scan))

    frame_cases = _cases(records, "frame")
    frame_pairs = [(op, case) for op in _ops(records, "frame", workloads.FRAME_OPS) for case in frame_cases]
    frame_groups = [lambda lib, op=op, c=c: ("frame", c, op, lib) for op, c in frame_pairs]
    if _any_shown(index, frame_groups, workloads.FRAME_LIBS):
        def frame(axis):
            _grouped(axis, index, frame_groups, workloads.FRAME_LIBS, lambda r: r["median_s"] * 1000,
                     workloads.LIB_LABELS, log=True)
            axis.set_title("clone and rename_columns at each size: median time (lower is better)")
            axis.set_ylabel("ms (log)")
            axis.set_xticklabels([f"{op} {c.removesuffix('.csv')}" for op, c in frame_pairs],
                                 rotation=25, ha="right")
        panels.append((False, frame))

    return panels + [(False, draw) for draw in _interop_panels(records, index)]


def render_chart(data, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    records = data["records"]
    panels = _chart_panels(records, _index(records))
    # A wide panel takes a row of its own; the others go two to a row.
    rows = []
    for wide, draw in panels:
        if wide or not rows or rows[-1][0][0] or len(rows[-1]) == 2:
            rows.append([])
        rows[-1].append((wide, draw))
    height = 5.25 * max(len(rows), 1) + 0.5
    figure = plt.figure(figsize=(16, height))
    grid = figure.add_gridspec(max(len(rows), 1), 2)
    for row, cells in enumerate(rows):
        for column, (wide, draw) in enumerate(cells):
            draw(figure.add_subplot(grid[row, :] if wide else grid[row, column]))
    if not rows:
        figure.text(0.5, 0.5, "nothing was measured in this run", ha="center", va="center")

    machine = data["run"]["machine"]
    figure.suptitle(f"_prelk_cpp against its peers: {machine['cpu']}, {machine['usable_cores']} cores,"
                    f" {machine['memory_gib']} GiB, {machine['python']}")
    figure.tight_layout(rect=(0, 0, 1, 1 - 0.4 / height))  # room for the title above the top row
    figure.savefig(path, dpi=90)
    plt.close(figure)


def _interop_panels(records, index):
    """Drawers of the Arrow route against the list route at the largest mixed frame, and of the pickle
    round trips; only those with something measured."""
    mixed = _interop_cases(records, workloads.INTEROP_MIXED_SHAPE)
    if not mixed:
        return []
    drawers = []
    largest = mixed[-1]
    pairs = [("out", lib) for lib in workloads.INTEROP_OUT_LIBS] + [("in", lib) for lib in workloads.INTEROP_IN_LIBS]
    routes = [("Arrow route (to_arrow / from_arrow)", "arrow"), ("list route", "lists")]
    width = 0.4

    def hand_off_record(way, route, lib):
        return index.get(("interop", largest, f"{way}_{route}", "prelk" if (way, route) == ("in", "lists") else lib))

    if any(_ok(hand_off_record(way, route, lib)) for way, lib in pairs for _, route in routes):
        def hand_off(axis):
            for slot, (label, route) in enumerate(routes):
                xs, ys = [], []
                for position, (way, lib) in enumerate(pairs):
                    record = hand_off_record(way, route, lib)
                    if _ok(record):
                        xs.append(position + (slot - 0.5) * width)
                        ys.append(record["median_s"] * 1000)
                axis.bar(xs, ys, width, label=label)
            axis.set_xticks(range(len(pairs)))
            axis.set_xticklabels([f"{way}: {INTEROP_LABELS[lib]}" for way, lib in pairs], rotation=25, ha="right")
            axis.set_yscale("log")
            axis.set_ylabel("ms (log)")
            axis.set_title(f"Hand-off of {largest.removesuffix('.csv')}: median time (lower is better)")
            axis.grid(axis="y", alpha=0.3)
            axis.legend(fontsize=8)
        drawers.append(hand_off)

    pickled = [case for case in mixed if any(_ok(index.get(("interop", case, op, lib)))
                                             for op in workloads.INTEROP_PICKLE_OPS
                                             for lib in workloads.INTEROP_PICKLE_LIBS)]
    if pickled:
        case = pickled[0]

        def pickle_round_trips(axis):
            for slot, lib in enumerate(workloads.INTEROP_PICKLE_LIBS):
                xs, ys = [], []
                for position, op in enumerate(workloads.INTEROP_PICKLE_OPS):
                    record = index.get(("interop", case, op, lib))
                    if _ok(record):
                        xs.append(position + (slot - 0.5) * width)
                        ys.append(record["median_s"] * 1000)
                label = "ours (_prelk_cpp)" if lib == OURS else INTEROP_LABELS[lib]
                axis.bar(xs, ys, width, label=label, color=LIB_COLORS[lib])
            axis.set_xticks(range(len(workloads.INTEROP_PICKLE_OPS)))
            axis.set_xticklabels(["default protocol", "protocol 5", "protocol 5, out of band"])
            axis.set_ylabel("ms")
            axis.set_title(f"Pickle round trip of {case.removesuffix('.csv')}: median time (lower is better)")
            axis.grid(axis="y", alpha=0.3)
            axis.legend(fontsize=8)
        drawers.append(pickle_round_trips)
    return drawers


def write(results_path, out_dir):
    with open(results_path) as handle:
        data = json.load(handle)
    with open(os.path.join(out_dir, "results.md"), "w") as handle:
        handle.write(render_markdown(data))
    render_chart(data, os.path.join(out_dir, "chart.png"))


if __name__ == "__main__":
    source = sys.argv[1]
    write(source, sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(source))
