"""Turns results.json into results.md (tables) and chart.png.

Usage: python bench/report.py RESULTS_JSON [OUT_DIR]   (re-renders without re-measuring)
"""

import json
import os
import sys

import workloads

OURS = "prelk"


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


def _status_cell(record):
    if record is None:
        return "not run"
    return "missing in our module" if record["status"] == "missing" else f"error: {record.get('reason', '')}"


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


def _mb(record_file):
    return record_file["bytes"] / 1e6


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


def _summary_section(records, index):
    lines = ["## Summary: our median time ÷ the peer's", "",
             "Above 1: `_prelk_cpp` is slower by that factor; below 1: faster.", ""]
    read_peers = [lib for lib in workloads.READ_LIBS if lib != OURS]
    rows = []
    for case in _cases(records, "read"):
        ours = index.get(("read", case, None, OURS))
        rows.append([f"read {case}"] + [_ratio(ours, index.get(("read", case, None, lib))) for lib in read_peers])
    lines += _table(["Task"] + [workloads.LIB_LABELS[lib] for lib in read_peers], rows) + [""]

    scan_peers = [lib for lib in workloads.SCAN_LIBS if lib != OURS]
    rows = []
    for case in _cases(records, "scan"):
        ours = index.get(("scan", case, None, OURS))
        rows.append([f"scan_schema {case}"] + [_ratio(ours, index.get(("scan", case, None, lib)))
                                               for lib in scan_peers])
    lines += _table(["Task"] + [workloads.LIB_LABELS[lib] for lib in scan_peers], rows) + [""]

    clean_peers = [lib for lib in workloads.CLEAN_LIBS if lib != OURS]
    clean_cases = _cases(records, "clean")
    rows = []
    for op in workloads.CLEAN_OPS:
        row = [op]
        for case in clean_cases:
            ours = index.get(("clean", case, op, OURS))
            row += [_ratio(ours, index.get(("clean", case, op, lib))) for lib in clean_peers]
        rows.append(row)
    header = ["Operation"] + [f"{workloads.LIB_LABELS[lib]}, {case.removesuffix('.csv')}"
                              for case in clean_cases for lib in clean_peers]
    lines += _table(header, rows) + [""]
    return lines


def _memory_cells(record):
    return [f"{record['baseline_mib']:.0f}", f"{record['peak_mib']:.0f}", f"{_own_mib(record):.0f}"]


def _read_section(records, index):
    lines = ["## Reading a whole file", ""]
    for case in _cases(records, "read"):
        any_record = next(r for r in records if r["kind"] == "read" and r["case"] == case)
        size_mb = _mb(any_record["file"])
        lines += [f"### {case}: {size_mb:.0f} MB, {any_record['file']['rows']:,} rows", ""]
        ours = index.get(("read", case, None, OURS))
        rows = []
        for lib in workloads.READ_LIBS:
            record = index.get(("read", case, None, lib))
            if not _ok(record):
                rows.append([workloads.LIB_LABELS[lib], _status_cell(record)] + [""] * 7)
                continue
            rows.append([workloads.LIB_LABELS[lib], f"{record['median_s']:.3f}", f"{size_mb / record['median_s']:.0f}",
                         _ratio(ours, record), *_memory_cells(record), f"{_own_mib(record) / size_mb:.2f}",
                         record["runs"]])
        lines += _table(["Library", "Median s", "MB/s", "Ours ÷ this", "Baseline MiB", "Peak MiB",
                         "Own MiB", "Own MiB per file MB", "Runs"], rows) + [""]
    growth = _growth_lines(records, index, "read")
    if growth:
        lines += growth
    return lines


def _growth_lines(records, index, kind):
    """Time of the largest file of a shape over the time of the smallest, per library."""
    by_shape = {}
    for case in _cases(records, kind):
        shape = case.split("_")[0]
        size = next(r["file"]["bytes"] for r in records if r["kind"] == kind and r["case"] == case)
        by_shape.setdefault(shape, []).append((size, case))
    libs = workloads.READ_LIBS if kind == "read" else workloads.SCAN_LIBS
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
            *_table(["Files"] + [workloads.LIB_LABELS[lib] for lib in libs], rows), ""]


