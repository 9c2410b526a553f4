import math
import os
import threading

import pytest

import _prelk_cpp as prelk

UNTERMINATED = "Unterminated quoted CSV record"


def columns_of(frame):
    """[(name, dtype name, values)] in column order; nulls are None."""
    result = []
    for position in range(frame.num_cols()):
        column = frame.column_by_index(position)
        result.append((column.name(), column.dtype().name, column.to_python_list()))
    return result


def make_config(**options):
    config = prelk.CsvConfig()
    for name, value in options.items():
        setattr(config, name, value)
    return config


def read(tmp_csv, content, **options):
    return columns_of(prelk.CsvReader(make_config(**options)).read(tmp_csv(content)))


@pytest.mark.parametrize("content,options,expected", [
    (b"a,b\n1,x\n2,y\n", {}, [("a", "INT64", [1, 2]), ("b", "STRING", ["x", "y"])]),
    (b"", {}, []),
    (b"", {"has_header": False}, []),
    (b"a,b\n", {}, [("a", "STRING", []), ("b", "STRING", [])]),
    (b"a,b,c\n1\n", {}, [("a", "INT64", [1]), ("b", "STRING", [None]), ("c", "STRING", [None])]),
    (b"a,b\n1,2,3\n", {}, [("a", "INT64", [1]), ("b", "INT64", [2])]),
    (b"a,b\n1.5,TRUE\n,false\n3,\n", {},
     [("a", "FLOAT64", [1.5, None, 3.0]), ("b", "BOOL", [True, False, None])]),
    (b"a\n1\n\n\n2\n", {}, [("a", "INT64", [1, 2])]),
    (b'a,b\n"x,1","say ""hi"""\n', {}, [("a", "STRING", ["x,1"]), ("b", "STRING", ['say "hi"'])]),
    (b'a,b\n"two\nlines",ab"c,d"e\n', {}, [("a", "STRING", ["two\nlines"]), ("b", "STRING", ["abc,de"])]),
    (b'a\n"42"\n', {}, [("a", "INT64", [42])]),
    (b'a,b,c\nx," ",y\n', {}, [("a", "STRING", ["x"]), ("b", "STRING", [" "]), ("c", "STRING", ["y"])]),
    (b"a\n9223372036854775807\n9223372036854775808\n", {}, [("a", "INT64", [2**63 - 1, None])]),
    (b"a\n1e999\n0x1A\n", {}, [("a", "FLOAT64", [None, 26.0])]),
    (b"a\n 7\n7 \n", {}, [("a", "STRING", [" 7", "7 "])]),
    (b"a\tb\n1,5\t2\n", {"delimiter": "\t"}, [("a", "STRING", ["1,5"]), ("b", "INT64", [2])]),
    (b" a , b \n1,2\n", {"trim_headers": False}, [(" a ", "INT64", [1]), (" b ", "INT64", [2])]),
    (b"a\nx\n", {"encoding": "latin-1"}, [("a", "STRING", ["x"])]),
    (b"caf\xc3\xa9\n\xc3\xa9t\xc3\xa9\n", {}, [("café", "STRING", ["été"])]),
])
def test_read_files(tmp_csv, content, options, expected):
    assert read(tmp_csv, content, **options) == expected


@pytest.mark.parametrize("nrows,expected", [
    (None, [("a", "STRING", ["1", "2", "x"])]),
    (2, [("a", "INT64", [1, 2])]),
    (0, [("a", "STRING", [])]),
    (10, [("a", "STRING", ["1", "2", "x"])]),
])
def test_nrows_limits_rows_and_types(tmp_csv, nrows, expected):
    assert read(tmp_csv, b"a\n1\n\n2\nx\n", nrows=nrows) == expected


def test_nrows_reads_the_record_after_the_limit(tmp_csv):
    assert read(tmp_csv, b'a\n1\n2\n"3\n', nrows=1) == [("a", "INT64", [1])]
    with pytest.raises(RuntimeError, match=UNTERMINATED):
        read(tmp_csv, b'a\n1\n"2\n', nrows=1)


@pytest.mark.parametrize("usecols,expected", [
    (["c", "a"], [("c", "INT64", [3]), ("a", "INT64", [1])]),
    (["b", "b"], [("b", "STRING", ["x"]), ("b", "STRING", ["x"])]),
    ([], []),
    (None, [("a", "INT64", [1]), ("b", "STRING", ["x"]), ("c", "INT64", [3])]),
])
def test_usecols_selects_and_orders(tmp_csv, usecols, expected):
    assert read(tmp_csv, b"a,b,c\n1,x,3\n", usecols=usecols) == expected


