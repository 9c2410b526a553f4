"""Pickling of ``_prelk_cpp``'s Frame, Column, CsvConfig and CsvReader.

Importing this module registers a reducer for each class with ``copyreg``
(the classes themselves are left as they are), so ``pickle``, ``copy.copy``,
``copy.deepcopy`` and ``multiprocessing`` work on them.

A frame or column pickles as a versioned tuple: a small header and its raw
buffers (null masks, values, text offsets and bytes). Under protocol 5 the
buffers that are a column's own storage travel as ``pickle.PickleBuffer``,
out of band and without a copy when the pickler has a ``buffer_callback``;
under protocols 2 to 4 every buffer travels in-band as bytes.

The reconstructors below are named in every pickle made here: their module
and names are part of the format and must stay as they are.
"""

import copyreg
import pickle
from collections.abc import Buffer, Callable
from typing import SupportsIndex

import _prelk_cpp
from prelk_interop import _native

# Version of every state tuple below. A frame's or column's header carries
# the version of its own layout besides.
STATE_VERSION = 1

_DAMAGED = "Damaged prelk pickle state: "

# Anything a reducer hands to pickle: the reconstructor and its arguments.
type _Reduction[T] = tuple[Callable[..., T], tuple[object, ...]]


class _PickledBuffer:
    """One buffer of a frame's or column's state, pickled by protocol.

    ``copyreg`` reducers never learn the protocol, but the objects in their
    arguments do: this one becomes a ``PickleBuffer`` under protocol 5 when
    it views a column's storage, and bytes otherwise (protocols 2 to 4
    cannot carry a ``PickleBuffer``; the packed bits made for the state are
    small and gain nothing from travelling apart).
    """

    __slots__ = ("raw",)

    def __init__(self, raw: _native.StateBuffer) -> None:
        self.raw = raw

    def __reduce_ex__(self, protocol: SupportsIndex) -> _Reduction[Buffer]:
        if protocol.__index__() >= 5 and self.raw.views_column_storage:
            return state_buffer, (pickle.PickleBuffer(self.raw),)
        return state_buffer, (bytes(self.raw),)


def state_buffer(data: Buffer) -> Buffer:
    """Return one loaded state buffer as pickle gives it (bytes or any buffer)."""
    return data


def _damaged(what: str) -> ValueError:
    return ValueError(_DAMAGED + what)


def _unpack(state: tuple[object, ...], length: int, kind: str) -> tuple[object, ...]:
    """The fields after the version, once the version and field count are checked."""
    if not state:
        raise _damaged(f"the {kind} state is empty")
    version = state[0]
    if type(version) is not int:
        raise _damaged(f"the {kind} state's version is {version!r}, not a number")
    if version != STATE_VERSION:
        raise ValueError(f"Unsupported prelk pickle state version {version} for {kind}: "
                         f"this prelk reads version {STATE_VERSION}")
    if len(state) != length:
        raise _damaged(f"the {kind} state has {len(state)} fields, not {length}")
    return state[1:]


def _buffers(header: object, buffers: object, kind: str) -> tuple[Buffer, list[Buffer]]:
    """The header and buffers of a frame or column state, checked to be buffers.

    ``copy.copy`` passes the reducer's own arguments back, so a buffer may
    still be wrapped.
    """
    if not isinstance(header, Buffer):
        raise _damaged(f"the {kind} state's header is {type(header).__name__}, not bytes")
    if not isinstance(buffers, (list, tuple)):
        raise _damaged(f"the {kind} state's buffers are {type(buffers).__name__}, not a list")
    unwrapped: list[Buffer] = []
    for buffer_idx, buffer in enumerate(buffers):
        if isinstance(buffer, _PickledBuffer):
            unwrapped.append(buffer.raw)
        elif isinstance(buffer, Buffer):
            unwrapped.append(buffer)
        else:
            raise _damaged(f"buffer {buffer_idx} is {type(buffer).__name__}, not a buffer")
    return header, unwrapped


