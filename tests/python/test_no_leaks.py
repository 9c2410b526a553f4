"""Many thousands of reads, cleanings and array hand-outs keep the process's
memory flat. Measured in resident memory, not time."""

import gc
import os
import time

import pytest

import _prelk_cpp as prelk


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def one_round(reader, path):
    frame = reader.read(path)
    reader.scan_schema(path)
    cleaned = prelk.drop_duplicates(prelk.strip_whitespace(frame), ["name"], "none")
    cleaned = prelk.fill_nulls(prelk.drop_nulls(cleaned, ["id"]), "x", ["name"])
    cleaned = prelk.cast_types(prelk.normalize_case(cleaned, None, "title"), {"id": "float64"})
    cleaned = prelk.rename_columns(cleaned, {"name": "label"})
    values = cleaned.column_by_name("id").to_numpy_float()
    mask = cleaned.column_by_name("id").get_null_mask()
    built = prelk.Frame.from_dict({"a": [1, None, 3], "b": ["x", None, "z"]})
    built.column_by_name("a").to_numpy_int()
    return float(values.sum()) + int(mask.sum()) + len(cleaned.column_by_name("label").to_python_list())


@pytest.mark.skipif(os.environ.get("PRELK_SANITIZED") == "1",
                    reason="the sanitizer's quarantine holds freed memory on purpose")
def test_memory_stays_flat(tmp_csv):
    lines = ["id,name,flag"] + [f"{row},  name {row % 50} ,{row % 2 == 0}" for row in range(200)]
    lines.insert(7, ",,")
    path = tmp_csv("\n".join(lines) + "\n")
    reader = prelk.CsvReader()
    for _ in range(300):  # warm up allocator pools and numpy
        one_round(reader, path)
    gc.collect()
    before = resident_bytes()
    for _ in range(3000):
        one_round(reader, path)
    gc.collect()
    grown = resident_bytes() - before
    assert grown < 8 * 1024 * 1024, f"resident memory grew by {grown} bytes"


@pytest.mark.skipif(os.environ.get("PRELK_SANITIZED") == "1",
                    reason="the sanitizer's quarantine holds freed memory on purpose")
def test_kept_result_memory_is_bounded_and_given_back():
    np = pytest.importorskip("numpy")
    pa = pytest.importorskip("pyarrow")
    from prelk_interop import from_arrow

    # Read in place by from_arrow; each cast writes 64 MB of its own.
    source = from_arrow(pa.table({"n": np.arange(8_000_000)}))
    larger = from_arrow(pa.table({"n": np.arange(16_000_000)}))
    for _ in range(3):
        prelk.cast_types(source, {"n": "float64"})
    gc.collect()
    before = resident_bytes()
    for _ in range(60):
        prelk.cast_types(source, {"n": "float64"})
    gc.collect()
    grown = resident_bytes() - before
    assert grown < 16 * 1024 * 1024, f"resident memory grew by {grown} bytes over 60 rounds"

    # Kept for reuse, then given back by the first large buffer after 2 s:
    # one that the kept 64 MB cannot hold, so only their release makes room.
    held = resident_bytes()
    time.sleep(2.2)
    result = prelk.cast_types(larger, {"n": "float64"})  # 128 MB
    grown = resident_bytes() - held
    assert grown < 100 * 1024 * 1024, f"resident memory grew by {grown} bytes: the kept 64 MB stayed"
    del result
