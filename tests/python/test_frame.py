import gc

import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

CAST_ERROR = "Unable to cast Python instance of type"


def column_values(frame, name):
    return frame.column_by_name(name).to_python_list()


# (values, hint or None, expected dtype, expected rows or an exception type)
FROM_DICT_CASES = [
    ([1, 2, None], None, DType.INT64, [1, 2, None]),
    ([None, True, 5], None, DType.BOOL, [None, True, True]),
    ([None, None], None, DType.STRING, [None, None]),
    ([], None, DType.STRING, []),
    ([1, 2.5], None, None, RuntimeError),
    ([2.5, 1, True], None, DType.FLOAT64, [2.5, 1.0, 1.0]),
    (["x", 1, 2.5, True, [1]], None, DType.STRING, ["x", "1", "2.5", "True", "[1]"]),
    ("abc", None, DType.STRING, ["a", "b", "c"]),
    ((1, 2), None, DType.INT64, [1, 2]),
    (range(3), None, DType.INT64, [0, 1, 2]),
    ((v for v in [0.5]), None, DType.FLOAT64, [0.5]),
    (5, None, None, TypeError),
    ([2**63], None, None, RuntimeError),
    (["1", "2"], DType.INT64, None, RuntimeError),
    ([True, 3], DType.INT64, DType.INT64, [1, 3]),
    ([1.9], DType.INT64, None, RuntimeError),
    ([1, 2], DType.STRING, DType.STRING, ["1", "2"]),
    ([1, 0, 2.5], DType.BOOL, DType.BOOL, [True, False, True]),
    (["yes"], DType.BOOL, None, RuntimeError),
    ([1, True], DType.FLOAT64, DType.FLOAT64, [1.0, 1.0]),
    (["1.5"], DType.FLOAT64, None, RuntimeError),
    ([1, None], DType.NULL_TYPE, DType.NULL_TYPE, [None, None]),
    ([], DType(9), DType(9), []),
    ([1], DType(9), None, RuntimeError),
    ([1], "int64", None, RuntimeError),
    ([1], 1, None, RuntimeError),
]


@pytest.mark.parametrize("values,hint,dtype,expected", FROM_DICT_CASES,
                         ids=[f"{c[0]!r}-{c[1]!r}" for c in FROM_DICT_CASES])
def test_from_dict_inference_hints_and_conversion(values, hint, dtype, expected):
    hints = {} if hint is None else {"a": hint}
    if isinstance(expected, type):
        with pytest.raises(expected):
            prelk.Frame.from_dict({"a": values}, hints)
        return
    frame = prelk.Frame.from_dict({"a": values}, dtype_hints=hints)
    column = frame.column_by_name("a")
    assert column.dtype() == dtype
    assert column.to_python_list() == expected
    assert [type(v) for v in column.to_python_list()] == [type(v) for v in expected]


def test_from_dict_errors_are_pybind_cast_errors():
    with pytest.raises(RuntimeError, match=f"^{CAST_ERROR} <class 'int'>"):
        prelk.Frame.from_dict({1: [1]})
    with pytest.raises(RuntimeError, match=f"^{CAST_ERROR} <class 'float'>"):
        prelk.Frame.from_dict({"a": [1, 2.5]})
    with pytest.raises(TypeError):  # pybind11's reference cast error for a None hint
        prelk.Frame.from_dict({"a": [1]}, {"a": None})
    with pytest.raises(TypeError):
        prelk.Frame.from_dict([("a", [1])])
    with pytest.raises(TypeError):
        prelk.Frame.from_dict({"a": [1]}, [])


def test_from_dict_order_nulls_and_shape():
    frame = prelk.Frame.from_dict({"z": [1], "a": ["x", "y", "w"], b"m": [None]},
                                  {"unused": DType.BOOL})
    assert frame.column_names() == ["z", "a", "m"]
    assert frame.shape() == (1, 3)
    assert frame.dtypes() == {"z": "int64", "a": "string", "m": "string"}
    assert column_values(frame, "m") == [None]
    empty = prelk.Frame.from_dict({})
    assert empty.shape() == (0, 0) and empty.column_names() == [] and empty.dtypes() == {}
    assert prelk.Frame().shape() == (0, 0)


def test_from_dict_default_hints_stay_empty():
    prelk.Frame.from_dict({"a": [1]}, {"a": DType.STRING})
    assert prelk.Frame.from_dict({"a": [1]}).dtypes() == {"a": "int64"}


class Mutating:
    """Changes the list it sits in while being converted to text."""

    def __init__(self, target, action):
        self.target, self.action = target, action

    def __str__(self):
        if self.action == "clear":
            self.target.clear()
        else:
            self.target.extend(["more"] * 5)
        return "m"


