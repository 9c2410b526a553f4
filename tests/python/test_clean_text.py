"""strip_whitespace and normalize_case: byte rules and which columns change."""
import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

CASE_ERROR = "case must be 'lower', 'upper', or 'title'"


def rewrite_one(operation, value, *args):
    frame = prelk.Frame.from_dict({"s": [value]}, {"s": DType.STRING})
    return operation(frame, *args).column_by_name("s").at(0)


@pytest.mark.parametrize("value,expected", [
    ("\t a b\r\n", "a b"),
    ("   ", ""),
    (" \n\t\r", ""),
    ("", ""),
    ("plain", "plain"),
    ("in  side", "in  side"),
    ("\x0bx\x0c", "\x0bx\x0c"),        # vertical tab and form feed are kept
    ("\u00a0x\u00a0", "\u00a0x\u00a0"),  # bytes above 127 are never whitespace
    (" \x0b ", "\x0b"),
    (None, None),
])
def test_strip_whitespace_set(value, expected):
    assert rewrite_one(prelk.strip_whitespace, value) == expected


@pytest.mark.parametrize("case_type,value,expected", [
    ("title", "hELLO wORLD", "Hello World"),
    ("title", "e-mail", "E-Mail"),
    ("title", "snake_case_name", "Snake_Case_Name"),
    ("title", "a.b/c", "A.B/C"),
    ("title", "3rd street", "3rd Street"),
    ("title", "o'neil", "O'neil"),
    ("title", "McDonald", "Mcdonald"),
    ("title", "two  spaces", "Two  Spaces"),
    ("title", "--x..y", "--X..Y"),
    ("title", "tab\tvt\x0bff\x0ccr\rnl\nend", "Tab\tVt\x0bFf\x0cCr\rNl\nEnd"),
    ("title", "éCOLE a", "école A"),    # a byte above 127 starts a word unchanged
    ("title", "a,b;c", "A,b;c"),        # other punctuation is part of the word
    ("title", "", ""),
    ("upper", "straße 1-a", "STRAßE 1-A"),
    ("upper", "ÀbC", "ÀBC"),
    ("lower", "ÀB1-!Z", "Àb1-!z"),
    ("lower", "MiXeD", "mixed"),
    ("upper", None, None),
    ("title", None, None),
])
def test_case_conversions(case_type, value, expected):
    assert rewrite_one(prelk.normalize_case, value, None, case_type) == expected


@pytest.mark.parametrize("case_type", ["Lower", "TITLE", "", "lower "])
def test_case_type_is_compared_exactly(case_type):
    with pytest.raises(ValueError) as error:
        prelk.normalize_case(prelk.Frame.from_dict({"s": ["a"]}), case_type=case_type)
    assert str(error.value) == CASE_ERROR


def mixed_frame():
    return prelk.Frame.from_dict({
        "s": [" Ab ", None, ""],
        "t": ["\tCd", "eF ", None],
        "i": [1, None, 3],
        "f": [0.5, 1.5, None],
        "n": [None, None, None],
    }, {"n": DType.NULL_TYPE})


@pytest.mark.parametrize("operation,expected_s,expected_t", [
    (lambda f, subset: prelk.strip_whitespace(f, subset), ["Ab", None, ""], ["Cd", "eF", None]),
    (lambda f, subset: prelk.normalize_case(f, subset, "upper"),
     [" AB ", None, ""], ["\tCD", "EF ", None]),
])
@pytest.mark.parametrize("subset", [None, ["s", "t", "i", "f", "n"], ["s"], []])
def test_only_chosen_string_columns_change(operation, expected_s, expected_t, subset):
    frame = mixed_frame()
    before = {name: frame.column_by_name(name).to_python_list() for name in "stifn"}
    result = operation(frame, subset)
    chosen = set("stifn" if subset is None else subset)
    assert result.column_names() == list("stifn")
    assert result.dtypes() == frame.dtypes()
    expected = {"s": expected_s, "t": expected_t}
    for name in "st":
        assert result.column_by_name(name).to_python_list() == \
            (expected[name] if name in chosen else before[name])
    for name in "ifn":
        assert result.column_by_name(name).to_python_list() == before[name]
    assert {name: frame.column_by_name(name).to_python_list() for name in "stifn"} == before
