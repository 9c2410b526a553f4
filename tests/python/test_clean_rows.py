"""Subset resolution shared by the five subset-taking operations, drop_nulls,
and the rule that no operation changes or shares storage with its input."""
import math

import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType


def table(frame):
    """Every column in order as (name, dtype, values); NaN made comparable."""
    def comparable(value):
        return "nan" if isinstance(value, float) and math.isnan(value) else value
    return [(column.name(), column.dtype(), [comparable(v) for v in column.to_python_list()])
            for column in (frame.column_by_index(i) for i in range(frame.num_cols()))]


def sample():
    return prelk.Frame.from_dict({
        "id": [0, 1, 2, 3, 4],
        "a": [1, None, 3, 4, 5],
        "b": ["x", "y", None, "", "z"],
        "c": [float("nan"), 2.5, 3.5, None, 0.0],
        "d": [False, True, True, True, None],
    })


# Every operation that takes a subset, with valid remaining arguments.
SUBSET_OPERATIONS = {
    "drop_nulls": lambda f, subset: prelk.drop_nulls(f, subset),
    "fill_nulls": lambda f, subset: prelk.fill_nulls(f, None, subset),
    "drop_duplicates": lambda f, subset: prelk.drop_duplicates(f, subset),
    "strip_whitespace": lambda f, subset: prelk.strip_whitespace(f, subset),
    "normalize_case": lambda f, subset: prelk.normalize_case(f, subset),
}

# The same operations with a bad second argument that must not be reported
# while a subset name is unknown.
BAD_ARGUMENT_AFTER_SUBSET = {
    "drop_nulls": lambda f, subset: prelk.drop_nulls(f, subset),
    "fill_nulls": lambda f, subset: prelk.fill_nulls(f, "not a number", subset),
    "drop_duplicates": lambda f, subset: prelk.drop_duplicates(f, subset, "bogus"),
    "strip_whitespace": lambda f, subset: prelk.strip_whitespace(f, subset),
    "normalize_case": lambda f, subset: prelk.normalize_case(f, subset, "bogus"),
}


@pytest.mark.parametrize("operation", BAD_ARGUMENT_AFTER_SUBSET)
@pytest.mark.parametrize("subset,missing", [
    (["nope"], "nope"),
    (["a", "missing", "also_missing"], "missing"),
    (["A"], "A"),            # names match case-sensitively
    (["a "], "a "),          # and without trimming
])
def test_unknown_subset_name_is_reported_first(operation, subset, missing):
    frame = sample()
    before = table(frame)
    with pytest.raises(IndexError) as error:
        BAD_ARGUMENT_AFTER_SUBSET[operation](frame, subset)
    assert str(error.value) == f"Column not found: {missing}"
    assert table(frame) == before


@pytest.mark.parametrize("operation", SUBSET_OPERATIONS)
@pytest.mark.parametrize("subset", ["a", b"a", 5, ["a", 1]])
def test_subset_must_be_a_sequence_of_str(operation, subset):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        SUBSET_OPERATIONS[operation](sample(), subset)


@pytest.mark.parametrize("operation", SUBSET_OPERATIONS)
def test_subset_as_tuple_or_list_behaves_alike(operation):
    run = SUBSET_OPERATIONS[operation]
    assert table(run(sample(), ("a", "b"))) == table(run(sample(), ["a", "b"]))


@pytest.mark.parametrize("operation", SUBSET_OPERATIONS)
def test_frame_without_columns(operation):
    result = SUBSET_OPERATIONS[operation](prelk.Frame(), None)
    assert result.shape() == (0, 0)


@pytest.mark.parametrize("subset,kept_ids", [
    (None, [0]),                 # NaN in c is a value, not a null
    ([], [0, 1, 2, 3, 4]),
    (["a"], [0, 2, 3, 4]),
    (["b", "b"], [0, 1, 3, 4]),  # "" is a value
    (["c"], [0, 1, 2, 4]),
    (["d"], [0, 1, 2, 3]),       # False is a value
    (["a", "d"], [0, 2, 3]),
])
def test_drop_nulls_keeps_rows_without_null_in_subset(subset, kept_ids):
    frame = sample()
    before = table(frame)
    result = prelk.drop_nulls(frame, subset)
    assert result.column_names() == ["id", "a", "b", "c", "d"]
    assert result.column_by_name("id").to_python_list() == kept_ids
    source_rows = list(zip(*[values for _, _, values in before]))
    expected = [[source_rows[i][col] for i in kept_ids] for col in range(5)]
    assert [values for _, _, values in table(result)] == expected
    assert [dtype for _, dtype, _ in table(result)] == [dtype for _, dtype, _ in before]
    assert table(frame) == before


def test_drop_nulls_every_row_dropped_keeps_columns():
    frame = prelk.Frame.from_dict({"a": [None, 1], "b": ["x", None]})
    result = prelk.drop_nulls(frame)
    assert result.shape() == (0, 2)
    assert result.dtypes() == {"a": "int64", "b": "string"}


def test_drop_nulls_null_type_column_rows_come_out_null():
    # A NULL_TYPE column stores no values: a kept row is copied as a null.
    frame = prelk.Frame.from_dict({"n": [5, None, 7], "k": [1, 2, 3]}, {"n": DType.NULL_TYPE})
    result = prelk.drop_nulls(frame)
    assert result.column_by_name("k").to_python_list() == [1, 3]
    assert list(result.column_by_name("n").get_null_mask()) == [True, True]
    assert list(frame.column_by_name("n").get_null_mask()) == [False, True, False]


@pytest.mark.parametrize("operation", [
    lambda f: prelk.drop_nulls(f),
    lambda f: prelk.drop_nulls(f, []),
    lambda f: prelk.fill_nulls(f, 9.5),
    lambda f: prelk.fill_nulls(f, 9.5, ["s"]),
    lambda f: prelk.drop_duplicates(f),
    lambda f: prelk.drop_duplicates(f, [], "last"),
    lambda f: prelk.strip_whitespace(f),
    lambda f: prelk.normalize_case(f, None, "title"),
    lambda f: prelk.rename_columns(f, {"f": "g", "i": "j"}),
    lambda f: prelk.cast_types(f, {"f": "float64", "i": "int64"}),
    lambda f: prelk.cast_types(f, {"s": "int64"}),
], ids=["drop_nulls", "drop_nulls_empty", "fill", "fill_other", "dedup", "dedup_last",
        "strip", "case", "rename", "cast_same", "cast_other"])
def test_results_share_no_storage_with_input(operation):
    frame = prelk.Frame.from_dict({"f": [1.5, None, 2.5], "i": [1, 2, None],
                                   "s": [" a ", None, "b"]})
    before = table(frame)
    result = operation(frame)
    assert table(frame) == before
    # Writing through the result's arrays must not reach the input.
    for index in range(result.num_cols()):
        column = result.column_by_index(index)
        if column.dtype() == DType.FLOAT64 and column.size():
            column.to_numpy_float()[0] = -100.0
        if column.dtype() == DType.INT64 and column.size():
            column.to_numpy_int()[0] = -100
        column.push_null()
    assert table(frame) == before
