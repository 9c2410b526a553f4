"""A before-and-after tour of cleaning a messy CSV file with _prelk_cpp.

Run it with the README's demo command, or directly:
    python examples/demo.py [path/to/file.csv]
A file of your own needs the sample's columns (id, name, email, city, age,
score). The output explains itself: the table as read, what each cleaning
step changed, and the cleaned table.
"""

import os
import sys
from collections.abc import Callable

import _prelk_cpp as prelk

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample_customers.csv")
NULL_MARK = "·"
MAX_CHANGES_SHOWN = 4


def show_cell(value: object) -> str:
    """A cell as the tables print it: null as a dot, stray white space quoted."""
    if value is None:
        return NULL_MARK
    if isinstance(value, str) and (value.strip() != value or not value):
        return repr(value)
    return str(value)


def table_cells(frame: prelk.Frame) -> list[list[str]]:
    """The frame's cells as printed text, one list per row."""
    columns = [frame.column_by_index(col_idx).to_python_list()
               for col_idx in range(frame.num_cols())]
    return [[show_cell(values[row]) for values in columns] for row in range(frame.num_rows())]


def print_table(title: str, frame: prelk.Frame) -> None:
    columns = [frame.column_by_index(col_idx) for col_idx in range(frame.num_cols())]
    header = [f"{column.name()} ({column.dtype().name.lower()})" for column in columns]
    rows = table_cells(frame)
    widths = [max([len(text)] + [len(row[col_idx]) for row in rows])
              for col_idx, text in enumerate(header)]

    def line(texts: list[str]) -> str:
        return "  ".join(text.ljust(width) for text, width in zip(texts, widths)).rstrip()

    print(f"\n{title}: {frame.num_rows()} rows x {frame.num_cols()} columns")
    print(line(header))
    print(line(["-" * width for width in widths]))
    for row in rows:
        print(line(row))


def describe_change(before: prelk.Frame, after: prelk.Frame) -> list[str]:
    """What a step did, in words: rows dropped, columns renamed or retyped, and
    values changed. Rows are matched by their id, columns by position (no
    step reorders columns)."""
    notes: list[str] = []
    before_ids = before.column_by_name("id").to_python_list()
    after_ids = after.column_by_name("id").to_python_list()
    dropped = [row_id for row_id in before_ids if row_id not in after_ids]
    if dropped:
        notes.append("dropped the rows with id " + ", ".join(str(row_id) for row_id in dropped)
                     + f" ({before.num_rows()} rows -> {after.num_rows()})")

    changes: list[str] = []
    before_rows = dict(zip(before_ids, table_cells(before)))
    for col_idx in range(after.num_cols()):
        old, new = before.column_by_index(col_idx), after.column_by_index(col_idx)
        if old.name() != new.name():
            notes.append(f"renamed column '{old.name()}' to '{new.name()}'")
        if old.dtype() != new.dtype():
            notes.append(f"column '{new.name()}' is now {new.dtype().name.lower()} "
                         f"(was {old.dtype().name.lower()})")
        for row_id, row in zip(after_ids, table_cells(after)):
            was = before_rows[row_id][col_idx]
            if was != row[col_idx]:
                changes.append(f"id {row_id} {new.name()}: {was} -> {row[col_idx]}")
    if changes:
        notes.append(f"changed {len(changes)} value{'s' if len(changes) > 1 else ''}:")
        notes += ["  " + change for change in changes[:MAX_CHANGES_SHOWN]]
        if len(changes) > MAX_CHANGES_SHOWN:
            notes.append(f"  ... and {len(changes) - MAX_CHANGES_SHOWN} more")
    return notes or ["changed nothing"]


Step = tuple[str, str, Callable[[prelk.Frame], prelk.Frame]]

STEPS: list[Step] = [
    ("strip_whitespace(frame)",
     "Trim spaces, tabs and line breaks around every text value.",
     prelk.strip_whitespace),
    ("normalize_case(frame, ['name', 'city'], 'title')",
     "Names and cities in Title Case.",
     lambda frame: prelk.normalize_case(frame, ["name", "city"], "title")),
    ("normalize_case(frame, ['email'], 'lower')",
     "E-mail addresses in lower case.",
     lambda frame: prelk.normalize_case(frame, ["email"], "lower")),
    ("drop_duplicates(frame, ['name', 'email', 'city', 'age'])",
     "Keep the first of rows that repeat apart from their id.",
     lambda frame: prelk.drop_duplicates(frame, ["name", "email", "city", "age"])),
    ("cast_types(frame, {'age': 'int64'})",
     "Ages as integers; a text that is not a number becomes null.",
     lambda frame: prelk.cast_types(frame, {"age": "int64"})),
    ("fill_nulls(frame, 'Unknown', ['city'])",
     "A missing city becomes 'Unknown'.",
     lambda frame: prelk.fill_nulls(frame, "Unknown", ["city"])),
    ("drop_nulls(frame, ['email'])",
     "Rows without an e-mail address are dropped.",
     lambda frame: prelk.drop_nulls(frame, ["email"])),
    ("rename_columns(frame, {'score': 'rating'})",
     "'score' is called 'rating' from now on.",
     lambda frame: prelk.rename_columns(frame, {"score": "rating"})),
]


def main(path: str) -> None:
    reader = prelk.CsvReader()
    print(f"Reading {os.path.relpath(path)}. In the tables {NULL_MARK} is a null (a missing")
    print("value) and quotes show text with white space at its ends.")
    print("\nColumn types guessed from the file's text (scan_schema):")
    for name, dtype in reader.scan_schema(path).items():
        print(f"  {name:<8} {dtype}")

    frame = reader.read(path)
    print_table("BEFORE, as read", frame)

    print("\nCleaning, one function at a time; each returns a new frame:")
    for number, (call, purpose, clean) in enumerate(STEPS, start=1):
        cleaned = clean(frame)
        print(f"\n{number}. {call}\n   {purpose}")
        for note in describe_change(frame, cleaned):
            print(f"   {note}")
        frame = cleaned

    print_table("AFTER, cleaned", frame)

    ages = frame.column_by_name("age")
    values = ages.to_numpy_int()  # the column's own memory, not a copy
    known = values[~ages.get_null_mask()]
    print(f"\nnumpy over the age column: mean known age {known.mean():.1f} "
          f"({len(known)} of {ages.size()} rows known)")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else SAMPLE)
