"""Clean a folder of CSV exports on a Dask cluster and drop the customers that
appear more than once, across all files.

    python examples/many_files_dask.py [PARTS_DIR [OUT_DIR]]

Without PARTS_DIR it first writes six messy parts shaped like
sample_customers.csv (the same customers exported again and again, in other
letter cases and with stray spaces) into a temporary directory. Files of your
own need the sample's columns: id, name, email, city, age, score, active.
The result goes to OUT_DIR (default: a temporary directory) as parquet.

The job runs on a local cluster of two worker processes; on a real cluster,
connect with distributed.Client("tcp://scheduler:8786") instead. Each worker
reads and cleans its own files with _prelk_cpp, then Dask removes the
repeats across files. The two steps compare rows slightly differently:
_prelk_cpp counts a null equal to an empty text and compares floats by their
text with 6 significant digits, Dask compares values exactly. Here the
columns compared are texts that cleaning leaves without nulls or empty
values, so both agree.
"""

import csv
import logging
import os
import random
import sys
import tempfile
from collections.abc import Callable

import _prelk_cpp as prelk
import distributed

import prelk_interop.dask as prelk_dask

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample_customers.csv")
# A customer is the same person when these agree after cleaning.
KEYS = ["name", "email"]
# The types wanted, whatever the data holds: one "n/a" in any file makes age
# a string column (the cast turns it into a null), and score reads as int64
# when every score is whole.
DTYPES = {"age": "int64", "score": "float64", "active": "bool"}
SPELLINGS: list[Callable[[str], str]] = [str.lower, str.upper, str.title, str.strip]


def clean_part(frame: prelk.Frame) -> prelk.Frame:
    """What each worker does to its file before the rows meet the others."""
    frame = prelk.strip_whitespace(frame)
    frame = prelk.normalize_case(frame, ["name", "city"], "title")
    frame = prelk.normalize_case(frame, ["email"], "lower")
    frame = prelk.fill_nulls(frame, "Unknown", ["city"])
    frame = prelk.drop_nulls(frame, KEYS)
    # Repeats within the file go here, with the file's own rows only.
    return prelk.drop_duplicates(frame, KEYS)


def write_sample_parts(folder: str, parts: int = 6, rows_per_part: int = 200) -> None:
    """Parts of an export in which customers recur, spelled a little differently."""
    rng = random.Random(7)
    with open(SAMPLE, newline="") as sample:
        reader = csv.reader(sample)
        header = next(reader)
        templates = list(reader)
    firsts = ["ada", "alan", "grace", "edsger", "barbara", "donald", "frances", "ken"]
    lasts = ["lovelace", "turing", "hopper", "dijkstra", "liskov", "knuth", "allen", "thompson"]
    cities = ["london", "Boston ", " zurich", "new york", "", "Washington, D.C."]
    for first in firsts:
        for last in lasts[: rng.randint(2, 6)]:
            templates.append(["", f"{first} {last}", f"{first}.{last}@example.com",
                              rng.choice(cities), rng.choice([str(rng.randint(18, 90)), "n/a", ""]),
                              f"{rng.randint(40, 99)}.{rng.choice([0, 5, 25])}",
                              rng.choice(["true", "FALSE", ""])])
    next_id = 1
    for part in range(parts):
        with open(os.path.join(folder, f"customers-{part:03d}.csv"), "w", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            writer.writerow(header)
            for _ in range(rows_per_part):
                row = list(rng.choice(templates))
                row[0] = str(next_id)
                next_id += 1
                spelling = rng.choice(SPELLINGS)
                row[1] = rng.choice(["", " ", "  "]) + spelling(row[1]) + rng.choice(["", " "])
                row[2] = rng.choice([row[2], row[2].upper()])
                writer.writerow(row)


def run(parts_dir: str, out_dir: str) -> None:
    """Reads, cleans and deduplicates every part of parts_dir; writes parquet."""
    cleaned = prelk_dask.read_csv(parts_dir, clean=clean_part, dtypes=DTYPES)
    # Kept in the workers' memory, so counting and writing do not read again.
    # (Dask's DataFrame methods and cluster classes carry no annotations.)
    unique = prelk_dask.drop_duplicates(cleaned, KEYS).persist()  # type: ignore[no-untyped-call]
    unique.to_parquet(out_dir, write_index=False)
    print(f"{cleaned.npartitions} files: {len(cleaned)} rows after each file's own cleaning, "
          f"{len(unique)} distinct customers written to {out_dir}")
    print(unique.dtypes.to_string())
    print(unique.head(8).to_string(index=False))


def main() -> None:
    # p2p shuffles announce themselves at WARNING level; they are not problems.
    logging.getLogger("distributed.shuffle").setLevel(logging.ERROR)
    with tempfile.TemporaryDirectory() as scratch:
        parts_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(scratch, "parts")
        out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(scratch, "unique")
        if len(sys.argv) <= 1:
            os.makedirs(parts_dir)
            write_sample_parts(parts_dir)
        with distributed.LocalCluster(  # type: ignore[no-untyped-call]
                n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None) as cluster, \
                distributed.Client(cluster):  # type: ignore[no-untyped-call]
            run(parts_dir, out_dir)


if __name__ == "__main__":
    main()
