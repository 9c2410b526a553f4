"""Frames built from Arrow producers through prelk_interop.from_arrow."""

import math

import pytest

import _prelk_cpp as prelk

pa = pytest.importorskip("pyarrow")

from prelk_interop import from_arrow, to_arrow  # noqa: E402


def columns_of(frame):
    return {name: (frame.column_by_index(col_idx).dtype(),
                   frame.column_by_index(col_idx).to_python_list())
            for col_idx, name in enumerate(frame.column_names())}


CONVERSIONS = [
    # (arrow array, dtype, values seen through to_python_list)
    (pa.array(["a", None, "é"], pa.utf8()), prelk.STRING, ["a", None, "é"]),
    (pa.array(["a", None, "é"], pa.large_utf8()), prelk.STRING, ["a", None, "é"]),
    (pa.array(["short", None, "a text longer than twelve bytes"], pa.string_view()), prelk.STRING,
     ["short", None, "a text longer than twelve bytes"]),
    (pa.array(["x", "y", None, "x"]).dictionary_encode(), prelk.STRING, ["x", "y", None, "x"]),
    (pa.array([-128, None, 127], pa.int8()), prelk.INT64, [-128, None, 127]),
    (pa.array([-32768, 32767], pa.int16()), prelk.INT64, [-32768, 32767]),
    (pa.array([-(2**31), 2**31 - 1], pa.int32()), prelk.INT64, [-(2**31), 2**31 - 1]),
    (pa.array([-(2**63), None, 2**63 - 1], pa.int64()), prelk.INT64, [-(2**63), None, 2**63 - 1]),
    (pa.array([0, 255], pa.uint8()), prelk.INT64, [0, 255]),
    (pa.array([0, 65535], pa.uint16()), prelk.INT64, [0, 65535]),
    (pa.array([0, None, 2**32 - 1], pa.uint32()), prelk.INT64, [0, None, 2**32 - 1]),
    (pa.array([0, 2**63 - 1, None], pa.uint64()), prelk.INT64, [0, 2**63 - 1, None]),
    (pa.array([1.5, None, -0.0], pa.float16()), prelk.FLOAT64, [1.5, None, -0.0]),
    (pa.array([0.1, None, 3e38], pa.float32()), prelk.FLOAT64,
     [float(pa.scalar(0.1, pa.float32()).as_py()), None, float(pa.scalar(3e38, pa.float32()).as_py())]),
    (pa.array([0.1, None, 5e-324], pa.float64()), prelk.FLOAT64, [0.1, None, 5e-324]),
    (pa.array([True, None, False], pa.bool_()), prelk.BOOL, [True, None, False]),
    (pa.array([None, None], pa.null()), prelk.NULL_TYPE, [None, None]),
]


@pytest.mark.parametrize("array,dtype,values", CONVERSIONS, ids=lambda case: str(getattr(case, "type", "")))
def test_arrow_types_become_dtypes(array, dtype, values):
    frame = from_arrow(pa.table({"c": array}))
    assert columns_of(frame) == {"c": (dtype, values)}
    # The same array alone, and a slice of it (an offset into its buffers).
    assert columns_of(from_arrow(array)) == {"": (dtype, values)}
    assert columns_of(from_arrow(array.slice(1))) == {"": (dtype, values[1:])}


def test_half_floats_keep_their_special_values():
    np = pytest.importorskip("numpy")
    halves = np.array([np.inf, -np.inf, np.nan, 6e-8, 65504.0], dtype=np.float16)
    got = from_arrow(pa.array(halves)).column_by_index(0).to_python_list()
    assert got[:2] == [math.inf, -math.inf] and math.isnan(got[2])
    assert got[3:] == [float(halves[3]), 65504.0]


@pytest.mark.parametrize("array,arrow_type", [
    (pa.array([b"x"], pa.binary()), "binary"),
    (pa.array([1], pa.timestamp("us", tz="UTC")), "timestamp"),
    (pa.array([[1, 2]], pa.list_(pa.int64())), "list"),
    (pa.array([{"a": 1}], pa.struct([("a", pa.int64())])), "struct"),
    (pa.array([1], pa.decimal128(10, 2)), "decimal"),
    (pa.array([1], pa.date32()), "date32"),
    (pa.array([1, 2]).dictionary_encode(), "dictionary<values=int64"),
])
def test_other_types_are_refused_by_name(array, arrow_type):
    table = pa.table({"ok": pa.array([1] * len(array)), "bad col": array})
    with pytest.raises(TypeError, match=f"Column 'bad col' has Arrow type {arrow_type}"):
        from_arrow(table)


def test_uint64_beyond_int64_is_refused():
    with pytest.raises(ValueError, match=r"Column 'u' holds the uint64 value 9223372036854775808 at row 3,"
                                         r" which does not fit in int64"):
        from_arrow(pa.table({"u": pa.chunked_array([[1, 2], [None, 2**63]], pa.uint64())}))


def test_chunks_are_joined():
    table = pa.table({
        "s": pa.chunked_array([["a", None], [], ["c"]], pa.utf8()),
        "n": pa.chunked_array([[1, 2], [], [None]], pa.int64()),
        "d": pa.chunked_array([pa.array(["p", "q"]).dictionary_encode(),
                               pa.array([], pa.utf8()).dictionary_encode(),
                               pa.array(["q"]).dictionary_encode()]),
    })
    assert table.column("s").num_chunks == 3
    assert columns_of(from_arrow(table)) == {
        "s": (prelk.STRING, ["a", None, "c"]),
        "n": (prelk.INT64, [1, 2, None]),
        "d": (prelk.STRING, ["p", "q", "q"]),
    }


