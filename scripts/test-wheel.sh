#!/usr/bin/env bash
# Packages the module as users get it and tests what they would install: builds
# the sdist and the wheel, checks their contents, installs the wheel into a
# fresh virtual environment and runs the Python tests and the strict type check
# of the examples against the installed module, not against build/.
# Expects .venv from scripts/setup.sh. Everything goes to build-wheel/.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build-wheel
rm -rf "$OUT/dist" "$OUT/venv"

# The pinned build backend of .venv, without isolation, so the CMake tree in
# build-wheel/ is reused and a rebuild only compiles what changed.
.venv/bin/python -m build -q --sdist --no-isolation --outdir "$OUT/dist" .
.venv/bin/python -m pip wheel -q --disable-pip-version-check --no-deps \
    --no-build-isolation -w "$OUT/dist" .
.venv/bin/python scripts/check_dist.py "$OUT"/dist/prelk_cpp-*.tar.gz "$OUT"/dist/prelk_cpp-*.whl

# A venv made from .venv's interpreter is based on CPython 3.12 itself and
# inherits none of .venv's packages.
.venv/bin/python -m venv "$OUT/venv"
"$OUT/venv/bin/python" -m pip install -q --disable-pip-version-check -c requirements-dev.txt \
    "$OUT"/dist/prelk_cpp-*.whl numpy pytest pytest-timeout pybind11-stubgen sybil \
    pyarrow polars pandas duckdb nanoarrow dask distributed \
    fsspec s3fs zstandard isal moto boto3 flask flask-cors py-partiql-parser PyYAML
(cd "$OUT" && venv/bin/python -c \
    'import _prelk_cpp, prelk_interop
for module in (_prelk_cpp, prelk_interop):
    assert "/venv/lib/" in module.__file__, module.__file__')
"$OUT/venv/bin/python" -m pytest tests/python -q -p no:cacheprovider

# The stub itself, then the examples as a user's mypy sees them: run from
# examples/, where no stub lies around, it can only find the installed one.
.venv/bin/mypy --strict --cache-dir "$OUT/mypy-cache" _prelk_cpp.pyi
(cd examples && ../.venv/bin/mypy --strict --cache-dir "../$OUT/mypy-cache" \
    --python-executable "../$OUT/venv/bin/python" ./*.py)
# The companion package as installed, by its own annotations and py.typed.
(cd "$OUT" && ../.venv/bin/mypy --strict --cache-dir mypy-cache \
    --python-executable venv/bin/python -p prelk_interop)
