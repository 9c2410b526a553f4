"""drop_duplicates: the three keep modes and which cells count as equal."""
import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

KEEP_ERROR = "keep must be 'first', 'last', or 'none'"


def groups_frame():
    return prelk.Frame.from_dict({
        "k": ["a", "b", "a", "c", "b", "a"],
        "v": [1, 2, 3, 4, 5, 6],
        "n": [None, 0.5, None, None, 1.5, None],
    })


@pytest.mark.parametrize("subset,keep,kept", [
    (["k"], "first", [1, 2, 4]),
    (["k"], "last", [4, 5, 6]),
    (["k"], "none", [4]),
    (None, "first", [1, 2, 3, 4, 5, 6]),
    (None, "none", [1, 2, 3, 4, 5, 6]),
    (["n"], "first", [1, 2, 5]),
    (["n"], "last", [2, 5, 6]),
    (["n"], "none", [2, 5]),
    (["k", "n"], "last", [2, 4, 5, 6]),
    (["k", "k"], "first", [1, 2, 4]),
    ([], "first", [1]),
    ([], "last", [6]),
    ([], "none", []),
])
def test_keep_modes(subset, keep, kept):
    frame = groups_frame()
    result = prelk.drop_duplicates(frame, subset, keep)
    assert result.column_by_name("v").to_python_list() == kept
    # Surviving rows keep every column, nulls included.
    source = {v: (k, n) for k, v, n in zip(*(frame.column_by_name(c).to_python_list()
                                              for c in "kvn"))}
    assert result.column_by_name("k").to_python_list() == [source[v][0] for v in kept]
    assert result.column_by_name("n").to_python_list() == [source[v][1] for v in kept]
    assert frame.column_by_name("v").to_python_list() == [1, 2, 3, 4, 5, 6]


def test_single_row_with_empty_subset_survives_none():
    frame = prelk.Frame.from_dict({"a": [1]})
    assert prelk.drop_duplicates(frame, [], "none").num_rows() == 1


@pytest.mark.parametrize("keep", ["first", "last", "none"])
def test_frame_without_columns(keep):
    assert prelk.drop_duplicates(prelk.Frame(), None, keep).shape() == (0, 0)


@pytest.mark.parametrize("keep", ["First", "", "LAST", "none "])
def test_keep_is_compared_exactly(keep):
    with pytest.raises(ValueError) as error:
        prelk.drop_duplicates(groups_frame(), keep=keep)
    assert str(error.value) == KEEP_ERROR


# Two-row frames: (columns, hints, whether the two rows count as duplicates)
EQUALITY_CASES = [
    ({"s": [None, ""]}, {}, True),
    ({"s": ["a", "A"]}, {}, False),
    ({"s": ["a ", "a"]}, {}, False),
    ({"f": [0.1234561, 0.1234564]}, {}, True),       # both 0.123456
    ({"f": [0.1234561, 0.1234566]}, {}, False),
    ({"f": [0.0, -0.0]}, {}, False),                   # 0 and -0
    ({"f": [1e6, 1000000.4]}, {}, True),               # both 1e+06
    ({"f": [123456.4, 123456.0]}, {}, True),
    ({"f": [1e-5, 1.000001e-5]}, {}, True),
    ({"f": [float("nan"), float("nan")]}, {}, True),
    ({"f": [float("nan"), None]}, {}, False),
    ({"f": [float("inf"), 1e308 * 10]}, {}, True),
    ({"f": [float("inf"), float("-inf")]}, {}, False),
    ({"f": [None, None]}, {}, True),
    ({"f": [2.0, 2]}, {"f": DType.FLOAT64}, True),
    ({"i": [5, 5]}, {}, True),
    ({"i": [None, 0]}, {}, False),
    ({"i": [-1, 1]}, {}, False),
    ({"b": [True, True]}, {}, True),
    ({"b": [None, False]}, {}, False),
    ({"n": [5, None]}, {"n": DType.NULL_TYPE}, True),   # no value renders as nothing
    # Cell boundaries matter whatever the strings hold.
    ({"x": ["a\x1f", "a"], "y": ["b", "\x1fb"]}, {}, False),
    ({"x": ["ab", "a"], "y": ["", "b"]}, {}, False),
    ({"x": ["1:a", ""], "y": ["", "1:a"]}, {}, False),
    ({"x": ["", None], "y": ["z", "z"]}, {}, True),
    ({"i": [1, 12], "s": ["2", ""]}, {}, False),
    ({"i": [1, 1], "s": ["2", "2"]}, {}, True),
]


@pytest.mark.parametrize("columns,hints,duplicate", EQUALITY_CASES)
def test_which_rows_are_equal(columns, hints, duplicate):
    frame = prelk.Frame.from_dict(columns, hints)
    assert prelk.drop_duplicates(frame, keep="none").num_rows() == (0 if duplicate else 2)
    assert prelk.drop_duplicates(frame).num_rows() == (1 if duplicate else 2)


def test_subset_outside_duplicates_keeps_other_columns_data():
    frame = prelk.Frame.from_dict({"k": [1, 1, 2], "s": ["x", None, "y"]})
    result = prelk.drop_duplicates(frame, ["k"], "last")
    assert result.column_by_name("s").to_python_list() == [None, "y"]
    assert result.dtypes() == {"k": "int64", "s": "string"}


def test_many_rows_match_a_simple_model():
    # Enough rows for hash collisions and table growth to matter.
    count = 20000
    keys = [(row * 7919) % 15013 for row in range(count)]  # some once, some twice
    texts = [None if key % 5 == 0 else ("" if key % 5 == 1 else f"t{key % 97}") for key in keys]
    floats = [key / 3 for key in keys]
    frame = prelk.Frame.from_dict({"i": keys, "s": texts, "f": floats,
                                   "row": list(range(count))})
    model_keys = [(key, text or "", f"{value:g}") for key, text, value in zip(keys, texts, floats)]
    for keep in ("first", "last", "none"):
        result = prelk.drop_duplicates(frame, ["i", "s", "f"], keep)
        if keep == "first":
            seen, expected = set(), []
            for row, key in enumerate(model_keys):
                if key not in seen:
                    seen.add(key)
                    expected.append(row)
        elif keep == "last":
            last = {key: row for row, key in enumerate(model_keys)}
            expected = sorted(last.values())
        else:
            counts = {}
            for key in model_keys:
                counts[key] = counts.get(key, 0) + 1
            expected = [row for row, key in enumerate(model_keys) if counts[key] == 1]
        assert result.column_by_name("row").to_python_list() == expected, keep