@pytest.mark.parametrize("options,expected", [
    ({}, [("col_0", "INT64", [1, 3]), ("col_1", "INT64", [2, 4])]),
    ({"usecols": ["col_1"]}, [("col_1", "INT64", [2, 4])]),
    ({"nrows": 0}, []),
])
def test_without_header_names_are_generated(tmp_csv, options, expected):
    assert read(tmp_csv, b"\n1,2\n3,4,5\n", has_header=False, **options) == expected


@pytest.mark.parametrize("has_header,expected", [
    (True, [("id", "INT64", [1]), ("name", "STRING", ["x"])]),
    (False, [("col_0", "STRING", ["id", "1"]), ("col_1", "STRING", ["name", "x"])]),
])
def test_byte_order_mark_is_not_data(tmp_csv, has_header, expected):
    assert read(tmp_csv, b"\xef\xbb\xbfid,name\n1,x\n", has_header=has_header) == expected


def test_crlf_file_reads_like_lf_file(tmp_csv):
    lf = b'id,note,n\n1,"two\nlines",2.5\n\n2,"a,b",\n3,"""q""",x\r\n'.replace(b"\r\n", b"\n")
    crlf = lf.replace(b"\n", b"\r\n")
    for has_header in (True, False):
        assert read(tmp_csv, crlf, has_header=has_header) == read(tmp_csv, lf, has_header=has_header)


@pytest.mark.parametrize("content,options,message", [
    (b'"a,b\n1\n', {"usecols": ["zz"]}, UNTERMINATED),
    (b'a,a\n"1\n', {}, "Duplicate column name: a"),
    (b"a,,b\n1\n", {}, "CSV header contains an empty column name"),
    (b"\n1\n", {}, "CSV header contains an empty column name"),
    (b' a ,a\n', {}, "Duplicate column name: a"),
    (b'a\n1\n"2\n', {"usecols": ["zz"]}, UNTERMINATED),
    (b"a,b\n1,2\n", {"usecols": ["b", "x", "y"]}, "Column not found: x"),
    (b"a\n1\n", {"usecols": ["A"]}, "Column not found: A"),
    (b"", {"usecols": ["a"]}, "Column not found: a"),
])
def test_read_failures_in_order(tmp_csv, content, options, message):
    with pytest.raises(RuntimeError) as raised:
        read(tmp_csv, content, **options)
    assert str(raised.value) == message


def test_paths_that_cannot_be_opened(tmp_path):
    reader = prelk.CsvReader()
    for path in (str(tmp_path / "missing.csv"), str(tmp_path)):
        for method in (reader.read, reader.scan_schema):
            with pytest.raises(RuntimeError) as raised:
                method(path)
            assert str(raised.value) == "Cannot open file: " + path


def test_path_is_positional_only_and_accepts_bytes(tmp_csv):
    path = tmp_csv(b"a\n1\n")
    reader = prelk.CsvReader()
    for method in (reader.read, reader.scan_schema):
        with pytest.raises(TypeError):
            method(path=path)
        with pytest.raises(TypeError):
            method(1)
    assert columns_of(reader.read(path.encode())) == [("a", "INT64", [1])]


def test_reader_copies_its_config(tmp_csv):
    path = tmp_csv(b"a,b\n1,2\n")
    config = prelk.CsvConfig()
    reader = prelk.CsvReader(config=config)
    config.usecols = ["missing"]
    config.has_header = False
    assert columns_of(reader.read(path)) == [("a", "INT64", [1]), ("b", "INT64", [2])]
    assert columns_of(prelk.CsvReader().read(path)) == columns_of(
        prelk.CsvReader(prelk.CsvConfig()).read(path))
    with pytest.raises(TypeError):
        prelk.CsvReader(config=object())


def test_float_specials(tmp_csv):
    [(name, dtype, values)] = read(tmp_csv, b"x\ninf\n-Infinity\nNaN\n-0\n")
    assert dtype == "FLOAT64"
    assert values[0] == math.inf and values[1] == -math.inf and math.isnan(values[2])
    assert values[3] == 0.0 and math.copysign(1.0, values[3]) == -1.0


