"""Frames and columns handed to Arrow consumers through prelk_interop.to_arrow."""

import gc
import math
import struct

import pytest

import _prelk_cpp as prelk

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")
pd = pytest.importorskip("pandas")
duckdb = pytest.importorskip("duckdb")
na = pytest.importorskip("nanoarrow")

from prelk_interop import from_arrow, to_arrow  # noqa: E402

ROWS = {
    prelk.STRING: ["ada", "", None, "zé ✓", "a\x00b", None],
    prelk.INT64: [1, -(2**63), None, 2**63 - 1, 0, None],
    prelk.FLOAT64: [1.5, -0.0, None, math.inf, math.nan, 5e-324],
    prelk.BOOL: [True, False, None, True, None, False],
    prelk.NULL_TYPE: [None, None, None, None, None, None],
}
ARROW_TYPES = {prelk.STRING: pa.large_utf8(), prelk.INT64: pa.int64(),
               prelk.FLOAT64: pa.float64(), prelk.BOOL: pa.bool_(), prelk.NULL_TYPE: pa.null()}


def make_column(name, dtype, values):
    column = prelk.Column(name, dtype)
    for value in values:
        column.push_back(value)
    return column


def make_frame(columns):
    frame = prelk.Frame()
    for column in columns:
        frame.add_column(column)
    return frame


def same(left, right):
    """Equal lists, where NaN equals NaN and -0.0 differs from 0.0."""
    def key(value):
        if isinstance(value, float):
            return ("float", struct.pack("<d", value) if not math.isnan(value) else "nan")
        return (type(value).__name__, value)
    return [key(v) for v in left] == [key(v) for v in right]


# Each consumer returns (names, columns as Python lists with None for nulls).
def via_pyarrow(export):
    table = pa.table(export)
    table.validate(full=True)
    return table.column_names, [column.to_pylist() for column in table.columns]


def via_polars(export):
    frame = pl.DataFrame(export)
    return frame.columns, [series.to_list() for series in frame.get_columns()]


def via_pandas(export):
    frame = pd.DataFrame.from_arrow(export)
    # pandas shows a null as NaN, None or NA, depending on the column's type.
    columns = [[None if pd.isna(value) else value for value in frame.iloc[:, position].tolist()]
               for position in range(frame.shape[1])]
    return list(frame.columns), columns


def via_duckdb(export):
    relation = duckdb.sql("select * from export")
    rows = relation.fetchall()
    return relation.columns, [[row[col_idx] for row in rows] for col_idx in range(len(relation.columns))]


def via_nanoarrow(export):
    array = na.ArrayStream(export).read_all()
    names = [field.name for field in array.schema.fields]
    return names, [array.child(col_idx).to_pylist() for col_idx in range(array.n_children)]


CONSUMERS = {"pyarrow": via_pyarrow, "polars": via_polars, "pandas": via_pandas,
             "duckdb": via_duckdb, "nanoarrow": via_nanoarrow}


def expected_for(consumer, dtype, values):
    """What a consumer can show of exact values: pandas turns integers with
    nulls into floats and NaN into a null, DuckDB reads NaN as NaN."""
    if consumer == "pandas":
        shown = []
        for value in values:
            if value is None or (isinstance(value, float) and math.isnan(value)):
                shown.append(None)
            elif dtype == prelk.INT64 and None in values:
                shown.append(float(value))
            else:
                shown.append(value)
        return shown
    return values


@pytest.mark.parametrize("consumer", CONSUMERS)
@pytest.mark.parametrize("with_nulls", [True, False], ids=["nulls", "no-nulls"])
def test_every_dtype_reaches_every_consumer(consumer, with_nulls):
    columns = []
    for dtype, values in ROWS.items():
        if not with_nulls and dtype != prelk.NULL_TYPE:
            values = [value for value in values if value is not None]
            values = (values * 2)[:6]
        columns.append(make_column(f"c{int(dtype)}", dtype, values))
    frame = make_frame(columns)
    names, got = CONSUMERS[consumer](to_arrow(frame))
    assert names == frame.column_names()
    for column, values in zip(columns, got):
        want = expected_for(consumer, column.dtype(), column.to_python_list())
        assert same(values, want), (column.name(), values, want)


