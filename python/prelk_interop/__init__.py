"""Ways for prelk's tables to leave the process and come back.

``to_arrow`` and ``from_arrow`` hand frames and columns to and from any
library that speaks the Arrow PyCapsule interface (pyarrow, polars, pandas,
DuckDB, nanoarrow); importing this package makes ``Frame``, ``Column``,
``CsvConfig`` and ``CsvReader`` picklable; ``read_csv`` reads one file on
every core; ``prelk_interop.dask`` reads many files on a Dask cluster.
"""

import _prelk_cpp

from prelk_interop import _pickle  # noqa: F401  (registers pickling with copyreg)
from prelk_interop._arrow import ArrowExport, from_arrow, to_arrow
from prelk_interop._read import DEFAULT_BLOCK_SIZE, read_csv
from prelk_interop._sources import DecompressionError

__all__ = ["DEFAULT_BLOCK_SIZE", "ArrowExport", "DecompressionError", "from_arrow", "read_csv", "to_arrow"]
