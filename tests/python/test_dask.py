"""prelk_interop.dask on a local cluster of two worker processes: many files
read, cleaned and deduplicated give what one read of their concatenation
gives, type disagreements between files are reported, and a worker killed in
the middle of a job changes nothing.

Clean functions here are closures made by factories: Dask pickles them by
value, while a module-level function of this file would be pickled by name
and the workers cannot import this test module."""

import bz2
import contextlib
import csv
import gzip
import os
import random
import re
import signal
import subprocess
import sys

import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")

import _prelk_cpp as prelk  # noqa: E402
import prelk_interop.dask as prelk_dask  # noqa: E402

HEADER = ["name", "email", "city", "age", "score", "orders", "active"]
KEYS = ["name", "email", "city"]
PANDAS_DTYPES = {
    "string": pd.StringDtype("pyarrow"),
    "int64": pd.ArrowDtype(pa.int64()),
    "float64": pd.ArrowDtype(pa.float64()),
    "bool": pd.ArrowDtype(pa.bool_()),
    "null": pd.ArrowDtype(pa.null()),
}


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    try:
        with distributed.Client(cluster) as dask_client:
            yield dask_client
    finally:
        cluster.close()


def people(rng):
    """A pool of customers; each always has the same raw age, score, orders
    and active texts, so rows of one person differ only in what cleaning
    evens out (white space, letter case) or in a missing city."""
    firsts = ["ada", "alan", "grace", "edsger", "barbara", "donald", "frances", "john"]
    lasts = ["lovelace", "turing", "hopper", "liskov", "knuth", "allen"]
    cities = ["london", "new york", "Washington, D.C.", "zurich", "boston"]
    pool = []
    for first in firsts:
        for last in rng.sample(lasts, 3):
            pool.append({
                "name": f"{first} {last}",
                "email": f"{first}.{last}@example.com",
                "city": rng.choice(cities),
                "age": rng.choice([str(rng.randint(20, 80)), "n/a", ""]),
                "score": rng.choice([f"{rng.randint(40, 99)}.{rng.choice([0, 5, 25])}", ""]),
                "orders": rng.choice([str(rng.randint(0, 30)), ""]),
                "active": rng.choice(["true", "FALSE", "True", ""]),
            })
    return pool


def messy(rng, person):
    """One row of a person as a careless export writes it."""
    def case(text):
        return rng.choice([text, text.upper(), text.title(), text.lower()])

    row = dict(person)
    row["name"] = rng.choice(["", " ", "  "]) + case(person["name"]) + rng.choice(["", " "])
    row["email"] = case(person["email"])
    row["city"] = "" if rng.random() < 0.15 else rng.choice(["", " "]) + case(person["city"])
    return [row[column] for column in HEADER]


