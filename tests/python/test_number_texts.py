"""Number texts that the C library reads short: a NUL byte inside the text, and
results below the smallest normal double. Each goes through the three ways
text becomes a number: the CSV reader (with scan_schema), the strict fill
value and the lenient cast."""
import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

INCOMPATIBLE = "Fill value is incompatible with target column type"
LARGEST_SUBNORMAL = float.fromhex("0x0.fffffffffffffp-1022")

# (file, the columns read as (name, dtype name, values)): a field holding a NUL
# byte is text, kept whole, and makes its column a string column.
NUL_FILES = [
    (b"a\n7\x00x\n", [("a", "STRING", ["7\x00x"])]),
    (b"a\n1.5\x00abc\n", [("a", "STRING", ["1.5\x00abc"])]),
    (b"a\n7\x00\n", [("a", "STRING", ["7\x00"])]),
    (b"a\n-1e3\x00\n", [("a", "STRING", ["-1e3\x00"])]),
    (b"a\n\x007\n", [("a", "STRING", ["\x007"])]),
    (b"a\ntrue\x00\n", [("a", "STRING", ["true\x00"])]),
    (b"a,b\n1,2\n7\x00,3\n0.5,4\n", [("a", "STRING", ["1", "7\x00", "0.5"]), ("b", "INT64", [2, 3, 4])]),
]


@pytest.mark.parametrize("content,expected", NUL_FILES)
def test_field_with_nul_byte_is_text_in_read_and_scan(tmp_csv, content, expected):
    path = tmp_csv(content)
    reader = prelk.CsvReader()
    frame = reader.read(path)
    got = [(frame.column_by_index(col_idx).name(), frame.column_by_index(col_idx).dtype().name,
            frame.column_by_index(col_idx).to_python_list()) for col_idx in range(frame.num_cols())]
    assert got == expected
    assert reader.scan_schema(path) == {name: dtype.lower() for name, dtype, _ in expected}


@pytest.mark.parametrize("text,dtype", [
    ("7\x00x", DType.INT64), ("7\x00", DType.INT64),
    ("1.5\x00abc", DType.FLOAT64), ("7\x00", DType.FLOAT64),
])
def test_fill_value_with_nul_byte_is_incompatible(text, dtype):
    frame = prelk.Frame.from_dict({"c": [None]}, {"c": dtype})
    with pytest.raises(ValueError, match=f"^{INCOMPATIBLE}$"):
        prelk.fill_nulls(frame, text)


def test_cast_takes_the_number_before_a_nul_byte():
    frame = prelk.Frame.from_dict({"c": ["7\x00x", "1.5\x00abc", "\x007"]})
    assert prelk.cast_types(frame, {"c": "int64"}).column_by_name("c").to_python_list() == [7, 1, None]
    assert prelk.cast_types(frame, {"c": "float64"}).column_by_name("c").to_python_list() == [
        7.0, 1.5, None]


# (text, the float it reads as, or None where the number is lost to range):
# subnormal results are values; overflow and underflow to zero are not.
FLOAT_RANGE_TEXTS = [
    ("4.9406564584124654e-324", 5e-324),
    ("-4.9e-324", -5e-324),
    ("-2.22809558104713e-312", -2.22809558104713e-312),
    ("2.2250738585072008890245868760858598876504231122409594654935248025624400092282356951787758888e-308",
     LARGEST_SUBNORMAL),
    ("0x1p-1074", 5e-324),
    ("2.2250738585072014e-308", 2.2250738585072014e-308),   # the smallest normal
    ("1e-400", None),
    ("-1e-400", None),
    ("2.4703282292062327e-324", None),   # half the smallest subnormal rounds to zero
    ("1e400", None),
    ("-1e400", None),
]


@pytest.mark.parametrize("text,value", FLOAT_RANGE_TEXTS)
def test_float_range_in_a_file(tmp_csv, text, value):
    frame = prelk.CsvReader().read(tmp_csv(f"x,y\n{text},1.5\n"))
    column = frame.column_by_name("x")
    assert column.dtype() == DType.FLOAT64
    assert column.to_python_list() == [value]


@pytest.mark.parametrize("text,value", FLOAT_RANGE_TEXTS)
def test_float_range_as_fill_value(text, value):
    frame = prelk.Frame.from_dict({"f": [None, 2.0]})
    if value is None:
        with pytest.raises(ValueError, match=f"^{INCOMPATIBLE}$"):
            prelk.fill_nulls(frame, text)
    else:
        assert prelk.fill_nulls(frame, text).column_by_name("f").to_python_list() == [value, 2.0]


@pytest.mark.parametrize("text,value", FLOAT_RANGE_TEXTS)
def test_float_range_through_cast(text, value):
    frame = prelk.Frame.from_dict({"s": [text, text + "kg"]})
    cast = prelk.cast_types(frame, {"s": "float64"}).column_by_name("s")
    assert cast.to_python_list() == [value, value]
    assert list(cast.get_null_mask()) == [value is None] * 2