def test_reads_in_other_threads_while_one_waits(tmp_csv):
    path = tmp_csv("n,t\n" + "".join(f"{row},r{row}\n" for row in range(20000)))
    reader = prelk.CsvReader()
    results = []
    threads = [threading.Thread(target=lambda: results.append(columns_of(reader.read(path))))
               for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 3 and results[0] == results[1] == results[2]
    assert results[0][0][2][-1] == 19999


def late_changes_content():
    """Numbers and booleans that turn into text only at the end, over many rows."""
    rows = [f"{row},{row}.5,{'TRUE' if row % 2 else 'false'},-0" for row in range(50000)]
    rows.append('x,"not, a number",maybe,99999999999999999999.5')
    return ("i,f,b,z\n" + "\n".join(rows) + "\n").encode()


def test_late_type_changes_read_exactly(tmp_csv):
    [(_, i_type, i_values), (_, f_type, f_values), (_, b_type, b_values), (_, z_type, z_values)] = (
        read(tmp_csv, late_changes_content()))
    assert (i_type, f_type, b_type, z_type) == ("STRING", "STRING", "STRING", "FLOAT64")
    assert i_values[:2] == ["0", "1"] and i_values[-1] == "x"
    assert f_values[49999] == "49999.5" and f_values[-1] == "not, a number"
    assert b_values[:2] == ["false", "TRUE"] and b_values[-1] == "maybe"
    assert math.copysign(1.0, z_values[0]) == -1.0 and z_values[-1] == 99999999999999999999.5


def test_pipe_reads_like_file(tmp_path, tmp_csv):
    # A pipe cannot be read twice, so every text is kept while reading it.
    content = late_changes_content()
    pipe = tmp_path / "pipe.csv"
    os.mkfifo(pipe)
    writer = threading.Thread(target=pipe.write_bytes, args=(content,))
    writer.start()
    try:
        from_pipe = columns_of(prelk.CsvReader().read(str(pipe)))
    finally:
        writer.join()
    assert from_pipe == read(tmp_csv, content)


def schema(tmp_csv, content, **options):
    return prelk.CsvReader(make_config(**options)).scan_schema(tmp_csv(content))


@pytest.mark.parametrize("content,options,expected", [
    (b"", {}, {}),
    (b"a,b\n", {}, {"a": "string", "b": "string"}),
    (b"a,b,c,d\n1,2.5,true,\n,3,FALSE,\n", {}, {"a": "int64", "b": "float64", "c": "bool", "d": "string"}),
    (b"a,b\n" + b"1,\n" * 149 + b"x,\n", {}, {"a": "int64", "b": "string"}),
    (b"a\n" + b"1\n\n" * 100 + b"x\n", {}, {"a": "int64"}),
    (b"a\n" + b"1\n" * 99 + b"x\n", {}, {"a": "string"}),
    (b"a\n" + b"1\n" * 100 + b'"open\n', {}, {"a": "int64"}),
    (b"a,b,c\n1\n2,x,3,y\n", {}, {"a": "int64", "b": "string", "c": "int64"}),
    (b"1,2\n3,4\n", {"has_header": False}, {"1": "int64", "2": "int64"}),
    (b"\xef\xbb\xbfid\n1\n", {}, {"id": "int64"}),
    (b"a,b\n1,2\n", {"usecols": ["zz"], "nrows": 0}, {"a": "int64", "b": "int64"}),
])
def test_scan_schema(tmp_csv, content, options, expected):
    result = schema(tmp_csv, content, **options)
    assert result == expected
    assert list(result) == list(expected)


def test_scan_schema_keeps_header_order(tmp_csv):
    assert list(schema(tmp_csv, b"b,a\n1,2\n")) == ["b", "a"]


@pytest.mark.parametrize("content,message", [
    (b'"a\n', UNTERMINATED),
    (b"a\n" + b"1\n" * 99 + b'"open\n', UNTERMINATED),
    (b"a,a\n", "Duplicate column name: a"),
    (b"a,\n", "CSV header contains an empty column name"),
])
def test_scan_schema_failures(tmp_csv, content, message):
    with pytest.raises(RuntimeError) as raised:
        schema(tmp_csv, content)
    assert str(raised.value) == message


def test_scan_schema_decodes_names_strictly(tmp_csv):
    with pytest.raises(UnicodeDecodeError):
        schema(tmp_csv, b"\xff\n1\n")
