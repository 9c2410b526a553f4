"""Worker functions for the multiprocessing tests of pickling: a spawned child
imports them by module name, so they live at the top of an importable module."""

import _prelk_cpp as prelk
import prelk_interop  # noqa: F401  (children unpickle and pickle frames)


def drop_null_rows(frame):
    """The frame without its null rows, and the column names it had."""
    return prelk.drop_nulls(frame), frame.column_names()