def test_null_rows_of_a_struct_are_null_in_every_column():
    struct = pa.StructArray.from_arrays([pa.array([1, 2, 3]), pa.array(["a", "b", "c"])], names=["n", "s"],
                                        mask=pa.array([False, True, False]))
    assert columns_of(from_arrow(struct.slice(1))) == {"n": (prelk.INT64, [None, 3]),
                                                        "s": (prelk.STRING, [None, "c"])}


def test_empty_tables_keep_their_columns():
    table = pa.table({"s": pa.array([], pa.utf8()), "n": pa.array([], pa.int64())})
    frame = from_arrow(table)
    assert frame.column_names() == ["s", "n"] and frame.num_rows() == 0
    assert frame.dtypes() == {"s": "string", "n": "int64"}


def test_producers_other_than_pyarrow():
    pl = pytest.importorskip("polars")
    pd = pytest.importorskip("pandas")
    duckdb = pytest.importorskip("duckdb")
    want = {"n": (prelk.INT64, [1, None]), "s": (prelk.STRING, ["a", None])}
    assert columns_of(from_arrow(pl.DataFrame({"n": [1, None], "s": ["a", None]}))) == want
    frame = from_arrow(pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "s": ["a", None]}))
    assert columns_of(frame) == want
    assert columns_of(from_arrow(duckdb.sql("select * from (values (1, 'a'), (null, null)) t(n, s)"))) == want


def test_round_trip_is_exact():
    source = prelk.Frame.from_dict({
        "s": ["a", None, "", "é"], "n": [1, None, -(2**63), 2**63 - 1],
        "f": [0.1, None, math.nan, -0.0], "b": [True, None, False, True], "z": [None, None, None, None],
    })
    back = from_arrow(to_arrow(source))
    assert back.column_names() == source.column_names()
    for col_idx in range(source.num_cols()):
        before, after = source.column_by_index(col_idx), back.column_by_index(col_idx)
        assert after.dtype() == before.dtype()
        assert [after.is_null(row) for row in range(4)] == [before.is_null(row) for row in range(4)]
    floats = back.column_by_name("f").to_numpy_float()
    assert floats.tobytes() == source.column_by_name("f").to_numpy_float().tobytes()


def test_refuses_objects_without_the_interface():
    with pytest.raises(TypeError, match="from_arrow takes an object with __arrow_c_stream__"):
        from_arrow([1, 2])


def test_a_failing_stream_reports_its_error():
    def batches():
        yield pa.record_batch({"n": [1]})
        raise RuntimeError("source broke")
    reader = pa.RecordBatchReader.from_batches(pa.schema([("n", pa.int64())]), batches())
    with pytest.raises(ValueError, match="The Arrow stream failed"):
        from_arrow(reader)


def test_a_consumed_capsule_is_refused():
    table = pa.table({"n": [1]})
    capsule = table.__arrow_c_stream__()
    from prelk_interop import _native
    _native.import_stream(capsule)
    with pytest.raises(ValueError, match="already consumed"):
        _native.import_stream(capsule)


def _producer_cases():
    pl = pytest.importorskip("polars")
    pd = pytest.importorskip("pandas")
    duckdb = pytest.importorskip("duckdb")
    views = pa.string_view()
    return {
        # The null type: pyarrow and DuckDB give it no buffer, polars one
        # null pointer (its absent validity bitmap).
        "polars null": pl.DataFrame({"a": [1, 2], "n": [None, None]}),
        "polars null, round trip": pl.DataFrame(to_arrow(prelk.Frame.from_dict(
            {"z": [None, None]}, {"z": prelk.NULL_TYPE}))),
        "pyarrow null": pa.table({"n": pa.nulls(3)}),
        "pandas null": pd.DataFrame({"n": pd.Series([None, None], dtype=pd.ArrowDtype(pa.null()))}),
        "duckdb null": duckdb.sql("select null as n from range(2)"),
        # Views without data buffers: the zero-byte sizes buffer may be a
        # null pointer.
        "pyarrow views, all empty": pa.array(["", ""], views),
        "pyarrow views, all null": pa.array([None, None], views),
        "pyarrow views, empty and null": pa.array(["", None, ""], views),
        "pyarrow views, one such chunk": pa.table({"s": pa.chunked_array(
            [pa.array(["a text longer than twelve bytes"], views), pa.array(["", None], views)])}),
        "polars views, all empty": pl.DataFrame({"s": ["", ""]}),
        "polars views, all null": pl.DataFrame({"s": pl.Series([None, None], dtype=pl.String)}),
        "pandas views, all empty": pd.DataFrame({"s": pd.Series(["", ""], dtype=pd.ArrowDtype(views))}),
    }


PRODUCER_CASES = [
    "polars null", "polars null, round trip", "pyarrow null", "pandas null", "duckdb null",
    "pyarrow views, all empty", "pyarrow views, all null", "pyarrow views, empty and null",
    "pyarrow views, one such chunk", "polars views, all empty", "polars views, all null",
    "pandas views, all empty",
]


@pytest.mark.parametrize("case", PRODUCER_CASES)
def test_valid_data_of_real_producers_imports(case):
    source = _producer_cases()[case]
    if hasattr(source, "to_arrow_table"):  # a DuckDB relation is read once
        table = source.to_arrow_table()
        source = table
    else:
        table = pa.table(source) if not isinstance(source, pa.Array) else pa.table({"": source})
    frame = from_arrow(source)
    assert frame.column_names() == table.column_names
    for name in table.column_names:
        assert frame.column_by_name(name).to_python_list() == table.column(name).to_pylist(), name