@pytest.mark.parametrize("dtype", list(ROWS))
def test_arrow_types_and_validity(dtype):
    column = make_column("c", dtype, ROWS[dtype])
    array = pa.array(to_arrow(column))
    array.validate(full=True)
    assert array.type == ARROW_TYPES[dtype]
    assert array.null_count == sum(value is None for value in ROWS[dtype])
    no_nulls = make_column("c", dtype, [value for value in ROWS[dtype] if value is not None])
    if dtype != prelk.NULL_TYPE:
        assert pa.array(to_arrow(no_nulls)).buffers()[0] is None  # no bitmap without nulls


@pytest.mark.parametrize("consumer", ["pyarrow", "pandas", "nanoarrow", "duckdb"])
def test_empty_frames_and_columns(consumer):
    frame = make_frame([prelk.Column(f"c{int(dtype)}", dtype) for dtype in ROWS])
    names, got = CONSUMERS[consumer](to_arrow(frame))
    assert names == frame.column_names() and got == [[]] * len(ROWS)
    for dtype in ROWS:
        array = pa.array(to_arrow(prelk.Column("e", dtype)))
        array.validate(full=True)
        assert len(array) == 0 and array.type == ARROW_TYPES[dtype]


def test_a_frame_without_columns():
    table = pa.table(to_arrow(prelk.Frame()))
    assert table.num_columns == 0 and table.num_rows == 0


@pytest.mark.parametrize("consumer", ["pyarrow", "pandas", "nanoarrow"])
def test_repeated_names_are_kept_in_order(consumer):
    frame = make_frame([make_column("x", prelk.INT64, [1, 2]), make_column("y", prelk.STRING, ["a", "b"]),
                        make_column("x", prelk.FLOAT64, [0.5, None])])
    names, got = CONSUMERS[consumer](to_arrow(frame))
    assert names == ["x", "y", "x"]
    assert got[0] == [1, 2] and got[1] == ["a", "b"] and got[2][0] == 0.5


def test_two_exports_of_a_numeric_column_share_its_buffer():
    frame = prelk.Frame.from_dict({"n": list(range(1000)), "f": [0.5] * 1000, "s": ["t"] * 1000})
    for name in ("n", "f", "s"):
        first = pa.array(to_arrow(frame.column_by_name(name)))
        second = pa.table(to_arrow(frame)).column(name).chunk(0)
        assert first.buffers()[-1].address == second.buffers()[-1].address, name


def test_export_survives_the_frame_and_later_appends():
    frame = prelk.Frame.from_dict({"n": [1, 2, 3], "s": ["a", "b", "c"]})
    export = to_arrow(frame)
    column = frame.column_by_name("n")
    column.push_back(4)
    frame.column_by_name("s").push_null()
    column_export = to_arrow(column)
    column.push_back(5)
    del frame, column
    gc.collect()
    table = pa.table(export)
    assert table.to_pydict() == {"n": [1, 2, 3], "s": ["a", "b", "c"]}
    assert pa.array(column_export).to_pylist() == [1, 2, 3, 4]
    # A table made from the export outlives the export object too.
    del export
    gc.collect()
    assert table.column("n").to_pylist() == [1, 2, 3]


def test_export_does_not_see_writes_through_numpy_arrays():
    np = pytest.importorskip("numpy")
    column = make_column("f", prelk.FLOAT64, [1.0, 2.0])
    array = column.to_numpy_float()
    export = to_arrow(column)
    array[0] = 99.0
    assert pa.array(export).to_pylist() == [1.0, 2.0]
    later = to_arrow(column)
    assert pa.array(later).to_pylist() == [99.0, 2.0]
    assert isinstance(array, np.ndarray)


