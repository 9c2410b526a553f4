import gc
import math
import subprocess
import sys
from decimal import Decimal

import pytest

import _prelk_cpp as prelk
from _prelk_cpp import DType

CAST_ERROR = "Unable to cast Python instance of type"


class FloatSub(float):
    pass


class IntSub(int):
    pass


class Unsupported:
    pass


# (dtype, value pushed, what at() returns or an exception type, row is null)
PUSH_CASES = [
    (DType.STRING, None, None, True),
    (DType.STRING, True, "true", False),
    (DType.STRING, 7, "7", False),
    (DType.STRING, -2**63, "-9223372036854775808", False),
    (DType.STRING, 2.5, "2.500000", False),
    (DType.STRING, "héllo", "héllo", False),
    (DType.STRING, b"ab", "ab", False),
    (DType.STRING, bytearray(b"cd"), "cd", False),
    (DType.STRING, Unsupported(), RuntimeError, None),
    (DType.STRING, [1], RuntimeError, None),
    (DType.INT64, None, None, True),
    (DType.INT64, True, 1, False),
    (DType.INT64, IntSub(5), 5, False),
    (DType.INT64, -2**63, -2**63, False),
    (DType.INT64, 2**63, RuntimeError, None),
    (DType.INT64, -2.9, -2, False),
    (DType.INT64, "12", ValueError, None),
    (DType.INT64, b"12", ValueError, None),
    (DType.INT64, float("nan"), ValueError, None),
    (DType.INT64, float("inf"), ValueError, None),
    (DType.INT64, 1e30, ValueError, None),
    (DType.INT64, Unsupported(), RuntimeError, None),
    (DType.FLOAT64, None, None, True),
    (DType.FLOAT64, True, 1.0, False),
    (DType.FLOAT64, 3, 3.0, False),
    (DType.FLOAT64, FloatSub(1.25), 1.25, False),
    (DType.FLOAT64, "1.5", ValueError, None),
    (DType.FLOAT64, Decimal("1.5"), RuntimeError, None),
    (DType.BOOL, None, None, True),
    (DType.BOOL, False, False, False),
    (DType.BOOL, 0, False, False),
    (DType.BOOL, -3, True, False),
    (DType.BOOL, float("nan"), True, False),
    (DType.BOOL, "true", ValueError, None),
    (DType.NULL_TYPE, None, None, True),
    (DType.NULL_TYPE, 5, None, False),
    (DType.NULL_TYPE, "x", None, False),
    (DType.NULL_TYPE, Unsupported(), RuntimeError, None),
]


@pytest.mark.parametrize("dtype,value,expected,null_row", PUSH_CASES,
                         ids=[f"{c[0].name}<-{c[1]!r}" for c in PUSH_CASES])
def test_push_back_conversion(dtype, value, expected, null_row):
    column = prelk.Column("c", dtype)
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(expected) as error:
            column.push_back(value)
        if expected is RuntimeError:
            assert str(error.value).startswith(CAST_ERROR)
        assert column.size() == 0
        return
    column.push_back(value)
    assert column.size() == 1
    assert column.is_null(0) is null_row
    got = column.at(0)
    assert got == expected and type(got) is type(expected)
    assert column.to_python_list() == [expected]


def test_cast_error_message_names_the_type():
    column = prelk.Column("c", DType.STRING)
    with pytest.raises(RuntimeError) as error:
        column.push_back(Unsupported())
    assert str(error.value) == (
        f"{CAST_ERROR} {type(Unsupported())} to C++ type '?' (#define "
        "PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)")


def test_arguments_refused_by_type():
    column = prelk.Column("c", DType.INT64)
    column.push_back(1)
    for bad_row in (-1, 0.0, None, "0"):
        with pytest.raises(TypeError):
            column.at(bad_row)
        with pytest.raises(TypeError):
            column.is_null(bad_row)
    with pytest.raises(IndexError, match="^Column index out of range$"):
        column.at(1)
    with pytest.raises(IndexError, match="^Column index out of range$"):
        column.is_null(1)
    with pytest.raises(TypeError):
        prelk.Column("c", 1)
    with pytest.raises(TypeError):
        prelk.Column(3, DType.INT64)
    with pytest.raises(TypeError):
        prelk.Column("c", None)
    with pytest.raises(TypeError):
        column.push_back(1, 2)
    assert prelk.Column(name=b"n", dtype=DType.BOOL).name() == "n"


def test_dtype_is_a_new_equal_object():
    column = prelk.Column("c", DType.FLOAT64)
    first, second = column.dtype(), column.dtype()
    assert first == DType.FLOAT64 and first is not second


def test_invalid_utf8_name_and_values():
    column = prelk.Column(b"\xff", DType.STRING)
    with pytest.raises(UnicodeDecodeError):
        column.name()
    column.push_back(b"ok")
    column.push_back(b"\xfe")
    assert column.at(0) == "ok"
    with pytest.raises(UnicodeDecodeError):
        column.at(1)
    with pytest.raises(UnicodeDecodeError):
        column.to_python_list()


