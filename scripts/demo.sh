#!/usr/bin/env bash
# Sets everything up, builds the module and runs the demo on the sample CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
PYTHONPATH="$PWD/build" .venv/bin/python examples/demo.py "$@"
