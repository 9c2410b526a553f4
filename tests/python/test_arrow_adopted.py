"""Arrow memory that from_arrow reads in place instead of copying: it is
never written, and it lives exactly as long as something still reads it."""

import gc
import pickle
import weakref

import pytest

np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")

import _prelk_cpp as prelk  # noqa: E402
from prelk_interop import from_arrow, to_arrow  # noqa: E402

INTS = [7, None, -3, 2**62]
FLOATS = [1.5, None, -0.0, float("inf")]
TEXTS = ["a", None, "", "un texte accentué"]


def pyarrow_table():
    return pa.table({"i": pa.array(INTS, pa.int64()), "f": pa.array(FLOATS, pa.float64()),
                     "s": pa.array(TEXTS, pa.large_utf8()), "t": pa.array(TEXTS, pa.utf8())})


def polars_frame():
    pl = pytest.importorskip("polars")
    return pl.DataFrame({"i": INTS, "f": FLOATS, "s": TEXTS, "t": TEXTS},
                        schema={"i": pl.Int64, "f": pl.Float64, "s": pl.String, "t": pl.String})


def nanoarrow_columns():
    na = pytest.importorskip("nanoarrow")
    return {"i": na.c_array(INTS, na.int64()), "f": na.c_array(FLOATS, na.float64()),
            "s": na.c_array(TEXTS, na.large_string()), "t": na.c_array(TEXTS, na.string())}


def imported(producer):
    """name -> column, imported from a producer that is then dropped."""
    if producer == "nanoarrow":
        return {name: from_arrow(array).column_by_index(0) for name, array in nanoarrow_columns().items()}
    frame = from_arrow(pyarrow_table() if producer == "pyarrow" else polars_frame())
    return {name: frame.column_by_name(name) for name in ["i", "f", "s", "t"]}


def same_values(got, want):
    # str() tells -0.0 from 0.0.
    assert [str(value) for value in got] == [str(value) for value in want]


@pytest.mark.parametrize("producer", ["pyarrow", "polars", "nanoarrow"])
def test_values_outlive_the_producer(producer):
    columns = imported(producer)
    gc.collect()
    # Fresh allocations, which would land on freed producer memory.
    clutter = [bytes([n % 251]) * 4096 for n in range(2000)]
    for name, want in [("i", INTS), ("f", FLOATS), ("s", TEXTS), ("t", TEXTS)]:
        same_values(columns[name].to_python_list(), want)
    # Exported, pickled and cloned, each still reads the same values once
    # the imported columns are gone.
    frame = prelk.Frame()
    for name in ["i", "s"]:
        frame.add_column(columns.pop(name))
    exported = pa.table(to_arrow(frame))
    pickled = pickle.dumps(frame, protocol=5)
    copy = frame.clone()
    del frame, columns
    gc.collect()
    assert exported.column(0).to_pylist() == INTS and exported.column(1).to_pylist() == TEXTS
    for back in (pickle.loads(pickled), copy):
        assert back.column_by_index(0).to_python_list() == INTS
        assert back.column_by_index(1).to_python_list() == TEXTS
    del clutter


def test_numbers_and_large_texts_are_handed_on_without_a_copy():
    table = pa.table({"i": pa.array(range(1000), pa.int64()), "f": pa.array(np.arange(1000.0)),
                      "s": pa.array([str(n) for n in range(1000)], pa.large_utf8()),
                      "t": pa.array([str(n) for n in range(1000)], pa.utf8())})
    round_trip = pa.table(to_arrow(from_arrow(table)))
    # 32-bit text offsets are widened; their bytes are handed on all the same.
    for name, buffers in [("i", [1]), ("f", [1]), ("s", [1, 2]), ("t", [2])]:
        original = table.column(name).chunk(0).buffers()
        handed_on = round_trip.column(name).chunk(0).buffers()
        for index in buffers:
            assert handed_on[index].address == original[index].address, (name, index)


def test_producer_memory_is_never_written():
    ints = pa.array(INTS, pa.int64())
    texts = pa.array(TEXTS, pa.large_utf8())
    before = [buffer.to_pybytes() for buffer in ints.buffers()[1:] + texts.buffers()[1:]]
    frame = from_arrow(pa.table({"i": ints, "s": texts}))
    numbers = frame.column_by_index(0)
    writable = numbers.to_numpy_int()
    writable[0] = 99
    assert numbers.to_python_list()[0] == 99
    del writable
    numbers.push_back(5)
    frame.column_by_index(1).push_back("more")
    prelk.drop_nulls(prelk.strip_whitespace(frame))
    after = [buffer.to_pybytes() for buffer in ints.buffers()[1:] + texts.buffers()[1:]]
    assert after == before
    assert from_arrow(ints).column_by_index(0).to_python_list() == INTS


def test_memory_is_released_with_the_last_reader():
    # pyarrow reads a numpy array in place, so the numpy array's life is the
    # producer memory's life.
    source = np.arange(10_000, dtype=np.int64)
    alive = weakref.ref(source)
    frame = from_arrow(pa.table({"n": pa.array(source)}))
    del source
    gc.collect()
    readers = {"clone": frame.clone(), "column": frame.column_by_index(0),
               "export": to_arrow(frame), "table": pa.table(to_arrow(frame))}
    del frame
    for name in list(readers):
        gc.collect()
        assert alive() is not None, f"released while {sorted(readers)} still read it"
        del readers[name]
    gc.collect()
    assert alive() is None


