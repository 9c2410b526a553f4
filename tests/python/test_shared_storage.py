"""Copies and cleaning results may share storage with their input internally,
but no write through one object ever shows through another: not an append,
not a null, not a write into a numpy array of a column."""

import numpy as np
import pytest

import _prelk_cpp as prelk


def make_input():
    return prelk.Frame.from_dict({
        "f": [1.5, 2.5, None],
        "i": [1, 2, 3],
        "s": ["a", " b ", "a"],
    })


def add_columns(frame):
    result = prelk.Frame()
    for name in frame.column_names():
        result.add_column(frame.column_by_name(name))
    return result


def via_dict(frame):
    return prelk.Frame.from_dict(
        {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()})


# Each makes a frame from the input that still has the FLOAT64 column "f".
# The pairs cover a call that changes nothing and one that changes something.
COPIES = {
    "clone": lambda frame: frame.clone(),
    "add_column": add_columns,
    "from_dict": via_dict,
    "drop_nulls unchanged": lambda frame: prelk.drop_nulls(frame, ["i"]),
    "drop_nulls dropping": lambda frame: prelk.drop_nulls(frame),
    "fill_nulls unchanged": lambda frame: prelk.fill_nulls(frame, 0, ["i"]),
    "fill_nulls filling": lambda frame: prelk.fill_nulls(frame, 0.0),
    "drop_duplicates unchanged": lambda frame: prelk.drop_duplicates(frame, ["i"]),
    "drop_duplicates dropping": lambda frame: prelk.drop_duplicates(frame, ["s"]),
    "strip_whitespace unchanged": lambda frame: prelk.strip_whitespace(frame, ["i"]),
    "strip_whitespace stripping": lambda frame: prelk.strip_whitespace(frame),
    "normalize_case unchanged": lambda frame: prelk.normalize_case(frame, None, "lower"),
    "normalize_case upper": lambda frame: prelk.normalize_case(frame, None, "upper"),
    "rename_columns": lambda frame: prelk.rename_columns(frame, {"i": "j"}),
    "cast_types identity": lambda frame: prelk.cast_types(frame, {"f": "float64"}),
    "cast_types other column": lambda frame: prelk.cast_types(frame, {"i": "string"}),
}


def push_back(column):
    column.push_back(7.25)


def push_null(column):
    column.push_null()


def array_write(column):
    column.to_numpy_float()[0] = 99.0


WRITES = {"push_back": push_back, "push_null": push_null, "array write": array_write}


def contents(frame):
    return {name: (frame.column_by_name(name).to_python_list(),
                   frame.column_by_name(name).get_null_mask().tolist())
            for name in frame.column_names()}


@pytest.mark.parametrize("write", WRITES, ids=str)
@pytest.mark.parametrize("copy", COPIES, ids=str)
@pytest.mark.parametrize("written_side", ["result", "input"])
def test_write_never_shows_on_the_other_side(copy, write, written_side):
    source = make_input()
    result = COPIES[copy](source)
    other = source if written_side == "result" else result
    written = result if written_side == "result" else source
    before = contents(other)
    WRITES[write](written.column_by_name("f"))
    assert contents(other) == before


@pytest.mark.parametrize("copy", COPIES, ids=str)
def test_column_pinned_by_a_live_array_before_the_copy(copy):
    source = make_input()
    held = source.column_by_name("f").to_numpy_float()
    result = COPIES[copy](source)
    result_before = contents(result)
    held[1] = -1.0  # into the input only
    assert contents(result) == result_before
    assert source.column_by_name("f").at(1) == -1.0

    source_before = contents(source)
    result.column_by_name("f").to_numpy_float()[0] = 42.0
    assert contents(source) == source_before
    assert held[0] == 1.5


@pytest.mark.parametrize("copy", COPIES, ids=str)
def test_column_exported_after_the_copy(copy):
    source = make_input()
    result = COPIES[copy](source)
    result_before = contents(result)
    exported = source.column_by_name("f").to_numpy_float()
    exported[0] = -5.0
    assert contents(result) == result_before
    del exported
    source.column_by_name("f").push_back(3.0)  # appending works again once the array is gone
    assert contents(result) == result_before


def test_appending_to_a_copy_leaves_a_live_array_of_the_source_valid():
    source = make_input()
    array = source.column_by_name("i").to_numpy_int()
    copy = source.clone()
    for value in range(1000):  # grows, and so reallocates, the copy's storage
        copy.column_by_name("i").push_back(value)
    array[2] = 30
    assert source.column_by_name("i").to_python_list() == [1, 2, 30]
    assert copy.column_by_name("i").size() == 1003
    assert copy.column_by_name("i").at(2) == 3


def test_arrays_share_memory_only_within_one_column():
    source = make_input()
    copy = source.clone()
    first = source.column_by_name("f").to_numpy_float()
    second = source.column_by_name("f").to_numpy_float()
    of_copy = copy.column_by_name("f").to_numpy_float()
    assert np.shares_memory(first, second)
    assert not np.shares_memory(first, of_copy)
    first[0] = 8.0
    assert second[0] == 8.0
    assert of_copy[0] == 1.5
