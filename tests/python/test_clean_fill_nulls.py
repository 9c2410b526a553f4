"""fill_nulls: the strict coercion of the fill value to each column's dtype and
the Python-side conversion of the value."""
import decimal
import enum
import math

import numpy as np
import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

INCOMPATIBLE = "Fill value is incompatible with target column type"
INF = float("inf")


def one_null_column(dtype):
    """A column named c of `dtype` holding a null, then a value."""
    sample = {DType.STRING: "k", DType.INT64: 7, DType.FLOAT64: 1.5, DType.BOOL: True,
              DType.NULL_TYPE: None}[dtype]
    return prelk.Frame.from_dict({"c": [None, sample]}, {"c": dtype})


# (column dtype, fill value, the filled cell, or ValueError)
COERCION_CASES = [
    (DType.STRING, "abc", "abc"),
    (DType.STRING, "", ""),
    (DType.STRING, 5, "5"),
    (DType.STRING, -12, "-12"),
    (DType.STRING, 2.5, "2.500000"),
    (DType.STRING, 1e-7, "0.000000"),
    (DType.STRING, True, "true"),
    (DType.STRING, False, "false"),
    (DType.INT64, " 42", 42),
    (DType.INT64, "\t-7", -7),
    (DType.INT64, "+8", 8),
    (DType.INT64, "42 ", ValueError),
    (DType.INT64, "4.2", ValueError),
    (DType.INT64, "0x1A", ValueError),
    (DType.INT64, "4\x005", ValueError),   # an embedded NUL ends the number early
    (DType.INT64, "", ValueError),
    (DType.INT64, "abc", ValueError),
    (DType.INT64, "9223372036854775807", 2**63 - 1),
    (DType.INT64, "9223372036854775808", ValueError),
    (DType.INT64, 5, 5),
    (DType.INT64, 2.9, 2),
    (DType.INT64, -2.9, -2),
    (DType.INT64, -9223372036854775808.0, -2**63),
    (DType.INT64, 9223372036854775808.0, ValueError),
    (DType.INT64, float("nan"), ValueError),
    (DType.INT64, INF, ValueError),
    (DType.INT64, -INF, ValueError),
    (DType.INT64, True, 1),
    (DType.INT64, False, 0),
    (DType.FLOAT64, "1e3", 1000.0),
    (DType.FLOAT64, " 2.5", 2.5),
    (DType.FLOAT64, "-inf", -INF),
    (DType.FLOAT64, "0x10", 16.0),
    (DType.FLOAT64, "1,5", ValueError),
    (DType.FLOAT64, "1e400", ValueError),
    (DType.FLOAT64, "2.5 ", ValueError),
    (DType.FLOAT64, "", ValueError),
    (DType.FLOAT64, 3, 3.0),
    (DType.FLOAT64, 2**53 + 1, 9007199254740992.0),
    (DType.FLOAT64, 0.25, 0.25),
    (DType.FLOAT64, True, 1.0),
    (DType.BOOL, "TRUE", True),
    (DType.BOOL, "fAlSe", False),
    (DType.BOOL, "1", True),
    (DType.BOOL, "0", False),
    (DType.BOOL, " true", ValueError),
    (DType.BOOL, "yes", ValueError),
    (DType.BOOL, "no", ValueError),
    (DType.BOOL, "", ValueError),
    (DType.BOOL, 0, False),
    (DType.BOOL, -3, True),
    (DType.BOOL, 0.0, False),
    (DType.BOOL, -0.0, False),
    (DType.BOOL, 2.5, True),
    (DType.BOOL, float("nan"), True),
    (DType.BOOL, False, False),
    (DType.NULL_TYPE, "x", ValueError),
    (DType.NULL_TYPE, 1, ValueError),
    (DType.NULL_TYPE, 1.0, ValueError),
    (DType.NULL_TYPE, True, ValueError),
]


@pytest.mark.parametrize("dtype,value,expected", COERCION_CASES)
def test_coercion_table(dtype, value, expected):
    frame = one_null_column(dtype)
    before = frame.column_by_name("c").to_python_list()
    if expected is ValueError:
        with pytest.raises(ValueError) as error:
            prelk.fill_nulls(frame, value)
        assert str(error.value) == INCOMPATIBLE
    else:
        filled = prelk.fill_nulls(frame, value).column_by_name("c")
        assert filled.dtype() == dtype
        assert filled.to_python_list() == [expected, before[1]]
        assert type(filled.at(0)) is type(expected)
        assert list(filled.get_null_mask()) == [False, False]
    assert frame.column_by_name("c").to_python_list() == before


class IntSubclass(int):
    pass


class Colour(enum.IntEnum):
    RED = 3


class FloatSubclass(float):
    pass


class StrSubclass(str):
    pass


class Outer:
    class Inner:
        pass


# The value is classified in this order: str, exactly bool, int, float, None;
# any other object is refused (below).
# (value, filled cell of the INT64 column, of the STRING column, of the BOOL column)
PYTHON_VALUE_CASES = [
    (True, 1, "true", True),
    (1, 1, "1", True),
    (IntSubclass(4), 4, "4", True),
    (Colour.RED, 3, "3", True),
    (FloatSubclass(2.5), 2, "2.500000", True),
    (np.float64(-1.5), -1, "-1.500000", True),
    (StrSubclass("1"), 1, "1", True),
    ("0", 0, "0", False),
    (None, None, None, None),
]


