"""Pickling of frames, columns, CSV configs and readers (registered by
importing prelk_interop): exact round trips under every protocol, protocol 5
buffers out of band without a copy, damaged states rejected with ValueError,
copies that share nothing visible, and frames crossing process boundaries."""

import copy
import copyreg
import gc
import math
import os
import pickle
import random
import struct
import subprocess
import sys

import numpy as np
import pytest

import _prelk_cpp as prelk
import prelk_interop  # noqa: F401  (registers pickling)
from _prelk_cpp import DType
from prelk_interop import _pickle

import pickle_workers

PROTOCOLS = [2, 3, 4, 5]
FLOATS = [math.nan, -0.0, 0.0, math.inf, -math.inf, 5e-324, None, 1.5]


def cells(column):
    """A column's rows, with floats as their bits so NaN and -0.0 compare exactly."""
    values = column.to_python_list()
    if column.dtype() == DType.FLOAT64:
        return [None if value is None else struct.pack("<d", value) for value in values]
    return values


def contents(frame):
    return [(column.name(), column.dtype(), cells(column))
            for column in map(frame.column_by_index, range(frame.num_cols()))]


def column_of(name, dtype, values):
    column = prelk.Column(name, dtype)
    for value in values:
        if value is None:
            column.push_null()
        else:
            column.push_back(value)
    return column


def every_dtype_frame(rows=8):
    """One column per dtype with nulls, floats at their edges, and a repeated name."""
    frame = prelk.Frame()
    frame.add_column(column_of("s", DType.STRING,
                               (["", "a\0b", "\xe9t\xe9", None] * rows)[:rows]))
    frame.add_column(column_of("i", DType.INT64, ([-(2**63), 2**63 - 1, None, 0] * rows)[:rows]))
    frame.add_column(column_of("f", DType.FLOAT64, (FLOATS * rows)[:rows]))
    frame.add_column(column_of("b", DType.BOOL, ([True, None, False] * rows)[:rows]))
    frame.add_column(column_of("n", DType.NULL_TYPE, [None] * rows))
    frame.add_column(column_of("i", DType.STRING, (["again"] * rows)[:rows]))
    return frame


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("rows", [0, 1, 8, 130])
def test_frame_round_trip(protocol, rows):
    frame = every_dtype_frame(rows)
    loaded = pickle.loads(pickle.dumps(frame, protocol=protocol))
    assert type(loaded) is prelk.Frame
    assert contents(loaded) == contents(frame)
    assert loaded.column_names() == ["s", "i", "f", "b", "n", "i"]
    assert loaded.column_by_name("i").dtype() == DType.STRING  # the last "i" wins lookups


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_empty_frame_and_columns_round_trip(protocol):
    assert pickle.loads(pickle.dumps(prelk.Frame(), protocol=protocol)).shape() == (0, 0)
    for dtype in [DType.STRING, DType.INT64, DType.FLOAT64, DType.BOOL, DType.NULL_TYPE]:
        loaded = pickle.loads(pickle.dumps(prelk.Column("", dtype), protocol=protocol))
        assert (loaded.name(), loaded.dtype(), loaded.size()) == ("", dtype, 0)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_column_round_trip(protocol):
    frame = every_dtype_frame(11)
    for col_idx in range(frame.num_cols()):
        column = frame.column_by_index(col_idx)
        loaded = pickle.loads(pickle.dumps(column, protocol=protocol))
        assert type(loaded) is prelk.Column
        assert (loaded.name(), loaded.dtype(), cells(loaded)) == (
            column.name(), column.dtype(), cells(column))
        assert list(loaded.get_null_mask()) == list(column.get_null_mask())


def configs():
    default = prelk.CsvConfig()
    changed = prelk.CsvConfig()
    changed.delimiter = "\t"
    changed.has_header = False
    changed.usecols = []  # keeps no column, unlike None
    changed.nrows = 0
    changed.encoding = "latin-1"
    changed.trim_headers = False
    odd = prelk.CsvConfig()
    odd.delimiter = "\xe9"
    odd.usecols = ["b", "a", "b", ""]
    odd.nrows = 2**64 - 1
    return [default, changed, odd]


CONFIG_FIELDS = ["delimiter", "has_header", "usecols", "nrows", "encoding", "trim_headers"]


