#!/usr/bin/env bash
# Sets everything up from scratch, builds, and runs all tests: C++ then Python
# (with every example of the README and the docs), then the same Python tests
# and the type check against the installed wheel, then builds the docs site
# and checks it: reference entries, links, and three pages in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
.venv/bin/ctest --test-dir build --output-on-failure -j2
PYTHONPATH="$PWD/build" .venv/bin/python -m pytest tests/python -q
bash scripts/test-wheel.sh
bash scripts/docs.sh
PYTHONPATH="$PWD/build" .venv/bin/python -m pytest tests/docs -q -p no:cacheprovider
