#!/usr/bin/env bash
# Runs the benchmark end to end: sets up the project's .venv, builds the module
# (Release), creates bench/.venv with the pinned peers of bench/requirements.txt
# from the same CPython 3.12, generates the data into bench/data/ (kept between
# runs, ignored by git) and measures. Flags go to run_bench.py:
#   --tiny        tiny sizes, results in bench/out/tiny/ (checks the harness)
#   --skip-1gb    leave out the 1 GB reading case
#   --only KINDS  comma-separated subset of read,scan,clean,frame,interop, or dask (only when named)
#   --shapes S    comma-separated data shapes (numeric,text,mixed,population,records,wide,clean,customers)
#   --libs L      comma-separated libraries (prelk_parallel,prelk,pandas,pandas_pyarrow,pyarrow_1t,pyarrow,
#                 polars,polars_all_rows,polars_1t,duckdb,duckdb_all_rows,python_csv,prelk_dask,dask)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD_TYPE=Release bash scripts/build.sh

if [ ! -x bench/.venv/bin/python ]; then
    .venv/bin/python -m venv bench/.venv
fi
bench/.venv/bin/python -m pip install -q --disable-pip-version-check -r bench/requirements.txt

# The module is found in build/; nothing else of the project's environment is used.
PYTHONPATH="$PWD/build" exec bench/.venv/bin/python bench/run_bench.py "$@"