def config_fields(config):
    return [getattr(config, name) for name in CONFIG_FIELDS]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_csv_config_and_reader_round_trip(protocol, tmp_csv):
    path = tmp_csv("a;b\n1;x\n2;y\n3;z\n")
    for config in configs():
        loaded = pickle.loads(pickle.dumps(config, protocol=protocol))
        assert type(loaded) is prelk.CsvConfig
        assert config_fields(loaded) == config_fields(config)
        reader = pickle.loads(pickle.dumps(prelk.CsvReader(config), protocol=protocol))
        assert type(reader) is prelk.CsvReader
        assert config_fields(prelk_interop._native.csv_reader_config(reader)) == config_fields(config)
    config = prelk.CsvConfig()
    config.delimiter = ";"
    config.nrows = 2
    reader = pickle.loads(pickle.dumps(prelk.CsvReader(config), protocol=protocol))
    assert contents(reader.read(path)) == contents(prelk.CsvReader(config).read(path))
    assert reader.read(path).shape() == (2, 2)


def big_frame(rows=20_000):
    return prelk.Frame.from_dict({
        "i": list(range(rows)),
        "f": [row / 4 for row in range(rows)],
        "s": [f"text {row}" for row in range(rows)],
        "b": [row % 3 == 0 for row in range(rows)],
    })


def out_of_band(obj):
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    return data, buffers


def address(buffer):
    return np.frombuffer(buffer.raw(), dtype=np.uint8).ctypes.data


def test_protocol_5_sends_column_storage_out_of_band():
    frame = big_frame()
    data, buffers = out_of_band(frame)
    # INT64 and FLOAT64 values, STRING offsets and bytes; the masks and BOOL
    # bits (packed for the state) stay in band.
    assert len(buffers) == 4
    assert len(data) < 5 * 20_000 // 8 + 1000  # four masks and the BOOL bits
    assert sum(buffer.raw().nbytes for buffer in buffers) > 20_000 * 8 * 3
    assert all(buffer.raw().readonly for buffer in buffers)
    with pytest.raises(TypeError):
        buffers[0].raw()[0] = 1
    assert contents(pickle.loads(data, buffers=buffers)) == contents(frame)
    # Without a callback, protocol 5 puts them in band and still round-trips.
    assert len(pickle.dumps(frame, protocol=5)) > 20_000 * 8 * 3


def test_protocol_5_buffers_are_the_columns_own_memory():
    frame = big_frame()
    clone = frame.clone()  # shares the blocks
    _, first = out_of_band(frame)
    _, second = out_of_band(frame)
    _, of_clone = out_of_band(clone)
    assert [address(buffer) for buffer in first] == [address(buffer) for buffer in second]
    assert [address(buffer) for buffer in first] == [address(buffer) for buffer in of_clone]
    float_address = address(first[1])
    # Once nothing else holds the block, a writable array over the column
    # needs no copy: it lies where the pickled buffer lay.
    del clone, first, second, of_clone
    gc.collect()
    assert frame.column_by_name("f").to_numpy_float().ctypes.data == float_address


def test_out_of_band_buffers_outlive_writes_to_the_source():
    frame = big_frame(100)
    expected = contents(frame)
    data, buffers = out_of_band(frame)
    # A writable array makes the column's block its own (a copy, since the
    # buffers hold the old one); appends and frame changes follow.
    values = frame.column_by_name("f").to_numpy_float()
    values[:] = -1.0
    assert values.ctypes.data != address(buffers[1])
    frame.column_by_name("s").push_back("more")
    frame.add_column(prelk.Column("extra", DType.INT64))
    del frame, values
    gc.collect()
    assert contents(pickle.loads(data, buffers=buffers)) == expected


@pytest.mark.parametrize("convert", [
    bytes, bytearray, memoryview, lambda buffer: np.frombuffer(buffer, dtype=np.uint8).copy(),
    lambda buffer: np.frombuffer(buffer, dtype=np.float64) if len(buffer) % 8 == 0 else buffer,
], ids=["bytes", "bytearray", "memoryview", "numpy", "numpy float64"])
def test_loads_accepts_any_contiguous_buffer(convert):
    frame = big_frame(33)
    data, buffers = out_of_band(frame)
    given = [convert(buffer.raw()) for buffer in buffers]
    assert contents(pickle.loads(data, buffers=given)) == contents(frame)


def test_loads_rejects_non_contiguous_buffers():
    frame = prelk.Frame.from_dict({"i": [1, 2, 3]})
    data, buffers = out_of_band(frame)
    spread = np.zeros(48, dtype=np.uint8)[::2]
    spread[:] = np.frombuffer(buffers[0].raw(), dtype=np.uint8)
    with pytest.raises(ValueError, match="buffer 1 is not a contiguous buffer"):
        pickle.loads(data, buffers=[spread])


def reduction(obj):
    return copyreg.dispatch_table[type(obj)](obj)


def frame_state():
    """The arguments of a small frame's reconstructor, buffers as bytes."""
    _, (version, header, buffers) = reduction(prelk.Frame.from_dict({"s": ["ab", None], "i": [1, 2]}))
    return version, header, [bytes(buffer.raw) for buffer in buffers]