def test_later_chunks_and_null_rows_with_bytes_are_copied_exactly():
    chunked = pa.chunked_array([pa.array([1, 2], pa.int64()), pa.array([None, 4], pa.int64())])
    assert from_arrow(pa.table({"n": chunked})).column_by_index(0).to_python_list() == [1, 2, None, 4]
    # Null rows whose slots hold bytes other than the placeholder's.
    numbers = pa.Array.from_buffers(pa.int64(), 3, [pa.py_buffer(bytes([0b101])),
                                                    pa.py_buffer(np.array([1, 77, 3]).tobytes())])
    col = from_arrow(numbers).column_by_index(0)
    assert col.to_python_list() == [1, None, 3] and list(col.to_numpy_int()) == [1, 0, 3]
    offsets = np.array([0, 1, 4, 5], dtype=np.int64).tobytes()
    texts = pa.Array.from_buffers(pa.large_utf8(), 3, [pa.py_buffer(bytes([0b101])),
                                                       pa.py_buffer(offsets), pa.py_buffer(b"aXYZb")])
    assert from_arrow(texts).column_by_index(0).to_python_list() == ["a", None, "b"]
    # A slice starts its offsets inside the bytes.
    sliced = pa.array(["ab", "cde", None, "f"], pa.large_utf8()).slice(1)
    assert from_arrow(sliced).column_by_index(0).to_python_list() == ["cde", None, "f"]


def producer_arrays():
    """(array, write) per dtype: an Arrow array over memory its producer
    can still write, with a null row whose slot holds the placeholder, and
    write() changing row 0 and the null row's slot there."""
    ints = np.array([10, 0, 30], dtype=np.int64)
    floats = np.array([1.5, 0.0, 3.5])
    text_bytes = bytearray(b"abc")
    offsets = pa.py_buffer(np.array([0, 1, 1, 3], dtype=np.int64).tobytes())
    validity = pa.py_buffer(bytes([0b101]))

    def write_ints():
        ints[0], ints[1] = 11, 99

    def write_floats():
        floats[0], floats[1] = 2.5, 9.5

    def write_texts():
        text_bytes[0:1] = b"z"

    return {
        "int64": (pa.array(ints, mask=np.array([False, True, False])), write_ints),
        "float64": (pa.array(floats, mask=np.array([False, True, False])), write_floats),
        "large_string": (pa.Array.from_buffers(pa.large_utf8(), 3, [validity, offsets, pa.py_buffer(text_bytes)]),
                         write_texts),
    }


def placeholders(column):
    """The values with null rows as stored: through numpy for numbers."""
    if column.dtype() == prelk.DType.INT64:
        return column.to_numpy_int().tolist()
    if column.dtype() == prelk.DType.FLOAT64:
        return column.to_numpy_float().tolist()
    return [value if value is not None else "" for value in column.to_python_list()]


# (dtype, values before the producer's write, after it)
PRODUCER_WRITES = [
    ("int64", [10, None, 30], [11, None, 30]),
    ("float64", [1.5, None, 3.5], [2.5, None, 3.5]),
    ("large_string", ["a", None, "bc"], ["z", None, "bc"]),
]


@pytest.mark.parametrize("copy", [False, True])
@pytest.mark.parametrize(("dtype", "before", "shared_after"), PRODUCER_WRITES, ids=[c[0] for c in PRODUCER_WRITES])
def test_a_producer_write_reaches_a_frame_only_without_copy(dtype, before, shared_after, copy):
    array, write = producer_arrays()[dtype]
    frame = from_arrow(pa.table({"c": array}), copy=copy)
    clone = frame.clone()
    exported = pa.table(to_arrow(frame))
    empty = {"int64": 0, "float64": 0.0, "large_string": ""}[dtype]
    at_import = from_arrow(array, copy=copy).column_by_index(0)
    assert placeholders(at_import) == [before[0], empty, before[2]]
    write()
    after = before if copy else shared_after
    assert frame.column_by_index(0).to_python_list() == after
    assert clone.column_by_index(0).to_python_list() == after
    assert exported.column(0).to_pylist() == after
    # Null rows read as the placeholder, also once the producer wrote into
    # their slots.
    assert placeholders(frame.column_by_index(0)) == [after[0], empty, after[2]]
    assert frame.column_by_index(0).get_null_mask().tolist() == [False, True, False]


def test_a_copied_frame_keeps_nothing_of_its_producer_alive():
    source = np.arange(10_000, dtype=np.int64)
    alive = weakref.ref(source)
    frame = from_arrow(pa.table({"n": pa.array(source)}), copy=True)
    del source
    gc.collect()
    assert alive() is None
    assert frame.column_by_index(0).to_python_list()[-1] == 9_999
    with pytest.raises(TypeError, match="copy must be a bool"):
        from_arrow(pa.table({"n": [1]}), copy="yes")
