import importlib
import pickle
import sys

import pytest

import _prelk_cpp as prelk


def test_docstring_and_registration_order():
    assert prelk.__doc__ == "prelk C++ backend"
    names = [name for name in vars(prelk) if not name.startswith("__")]
    expected = ["DType", "STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE"]
    assert names[: len(expected)] == expected
    later = ["Column", "Frame", "CsvConfig", "CsvReader", "drop_nulls", "fill_nulls",
             "drop_duplicates", "strip_whitespace", "normalize_case", "rename_columns",
             "cast_types"]
    present = [name for name in names if name in later]
    assert present == [name for name in later if name in present]


@pytest.mark.parametrize("name,number", [("STRING", 0), ("INT64", 1), ("FLOAT64", 2),
                                         ("BOOL", 3), ("NULL_TYPE", 4)])
def test_dtype_members(name, number):
    member = getattr(prelk.DType, name)
    assert getattr(prelk, name) is member
    assert int(member) == number and member.value == number and member.name == name
    assert prelk.DType(number) == member
    assert member != number  # strict equality: an int is not a DType
    assert hash(member) == number
    assert pickle.loads(pickle.dumps(member)) == member
    assert list(prelk.DType.__members__)[number] == name


def test_dtype_has_no_ordering():
    with pytest.raises(TypeError):
        prelk.DType.STRING < prelk.DType.INT64


def test_second_import_returns_same_module():
    first = sys.modules.pop("_prelk_cpp")
    try:
        again = importlib.import_module("_prelk_cpp")
        assert again is first
    finally:
        sys.modules["_prelk_cpp"] = first
