"""prelk_interop.read_csv against CsvReader.read: the same frame or the same
error, whatever the threads and block size, and a frame like any other."""

import math
import os
import pathlib
import pickle
import random
import subprocess
import sys
import textwrap

import fsspec
import pytest

import _prelk_cpp as prelk
import prelk_interop
from prelk_interop import read_csv
from read_outcomes import contents, outcome


FIELDS = ["", "1", "-0", "007", "+5", "1.5", "-0.0", "1e999", "1e-400", "inf", "NaN", "true", "FALSE",
          "x", "n/a", " ", "9223372036854775808", '"a,b"', '"two\nlines"', '"say ""hi"""', '"cr\r\nlf"',
          "é", "\xff"]


def random_csv(rng, rows):
    columns = rng.randint(1, 4)
    lean = [rng.choice(FIELDS) for _ in range(columns)]
    lines = ["\ufeff" if rng.random() < 0.2 else "", ",".join(["a", "b", "c", "d"][:columns]), "\n"]
    for _ in range(rows):
        width = columns if rng.random() < 0.9 else rng.randint(0, columns + 1)
        lines.append(",".join(lean[col % columns] if rng.random() < 0.8 else rng.choice(FIELDS)
                              for col in range(width)))
        lines.append(rng.choice(["\n", "\n", "\n", "\r\n", "\n\n"]))
    if rng.random() < 0.1:
        lines.append('"open')
    return "".join(lines).encode("utf-8", "surrogateescape").replace(b"\xc3\xbf", b"\xff")


CONFIGS = [
    {},
    {"has_header": False},
    {"delimiter": ";", "trim_headers": False},
    {"usecols": ["b", "a", "b"]},
    {"usecols": ["a", "missing"]},
    {"nrows": 3},
]


def make_config(options):
    config = prelk.CsvConfig()
    for name, value in options.items():
        setattr(config, name, value)
    return config


@pytest.mark.parametrize("seed", range(12))
def test_equals_the_serial_read(tmp_csv, seed):
    rng = random.Random(seed)
    path = tmp_csv(random_csv(rng, rng.choice([5, 40, 300])))
    size = os.path.getsize(path)
    for options in CONFIGS:
        config = make_config(options)
        expected = outcome(lambda: prelk.CsvReader(config).read(path))
        for block_size in sorted({1, 2, 7, 64, 1000, size, size + 1}):
            for threads in (1, 2, 7):
                got = outcome(lambda: read_csv(path, config, threads=threads, block_size=block_size))
                assert got == expected, (options, block_size, threads, open(path, "rb").read())


def test_types_come_from_every_row(tmp_csv):
    # Each step of the type ladder sits in another block.
    rows = ["7"] * 500 + ["2.5"] + ["8"] * 500 + ["-0"] + ["9223372036854775808"] + ["n/a"]
    path = tmp_csv("ladder,flag,empty\n" + "".join(f"{value},{'true' if i % 2 else ''},\n"
                                                   for i, value in enumerate(rows)))
    serial = prelk.CsvReader().read(path)
    frame = read_csv(path, threads=2, block_size=256)
    assert frame.dtypes() == serial.dtypes() == {"ladder": "string", "flag": "bool", "empty": "string"}
    assert contents(frame) == contents(serial)
    no_text = tmp_csv("x\n" + "1\n" * 400 + "-0\n" + "1e999\n" + "2.5\n")
    floats = read_csv(no_text, threads=2, block_size=100).column_by_name("x").to_python_list()
    assert math.copysign(1, floats[400]) == -1 and floats[401] is None and floats[-1] == 2.5


@pytest.mark.parametrize(("content", "options"), [
    ("a,b\n1,2\n" * 50 + '3,"open\n', {}),
    ("a,a\n" + "1,2\n" * 50, {}),
    ("a,\n" + "1,2\n" * 50, {}),
    ("a,b\n" + "1,2\n" * 50, {"usecols": ["b", "zz"]}),
    ('"a\n' + "1\n" * 50, {}),
])
def test_failures_are_the_serial_reads(tmp_csv, content, options):
    path = tmp_csv(content)
    config = make_config(options)
    expected = outcome(lambda: prelk.CsvReader(config).read(path))
    assert expected[0] is RuntimeError
    assert outcome(lambda: read_csv(path, config, threads=2, block_size=16)) == expected


def test_paths_that_cannot_be_read(tmp_path):
    for path in (tmp_path / "missing.csv", tmp_path):
        with pytest.raises(RuntimeError, match="^Cannot open file: " + str(path) + "$"):
            read_csv(path, threads=2, block_size=1)


def test_a_pipe_reads_like_a_file(tmp_path):
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    writer = subprocess.Popen([sys.executable, "-c", f"open({str(fifo)!r}, 'w').write('a\\n1\\n2\\n')"])
    try:
        frame = read_csv(fifo, threads=2, block_size=1)
    finally:
        writer.wait(timeout=30)
    assert frame.column_by_name("a").to_python_list() == [1, 2]