def test_invalid_utf8_is_refused(tmp_csv):
    frame = prelk.CsvReader().read(tmp_csv(b"id,name\n1,ok\n2,caf\xe9\n3,\xed\xa0\x80\n"))
    with pytest.raises(ValueError, match="Column 'name' holds bytes that are not valid UTF-8 at row 1"):
        to_arrow(frame)
    with pytest.raises(ValueError, match="at row 1"):
        to_arrow(frame.column_by_name("name"))
    assert pa.array(to_arrow(frame.column_by_name("id"))).to_pylist() == [1, 2, 3]


@pytest.mark.parametrize("text", ["\u00e9", "\u20ac", "\U0001f600", "\uffff", "\U0010ffff", "\x7f"])
def test_valid_utf8_of_every_length_passes(text):
    column = make_column("s", prelk.STRING, [text, "a" + text * 9, ""])
    assert pa.array(to_arrow(column)).to_pylist() == [text, "a" + text * 9, ""]


def test_unequal_column_lengths_are_refused():
    frame = make_frame([make_column("a", prelk.INT64, [1, 2]), make_column("b", prelk.INT64, [1])])
    with pytest.raises(ValueError, match="Column 'b' has 1 rows but column 'a' has 2"):
        to_arrow(frame)


def test_requested_schema_chooses_the_width_of_text_offsets():
    frame = make_frame([make_column("s", prelk.STRING, ["a", None, "ccc"]),
                        make_column("n", prelk.INT64, [1, 2, 3])])
    narrow = pa.schema([("s", pa.utf8()), ("n", pa.int64())])
    table = pa.table(to_arrow(frame), schema=narrow)
    table.validate(full=True)
    assert table.schema.field("s").type == pa.utf8()
    assert table.column("s").to_pylist() == ["a", None, "ccc"]
    # A request that asks for other types is ignored where it does not only
    # ask for a width; the consumer converts if it wants to.
    schema_capsule, array_capsule = to_arrow(frame).__arrow_c_array__(
        pa.struct([("s", pa.utf8()), ("n", pa.int32())]).__arrow_c_schema__())
    batch = pa.RecordBatch._import_from_c_capsule(schema_capsule, array_capsule)
    assert batch.schema.field("s").type == pa.utf8() and batch.schema.field("n").type == pa.int64()
    column_array = pa.array(to_arrow(frame.column_by_name("s")), type=pa.utf8())
    assert column_array.type == pa.utf8() and column_array.to_pylist() == ["a", None, "ccc"]


def test_capsules_follow_the_interface():
    frame = prelk.Frame.from_dict({"n": [1, 2]})
    export = to_arrow(frame)
    schema = export.__arrow_c_schema__()
    assert type(schema).__name__ == "PyCapsule"
    assert pa.schema(export).names == ["n"]
    stream = export.__arrow_c_stream__()
    # An unconsumed capsule releases its struct when dropped; a consumed one
    # is not released twice (the sanitizer build checks both).
    del stream, schema
    reader = pa.RecordBatchReader._import_from_c_capsule(export.__arrow_c_stream__())
    assert reader.read_all().num_rows == 2


def test_consumers_release_on_their_own_threads():
    frame = prelk.Frame.from_dict({"n": list(range(200_000)), "s": [str(i) for i in range(200_000)]})
    export = to_arrow(frame)
    total = duckdb.sql("select sum(n), count(distinct s) from export").fetchall()[0]
    assert total == (sum(range(200_000)), 200_000)


def test_to_arrow_refuses_other_objects():
    with pytest.raises(TypeError, match="to_arrow takes a Frame or a Column, not dict"):
        to_arrow({"a": [1]})


def test_round_trip_through_the_export():
    columns = [make_column(f"c{int(dtype)}", dtype, values) for dtype, values in ROWS.items()]
    frame = make_frame(columns + [make_column("c1", prelk.INT64, [7] * 6)])
    back = from_arrow(to_arrow(frame))
    assert back.column_names() == frame.column_names()
    for col_idx in range(frame.num_cols()):
        original, copy = frame.column_by_index(col_idx), back.column_by_index(col_idx)
        assert copy.dtype() == original.dtype()
        assert same(copy.to_python_list(), original.to_python_list())
        assert [copy.is_null(r) for r in range(6)] == [original.is_null(r) for r in range(6)]


