"""A before-and-after tour of cleaning a messy CSV file with _prelk_cpp.

Run it with the README's demo command, or directly:
    python examples/demo.py [path/to/file.csv]
"""

import os
import sys

import _prelk_cpp as prelk

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample_customers.csv")


def show_cell(value):
    if value is None:
        return "·"  # null
    if isinstance(value, str) and (value.strip() != value or not value):
        return repr(value)  # make stray white space visible
    return str(value)


def print_table(title, frame, max_rows=12):
    """Prints a frame as an aligned text table; nulls show as a dot."""
    names = frame.column_names()
    columns = [frame.column_by_index(pos) for pos in range(frame.num_cols())]
    header = [f"{name} ({col.dtype().name.lower()})" for name, col in zip(names, columns)]
    values = [col.to_python_list() for col in columns]
    rows = [[show_cell(values[col_idx][row]) if row < len(values[col_idx]) else ""
             for col_idx in range(len(columns))]
            for row in range(min(frame.num_rows(), max_rows))]
    widths = [max([len(text)] + [len(row[col_idx]) for row in rows])
              for col_idx, text in enumerate(header)]
    rows_text = "row" if frame.num_rows() == 1 else "rows"
    print(f"\n== {title}  [{frame.num_rows()} {rows_text} x {frame.num_cols()} columns]")
    print("  ".join(text.ljust(width) for text, width in zip(header, widths)))
    print("  ".join("-" * width for width in widths))
    for row in rows:
        print("  ".join(text.ljust(width) for text, width in zip(row, widths)))
    if frame.num_rows() > max_rows:
        print(f"... {frame.num_rows() - max_rows} more")


def step(title, frame, explanation):
    print(f"-- {title:<16} {frame.num_rows():>2} rows  {explanation}")
    return frame


def main(path):
    reader = prelk.CsvReader()
    print(f"Reading {os.path.relpath(path)}")
    print("\nSchema from the first 100 records (scan_schema):")
    for name, dtype in reader.scan_schema(path).items():
        print(f"  {name:<8} {dtype}")

    raw = reader.read(path)
    print_table("Before: as read", raw)
    print("\nCleaning, one function at a time (each returns a new frame):")

    frame = step("strip_whitespace", prelk.strip_whitespace(raw),
                 "trim spaces, tabs and line breaks around every text value")
    frame = prelk.normalize_case(frame, ["name", "city"], "title")
    frame = step("normalize_case", prelk.normalize_case(frame, ["email"], "lower"),
                 "names and cities in Title Case, e-mail addresses in lower case")
    frame = step("drop_duplicates", prelk.drop_duplicates(
        frame, ["name", "email", "city", "age"], keep="first"),
        "keep the first of rows that repeat apart from their id")
    frame = step("cast_types", prelk.cast_types(frame, {"age": "int64"}),
                 "ages as integers; texts like 'n/a' become null")
    frame = step("fill_nulls", prelk.fill_nulls(frame, "Unknown", ["city"]),
                 "a missing city becomes 'Unknown'")
    frame = step("drop_nulls", prelk.drop_nulls(frame, ["email"]),
                 "rows without an e-mail address are dropped")
    cleaned = step("rename_columns", prelk.rename_columns(frame, {"score": "rating"}),
                   "'score' is called 'rating' from now on")
    print_table("After: cleaned", cleaned)

    ages = cleaned.column_by_name("age")
    values = ages.to_numpy_int()
    known = values[~ages.get_null_mask()]
    print(f"\nMean known age, computed in numpy over the column's own memory: "
          f"{known.mean():.1f} ({len(known)} of {ages.size()} rows known)")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else SAMPLE)
