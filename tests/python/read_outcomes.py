"""A read's outcome as plain data, for tests that read the same bytes two
ways: the frame's names, dtypes, values (floats by their bits) and nulls, or
the error's type and message."""

import struct


def contents(frame):
    """Names, dtypes, nulls and values, floats by their bits."""
    def cell(value):
        return struct.pack("<d", value) if isinstance(value, float) else value

    return [(name, frame.column_by_index(pos).dtype(),
             [cell(value) for value in frame.column_by_index(pos).to_python_list()],
             [frame.column_by_index(pos).is_null(row) for row in range(frame.column_by_index(pos).size())])
            for pos, name in enumerate(frame.column_names())]


def outcome(read):
    try:
        return contents(read())
    except Exception as error:  # the type and the message must match
        return (type(error), str(error))