def test_utf8_check_agrees_with_python_decoder(tmp_csv):
    """Random byte texts: the export refuses a column exactly when Python's
    strict decoder refuses one of its texts, and names that row."""
    import random
    rng = random.Random(7)
    alphabet = [b for b in range(256) if b not in b',"\r\n']
    pieces = [b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xed\xa0\x80", b"\xc0\xaf",
              b"\xf4\x90\x80\x80", b"\xe0\x80\xaf", b"\xef\xbf\xbf", b"\xf4\x8f\xbf\xbf"]
    for trial in range(200):
        rows = []
        for _ in range(rng.randrange(1, 6)):
            parts = [rng.choice(pieces) if rng.random() < 0.3 else bytes([rng.choice(alphabet)])
                     for _ in range(rng.randrange(0, 12))]
            rows.append(b"x" + b"".join(parts))  # never empty, never a number
        frame = prelk.CsvReader().read(tmp_csv(b"t\n" + b"\n".join(rows) + b"\n"))
        texts = frame.column_by_name("t")
        bad = []
        for row, raw in enumerate(rows):
            try:
                raw.decode("utf-8")
            except UnicodeDecodeError:
                bad.append(row)
        if bad:
            with pytest.raises(ValueError, match=f"at row {bad[0]};"):
                to_arrow(texts)
        else:
            assert pa.array(to_arrow(texts)).to_pylist() == [raw.decode() for raw in rows], trial


def _null_counts_from_masks(frame):
    return [sum(frame.column_by_index(index).get_null_mask()) for index in range(frame.num_cols())]


def _frames_made_every_way(tmp_csv):
    import pickle

    from prelk_interop import read_csv

    text = "s,i,f,b,n\n a ,1,1.5,true,\n,,,,\nb ,x,2,false,\n c,3,,,\n"
    path = tmp_csv(text)
    base = prelk.CsvReader().read(path)
    appended = base.clone()
    appended.column_by_index(1).push_null()
    appended.column_by_index(1).push_back(4)
    for index in [0, 2, 3]:
        appended.column_by_index(index).push_back(None)
        appended.column_by_index(index).push_null()
    yield "read", base
    yield "read in blocks", read_csv(path, threads=2, block_size=16)
    yield "pushed", make_frame([appended.column_by_index(index) for index in range(4)])
    yield "from_dict", prelk.Frame.from_dict({"a": [1, None, 3], "b": [None, None, "x"]})
    yield "drop_nulls", prelk.drop_nulls(base, ["s"])
    yield "fill_nulls", prelk.fill_nulls(base, 0, ["i", "f"])
    yield "fill_nulls with null", prelk.fill_nulls(base, None)
    yield "cast with new nulls", prelk.cast_types(base, {"s": "int64", "i": "float64", "b": "string"})
    yield "strip_whitespace", prelk.strip_whitespace(base)
    yield "normalize_case", prelk.normalize_case(base, case_type="upper")
    yield "drop_duplicates", prelk.drop_duplicates(base, ["n"], keep="last")
    yield "renamed", prelk.rename_columns(base, {"s": "t"})
    yield "pickled", pickle.loads(pickle.dumps(base, protocol=5))
    yield "from_arrow", from_arrow(pa.table({"a": pa.array([1, None, 3]), "b": pa.array(["x", None, None])}))


def test_exported_null_counts_are_the_masks_own(tmp_csv):
    # The export takes the count that each column keeps as it changes.
    for how, frame in _frames_made_every_way(tmp_csv):
        table = pa.table(to_arrow(frame))
        assert [column.null_count for column in table.columns] == _null_counts_from_masks(frame), how
        for index in range(frame.num_cols()):
            single = pa.array(to_arrow(frame.column_by_index(index)))
            assert single.null_count == _null_counts_from_masks(frame)[index], (how, index)
