"""Native part of prelk_interop: Arrow packing, pickle state and reading on threads."""

import collections.abc

import _prelk_cpp

# Arrow hand-off

class UnsupportedArrowType(TypeError): ...

class ArrowExport:
    """Arrow data over a frame's or column's values, taken when it was made"""

    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    @property
    def num_rows(self) -> int: ...
    @property
    def is_table(self) -> bool: ...

def export_frame(frame: _prelk_cpp.Frame) -> ArrowExport: ...
def export_column(column: _prelk_cpp.Column) -> ArrowExport: ...
def import_stream(stream: object, copy: bool = False) -> _prelk_cpp.Frame: ...
def import_array(schema: object, array: object, copy: bool = False) -> _prelk_cpp.Frame: ...

# Pickle state

class StateBuffer:
    """Read-only bytes of a pickle state. One that views a column's values holds the column's storage block, so no later write to the column changes it."""

    @property
    def views_column_storage(self) -> bool: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __release_buffer__(self, buffer: memoryview, /) -> None: ...

def encode_frame_state(frame: _prelk_cpp.Frame) -> tuple[bytes, list[StateBuffer]]:
    """(header bytes, [StateBuffer, ...]) of a frame."""

def encode_column_state(column: _prelk_cpp.Column) -> tuple[bytes, list[StateBuffer]]:
    """(header bytes, [StateBuffer, ...]) of a column."""

def decode_frame_state(
    header: collections.abc.Buffer, buffers: collections.abc.Iterable[collections.abc.Buffer]
) -> _prelk_cpp.Frame:
    """A new Frame from a state; ValueError when the state is damaged."""

def decode_column_state(
    header: collections.abc.Buffer, buffers: collections.abc.Iterable[collections.abc.Buffer]
) -> _prelk_cpp.Column:
    """A new Column from a state; ValueError when the state is damaged."""

def csv_reader_config(reader: _prelk_cpp.CsvReader) -> _prelk_cpp.CsvConfig:
    """A copy of the reader's config."""

# Reading on threads

DEFAULT_BLOCK_SIZE: int

def read_csv_from_buffer(
    source: collections.abc.Buffer, config: _prelk_cpp.CsvConfig, threads: int, block_size: int
) -> _prelk_cpp.Frame:
    """CsvReader(config).read of a file holding the buffer's bytes; the buffer is read in place"""

def read_csv_from_stream(
    fill: collections.abc.Callable[[memoryview], int],
    config: _prelk_cpp.CsvConfig,
    chunk_size: int,
    reopen: collections.abc.Callable[[], collections.abc.Callable[[memoryview], int]] | None = None,
    expected_size: int = 0,
    name: str = "<stream>",
) -> _prelk_cpp.Frame:
    """CsvReader(config).read of the bytes that fill(memoryview) -> count writes, chunk after chunk, until it returns 0; the chunks are parsed on another thread while the next ones are filled. reopen() gives the fill of the same bytes from the start, when they can be read again; a second read that gives other bytes raises RuntimeError 'The file changed while it was read: ' + name. expected_size, if not 0, is how many bytes the stream likely gives (a hint for making room)"""

def read_csv_in_blocks(
    path: str, config: _prelk_cpp.CsvConfig, threads: int, block_size: int
) -> _prelk_cpp.Frame:
    """CsvReader(config).read(path), the file read in blocks of block_size bytes on `threads` threads"""
def record_layout(path: str, config: _prelk_cpp.CsvConfig) -> tuple[list[str], int, int] | None:
    """None when the file must be read whole; else (column names, first data byte, file size)"""

def scan_quotes(path: str, size: int, begin: int, end: int) -> tuple[bool, int, int]:
    """(odd quote count, first record start from outside quotes, from inside), -1 for none"""

def plan_ranges(
    data_begin: int, data_end: int, piece_size: int, pieces: collections.abc.Sequence[tuple[bool, int, int]]
) -> list[tuple[int, int]]:
    """Exact blocks of records [(begin, end), ...] from the pieces' scan_quotes"""

def block_column_types(
    path: str,
    size: int,
    config: _prelk_cpp.CsvConfig,
    names: collections.abc.Sequence[str],
    begin: int,
    end: int,
    max_rows: int | None = None,
) -> tuple[list[str], int]:
    """([dtype text per column read], rows) of one block, typed from its own rows"""

def read_block_in_types(
    path: str,
    size: int,
    config: _prelk_cpp.CsvConfig,
    names: collections.abc.Sequence[str],
    begin: int,
    end: int,
    types: collections.abc.Sequence[str],
    max_rows: int | None = None,
) -> _prelk_cpp.Frame:
    """One block as a Frame whose columns have the given dtype texts"""

class HeadTooShort(Exception): ...

def record_layout_of_head(
    head: collections.abc.Buffer, file_size: int, config: _prelk_cpp.CsvConfig
) -> tuple[list[str], int, int] | None:
    """record_layout from the file's first bytes; raises HeadTooShort when they end before the header does"""

def scan_quotes_of(data: collections.abc.Buffer) -> tuple[bool, int, int]:
    """scan_quotes of bytes fetched from the file"""

def block_column_types_of(
    data: collections.abc.Buffer,
    begin: int,
    file_size: int,
    config: _prelk_cpp.CsvConfig,
    names: collections.abc.Sequence[str],
    max_rows: int | None = None,
) -> tuple[list[str], int]:
    """block_column_types of the block whose bytes (from `begin` of the file) are `data`"""

def read_block_in_types_of(
    data: collections.abc.Buffer,
    begin: int,
    file_size: int,
    config: _prelk_cpp.CsvConfig,
    names: collections.abc.Sequence[str],
    types: collections.abc.Sequence[str],
    max_rows: int | None = None,
) -> _prelk_cpp.Frame:
    """read_block_in_types of the block whose bytes (from `begin` of the file) are `data`"""

def merge_types(left: str, right: str) -> str:
    """The dtype text of a column whose rows have both types, as one read joins them"""