@pytest.mark.parametrize("value,as_int,as_str,as_bool", PYTHON_VALUE_CASES)
def test_python_value_conversion_order(value, as_int, as_str, as_bool):
    frame = prelk.Frame.from_dict({"i": [None, 9], "s": [None, "k"], "b": [None, False]})
    result = prelk.fill_nulls(frame, value)
    assert result.column_by_name("i").to_python_list() == [as_int, 9]
    assert result.column_by_name("s").to_python_list() == [as_str, "k"]
    assert result.column_by_name("b").to_python_list() == [as_bool, False]


# Objects that are neither None, str, bool, int nor float (nor a subclass of
# str, int or float) would fill nothing; numpy integer and bool scalars are no
# int subclasses. (value, the qualified name of its type)
UNSUPPORTED_VALUES = [
    (np.int64(0), "numpy.int64"),
    (np.bool_(True), f"numpy.{type(np.bool_(True)).__qualname__}"),
    (np.float32(1.5), "numpy.float32"),
    (decimal.Decimal("1.5"), "decimal.Decimal"),
    (b"x", "bytes"),
    ({"city": "?"}, "dict"),
    ([1], "list"),
    (Outer.Inner(), f"{__name__}.Outer.Inner"),
]


@pytest.mark.parametrize("value,type_name", UNSUPPORTED_VALUES)
@pytest.mark.parametrize("subset", [None, ["s"], []])
def test_unsupported_value_type_is_refused(value, type_name, subset):
    frame = prelk.Frame.from_dict({"i": [None, 9], "s": [None, "k"]})
    with pytest.raises(TypeError) as error:
        prelk.fill_nulls(frame, value, subset)
    assert str(error.value) == f"Unsupported fill value type: {type_name}"
    assert frame.column_by_name("i").to_python_list() == [None, 9]
    assert frame.column_by_name("s").to_python_list() == [None, "k"]


def test_unknown_subset_name_is_reported_before_an_unsupported_value():
    frame = prelk.Frame.from_dict({"i": [None, 9]})
    with pytest.raises(IndexError, match="^Column not found: nope$"):
        prelk.fill_nulls(frame, np.int64(0), ["i", "nope"])


def test_null_fill_value_never_fails_and_copies():
    frame = prelk.Frame.from_dict({"n": [None, 1], "i": [None, 2]}, {"n": DType.NULL_TYPE})
    result = prelk.fill_nulls(frame, None)
    assert result.column_by_name("i").to_python_list() == [None, 2]
    assert result.dtypes() == {"n": "null", "i": "int64"}


def test_int_beyond_int64_is_a_cast_error():
    frame = prelk.Frame.from_dict({"i": [None]})
    with pytest.raises(RuntimeError, match="Unable to cast Python instance of type"):
        prelk.fill_nulls(frame, 2**63)
    assert frame.column_by_name("i").to_python_list() == [None]


@pytest.mark.parametrize("columns,hints,value,subset", [
    ({"i": [1, 2]}, {}, "abc", None),                  # no null to fill, still an error
    ({"i": []}, {"i": DType.INT64}, "abc", None),      # no row at all
    ({"n": []}, {"n": DType.NULL_TYPE}, 0, None),
    ({"s": [None], "n": [1]}, {"n": DType.NULL_TYPE}, "x", None),
    ({"s": [None], "b": [True]}, {}, "5", ["b", "s"]),
])
def test_incompatible_chosen_column_fails_even_without_nulls(columns, hints, value, subset):
    frame = prelk.Frame.from_dict(columns, hints)
    with pytest.raises(ValueError, match=f"^{INCOMPATIBLE}$"):
        prelk.fill_nulls(frame, value, subset)


def test_subset_limits_the_chosen_columns():
    frame = prelk.Frame.from_dict({"s": [None, "a"], "i": [None, 1], "f": [None, 0.5],
                                   "b": [None, True]})
    result = prelk.fill_nulls(frame, "abc", subset=["s"])
    assert result.column_by_name("s").to_python_list() == ["abc", "a"]
    assert result.column_by_name("i").to_python_list() == [None, 1]
    assert result.column_by_name("f").to_python_list() == [None, 0.5]
    assert result.column_by_name("b").to_python_list() == [None, True]
    assert result.column_names() == ["s", "i", "f", "b"]


def test_every_column_takes_the_value_converted_to_its_dtype():
    frame = prelk.Frame.from_dict({"s": [None, "a"], "i": [None, 1], "f": [None, 0.5],
                                   "b": [None, True]})
    result = prelk.fill_nulls(frame, 0)
    assert [result.column_by_name(n).to_python_list()[0] for n in "sifb"] == ["0", 0, 0.0, False]
    text_frame = prelk.Frame.from_dict({"s": [None], "i": [None, 3]})
    result = prelk.fill_nulls(text_frame, "5")
    assert result.column_by_name("s").to_python_list() == ["5"]
    assert result.column_by_name("i").to_python_list() == [5, 3]
    with pytest.raises(ValueError, match=INCOMPATIBLE):
        prelk.fill_nulls(text_frame, "abc")


def test_values_that_are_not_null_are_kept_exactly():
    values = [0.1, None, -0.0, float("inf"), 1e-300]
    frame = prelk.Frame.from_dict({"f": values})
    filled = prelk.fill_nulls(frame, 7).column_by_name("f").to_python_list()
    assert filled[0] == 0.1 and filled[1] == 7.0 and filled[3] == INF and filled[4] == 1e-300
    assert math.copysign(1.0, filled[2]) == -1.0