@pytest.mark.parametrize("action", ["clear", "extend"])
def test_from_dict_list_changed_during_conversion(action):
    values = ["a"]
    values.append(Mutating(values, action))
    values.extend(["b", "c"])
    frame = prelk.Frame.from_dict({"s": values}, {"s": DType.STRING})
    rows = column_values(frame, "s")
    assert rows[:2] == ["a", "m"]
    if action == "clear":
        assert rows == ["a", "m"]
    else:
        assert rows == ["a", "m", "b", "c"] + ["more"] * 5


def test_lookups_and_errors():
    frame = prelk.Frame.from_dict({"a": [1], "b": [2]})
    assert frame.has_column("a") and not frame.has_column("A")
    assert frame.num_rows() == 1 and frame.num_cols() == 2
    with pytest.raises(IndexError, match="^Column index out of range$"):
        frame.column_by_index(5)
    with pytest.raises(IndexError, match="^Column not found: zz$"):
        frame.column_by_name("zz")
    with pytest.raises(TypeError):
        frame.column_by_index(-1)
    with pytest.raises(TypeError):
        frame.column_by_name(1)
    with pytest.raises(TypeError):
        frame.add_column("a")
    with pytest.raises(TypeError):
        frame.has_column(name="a")


def test_column_references_change_the_frame_and_keep_it_alive():
    frame = prelk.Frame.from_dict({"a": [1, 2], "b": ["x", "y"]})
    column = frame.column_by_name("a")
    assert column is frame.column_by_index(0)
    column.push_null()
    assert frame.num_rows() == 3
    assert frame.column_by_index(0).to_python_list() == [1, 2, None]
    del frame
    gc.collect()
    column.push_back(4)
    assert column.to_python_list() == [1, 2, None, 4]


def test_reference_survives_many_add_column_calls():
    frame = prelk.Frame.from_dict({"a": [1.5]})
    column = frame.column_by_name("a")
    array = column.to_numpy_float()
    extra = prelk.Column("more", DType.INT64)
    for _ in range(1000):
        frame.add_column(extra)
    array[0] = 2.5
    assert frame.column_by_index(0).at(0) == 2.5
    del array
    column.push_back(3.5)
    assert frame.column_by_index(0).to_python_list() == [2.5, 3.5]
    assert frame.num_cols() == 1001 and frame.column_by_name("a") is column


def test_add_column_copies():
    frame = prelk.Frame()
    own = prelk.Column("c", DType.INT64)
    frame.add_column(own)
    own.push_back(1)
    assert frame.column_by_name("c").size() == 0
    frame.add_column(frame.column_by_index(0))
    frame.column_by_index(0).push_back(7)
    assert frame.column_names() == ["c", "c"]
    assert frame.column_by_name("c") is frame.column_by_index(1)
    assert frame.column_by_index(1).size() == 0
    with pytest.raises(TypeError):
        frame.add_column(None)


def test_repeated_names_and_unequal_lengths():
    frame = prelk.Frame()
    frame.add_column(prelk.Frame.from_dict({"x": [1, 2, 3]}).column_by_index(0))
    frame.add_column(prelk.Frame.from_dict({"x": ["a"]}).column_by_index(0))
    assert frame.shape() == (3, 2)
    assert frame.dtypes() == {"x": "string"}
    assert column_values(frame, "x") == ["a"]


def test_clone_is_independent_and_memory_usage_adds_up():
    frame = prelk.Frame.from_dict({"a": [1, None], "b": ["x", "y"]})
    copy = frame.clone()
    copy.column_by_name("a").push_back(3)
    assert frame.column_by_name("a").to_python_list() == [1, None]
    assert copy.column_by_name("a").to_python_list() == [1, None, 3]
    columns = sum(frame.column_by_index(pos).memory_usage() for pos in range(2))
    assert frame.memory_usage() > columns > 0
    broken = prelk.Frame()
    broken.add_column(prelk.Column("bad", DType(7)))
    with pytest.raises(RuntimeError, match="inconsistency"):
        broken.clone()
    with pytest.raises(RuntimeError, match="inconsistency"):
        broken.memory_usage()


def test_invalid_utf8_names():
    frame = prelk.Frame()
    frame.add_column(prelk.Column(b"\xff", DType.INT64))
    assert frame.shape() == (0, 1)
    with pytest.raises(UnicodeDecodeError):
        frame.column_names()
    with pytest.raises(UnicodeDecodeError):
        frame.dtypes()
    with pytest.raises(UnicodeDecodeError):
        prelk.Frame.from_dict({b"\xff": [1]})