@pytest.mark.parametrize(("arguments", "error", "message"), [
    ({"threads": 0}, ValueError, "threads must be at least 1"),
    ({"threads": 1.5}, TypeError, "threads must be an int or None"),
    ({"block_size": 0}, ValueError, "block_size must be at least 1"),
    ({"block_size": "4MB"}, TypeError, "block_size must be an int or None"),
    ({"config": {"delimiter": ";"}}, TypeError, "config must be a CsvConfig or None"),
])
def test_bad_arguments(tmp_csv, arguments, error, message):
    path = tmp_csv("a\n1\n")
    with pytest.raises(error, match=message):
        read_csv(path, **arguments)


def test_the_result_is_an_ordinary_frame(tmp_csv):
    np = pytest.importorskip("numpy")
    lines = "".join(f"{i},{i * 0.5},{' x ' if i % 3 else ''},{'true' if i % 2 else 'false'}\n"
                    for i in range(3000))
    path = tmp_csv("id,score,name,flag\n" + lines)
    frame = read_csv(pathlib.Path(path), threads=2, block_size=512)
    serial = prelk.CsvReader().read(path)
    assert contents(prelk.drop_nulls(prelk.strip_whitespace(frame))) == contents(
        prelk.drop_nulls(prelk.strip_whitespace(serial)))
    assert contents(pickle.loads(pickle.dumps(frame, protocol=5))) == contents(serial)
    ids = frame.column_by_name("id").to_numpy_int()
    assert np.array_equal(ids, np.arange(3000))
    ids[0] = 42  # one buffer per column, writable through numpy like any other
    assert frame.column_by_name("id").at(0) == 42
    del ids
    frame.column_by_name("id").push_back(7)
    assert frame.column_by_name("id").size() == 3001
    pa = pytest.importorskip("pyarrow")
    assert pa.table(prelk_interop.to_arrow(serial)).equals(pa.table(prelk_interop.to_arrow(
        read_csv(path, threads=2, block_size=512))))


def test_columns_written_in_place_behave_as_one_column(tmp_csv):
    # Blocks write their numbers and texts straight into each column's one
    # buffer: integers that later blocks make floats turn doubles in place,
    # blank lines and quoted line breaks leave gaps that are closed up, and
    # texts move down to meet the block before. Every call must see one
    # ordinary column, equal to the serial read's.
    np = pytest.importorskip("numpy")
    pa = pytest.importorskip("pyarrow")
    lines = []
    for i in range(4000):
        amount = f"{i}.25" if i > 3000 else str(i)  # int64 blocks, then float64 ones
        note = f'"line\nbreak {i}"' if i % 97 == 0 else ("" if i % 5 == 0 else f" note {i % 13} ")
        lines.append(f"{i},{amount},{note},{'' if i % 7 == 0 else i % 3}\n")
        if i % 250 == 0:
            lines.append("\n")
    path = tmp_csv("id,amount,note,small\n" + "".join(lines))
    serial = prelk.CsvReader().read(path)
    frame = read_csv(path, threads=2, block_size=1024)
    assert contents(frame) == contents(serial)
    assert frame.dtypes() == serial.dtypes()
    amounts = frame.column_by_name("amount").to_numpy_float()
    assert np.array_equal(amounts, serial.column_by_name("amount").to_numpy_float())
    amounts[1] = -1.0  # numpy shares the column's one buffer
    assert frame.column_by_name("amount").at(1) == -1.0
    del amounts
    for name in ("id", "small"):
        column = frame.column_by_name(name)
        assert np.array_equal(column.to_numpy_int(), serial.column_by_name(name).to_numpy_int())
        assert np.array_equal(column.get_null_mask(), serial.column_by_name(name).get_null_mask())
    frame = read_csv(path, threads=2, block_size=1024)
    cleaned = [
        lambda f: prelk.drop_nulls(f),
        lambda f: prelk.fill_nulls(f, 0, ["small"]),
        lambda f: prelk.drop_duplicates(f, ["small"], "last"),
        lambda f: prelk.strip_whitespace(f),
        lambda f: prelk.normalize_case(f, None, "upper"),
        lambda f: prelk.cast_types(f, {"amount": "string", "small": "float64"}),
    ]
    for clean in cleaned:
        assert contents(clean(frame)) == contents(clean(serial))
    assert pa.table(prelk_interop.to_arrow(frame)).equals(pa.table(prelk_interop.to_arrow(serial)))
    buffers = []
    dumped = pickle.dumps(frame, protocol=5, buffer_callback=buffers.append)
    assert contents(pickle.loads(dumped, buffers=buffers)) == contents(serial)
    assert contents(frame.clone()) == contents(serial)