def test_out_of_range_dtype_fails_validated_members():
    column = prelk.Column("c", DType(9))
    assert int(column.dtype()) == 9 and column.size() == 0
    message = "^Column type inconsistency: dtype does not match data variant$"
    for call in (column.push_null, lambda: column.push_back(1), column.memory_usage):
        with pytest.raises(RuntimeError, match=message):
            call()
    assert column.to_python_list() == []
    assert column.get_null_mask().tolist() == []


def test_null_type_column_lists_and_masks():
    column = prelk.Column("n", DType.NULL_TYPE)
    column.push_back(5)
    column.push_null()
    assert column.to_python_list() == [None, None]
    assert column.get_null_mask().tolist() == [False, True]
    assert column.at(0) is None


class TestNumpy:
    def make_float(self):
        column = prelk.Column("f", DType.FLOAT64)
        for value in (1.5, None, 2.0):
            column.push_back(value)
        return column

    def test_float_array_shares_storage(self):
        column = self.make_float()
        array = column.to_numpy_float()
        assert array.dtype.name == "float64" and array.tolist() == [1.5, 0.0, 2.0]
        assert array.base is column and array.flags.writeable
        array[0] = 9.0
        assert column.at(0) == 9.0
        array[1] = 4.0
        assert column.is_null(1)  # the mask is not touched
        assert column.get_null_mask().tolist() == [False, True, False]

    def test_array_outlives_last_name_of_column(self):
        array = self.make_float().to_numpy_float()
        gc.collect()
        assert array.tolist() == [1.5, 0.0, 2.0]
        assert array.base.to_python_list() == [1.5, None, 2.0]

    def test_int_array_and_empty_column(self):
        column = prelk.Column("i", DType.INT64)
        empty = column.to_numpy_int()
        assert empty.shape == (0,) and empty.dtype.name == "int64"
        column.push_back(7)  # an empty array shares nothing, so growing is fine
        column.push_null()
        array = column.to_numpy_int()
        assert array.tolist() == [7, 0] and array.base is column

    def test_bool_array_and_mask_are_copies(self):
        column = prelk.Column("b", DType.BOOL)
        for value in (True, None, False):
            column.push_back(value)
        values = column.to_numpy_bool()
        mask = column.get_null_mask()
        assert values.dtype == bool and values.tolist() == [True, False, False]
        assert mask.tolist() == [False, True, False]
        values[1] = True
        mask[0] = True
        column.push_back(True)  # copies never block appends
        assert column.to_python_list() == [True, None, False, True]

    @pytest.mark.parametrize("method,dtype,message", [
        ("to_numpy_float", DType.INT64, "Not a FLOAT64 column"),
        ("to_numpy_int", DType.FLOAT64, "Not an INT64 column"),
        ("to_numpy_bool", DType.STRING, "Not a BOOL column"),
    ])
    def test_wrong_dtype(self, method, dtype, message):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            getattr(prelk.Column("c", dtype), method)()

    def test_unbound_call_with_non_column(self):
        with pytest.raises(RuntimeError, match=CAST_ERROR):
            prelk.Column.to_numpy_float(3)
        with pytest.raises(TypeError):
            prelk.Column.to_numpy_int(None)
        with pytest.raises(TypeError):
            prelk.Column.get_null_mask(3)

    @pytest.mark.parametrize("method,dtype,value", [
        ("to_numpy_float", DType.FLOAT64, 1.0),
        ("to_numpy_int", DType.INT64, 1),
    ])
    def test_appends_refused_while_shared_array_lives(self, method, dtype, value):
        column = prelk.Column("c", dtype)
        column.push_back(value)
        array = getattr(column, method)()
        view = array[::-1]
        second = getattr(column, method)()
        del array
        for append in (lambda: column.push_back(value), column.push_null):
            with pytest.raises(BufferError):
                append()
        assert column.size() == 1
        del second
        with pytest.raises(BufferError):
            column.push_null()  # the view keeps its array alive
        del view
        gc.collect()
        column.push_back(value)
        column.push_null()
        assert column.size() == 3


def test_numpy_is_imported_lazily():
    code = (
        "import sys, _prelk_cpp as p\n"
        "c = p.Column('x', p.DType.FLOAT64); c.push_back(1.0); c.to_python_list()\n"
        "assert 'numpy' not in sys.modules\n"
        "c.to_numpy_float()\n"
        "assert 'numpy' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_nan_and_special_floats_round_trip():
    column = prelk.Column("f", DType.FLOAT64)
    for value in (float("nan"), float("-inf"), -0.0):
        column.push_back(value)
    values = column.to_python_list()
    assert math.isnan(values[0]) and values[1] == float("-inf")
    assert math.copysign(1.0, values[2]) == -1.0
