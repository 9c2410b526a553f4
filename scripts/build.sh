#!/usr/bin/env bash
# Builds the core, the C++ tests and the extension module into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
.venv/bin/cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja" \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
.venv/bin/cmake --build "$BUILD_DIR"