def _scan_section(records, index):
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
             " only the operation is timed. Columns: key (int), name and city (padded, mixed-case text),"
             " score (float), qty (int), flag (bool); nulls in all but key; about 20% duplicate rows.", "",
             *_table(["Operation", "_prelk_cpp", "pandas", "polars"],
                     [[op, *(f"`{call}`" for call in workloads.OP_DESCRIPTIONS[op])] for op in workloads.CLEAN_OPS]),
             ""]
    mismatches = []
    for case in _cases(records, "clean"):
        any_record = next(r for r in records if r["kind"] == "clean" and r["case"] == case)
        rows_in = any_record["file"]["rows"]
        lines += [f"### {case}: {rows_in:,} rows, {_mb(any_record['file']):.0f} MB of CSV", ""]
        rows = []
        for op in workloads.CLEAN_OPS:
            ours = index.get(("clean", case, op, OURS))
            outputs = {}
            for lib in workloads.CLEAN_LIBS:
                record = index.get(("clean", case, op, lib))
                if not _ok(record):
                    rows.append([op, workloads.LIB_LABELS[lib], _status_cell(record)] + [""] * 7)
                    continue
                outputs[lib] = record["rows_out"]
                rows.append([op, workloads.LIB_LABELS[lib], f"{record['median_s']:.3f}",
                             f"{rows_in / record['median_s'] / 1e6:.1f}", _ratio(ours, record),
                             *_memory_cells(record), f"{record['rows_out']:,}", record["runs"]])
            if len(set(outputs.values())) > 1:
                mismatches.append(f"{case} {op}: rows out differ: {outputs}")
        lines += _table(["Operation", "Library", "Median s", "M rows/s", "Ours ÷ this", "Baseline MiB",
                         "Peak MiB", "Own MiB", "Rows out", "Runs"], rows) + [""]
    lines += ["### Cross-check of result sizes", ""]
    lines += [f"- {line}" for line in mismatches] or ["- Every library returned the same number of rows for every"
                                                       " operation."]
    return lines + [""]


def render_markdown(data):
    run, records = data["run"], data["records"]
    index = _index(records)
    elapsed = run.get("elapsed_s", 0) / 60
    lines = [
        "# `_prelk_cpp` benchmark",
        "",
        f"Run {run['started']}, profile `{run['profile']}`: {elapsed:.1f} minutes in all, of which"
        f" {run.get('data_s', 0) / 60:.1f} generating data. Command: `bash bench/run.sh"
        + (" --tiny" if run["profile"] == "tiny" else "") + "`.",
        "",
        "How to read the numbers:",
        "",
        "- Every (task, library) pair ran in a fresh Python process, one after another; the time is the median"
        " of the runs listed (wall clock, `time.perf_counter`). Files were in the page cache.",
        "- `_prelk_cpp`, pandas and Python's csv run on one thread; pyarrow and polars use both cores unless"
        " marked 1 thread (pyarrow `use_threads=False`, polars `POLARS_MAX_THREADS=1`).",
        "- Memory: *baseline* is the RSS after imports and set-up (for cleaning: with the input frame loaded);"
        " *peak* is `ru_maxrss` over the timed runs, the high-water mark having been reset to the baseline;"
        " *own* = peak − baseline, what the operation needed on top. MiB = 2^20 bytes; file sizes and MB/s"
        " use MB = 10^6 bytes.",
        "- The machine may be shared: a load average (below) above the number of cores means other work"
        " competed for them during the run, which slows the multi-threaded readers most.",
        "- pyarrow is given `newlines_in_values=True` because the text file has line breaks inside quoted"
        " fields; the other readers accept them by default.",
        "",
    ]
    lines += _machine_section(run)
    lines += _summary_section(records, index)
    lines += _read_section(records, index)
    lines += _scan_section(records, index)
    lines += _clean_section(records, index)
    lines += ["## Correctness spot-check (not timed)", "",
              "Our reader against `pandas.read_csv` on the small files: row counts, dtypes, null counts.", ""]
    lines += [f"- {line}" for line in run.get("spot_check", [])] + [""]
    problems = [r for r in records if r.get("status") != "ok"]
    if problems:
        lines += ["## Not measured", ""]
        lines += [f"- {r['kind']} {r['case']} {r.get('op') or ''} {r['lib']}: {r['status']}"
                  f" ({r.get('reason', '')})" for r in problems] + [""]
    return "\n".join(lines)


