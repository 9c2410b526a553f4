"""rename_columns and cast_types."""
import math

import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

INF = float("inf")


def columns_of(frame):
    return [(frame.column_by_index(i).name(), frame.column_by_index(i).to_python_list())
            for i in range(frame.num_cols())]


@pytest.mark.parametrize("mapping,expected_names", [
    ({"a": "b", "b": "a"}, ["b", "a", "c"]),            # a swap
    ({"a": "b", "b": "c"}, ["b", "c", "c"]),            # no chain: a becomes b only
    ({"x": "y"}, ["a", "b", "c"]),
    ({}, ["a", "b", "c"]),
    ({"a": "a"}, ["a", "b", "c"]),
    ({"c": ""}, ["a", "b", ""]),
    ({"A": "z"}, ["a", "b", "c"]),                      # names match case-sensitively
])
def test_rename_columns(mapping, expected_names):
    frame = prelk.Frame.from_dict({"a": [1, None], "b": ["x", "y"], "c": [0.5, 1.5]})
    result = prelk.rename_columns(frame, mapping)
    assert result.column_names() == expected_names
    # Data stays with its column, whatever its new name.
    assert [values for _, values in columns_of(result)] == \
        [values for _, values in columns_of(frame)]
    assert frame.column_names() == ["a", "b", "c"]


def test_rename_onto_an_existing_name_keeps_both():
    frame = prelk.Frame.from_dict({"a": [1], "b": ["x"]})
    result = prelk.rename_columns(frame, {"a": "b"})
    assert result.column_names() == ["b", "b"]
    assert result.column_by_name("b").to_python_list() == ["x"]   # the later one
    assert result.column_by_index(0).to_python_list() == [1]
    assert result.dtypes() == {"b": "string"}


# (source values, source dtype, target text, expected values)
CAST_CASES = [
    (["42", "12abc", " 7", "3.9", "abc", None, "", "+5", "-0x1A", "99999999999999999999"],
     DType.STRING, "int64", [42, 12, 7, 3, None, None, None, 5, 0, None]),
    (["42", "12abc", " 7", "3.9", "abc", None, "1e400", "1e-400", "0x1p3", "inf", "1e3x"],
     DType.STRING, "float64", [42.0, 12.0, 7.0, 3.9, None, None, None, None, 8.0, INF, 1000.0]),
    (["TRUE", "1", "yes", "false", "", None, "true ", "10", "tRuE"],
     DType.STRING, "bool", [True, True, False, False, False, None, False, False, True]),
    ([" a ", None, ""], DType.STRING, "string", [" a ", None, ""]),
    ([0, -42, None, -2**63], DType.INT64, "string", ["0", "-42", None, "-9223372036854775808"]),
    ([2**53 + 1, -3, None], DType.INT64, "float64", [9007199254740992.0, -3.0, None]),
    ([0, 1, 2, -1, None], DType.INT64, "bool", [False, True, False, False, None]),
    ([2**63 - 1, None], DType.INT64, "int64", [2**63 - 1, None]),
    ([2.5, -0.5, 0.1, 1e20, None, 1e-7], DType.FLOAT64, "string",
     ["2.500000", "-0.500000", "0.100000", "100000000000000000000.000000", None, "0.000000"]),
    ([2.5, -2.5, 2.9999999, -0.5, -0.9999999, 0.9999994, None, 1e15 + 0.5, -9.2e18, -9.3e18,
      -9223372036854775808.0, 9223372036854775808.0, 1e19, float("nan"), INF, -INF],
     DType.FLOAT64, "int64",
     [2, -2, 3, 0, -1, 0, None, 10**15, -9200000000000000000, None, -2**63, None, None, None, None,
      None]),
    ([1.0, 0.0, float("nan"), None], DType.FLOAT64, "bool", [False, False, False, None]),
    ([True, False, None], DType.BOOL, "string", ["true", "false", None]),
    ([True, False, None], DType.BOOL, "int64", [None, None, None]),
    ([True, False, None], DType.BOOL, "float64", [None, None, None]),
    ([True, False, None], DType.BOOL, "bool", [True, False, None]),
    ([5, None], DType.NULL_TYPE, "string", ["", None]),   # a cell without value has empty text
    ([5, None], DType.NULL_TYPE, "int64", [None, None]),
    ([5, None], DType.NULL_TYPE, "bool", [False, None]),
]


