"""Broken and hostile files: a clear Python exception or a sound frame,
never a crash, a hang or a silent half-result."""

import os
import random
import subprocess
import sys

import pytest

import _prelk_cpp as prelk

CSV_MESSAGES = ("Unterminated quoted CSV record", "CSV header contains an empty column name",
                "Duplicate column name: ")


def test_directory_is_not_a_file(tmp_path):
    reader = prelk.CsvReader()
    for call in (reader.read, reader.scan_schema):
        with pytest.raises(RuntimeError) as error:
            call(str(tmp_path))
        assert str(error.value) == f"Cannot open file: {tmp_path}"


def test_read_error_is_reported():
    # Opening succeeds but the first read fails (EIO): never an empty frame.
    reader = prelk.CsvReader()
    with pytest.raises(RuntimeError):
        reader.read("/proc/self/mem")
    with pytest.raises(RuntimeError):
        reader.scan_schema("/proc/self/mem")


@pytest.mark.parametrize("seed", range(40))
def test_random_bytes(tmp_csv, seed):
    rng = random.Random(seed)
    alphabet = b'ab,"\r\n \t\x00\xff\xef\xbb\xbf1.-e'
    size = rng.choice([1, 7, 64, 4096])
    data = bytes(rng.choice(alphabet) if rng.random() < 0.8 else rng.randrange(256)
                 for _ in range(size))
    path = tmp_csv(data)
    for has_header in (True, False):
        config = prelk.CsvConfig()
        config.has_header = has_header
        try:
            frame = prelk.CsvReader(config).read(path)
        except RuntimeError as error:
            assert str(error).startswith(CSV_MESSAGES), str(error)
            continue
        rows = frame.num_rows()
        for pos in range(frame.num_cols()):
            column = frame.column_by_index(pos)
            assert column.size() == rows
            assert len(column.get_null_mask()) == rows


def test_single_field_of_100_mb(tmp_csv):
    path = tmp_csv(b"big\n" + b"x" * (100 * 1024 * 1024) + b"\n")
    column = prelk.CsvReader().read(path).column_by_name("big")
    assert column.size() == 1
    assert column.memory_usage() >= 100 * 1024 * 1024


def test_record_of_a_million_fields(tmp_csv):
    fields = 1_000_000
    path = tmp_csv(",".join(f"c{pos}" for pos in range(fields)) + "\n" + "1," * (fields - 1) + "1\n")
    reader = prelk.CsvReader()
    frame = reader.read(path)
    assert frame.shape() == (1, fields)
    assert frame.column_by_name("c999999").to_python_list() == [1]
    assert len(reader.scan_schema(path)) == fields


def test_names_that_are_not_utf8(tmp_csv):
    path = tmp_csv(b"ok,bad\xff\n1,x\xfe\n")
    reader = prelk.CsvReader()
    with pytest.raises(UnicodeDecodeError):
        reader.scan_schema(path)
    frame = reader.read(path)
    assert frame.shape() == (1, 2)
    with pytest.raises(UnicodeDecodeError):
        frame.column_names()
    assert frame.column_by_name("ok").to_python_list() == [1]
    with pytest.raises(UnicodeDecodeError):
        frame.column_by_index(1).to_python_list()


@pytest.mark.skipif(os.environ.get("PRELK_SANITIZED") == "1",
                    reason="the sanitizer runtime reserves more address space than the cap")
def test_memory_exhaustion_raises_memory_error(tmp_path):
    path = tmp_path / "large.csv"
    with open(path, "wb") as out:
        line = b"a,b,c,d\n" + b"1,xy,2.5,true\n" * 1024
        for _ in range(2048):  # about 28 MB of short fields
            out.write(line)
    script = f"""
import resource, sys
import _prelk_cpp as prelk
import numpy
def vm_bytes():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmSize:'):
                return int(line.split()[1]) * 1024
cap = vm_bytes() + 16 * 1024 * 1024
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
try:
    prelk.CsvReader().read({str(path)!r})
except MemoryError:
    print('MemoryError')
else:
    print('read fit')
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "MemoryError"