@pytest.mark.timeout(300)
def test_ctrl_c_stops_the_read_and_its_threads(tmp_path):
    # In a child process: a SIGINT during a long read raises KeyboardInterrupt
    # soon, and the read's threads are gone when it does.
    script = textwrap.dedent("""
        import os, signal, threading, time
        from prelk_interop import read_csv
        path = os.path.join(%r, "big.csv")
        with open(path, "w") as out:
            line = "1,2.5,some text,true\\n"
            out.write("a,b,c,d\\n" + line * 1_500_000)
        tasks = lambda: len(os.listdir("/proc/self/task"))
        before = tasks()
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        try:
            while time.monotonic() - started < 120:
                read_csv(path, threads=2, block_size=1 << 16)
        except KeyboardInterrupt:
            stopped = time.monotonic() - started
            time.sleep(0.1)  # the timer's own thread ends
            print("interrupted", stopped, tasks() - before)
    """) % str(tmp_path)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=280,
                         env={**os.environ})
    assert run.returncode == 0, run.stderr
    words = run.stdout.split()
    assert words[0] == "interrupted", run.stdout
    assert float(words[1]) < 100  # not the loop running out
    assert int(words[2]) <= 0  # no thread of the read is left



@pytest.mark.parametrize(("file_size", "threads", "expected"), [
    (100, 8, (prelk_interop.DEFAULT_BLOCK_SIZE, 1)),            # a small file: no thread
    ((8 << 20) - 1, 2, (prelk_interop.DEFAULT_BLOCK_SIZE, 1)),  # too small to pay for threads
    (8 << 20, 2, (1 << 20, 2)),
    (14 << 20, 2, ((14 << 20) // 8, 2)),                         # about 4 blocks a thread
    (8 << 20, 16, (256 << 10, 16)),                              # never under 256 KiB
    (1 << 30, 2, (prelk_interop.DEFAULT_BLOCK_SIZE, 2)),
])
def test_default_blocks_follow_the_file_size(tmp_path, monkeypatch, file_size, threads, expected):
    path = tmp_path / "sized.csv"
    with open(path, "wb") as out:
        out.truncate(file_size)
    seen = []
    monkeypatch.setattr(prelk_interop._read._native, "read_csv_in_blocks",
                        lambda path, config, threads, block_size: seen.append((block_size, threads)))
    read_csv(path, threads=threads)
    assert seen == [expected]


# A plain object behind a URL is fetched in byte ranges on threads and read
# as bytes in memory. Ranges and the size worth fetching are made tiny here,
# so that small files cross many range edges (quoted line breaks too).

@pytest.fixture
def tiny_ranges(monkeypatch):
    """Ranges of 61 bytes for objects of 1 byte or more; counts the ranges
    fetched."""
    from prelk_interop import _ranged, _sources

    monkeypatch.setattr(_ranged, "RANGE_SIZE", 61)
    monkeypatch.setattr(_ranged, "SMALLEST_OBJECT", 1)
    monkeypatch.setattr(_ranged, "STREAMED_SCHEMES", frozenset())
    fetched = []
    real_fetch = _sources.Remote.fetch

    def counting(remote, begin, end, planned_size=None):
        fetched.append((begin, end))
        return real_fetch(remote, begin, end, planned_size)

    monkeypatch.setattr(_sources.Remote, "fetch", counting)
    return fetched


QUOTED_LINES = b'id,text\n' + b"".join(b'%d,"line %d\nand ""more""\r\nend"\n' % (i, i) for i in range(40))
URL_FILES = [
    ("quoted line breaks across range edges", QUOTED_LINES, {}),
    ("malformed: an open quote", b"a,b\n1,2\n" * 30 + b'3,"open\n', {}),
    ("malformed: a repeated name", b"a,a\n" + b"1,2\n" * 30, {}),
    ("a usecols name the file lacks", b"a,b\n" + b"1,2\n" * 30, {"usecols": ["b", "zz"]}),
    ("nrows: streamed", QUOTED_LINES, {"nrows": 3}),
]


@pytest.mark.parametrize("where", ["s3", "memory"])
def test_a_url_fetched_in_ranges_equals_the_serial_read(request, tmp_csv, tiny_ranges, where):
    store = request.getfixturevalue("s3") if where == "s3" else None
    cases = [(f"seed {seed}", random_csv(random.Random(seed), random.Random(seed).choice([5, 40, 300])), options)
             for seed in range(6) for options in CONFIGS] + URL_FILES
    for index, (label, data, options) in enumerate(cases):
        config = make_config(options)
        expected = outcome(lambda: prelk.CsvReader(config).read(tmp_csv(data)))
        if store is not None:
            url, storage_options = store.put(f"ranges/{index}.csv", data), store.storage_options
        else:
            url, storage_options = f"memory://prelk-ranges/{os.getpid()}/{index}.csv", None
            fsspec.filesystem("memory").pipe(url, data)
        for threads in (1, 2):
            tiny_ranges.clear()
            got = outcome(lambda: read_csv(url, config, threads=threads, block_size=64,
                                           storage_options=storage_options))
            assert got == expected, (label, threads, data)
            ranged = options.get("nrows") is None and len(data) > 0
            assert (len(tiny_ranges) == -(-len(data) // 61)) if ranged else not tiny_ranges, label
    if store is None:
        fsspec.filesystem("memory").rm(f"memory://prelk-ranges/{os.getpid()}", recursive=True)
