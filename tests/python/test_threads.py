"""Several Python threads share one reader and one input frame; every result
must equal the one computed by a single thread. Some threads export the
frame's numeric columns to numpy while others copy and clean the same frame
without the interpreter lock."""

import threading

import _prelk_cpp as prelk


def frame_contents(frame):
    return [(name, frame.column_by_index(pos).dtype(), frame.column_by_index(pos).to_python_list())
            for pos, name in enumerate(frame.column_names())]


def make_csv(tmp_csv, rows=4000):
    lines = ["id,name,score,flag"]
    for row in range(rows):
        name = f" Name {row % 97} " if row % 5 else ""
        score = "" if row % 11 == 0 else f"{row * 0.5}"
        lines.append(f'{row % 1500},"{name}",{score},{"true" if row % 2 else "false"}')
    return tmp_csv("\n".join(lines) + "\n")


OPERATIONS = {
    "read": lambda reader, path, frame: frame_contents(reader.read(path)),
    "scan_schema": lambda reader, path, frame: list(reader.scan_schema(path).items()),
    "drop_nulls": lambda reader, path, frame: frame_contents(prelk.drop_nulls(frame)),
    "fill_nulls": lambda reader, path, frame: frame_contents(prelk.fill_nulls(frame, 0, ["score"])),
    "drop_duplicates": lambda reader, path, frame: frame_contents(
        prelk.drop_duplicates(frame, ["id"], "last")),
    "strip_whitespace": lambda reader, path, frame: frame_contents(prelk.strip_whitespace(frame)),
    "normalize_case": lambda reader, path, frame: frame_contents(
        prelk.normalize_case(frame, None, "title")),
    "rename_columns": lambda reader, path, frame: frame_contents(
        prelk.rename_columns(frame, {"id": "key"})),
    "cast_types": lambda reader, path, frame: frame_contents(
        prelk.cast_types(frame, {"score": "string", "id": "float64"})),
    "clone": lambda reader, path, frame: frame_contents(frame.clone()),
    "export": lambda reader, path, frame: (
        frame.column_by_name("score").to_numpy_float().tolist(),
        frame.column_by_name("id").to_numpy_int().tolist(),
    ),
}


def test_threads_share_reader_and_frame(tmp_csv):
    path = make_csv(tmp_csv)
    reader = prelk.CsvReader()
    frame = reader.read(path)
    expected = {name: op(reader, path, frame) for name, op in OPERATIONS.items()}
    before = frame_contents(frame)

    results, errors = [], []
    barrier = threading.Barrier(4)

    def work(offset):
        try:
            barrier.wait()
            names = list(OPERATIONS)
            for step in range(3 * len(names)):
                name = names[(step + offset) % len(names)]
                results.append((name, OPERATIONS[name](reader, path, frame)))
        except Exception as error:  # surfaced below with its thread's context
            errors.append(error)

    threads = [threading.Thread(target=work, args=(offset,)) for offset in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert len(results) == 4 * 3 * len(OPERATIONS)
    for name, result in results:
        assert result == expected[name], name
    assert frame_contents(frame) == before
