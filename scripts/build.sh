#!/usr/bin/env bash
# Builds into build/ (or $BUILD_DIR): by default everything, the core, the C++
# tests and the extension modules; $BUILD_TARGETS names fewer targets (the
# demo builds only _prelk_cpp). Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# Stated on every run: the cache would otherwise keep whatever the last
# configure of this folder chose, and the tests would silently not be built.
.venv/bin/cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja" \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    -DPRELK_BUILD_TESTS="${PRELK_BUILD_TESTS:-ON}" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
# shellcheck disable=SC2086  # a list of target names
.venv/bin/cmake --build "$BUILD_DIR" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
