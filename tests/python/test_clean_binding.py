"""How the cleaning functions meet Python: signatures, defaults, keyword calls,
and which of them let other threads run while they work."""
import sys
import threading

import pytest

import _prelk_cpp as prelk

SUBSET = "subset: collections.abc.Sequence[str] | None = None"
FRAME = "frame: _prelk_cpp.Frame"
MAPPING = "mapping: collections.abc.Mapping[str, str]"
SIGNATURES = {
    "drop_nulls": f"drop_nulls({FRAME}, {SUBSET}) -> _prelk_cpp.Frame",
    "fill_nulls": f"fill_nulls({FRAME}, value: object, {SUBSET}) -> _prelk_cpp.Frame",
    "drop_duplicates":
        f"drop_duplicates({FRAME}, {SUBSET}, keep: str = 'first') -> _prelk_cpp.Frame",
    "strip_whitespace": f"strip_whitespace({FRAME}, {SUBSET}) -> _prelk_cpp.Frame",
    "normalize_case":
        f"normalize_case({FRAME}, {SUBSET}, case_type: str = 'lower') -> _prelk_cpp.Frame",
    "rename_columns": f"rename_columns({FRAME}, {MAPPING}) -> _prelk_cpp.Frame",
    "cast_types": f"cast_types({FRAME}, {MAPPING}) -> _prelk_cpp.Frame",
}


def test_registered_in_order_with_generated_signatures():
    names = [name for name in vars(prelk) if name in SIGNATURES]
    assert names == list(SIGNATURES)
    for name, signature in SIGNATURES.items():
        assert getattr(prelk, name).__doc__.splitlines()[0] == signature


def sample():
    return prelk.Frame.from_dict({"s": [" Ab ", " Ab ", None], "i": [1, 1, None]})


def values(frame):
    return [frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())]


@pytest.mark.parametrize("call,same_as", [
    (lambda f: prelk.drop_duplicates(f), lambda f: prelk.drop_duplicates(f, None, "first")),
    (lambda f: prelk.drop_duplicates(keep="last", frame=f, subset=["s"]),
     lambda f: prelk.drop_duplicates(f, ["s"], "last")),
    (lambda f: prelk.normalize_case(f), lambda f: prelk.normalize_case(f, None, "lower")),
    (lambda f: prelk.normalize_case(case_type="upper", frame=f),
     lambda f: prelk.normalize_case(f, None, "upper")),
    (lambda f: prelk.fill_nulls(subset=["i"], value=0, frame=f),
     lambda f: prelk.fill_nulls(f, 0, ["i"])),
    (lambda f: prelk.drop_nulls(subset=["i"], frame=f), lambda f: prelk.drop_nulls(f, ["i"])),
    (lambda f: prelk.strip_whitespace(subset=["s"], frame=f),
     lambda f: prelk.strip_whitespace(f, ["s"])),
    (lambda f: prelk.rename_columns(mapping={"s": "t"}, frame=f),
     lambda f: prelk.rename_columns(f, {"s": "t"})),
    (lambda f: prelk.cast_types(mapping={"i": "string"}, frame=f),
     lambda f: prelk.cast_types(f, {"i": "string"})),
])
def test_defaults_and_keywords_in_any_order(call, same_as):
    first, second = call(sample()), same_as(sample())
    assert first.column_names() == second.column_names()
    assert values(first) == values(second)


@pytest.mark.parametrize("call", [
    lambda: prelk.drop_nulls(None),
    lambda: prelk.rename_columns(sample(), {"s": 1}),
    lambda: prelk.cast_types(sample(), [("i", "string")]),
    lambda: prelk.drop_duplicates(sample(), None, 1),
    lambda: prelk.normalize_case(sample(), None, None),
])
def test_wrong_argument_types_are_refused(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def big_frame():
    # Every call below has work to do: nulls to drop, text to rewrite (a call
    # with nothing to change shares its input and returns at once).
    rows = 300_000
    return prelk.Frame.from_dict({
        "s": [f"  Value {row % 1000}  " for row in range(rows)],
        "i": [row % 977 for row in range(rows)],
        "f": [None if row % 10 == 0 else row / 7 for row in range(rows)],
    })


def counter_moves_during(call):
    """Whether a busy Python thread advanced while `call` ran.

    The switch interval is made huge, so this thread never hands the
    interpreter lock over on its own: the counter can only move while the
    call has released the lock. The busy thread yields regularly (sleep) so
    that this thread gets the lock back once the call is over.
    """
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            if counter[0] % 1000 == 0:
                stop.wait(0.0001)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    worker = threading.Thread(target=spin, daemon=True)
    try:
        worker.start()
        before = counter[0]
        call()
        return counter[0] != before
    finally:
        stop.set()
        sys.setswitchinterval(old_interval)
        worker.join()


RELEASING = {
    "drop_nulls": lambda f: prelk.drop_nulls(f),
    "drop_duplicates": lambda f: prelk.drop_duplicates(f, None, "none"),
    "strip_whitespace": lambda f: prelk.strip_whitespace(f),
    "normalize_case": lambda f: prelk.normalize_case(f, None, "title"),
}
HOLDING = {
    "fill_nulls": lambda f: prelk.fill_nulls(f, 0),
    "rename_columns": lambda f: prelk.rename_columns(f, {"s": "t"}),
    "cast_types": lambda f: prelk.cast_types(f, {"i": "string", "f": "string"}),
}


@pytest.fixture(scope="module")
def frame_for_threads():
    return big_frame()


@pytest.mark.parametrize("name", RELEASING)
def test_releasing_calls_let_other_threads_run(name, frame_for_threads):
    # The other thread must also be scheduled while the call runs; on a busy
    # machine that may take a few tries, but a held lock never lets it move.
    assert any(counter_moves_during(lambda: RELEASING[name](frame_for_threads))
               for _ in range(20))


@pytest.mark.parametrize("name", HOLDING)
def test_holding_calls_keep_other_threads_out(name, frame_for_threads):
    for _ in range(3):
        assert not counter_moves_during(lambda: HOLDING[name](frame_for_threads))


def test_csv_read_lets_other_threads_run(tmp_csv):
    if not hasattr(prelk, "CsvReader"):
        pytest.skip("the CSV reader is not part of this build")
    lines = ["s,i,f"] + [f"value {row},{row},{row / 7}" for row in range(300_000)]
    path = tmp_csv("\n".join(lines) + "\n")
    reader = prelk.CsvReader()
    assert any(counter_moves_during(lambda: reader.read(path)) for _ in range(20))
