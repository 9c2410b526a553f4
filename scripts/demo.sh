#!/usr/bin/env bash
# Sets up only what the demo needs (the build tools and numpy), builds only
# the module it runs, and runs the demo on the sample CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
PRELK_BUILD_TESTS=OFF BUILD_TARGETS=_prelk_cpp bash scripts/build.sh
PYTHONPATH="$PWD/build" .venv/bin/python examples/demo.py "$@"