def damaged_frame_states():
    version, header, buffers = frame_state()
    versioned_header = header[:4] + struct.pack("<I", 9) + header[8:]
    column_header = reduction(prelk.Column("c", DType.INT64))[1][1]
    return [
        ("tuple version", (2, header, buffers), "Unsupported prelk pickle state version 2 for Frame"),
        ("version not a number", ("1", header, buffers), "Damaged prelk pickle state: .*version"),
        ("header version", (version, versioned_header, buffers),
         "Unsupported prelk pickle state version 9: this prelk reads version 1"),
        ("empty state", (), "Damaged prelk pickle state: the Frame state is empty"),
        ("extra field", (version, header, buffers, None), "has 4 fields, not 3"),
        ("truncated header", (version, header[:-3], buffers), "header ends early"),
        ("garbage header", (version, b"\x00garbage" * 4, buffers), "state marker"),
        ("trailing bytes", (version, header + b"\0", buffers), "1 unexpected bytes"),
        ("header not a buffer", (version, None, buffers), "header is NoneType, not bytes"),
        ("buffers not a list", (version, header, b"xy"), "buffers are bytes, not a list"),
        ("buffer not a buffer", (version, header, [1] + buffers[1:]), "buffer 0 is int"),
        ("missing buffer", (version, header, buffers[:-1]), "4 buffers given, the header describes 5"),
        ("short buffer", (version, header, buffers[:4] + [buffers[4][:-1]]),
         "buffer 4 holds 15 bytes, the header says 16"),
        ("column state", (version, column_header, []), "a frame was expected"),
    ]


@pytest.mark.parametrize("label,state,message", damaged_frame_states(),
                         ids=[case[0] for case in damaged_frame_states()])
def test_damaged_frame_states_raise_value_error(label, state, message):
    with pytest.raises(ValueError, match=message):
        _pickle.rebuild_frame(*state)


class Forged:
    """Pickles as the given reconstructor call, as a damaged file would hold it."""

    def __init__(self, rebuild, args):
        self.reduction = (rebuild, args)

    def __reduce__(self):
        return self.reduction


@pytest.mark.parametrize("protocol", [2, 5])
def test_damaged_state_in_a_pickle_raises_on_load(protocol):
    version, header, buffers = frame_state()
    data = pickle.dumps(Forged(_pickle.rebuild_frame, (version, header[:10], buffers)),
                        protocol=protocol)
    with pytest.raises(ValueError, match="Damaged prelk pickle state: header ends early"):
        pickle.loads(data)


def test_random_damage_never_crashes():
    version, header, buffers = frame_state()
    generator = random.Random(1234)
    outcomes = set()
    for _ in range(3000):
        damaged_header = bytearray(header)
        damaged_buffers = [bytearray(buffer) for buffer in buffers]
        target = generator.choice([damaged_header] + damaged_buffers)
        for _ in range(generator.randint(1, 3)):
            if target:
                target[generator.randrange(len(target))] = generator.randrange(256)
        try:
            _pickle.rebuild_frame(version, bytes(damaged_header), damaged_buffers)
            outcomes.add("decoded")
        except ValueError as error:
            assert str(error).startswith(("Damaged prelk pickle state: ",
                                          "Unsupported prelk pickle state version "))
            outcomes.add("rejected")
    assert outcomes == {"decoded", "rejected"}


@pytest.mark.parametrize("fields,message", [
    (("ab", True, None, None, "utf-8", True), "delimiter cannot be 'ab'"),
    (("\u0100", True, None, None, "utf-8", True), "delimiter"),
    ((",", 1, None, None, "utf-8", True), "has_header cannot be 1"),
    ((",", True, "abc", None, "utf-8", True), "usecols cannot be 'abc'"),
    ((",", True, ["a", 2], None, "utf-8", True), "usecols"),
    ((",", True, None, -1, "utf-8", True), "nrows cannot be -1"),
    ((",", True, None, 2**64, "utf-8", True), "nrows"),
    ((",", True, None, None, b"utf-8", True), "encoding"),
    ((",", True, None, None, "\ud800", True), "encoding"),
    ((",", True, None, None, "utf-8", None), "trim_headers"),
])
def test_damaged_csv_config_states_raise_value_error(fields, message):
    with pytest.raises(ValueError, match="Damaged prelk pickle state: CsvConfig field " + message):
        _pickle.rebuild_csv_config(1, *fields)