def _reduce_frame(frame: _prelk_cpp.Frame) -> _Reduction[_prelk_cpp.Frame]:
    header, buffers = _native.encode_frame_state(frame)
    return rebuild_frame, (STATE_VERSION, header, [_PickledBuffer(raw) for raw in buffers])


def rebuild_frame(*state: object) -> _prelk_cpp.Frame:
    """Rebuild a Frame from its pickled state; ValueError when the state is damaged."""
    stated_header, stated_buffers = _unpack(state, 3, "Frame")
    header, buffers = _buffers(stated_header, stated_buffers, "Frame")
    return _native.decode_frame_state(header, buffers)


def _reduce_column(column: _prelk_cpp.Column) -> _Reduction[_prelk_cpp.Column]:
    # A column taken from a frame is a reference into it; its state is the
    # column's alone, so it comes back as an independent column.
    header, buffers = _native.encode_column_state(column)
    return rebuild_column, (STATE_VERSION, header, [_PickledBuffer(raw) for raw in buffers])


def rebuild_column(*state: object) -> _prelk_cpp.Column:
    """Rebuild a Column from its pickled state; ValueError when the state is damaged."""
    stated_header, stated_buffers = _unpack(state, 3, "Column")
    header, buffers = _buffers(stated_header, stated_buffers, "Column")
    return _native.decode_column_state(header, buffers)


def _is_byte_character(value: object) -> bool:
    return isinstance(value, str) and len(value) == 1 and ord(value) < 256


def _is_optional_names(value: object) -> bool:
    return value is None or (isinstance(value, list) and all(isinstance(name, str) for name in value))


def _is_optional_count(value: object) -> bool:
    return value is None or (type(value) is int and 0 <= value < 2**64)


# The config's fields in state order, each with the check of its value.
_CSV_CONFIG_FIELDS: tuple[tuple[str, Callable[[object], bool]], ...] = (
    ("delimiter", _is_byte_character),
    ("has_header", lambda value: type(value) is bool),
    ("usecols", _is_optional_names),
    ("nrows", _is_optional_count),
    ("encoding", lambda value: isinstance(value, str)),
    ("trim_headers", lambda value: type(value) is bool),
)


def _reduce_csv_config(config: _prelk_cpp.CsvConfig) -> _Reduction[_prelk_cpp.CsvConfig]:
    fields = tuple(getattr(config, name) for name, _ in _CSV_CONFIG_FIELDS)
    return rebuild_csv_config, (STATE_VERSION, *fields)


def rebuild_csv_config(*state: object) -> _prelk_cpp.CsvConfig:
    """Rebuild a CsvConfig from its pickled state; ValueError when the state is damaged."""
    values = _unpack(state, 1 + len(_CSV_CONFIG_FIELDS), "CsvConfig")
    config = _prelk_cpp.CsvConfig()
    for (name, is_valid), value in zip(_CSV_CONFIG_FIELDS, values):
        if not is_valid(value):
            raise _damaged(f"CsvConfig field {name} cannot be {value!r}")
        try:
            setattr(config, name, value)
        except (TypeError, ValueError) as error:  # texts that are not valid Unicode
            raise _damaged(f"CsvConfig field {name} cannot be {value!r}") from error
    return config


def _reduce_csv_reader(reader: _prelk_cpp.CsvReader) -> _Reduction[_prelk_cpp.CsvReader]:
    return rebuild_csv_reader, (STATE_VERSION, _native.csv_reader_config(reader))


def rebuild_csv_reader(*state: object) -> _prelk_cpp.CsvReader:
    """Rebuild a CsvReader from its pickled state; ValueError when the state is damaged."""
    (config,) = _unpack(state, 2, "CsvReader")
    if not isinstance(config, _prelk_cpp.CsvConfig):
        raise _damaged(f"the CsvReader state holds {type(config).__name__}, not a CsvConfig")
    return _prelk_cpp.CsvReader(config)


copyreg.pickle(_prelk_cpp.Frame, _reduce_frame)
copyreg.pickle(_prelk_cpp.Column, _reduce_column)
copyreg.pickle(_prelk_cpp.CsvConfig, _reduce_csv_config)
copyreg.pickle(_prelk_cpp.CsvReader, _reduce_csv_reader)
