#!/usr/bin/env bash
# Sets everything up from scratch, builds, and runs all tests: C++ then Python,
# then the same Python tests and the type check against the installed wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
.venv/bin/ctest --test-dir build --output-on-failure -j2
PYTHONPATH="$PWD/build" .venv/bin/python -m pytest tests/python -q
bash scripts/test-wheel.sh