def _minor_label(value, _):
    """Labels only the 2 and 5 of each decade on a log axis, so the labels stay readable."""
    leading = f"{value:.0e}"[0]
    return f"{value:g}" if leading in "25" else ""


def render_chart(data, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter

    records = data["records"]
    index = _index(records)
    figure, axes = plt.subplots(2, 2, figsize=(16, 11))
    colors = {lib: plt.cm.tab10(slot) for slot, lib in enumerate(workloads.READ_LIBS)}

    def grouped(axis, groups, libs, value, title, ylabel, log=False):
        width = 0.8 / len(libs)
        for slot, lib in enumerate(libs):
            xs, ys = [], []
            for position, key in enumerate(groups):
                record = index.get(key(lib))
                if _ok(record):
                    xs.append(position + (slot - (len(libs) - 1) / 2) * width)
                    ys.append(value(record))
            # Matplotlib hides legend labels that start with an underscore.
            label = "ours (_prelk_cpp)" if lib == OURS else workloads.LIB_LABELS[lib]
            axis.bar(xs, ys, width, label=label, color=colors[lib])
        axis.set_xticks(range(len(groups)))
        axis.set_title(title)
        axis.set_ylabel(ylabel)
        if log:
            axis.set_yscale("log")
            axis.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
            axis.yaxis.set_minor_formatter(FuncFormatter(_minor_label))
        axis.grid(axis="y", alpha=0.3)

    read_cases = _cases(records, "read")
    sizes = {r["case"]: _mb(r["file"]) for r in records}
    grouped(axes[0][0], [lambda lib, c=c: ("read", c, None, lib) for c in read_cases], workloads.READ_LIBS,
            lambda r: sizes[r["case"]] / r["median_s"], "Reading a whole file: throughput (higher is better)",
            "MB/s")
    axes[0][0].set_xticklabels([c.removesuffix(".csv") for c in read_cases])
    axes[0][0].legend(fontsize=8)

    grouped(axes[0][1], [lambda lib, c=c: ("read", c, None, lib) for c in read_cases], workloads.READ_LIBS,
            lambda r: max(_own_mib(r), 1), "Reading: memory on top of the baseline (lower is better)",
            "MiB (log)", log=True)
    axes[0][1].set_xticklabels([c.removesuffix(".csv") for c in read_cases])

    clean_cases = _cases(records, "clean")
    if clean_cases:
        largest = clean_cases[-1]
        grouped(axes[1][0], [lambda lib, op=op: ("clean", largest, op, lib) for op in workloads.CLEAN_OPS],
                workloads.CLEAN_LIBS, lambda r: r["median_s"],
                f"Cleaning {largest.removesuffix('.csv')}: median time (lower is better)", "seconds (log)", log=True)
        axes[1][0].set_xticklabels([op.replace("drop_duplicates", "dedup").replace("normalize_case", "case")
                                    for op in workloads.CLEAN_OPS], rotation=35, ha="right")
        axes[1][0].legend(fontsize=8)

    scan_cases = _cases(records, "scan")
    grouped(axes[1][1], [lambda lib, c=c: ("scan", c, None, lib) for c in scan_cases], workloads.SCAN_LIBS,
            lambda r: r["median_s"] * 1000, "Schema look-up: median time (lower is better)", "ms (log)", log=True)
    axes[1][1].set_xticklabels([c.removesuffix(".csv") for c in scan_cases], rotation=35, ha="right")
    axes[1][1].legend(fontsize=8)

    machine = data["run"]["machine"]
    figure.suptitle(f"_prelk_cpp against its peers: {machine['cpu']}, {machine['usable_cores']} cores,"
                    f" {machine['memory_gib']} GiB, {machine['python']}")
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    plt.close(figure)


def write(results_path, out_dir):
    with open(results_path) as handle:
        data = json.load(handle)
    with open(os.path.join(out_dir, "results.md"), "w") as handle:
        handle.write(render_markdown(data))
    render_chart(data, os.path.join(out_dir, "chart.png"))


if __name__ == "__main__":
    source = sys.argv[1]
    write(source, sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(source))