@pytest.mark.parametrize("values,source,target,expected", CAST_CASES)
def test_cast_matrix(values, source, target, expected):
    frame = prelk.Frame.from_dict({"c": values, "other": list(range(len(values)))},
                                  {"c": source})
    result = prelk.cast_types(frame, {"c": target})
    cast = result.column_by_name("c")
    assert cast.dtype() == getattr(DType, target.upper())
    assert cast.to_python_list() == expected
    assert [type(v) for v in cast.to_python_list()] == [type(v) for v in expected]
    # The null mask is set exactly where the result is None.
    assert list(cast.get_null_mask()) == [v is None for v in expected]
    assert result.column_by_name("other").to_python_list() == list(range(len(values)))
    assert frame.column_by_name("c").dtype() == source


def test_cast_float_to_float_keeps_every_value():
    values = [0.1234567, 1e-7, -0.0, float("nan"), INF, None, 1e300]
    frame = prelk.Frame.from_dict({"f": values})
    cast = prelk.cast_types(frame, {"f": "float64"}).column_by_name("f").to_python_list()
    assert cast[:3] == [0.1234567, 1e-7, 0.0] and math.copysign(1, cast[2]) == -1
    assert math.isnan(cast[3]) and cast[4:] == [INF, None, 1e300]


def test_cast_float_to_string_of_special_values():
    frame = prelk.Frame.from_dict({"f": [float("nan"), INF, -INF, -0.0]})
    texts = prelk.cast_types(frame, {"f": "string"}).column_by_name("f").to_python_list()
    assert [text.lstrip("-") for text in texts[:3]] == ["nan", "inf", "inf"]
    assert texts[2:] == ["-inf", "-0.000000"]


@pytest.mark.parametrize("mapping,message", [
    ({"age": "integer"}, "Unknown target dtype for column 'age': integer"),
    ({"age": "Int64"}, "Unknown target dtype for column 'age': Int64"),
    ({"age": "null"}, "Unknown target dtype for column 'age': null"),
    ({"age": ""}, "Unknown target dtype for column 'age': "),
    # Reported when the column is reached, in column order, not mapping order.
    ({"name": "bogus", "age": "int64"}, "Unknown target dtype for column 'name': bogus"),
    ({"name": "x", "age": "y"}, "Unknown target dtype for column 'age': y"),
])
def test_unknown_target(mapping, message):
    frame = prelk.Frame.from_dict({"age": ["3"], "name": ["n"]})
    with pytest.raises(ValueError) as error:
        prelk.cast_types(frame, mapping)
    assert str(error.value) == message
    assert frame.dtypes() == {"age": "string", "name": "string"}


@pytest.mark.parametrize("mapping", [{}, {"missing": "bogus"}, {"missing": "int64"}])
def test_keys_naming_no_column_are_ignored(mapping):
    frame = prelk.Frame.from_dict({"a": ["1", None]})
    result = prelk.cast_types(frame, mapping)
    assert columns_of(result) == [("a", ["1", None])] and result.dtypes() == {"a": "string"}


def test_cast_several_columns_at_once():
    frame = prelk.Frame.from_dict({"a": ["1", "x"], "b": [1.5, None], "c": [True, False]})
    result = prelk.cast_types(frame, {"a": "int64", "b": "string", "c": "string"})
    assert columns_of(result) == [("a", [1, None]), ("b", ["1.500000", None]),
                                  ("c", ["true", "false"])]
    assert frame.dtypes() == {"a": "string", "b": "float64", "c": "bool"}


def test_int64_casts_agree_with_python_at_every_digit_count():
    # Each power of ten and its neighbours, both signs, and the extremes:
    # the edges where a count of digits goes wrong.
    values = [0, -2**63, 2**63 - 1]
    for exponent in range(19):
        for value in (10**exponent - 1, 10**exponent, 10**exponent + 1):
            values += [value, -value]
    rows = [value if index % 7 else None for index, value in enumerate(values)]
    column = prelk.Column("n", DType.INT64)
    for value in rows:
        column.push_back(value)
    # A writable array may put any number under a null: it never shows.
    shared = column.to_numpy_int()
    for index, value in enumerate(rows):
        if value is None:
            shared[index] = 123456789
    del shared
    frame = prelk.Frame()
    frame.add_column(column)
    texts = prelk.cast_types(frame, {"n": "string"}).column_by_index(0)
    reals = prelk.cast_types(frame, {"n": "float64"}).column_by_index(0)
    assert texts.to_python_list() == [None if value is None else str(value) for value in rows]
    assert reals.to_python_list() == [None if value is None else float(value) for value in rows]
    nulls = [value is None for value in rows]
    assert [float(x) for x, null in zip(reals.to_numpy_float(), nulls) if null] == [0.0] * sum(nulls)