def test_damaged_config_and_reader_envelopes_raise_value_error():
    fields = (",", True, None, None, "utf-8", True)
    with pytest.raises(ValueError, match="Unsupported prelk pickle state version 3 for CsvConfig"):
        _pickle.rebuild_csv_config(3, *fields)
    with pytest.raises(ValueError, match="has 6 fields, not 7"):
        _pickle.rebuild_csv_config(1, *fields[:-1])
    with pytest.raises(ValueError, match="holds dict, not a CsvConfig"):
        _pickle.rebuild_csv_reader(1, {})
    with pytest.raises(ValueError, match="Unsupported prelk pickle state version 0 for CsvReader"):
        _pickle.rebuild_csv_reader(0, prelk.CsvConfig())


def test_frames_that_cannot_be_pickled_fail_on_dumps():
    uneven = prelk.Frame()
    uneven.add_column(column_of("a", DType.INT64, [1, 2]))
    uneven.add_column(column_of("b", DType.INT64, [1]))
    with pytest.raises(ValueError, match="Cannot pickle a frame whose columns differ in length"):
        pickle.dumps(uneven)
    broken = prelk.Frame.from_dict({"x": []}, {"x": DType(9)})
    with pytest.raises(RuntimeError, match="Column type inconsistency"):
        pickle.dumps(broken)


@pytest.mark.parametrize("make_copy", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_copies_are_independent(make_copy):
    frame = every_dtype_frame(5)
    expected = contents(frame)
    copied = make_copy(frame)
    assert type(copied) is prelk.Frame and copied is not frame
    assert contents(copied) == expected
    copied.column_by_name("s").push_back("new")
    copied.column_by_index(1).to_numpy_int()[:] = 7
    frame.column_by_name("f").push_null()
    assert contents(frame)[:2] == expected[:2]
    assert contents(copied)[2] == expected[2]

    column = make_copy(frame.column_by_index(1))
    column.push_back(5)
    assert frame.column_by_index(1).size() == 5

    config = prelk.CsvConfig()
    config_copy = make_copy(config)
    config_copy.usecols = ["a"]
    assert config.usecols is None
    assert type(make_copy(prelk.CsvReader(config_copy))) is prelk.CsvReader


def test_column_from_a_frame_unpickles_as_an_independent_column():
    frame = prelk.Frame.from_dict({"a": [1, None, 3], "b": ["x", "y", "z"]})
    reference = frame.column_by_name("a")
    data = pickle.dumps(reference)
    reference.push_back(4)  # a write into the frame after pickling
    loaded = pickle.loads(data)
    del frame, reference
    gc.collect()
    assert loaded.to_python_list() == [1, None, 3]
    loaded.push_back(9)
    assert loaded.to_python_list() == [1, None, 3, 9]


POOL_SCRIPT = """
import multiprocessing, sys
import _prelk_cpp as prelk
import pickle_workers

frames = [prelk.Frame.from_dict({"k": [part, None, part * 2], "s": ["a", "b", None]})
          for part in range(1, 5)]
with multiprocessing.get_context(sys.argv[1]).Pool(2) as pool:
    results = pool.map(pickle_workers.drop_null_rows, frames)
for part, (result, names) in enumerate(results, start=1):
    assert names == ["k", "s"], names
    assert type(result) is prelk.Frame
    got = [(c.name(), c.dtype(), c.to_python_list())
           for c in (result.column_by_index(i) for i in range(result.num_cols()))]
    assert got == [("k", prelk.INT64, [part]), ("s", prelk.STRING, ["a"])], got
print("pool ok")
"""


@pytest.mark.timeout(180)
@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_frames_cross_a_process_pool(method):
    # A fresh interpreter: this one has threads of other libraries by now,
    # and forking a process with threads can deadlock the child.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(pickle_workers.__file__)] + sys.path)
    done = subprocess.run([sys.executable, "-c", POOL_SCRIPT, method], env=env,
                          capture_output=True, text=True, timeout=150)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "pool ok"


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(os.environ.get("PRELK_SANITIZED") == "1",
                    reason="the sanitizer's quarantine holds freed memory on purpose")
def test_pickling_keeps_memory_flat():
    frame = big_frame(2000)

    def one_round():
        data, buffers = out_of_band(frame)
        pickle.loads(data, buffers=buffers)
        pickle.loads(pickle.dumps(frame, protocol=4))
        copy.deepcopy(frame.column_by_name("s"))
        try:
            _pickle.rebuild_frame(1, b"PRLK", [])
        except ValueError:
            pass

    for _ in range(200):
        one_round()
    gc.collect()
    before = resident_bytes()
    for _ in range(2000):
        one_round()
    gc.collect()
    grown = resident_bytes() - before
    assert grown < 8 * 1024 * 1024, f"resident memory grew by {grown} bytes"