@pytest.fixture(scope="module")
def parts(tmp_path_factory):
    """Five CSV parts with repeats within and across parts, and the same rows
    concatenated into one file: (directory of parts, path of the whole)."""
    rng = random.Random(20261215)
    pool = people(rng)
    folder = tmp_path_factory.mktemp("parts")
    rows_per_part = [rng.choice(pool) for _ in range(5) for _ in range(30)]
    rows = [messy(rng, person) for person in rows_per_part]
    for number in range(5):
        with open(folder / f"part-{number}.csv", "w", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            writer.writerow(HEADER)
            writer.writerows(rows[number * 30:(number + 1) * 30])
    whole = tmp_path_factory.mktemp("whole") / "all.csv"
    with open(whole, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(HEADER)
        writer.writerows(rows)
    return str(folder), str(whole)


def make_clean(dedupe_keep=None):
    def clean(frame):
        frame = prelk.strip_whitespace(frame)
        frame = prelk.normalize_case(frame, ["name", "city"], "title")
        frame = prelk.normalize_case(frame, ["email"], "lower")
        frame = prelk.fill_nulls(frame, "Unknown", ["city"])
        frame = prelk.drop_nulls(frame, ["name"])
        if dedupe_keep is not None:
            frame = prelk.drop_duplicates(frame, KEYS, dedupe_keep)
        return frame

    return clean


def make_killing_clean(marker, client_pid, inner):
    """inner, except that the first call in a worker process kills that
    process; the marker file, made with O_EXCL, lets that happen once."""
    def clean(frame):
        if os.getpid() != client_pid:
            try:
                fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                pass
            else:
                os.close(fd)
                os.kill(os.getpid(), signal.SIGKILL)
        return inner(frame)

    return clean


DTYPES = {"age": "int64"}


def single_read(path, keep="first", subset=KEYS):
    """What one process gets from the whole file: read, clean, cast, dedupe."""
    frame = make_clean()(prelk.CsvReader().read(path))
    frame = prelk.cast_types(frame, DTYPES)
    return prelk.drop_duplicates(frame, subset, keep)


def assert_same(computed, frame):
    """Same column names, dtypes, values and nulls, row by row; floats
    compare by their text, so -0.0 differs from 0.0 and NaN equals NaN."""
    names = frame.column_names()
    assert list(computed.columns) == names
    dtypes = frame.dtypes()
    assert [computed[name].dtype for name in names] == [PANDAS_DTYPES[dtypes[name]] for name in names]
    for name in names:
        got = [repr(value) for value in pa.array(computed[name]).to_pylist()]
        assert got == [repr(value) for value in frame.column_by_name(name).to_python_list()], name


@pytest.mark.timeout(180)
@pytest.mark.parametrize(("keep", "subset", "per_part_keep"), [
    ("first", KEYS, "first"),
    ("last", KEYS, "last"),
    ("none", KEYS, None),
    ("first", None, None),
])
def test_many_files_equal_one_read(client, parts, keep, subset, per_part_keep):
    folder, whole = parts
    ddf = prelk_dask.read_csv(folder, clean=make_clean(per_part_keep), dtypes=DTYPES)
    assert ddf.npartitions == 5
    result = prelk_dask.drop_duplicates(ddf, subset, keep=keep)
    assert result.npartitions == 5
    computed = result.compute()
    expected = single_read(whole, keep, subset)
    # The data must exercise the interesting paths: repeats across parts,
    # and int columns with nulls that have to stay int64.
    assert 0 < expected.num_rows() < len(ddf.compute())
    assert None in expected.column_by_name("orders").to_python_list()
    assert None in expected.column_by_name("age").to_python_list()
    assert_same(computed, expected)


@pytest.mark.timeout(120)
@pytest.mark.parametrize(("first", "other", "column", "other_type", "first_type", "settled"), [
    ("id,score\n1,2\n2,3\n", "id,score\n3,2.5\n", "score", "float64", "int64", [2.0, 3.0, 2.5]),
    ("id,score\n1,2.5\n", "id,score\n2,3\n4,5\n", "score", "int64", "float64", [2.5, 3.0, 5.0]),
    ("id,score\n1,2\n2,3\n", "id,score\n3,\n4,\n", "score", "string", "int64",
     [2.0, 3.0, None, None]),
])
def test_types_first_names_a_disagreement_then_dtypes_settle_it(client, tmp_csv, first, other, column,
                                                                 other_type, first_type, settled):
    first_path = tmp_csv(first, "a.csv")
    other_path = tmp_csv(other, "b.csv")
    # Without the type pass only a full read of each file tells its types,
    # so the error comes when the partition is computed, not when the graph
    # is built.
    ddf = prelk_dask.read_csv([first_path, other_path], types="first")
    with pytest.raises(ValueError) as error:
        ddf.compute()
    message = str(error.value)
    for fragment in (other_path, repr(column), f"is {other_type}", f"{first_type} in {first_path}"):
        assert fragment in message

    computed = prelk_dask.read_csv([first_path, other_path], dtypes={column: "float64"},
                                   types="first").compute()
    assert computed[column].dtype == PANDAS_DTYPES["float64"]
    assert pa.array(computed[column]).to_pylist() == settled


@pytest.mark.timeout(120)
@pytest.mark.parametrize("other", ["id,total\n3,4\n", "score,id\n4,3\n", "id\n3\n"])
def test_columns_must_match_the_first_file(client, tmp_csv, other):
    first_path = tmp_csv("id,score\n1,2\n", "a.csv")
    other_path = tmp_csv(other, "b.csv")
    with pytest.raises(ValueError, match=re.escape(other_path) + " has the columns .* but "
                       + re.escape(first_path)):
        prelk_dask.read_csv([first_path, other_path]).compute()


@pytest.mark.timeout(120)
def test_paths_as_directory_glob_or_list(client, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for name, first_id in [("p10.csv", 10), ("p02.csv", 2), ("p1.csv", 1), ("notes.txt", 99)]:
        (folder / name).write_text(f"id\n{first_id}\n{first_id + 100}\n")
    (folder / "sub.csv").mkdir()  # a directory named like a part is not a file

    def ids(paths):
        return pa.array(prelk_dask.read_csv(paths).compute()["id"]).to_pylist()

    assert ids(str(folder)) == [2, 102, 1, 101, 10, 110]  # sorted names
    assert ids(folder / "p1*.csv") == [1, 101, 10, 110]
    assert ids([folder / "p10.csv", str(folder / "p02.csv")]) == [10, 110, 2, 102]


def write(folder):
    path = os.path.join(folder, "ab.csv")
    with open(path, "w") as out:
        out.write("a,b\n1,2\n")
    return path


@pytest.mark.timeout(60)
@pytest.mark.parametrize(("arguments", "error", "fragment"), [
    (lambda d: ([],), ValueError, "empty"),
    (lambda d: (os.path.join(d, "*.csv"),), FileNotFoundError, "no CSV files match"),
    (lambda d: (d,), FileNotFoundError, "no CSV files match"),
    (lambda d: (os.path.join(d, "missing.csv"),), RuntimeError, "Cannot open file"),
    (lambda d: (write(d), None, None, {"nope": "int64"}), ValueError, "'nope'"),
    (lambda d: (write(d), None, lambda frame: frame.column_names()), TypeError, "clean must return"),
    (lambda d: (write(d), None, lambda frame: prelk.rename_columns(frame, {"b": "a"})),
     ValueError, "repeated column names ['a']"),
    (lambda d: (write(d), None, None, {"a": "text"}), ValueError, "Unknown target dtype"),
], ids=["empty list", "no glob match", "empty directory", "missing file", "unknown dtypes column",
        "clean returns no frame", "clean repeats a name", "unknown dtype"])
def test_errors_found_when_the_graph_is_built(tmp_path, arguments, error, fragment):
    with pytest.raises(error, match=re.escape(fragment)):
        prelk_dask.read_csv(*arguments(str(tmp_path)))


@pytest.mark.timeout(60)
@pytest.mark.parametrize(("subset", "keep", "error"), [
    (["nope"], "first", KeyError),
    ("a", "first", TypeError),
    ([], "first", ValueError),
    (None, "First", ValueError),
])
def test_drop_duplicates_rejects_bad_arguments(tmp_csv, subset, keep, error):
    ddf = prelk_dask.read_csv([tmp_csv("a,b\n1,2\n")])
    with pytest.raises(error):
        prelk_dask.drop_duplicates(ddf, subset, keep=keep)


@pytest.mark.timeout(240)
def test_worker_killed_mid_job_changes_nothing(client, parts, tmp_path):
    folder, whole = parts
    before = set(client.scheduler_info()["workers"])
    marker = str(tmp_path / "killed")
    clean = make_killing_clean(marker, os.getpid(), make_clean("first"))
    ddf = prelk_dask.read_csv(folder, clean=clean, dtypes=DTYPES)
    computed = prelk_dask.drop_duplicates(ddf, KEYS).compute()
    assert os.path.exists(marker)
    assert_same(computed, single_read(whole))
    # The nanny started a new worker process in place of the killed one.
    client.wait_for_workers(2, timeout=120)
    after = set(client.scheduler_info()["workers"])
    assert len(after) == 2 and after != before


@pytest.mark.timeout(120)
def test_dask_is_imported_only_by_prelk_interop_dask():
    plain = ("import sys, prelk_interop\n"
             "loaded = {'dask', 'distributed', 'pandas'} & set(sys.modules)\n"
             "assert not loaded, loaded\n")
    subprocess.run([sys.executable, "-c", plain], check=True)
    missing = ("import sys\n"
               "sys.modules['dask'] = None\n"
               "try:\n"
               "    import prelk_interop.dask\n"
               "except ImportError as error:\n"
               "    print(error)\n")
    out = subprocess.run([sys.executable, "-c", missing], check=True, capture_output=True, text=True)
    assert "pip install 'prelk-cpp[dask]'" in out.stdout


@pytest.mark.timeout(240)
def test_example_job_runs(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "many_files_dask.py")
    out_dir = tmp_path / "unique"
    parts_dir = tmp_path / "parts"
    parts_dir.mkdir()
    # Its own sample parts, written where this test can look at them.
    sys.path.insert(0, os.path.dirname(example))
    try:
        import many_files_dask
    finally:
        sys.path.pop(0)
    many_files_dask.write_sample_parts(str(parts_dir))
    run = subprocess.run([sys.executable, example, str(parts_dir), str(out_dir)],
                         capture_output=True, text=True, timeout=200)
    assert run.returncode == 0, run.stderr
    assert "distinct customers written" in run.stdout
    written = pd.read_parquet(out_dir, dtype_backend="pyarrow")
    assert list(written.columns) == ["id", "name", "email", "city", "age", "score", "active"]
    assert str(written["age"].dtype) == "int64[pyarrow]"
    assert not written.duplicated(["name", "email"]).any()
    assert written["id"].is_monotonic_increasing


@pytest.mark.timeout(120)
def test_file_without_rows_takes_the_first_files_types(client, tmp_csv):
    paths = [tmp_csv("id,score,name\n1,2.5,ada\n", "a.csv"), tmp_csv("id,score,name\n", "b.csv"),
             tmp_csv("id,score,name\n2,,\n", "c.csv")]
    # b.csv alone would make every column string; only c.csv's empty score needs dtypes.
    computed = prelk_dask.read_csv(paths, dtypes={"score": "float64"}).compute()
    expected = prelk.Frame.from_dict({"id": [1, 2], "score": [2.5, None], "name": ["ada", None]})
    assert_same(computed, expected)


@contextlib.contextmanager
def scheduled(scheduler, request):
    """Runs read_csv's passes and the computations in the block on the
    two-worker cluster or in this thread; gives the function that computes."""
    if scheduler == "cluster":
        client = request.getfixturevalue("client")
        yield lambda ddf: client.compute(ddf).result()
    else:
        with dask.config.set(scheduler="sync"):
            yield lambda ddf: ddf.compute()


def read_with(scheduler, request, paths, **options):
    """read_csv(paths, **options) computed, all on one scheduler."""
    with scheduled(scheduler, request) as compute:
        return compute(prelk_dask.read_csv(paths, **options))


SCHEDULERS = ["sync", "cluster"]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("scheduler", SCHEDULERS)
@pytest.mark.parametrize(("name", "decoy"), [
    ("q[1].csv", "q1.csv"), ("a*b.csv", "aXb.csv"), ("w?.csv", "wz.csv"), ("[ab].csv", "a.csv"),
])
def test_a_path_that_names_a_file_is_that_file(request, tmp_path, scheduler, name, decoy):
    (tmp_path / name).write_text("id\n1\n")
    (tmp_path / decoy).write_text("id\n2\n")
    assert pa.array(read_with(scheduler, request, str(tmp_path / name))["id"]).to_pylist() == [1]
    # Without the decoy, the file is still found, not "no file matches".
    (tmp_path / decoy).unlink()
    assert pa.array(read_with(scheduler, request, tmp_path / name)["id"]).to_pylist() == [1]


def strip_clean():
    def clean(frame):
        return prelk.strip_whitespace(frame)

    return clean


@pytest.mark.timeout(120)
@pytest.mark.parametrize("scheduler", SCHEDULERS)
@pytest.mark.parametrize(("content", "clean", "types", "when", "error", "reason"), [
    (b"a\nok\n\xff\n", None, "all", "compute", ValueError,
     "Column 'a' holds bytes that are not valid UTF-8 at row 1; Arrow strings must be UTF-8 "
     "(rows count from 0 within this file)"),
    (b"a\nok\n\xff\n", strip_clean, "all", "compute", ValueError,
     "at row 1; Arrow strings must be UTF-8 (rows count from 0 within this file, after clean)"),
    (b'a\n"open\n', None, "all", "read", RuntimeError, "Unterminated quoted CSV record"),
    (b"b\nx\n", None, "all", "read", ValueError, "has the columns ['b'], but"),
    (b'a\n"open\n', None, "first", "compute", RuntimeError, "Unterminated quoted CSV record"),
    (b"b\nx\n", None, "first", "compute", ValueError, "has the columns ['b'], but"),
    (b"a\n1\n", None, "first", "compute", ValueError, "column 'a' is int64, but string in"),
], ids=["not utf-8", "not utf-8 after clean", "open quote", "other columns",
        "open quote, types first", "other columns, types first", "other type, types first"])
def test_a_partitions_error_starts_with_its_file(request, tmp_path, scheduler, content, clean,
                                                  types, when, error, reason):
    good = tmp_path / "good.csv"
    good.write_text("a\nfine\n")
    bad = tmp_path / "bad.csv"
    bad.write_bytes(content)
    options = {"clean": clean() if clean else None, "types": types}
    with scheduled(scheduler, request) as compute:
        # The type pass reads every file at once; what only converting or
        # checking a partition finds comes when it is computed.
        if when == "read":
            with pytest.raises(error) as raised:
                prelk_dask.read_csv([str(good), str(bad)], **options)
        else:
            ddf = prelk_dask.read_csv([str(good), str(bad)], **options)
            with pytest.raises(error) as raised:
                compute(ddf)
    message = str(raised.value)
    assert message.startswith(f"{bad}: ") or message.startswith(f"{bad} has"), message
    assert reason in message


def test_the_first_files_error_starts_with_its_file(tmp_path):
    # The first file is read at once, on the client.
    first = tmp_path / "first.csv"
    first.write_text("a\nx\n")

    def clean(frame):
        return prelk.drop_nulls(frame, ["nope"])

    with pytest.raises(IndexError, match="^" + re.escape(f"{first}: Column not found: nope")):
        prelk_dask.read_csv([str(first)], clean=clean)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_files_without_records_add_no_rows(request, tmp_path, scheduler):
    contents = [b"", b"id,name\n1,ada\n", b"", b"id,name\n", b"id,name\n2,\n", b""]
    paths = []
    for number, content in enumerate(contents):
        path = tmp_path / f"part{number}.csv"
        path.write_bytes(content)
        paths.append(str(path))
    computed = read_with(scheduler, request, paths)
    # One read of the joined bytes, without the repeated headers, skips the
    # empty files the same way.
    whole = tmp_path / "whole.csv"
    whole.write_bytes(b"id,name\n1,ada\n2,\n")
    assert_same(computed, prelk.CsvReader().read(str(whole)))

    # A header-only file must still have the right columns.
    wrong = tmp_path / "wrong.csv"
    wrong.write_bytes(b"id,city\n")
    with pytest.raises(ValueError, match=re.escape(f"{wrong} has the columns ['id', 'city']")):
        read_with(scheduler, request, paths + [str(wrong)])


# Every hazard of a record boundary in a few lines: a byte-order mark, CR LF
# and LF ends, empty lines, quoted line breaks (LF and CR LF), escaped quotes
# at the ends of fields, rows too short and too long, no final line end. And
# each step of the type ladder in a later row, so some block sizes put each
# in a block of its own: n goes int, decimal, "n/a"; z has "-0" before its
# decimals; big holds a value past int64 (null in an int64 column); none is
# empty everywhere.
TRICKY_HEADER = b"\xef\xbb\xbfid,text,n,z,big,flag,none\r\n"
TRICKY_BODY = (
    b"1,plain,1,-0,1,true,\r\n"
    b'2,"line\nbreak",2,0,2,false\n'
    b"\r\n"
    b'3,"crlf\r\ninside",3,5,3,TRUE\r\n'
    b'4,"say ""hi""",4,-0,4,\n'
    b"\n"
    b'5,"""",5,,5,false\n'
    b"6,ragged\n"
    b'7,"x,y",2.5,1,6,true,,extra\n'
    b'8,"a""\nb",7,0.5,9223372036854775808,false\r\n'
    b"9,,n/a,-0,7,true\n"
    b'10,"end""",8,1,8,false'
)
TRICKY = TRICKY_HEADER + TRICKY_BODY


def rename_by_position():
    """A clean that gives repeated columns (usecols may repeat a name)
    distinct names: name_position."""
    def clean(frame):
        renamed = prelk.Frame()
        for index in range(frame.num_cols()):
            column = frame.column_by_index(index)
            name = f"{column.name()}_{index}"
            one = prelk.Frame.from_dict({name: column.to_python_list()}, {name: column.dtype()})
            renamed.add_column(one.column_by_index(0))
        return renamed

    return clean


def make_config(**fields):
    config = prelk.CsvConfig()
    for name, value in fields.items():
        setattr(config, name, value)
    return config


@pytest.mark.timeout(600)
@pytest.mark.parametrize(("content", "fields", "clean", "every_size"), [
    (TRICKY, {}, None, True),
    (b"\xef\xbb\xbf" + TRICKY_BODY, {"has_header": False}, None, False),
    (TRICKY, {"usecols": ["z", "id", "z", "n", "text"]}, rename_by_position, False),
], ids=["header", "no header", "usecols with a repeat"])
def test_blocks_equal_one_read_of_the_file(tmp_csv, content, fields, clean, every_size):
    path = tmp_csv(content)
    config = make_config(**fields)
    clean = clean() if clean else None
    expected = prelk.CsvReader(config).read(path)
    if clean:
        expected = clean(expected)
    sizes = range(1, len(content) + 1) if every_size else [*range(1, 48), 100, len(content)]
    with dask.config.set(scheduler="sync"):
        for blocksize in sizes:
            ddf = prelk_dask.read_csv(path, config, clean, blocksize=blocksize)
            if blocksize < 16:
                assert ddf.npartitions > 5, blocksize
            try:
                assert_same(ddf.compute(), expected)
            except AssertionError as error:
                raise AssertionError(f"blocksize {blocksize}: {error}") from error


@pytest.mark.timeout(180)
def test_blocks_on_the_cluster_equal_one_read(client, tmp_csv):
    path = tmp_csv(TRICKY)
    expected = prelk.CsvReader().read(path)
    for blocksize in [3, 17, "40B", len(TRICKY) // 2]:
        with distributed.get_task_stream(client) as stream:
            ddf = prelk_dask.read_csv(path, blocksize=blocksize)
        assert ddf.npartitions > 1
        # The plan and the type pass ran on the workers.
        names = {task["key"].split("-")[0] for task in stream.data if isinstance(task["key"], str)}
        assert {"_layout_task", "_scan_task", "_summary_task"} <= names, names
        assert_same(client.compute(ddf).result(), expected)


@pytest.mark.timeout(180)
@pytest.mark.parametrize("files", [
    [b"1,2\n2,3\n", b"3,2.5\n"],
    [b"1,2\n", b"2,3\n", b"3,n/a\n4,5\n"],
    [b"1,-0\n2,\n", b"3,1.5\n"],
    [b"1,\n2,\n", b"3,4\n"],
    [b"1,\n", b"2,\n"],
    [b"1,true\n", b"2,0\n"],
    [b"1,9223372036854775808\n", b"2,\n", b"3,4\n"],
    [b"1,3\n", b"", b"2,4.5\n"],
], ids=["int then decimal", "n/a in one file", "-0 then decimal", "empty then int", "empty everywhere",
        "bool and int", "past int64", "header only in between"])
@pytest.mark.parametrize("blocksize", [None, 4])
@pytest.mark.parametrize("header", [b"id,score\n", b""], ids=["header", "no header"])
def test_types_join_over_all_files_as_one_read(tmp_path, files, blocksize, header):
    config = make_config(has_header=bool(header))
    paths = []
    for number, body in enumerate(files):
        paths.append(tmp_path / f"part{number}.csv")
        paths[-1].write_bytes(header + body)
    whole = tmp_path / "whole.csv"
    whole.write_bytes(header + b"".join(files))
    with dask.config.set(scheduler="sync"):
        computed = prelk_dask.read_csv(paths, config, blocksize=blocksize).compute()
    assert_same(computed, prelk.CsvReader(config).read(str(whole)))


# Files without empty lines, so their first rows are their first records.
LIMITED = {
    "a.csv": [b'1,1,"a\nb"', b"2,2,x", b"3,2.5,y", b"4,n/a,z"],
    "b.csv": [b'5,7,"q""r"', b"6,-0,s", b"7,8.5,t"],
}


@pytest.mark.timeout(180)
@pytest.mark.parametrize("nrows", [0, 2, 3, 10])
@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_nrows_limits_each_file(request, tmp_path, scheduler, nrows):
    paths = []
    for name, records in LIMITED.items():
        paths.append(str(tmp_path / name))
        (tmp_path / name).write_bytes(b"id,n,text\n" + b"\n".join(records) + b"\n")
    kept = [record for records in LIMITED.values() for record in records[:nrows]]
    whole = tmp_path / "whole.csv"
    whole.write_bytes(b"id,n,text\n" + b"".join(record + b"\n" for record in kept))
    # Small blocks would split the files; the limit keeps each whole.
    computed = read_with(scheduler, request, paths, config=make_config(nrows=nrows), blocksize=2)
    assert_same(computed, prelk.CsvReader().read(str(whole)))


@pytest.mark.timeout(180)
@pytest.mark.parametrize("blocksize", [None, 5])
@pytest.mark.parametrize("types", ["all", "first"])
def test_a_missing_usecols_name_raises_the_readers_error(tmp_csv, blocksize, types):
    good = tmp_csv("a,b\n1,2\n3,4\n", "good.csv")
    lacking = tmp_csv("a,c\n1,2\n3,4\n", "lacking.csv")
    config = make_config(usecols=["b", "a"])
    with dask.config.set(scheduler="sync"):
        with pytest.raises(RuntimeError, match="^" + re.escape(f"{lacking}: Column not found: b")):
            prelk_dask.read_csv([good, lacking], config, blocksize=blocksize, types=types).compute()
        with pytest.raises(RuntimeError, match="^" + re.escape(f"{lacking}: Column not found: b")):
            prelk_dask.read_csv([lacking, good], config, blocksize=blocksize, types=types)


@pytest.mark.timeout(120)
def test_a_block_error_names_its_bytes_and_counts_rows_within_them(tmp_csv):
    content = b"a\n" + b"ok\n" * 20 + b"\xff\n" + b"ok\n" * 5
    path = tmp_csv(content)
    with dask.config.set(scheduler="sync"):
        ddf = prelk_dask.read_csv(path, blocksize=16)
        with pytest.raises(ValueError) as raised:
            ddf.compute()
    found = re.fullmatch(
        re.escape(path) + r" \(bytes (\d+)-(\d+)\): Column 'a' holds bytes that are not valid UTF-8 "
        r"at row (\d+); .* \(rows count from 0 within these bytes\)", str(raised.value))
    assert found, str(raised.value)
    begin, end, row = (int(group) for group in found.groups())
    assert begin > 2 and content[begin - 1:begin] == b"\n"
    assert content[begin:end].split(b"\n")[row] == b"\xff"


@pytest.mark.timeout(120)
def test_types_first_checks_each_block_against_the_first(tmp_csv):
    path = tmp_csv("x\n" + "1\n" * 10 + "2.5\n")
    with dask.config.set(scheduler="sync"):
        ddf = prelk_dask.read_csv(path, blocksize=8, types="first")
        assert str(ddf.dtypes["x"]) == "int64[pyarrow]"
        with pytest.raises(ValueError, match="^" + re.escape(path) + r" \(bytes \d+-\d+\): column 'x' is "
                           r"float64, but int64 in " + re.escape(path) + r" \(bytes 2-\d+\); choose"):
            ddf.compute()
        settled = prelk_dask.read_csv(path, dtypes={"x": "float64"}, blocksize=8, types="first")
        assert pa.array(settled.compute()["x"]).to_pylist() == [1.0] * 10 + [2.5]


@pytest.mark.timeout(120)
def test_a_file_changed_after_the_plan_is_named(tmp_csv):
    path = tmp_csv("a\n1\n2\n3\n")
    with dask.config.set(scheduler="sync"):
        ddf = prelk_dask.read_csv(path, blocksize=2)
        with open(path, "ab") as out:
            out.write(b"4\n")
        with pytest.raises(RuntimeError, match="^" + re.escape(path) + ".*The file changed while it was read"):
            ddf.compute()


def rewrite_keeping_time(path, data):
    before = os.stat(path)
    with open(path, "r+b") as out:
        out.truncate(0)
        out.write(data)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def replace_file(path, data):
    with open(path + ".next", "wb") as out:
        out.write(data)
    os.replace(path + ".next", path)


# (label, name, compress, change after the plan or None): same-length texts
# whose gzip streams have the same length too, so that only the bytes tell.
GZ_OLD, GZ_NEW = b"id,n\n1,100\n2,7\n", b"id,n\n1,n/a\n2,7\n"
COMPRESSED_CHANGES = [
    ("gz rewritten with n/a", "a.csv.gz", lambda data: gzip.compress(data, mtime=0),
     lambda path, data: open(path, "wb").write(data)),
    ("gz rewritten to the same size and time", "a.csv.gz", lambda data: gzip.compress(data, mtime=0),
     rewrite_keeping_time),
    ("bz2 replaced", "a.csv.bz2", bz2.compress, replace_file),
    ("gz unchanged", "a.csv.gz", lambda data: gzip.compress(data, mtime=0), None),
]


@pytest.mark.timeout(120)
@pytest.mark.parametrize(("label", "name", "compress", "change"), COMPRESSED_CHANGES,
                         ids=[case[0] for case in COMPRESSED_CHANGES])
def test_a_compressed_file_changed_after_the_plan_is_named(tmp_csv, label, name, compress, change):
    assert len(compress(GZ_OLD)) == len(compress(GZ_NEW)) or "gz" not in name
    path = tmp_csv(compress(GZ_OLD), name)
    with dask.config.set(scheduler="sync"):
        ddf = prelk_dask.read_csv(path)
        if change is not None:
            change(path, compress(GZ_NEW))
        if change is None:
            computed = ddf.compute()
            assert computed["id"].tolist() == [1, 2]
            return
        with pytest.raises(RuntimeError, match="^" + re.escape(path) + ".*The file changed while it was read"):
            ddf.compute()


@pytest.mark.timeout(60)
@pytest.mark.parametrize("suffix", [".csv.gz", ".csv.bz2", ".csv.xz", ".csv.zst", ".zip"])
def test_an_empty_compressed_file_adds_no_rows(tmp_csv, suffix):
    # Zero bytes hold no data whatever the codec, as read_csv reads them.
    files = [tmp_csv(gzip.compress(b"a\n1\n"), "one.csv.gz"), tmp_csv(b"", "empty" + suffix)]
    with dask.config.set(scheduler="sync"):
        for types in ("all", "first"):
            assert prelk_dask.read_csv(files, types=types).compute()["a"].tolist() == [1]


@pytest.mark.timeout(60)
@pytest.mark.parametrize(("options", "error", "fragment"), [
    ({"blocksize": 0}, ValueError, "at least 1 byte"),
    ({"blocksize": -5}, ValueError, "at least 1 byte"),
    ({"blocksize": "lots"}, ValueError, "Could not interpret 'lots'"),
    ({"blocksize": 1.5}, TypeError, "blocksize must be"),
    ({"blocksize": True}, TypeError, "blocksize must be"),
    ({"types": "some"}, ValueError, "types must be 'all' or 'first'"),
])
def test_bad_blocksize_or_types(tmp_csv, options, error, fragment):
    with pytest.raises(error, match=re.escape(fragment)):
        prelk_dask.read_csv(tmp_csv("a\n1\n"), **options)


@pytest.mark.timeout(240)
def test_worker_killed_while_reading_blocks_changes_nothing(client, parts, tmp_path):
    _, whole = parts
    marker = str(tmp_path / "killed")
    clean = make_killing_clean(marker, os.getpid(), make_clean("first"))
    ddf = prelk_dask.read_csv(whole, clean=clean, dtypes=DTYPES, blocksize=os.path.getsize(whole) // 6)
    assert ddf.npartitions >= 6
    computed = prelk_dask.drop_duplicates(ddf, KEYS).compute()
    assert os.path.exists(marker)
    assert_same(computed, single_read(whole))
    client.wait_for_workers(2, timeout=120)


# Files that live elsewhere: an S3 server on 127.0.0.1 (the `s3` fixture)
# and compressed files, which are never cut.

@pytest.mark.timeout(300)
def test_blocks_of_an_s3_object_on_the_cluster_equal_one_read(client, s3):
    url = s3.put("blocks/tricky.csv", TRICKY)
    expected = prelk.CsvReader().read(write_temp(TRICKY))
    for blocksize in [17, "40B", len(TRICKY) // 2]:
        ddf = prelk_dask.read_csv(url, blocksize=blocksize, storage_options=s3.storage_options)
        assert ddf.npartitions > 1
        assert_same(client.compute(ddf).result(), expected)


@pytest.mark.timeout(300)
def test_s3_blocks_equal_one_read_for_every_size_and_a_header_fetched_in_steps(s3, monkeypatch):
    url = s3.put("blocks/tricky-sizes.csv", TRICKY)
    expected = prelk.CsvReader().read(write_temp(TRICKY))
    # The header is fetched in growing steps from 1 byte, so its end falls
    # past the first few.
    monkeypatch.setattr(prelk_dask, "_FIRST_HEAD", 1)
    with dask.config.set(scheduler="sync"):
        for blocksize in [1, 2, 5, 11, 23, 47]:
            ddf = prelk_dask.read_csv(url, blocksize=blocksize, storage_options=s3.storage_options)
            try:
                assert_same(ddf.compute(), expected)
            except AssertionError as error:
                raise AssertionError(f"blocksize {blocksize}: {error}") from error


@pytest.mark.timeout(300)
def test_a_glob_and_a_prefix_on_s3_read_every_object_in_order(client, s3, parts):
    folder, _ = parts
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as part:
            s3.put(f"people/{name}", part.read())
    s3.put("people/notes.txt", b"not a csv\n")
    expected = prelk_dask.read_csv(folder, clean=make_clean(), dtypes=DTYPES).compute()
    for source in (f"s3://{s3.bucket}/people/*.csv", f"s3://{s3.bucket}/people/"):
        ddf = prelk_dask.read_csv(source, clean=make_clean(), dtypes=DTYPES, blocksize=2000,
                                  storage_options=s3.storage_options)
        computed = client.compute(ddf).result()
        assert computed.reset_index(drop=True).equals(expected.reset_index(drop=True)), source


@pytest.mark.timeout(300)
def test_compressed_files_are_one_partition_each(s3, tmp_path):
    import gzip

    import zstandard

    local = tmp_path / "tricky.csv.gz"
    local.write_bytes(gzip.compress(TRICKY))
    plain = tmp_path / "tricky.csv"
    plain.write_bytes(TRICKY)
    remote = s3.put("compressed/tricky.csv.zst", zstandard.ZstdCompressor().compress(TRICKY))
    with dask.config.set(scheduler="sync"):
        ddf = prelk_dask.read_csv([str(local), remote, str(plain)], blocksize=10,
                                  storage_options=s3.storage_options)
        # The plain file is cut; each compressed one stays whole.
        plain_blocks = prelk_dask.read_csv(str(plain), blocksize=10).npartitions
        assert ddf.npartitions == 2 + plain_blocks
        expected = prelk_dask.read_csv([str(plain)] * 3).compute()
        assert ddf.compute().reset_index(drop=True).equals(expected.reset_index(drop=True))


def test_a_missing_s3_object_is_named(s3):
    url = f"s3://{s3.bucket}/nowhere/missing.csv"
    with dask.config.set(scheduler="sync"):
        with pytest.raises(FileNotFoundError, match=re.escape(url)):
            prelk_dask.read_csv(url, storage_options=s3.storage_options)


def write_temp(content):
    import tempfile

    handle, path = tempfile.mkstemp(suffix=".csv")
    with os.fdopen(handle, "wb") as out:
        out.write(content)
    return path
