#!/usr/bin/env bash
# Builds the core, the C++ tests and the module with AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every test against that build. Any
# sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=build-sanitize BUILD_TYPE=RelWithDebInfo bash scripts/build.sh -DPRELK_SANITIZE=ON

export PRELK_SANITIZED=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leak detection stays on for the C++ tests.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    .venv/bin/ctest --test-dir build-sanitize --output-on-failure -j2

# The interpreter is not built with the sanitizer: its runtime must be loaded
# first, and Python's own allocator bypassed so ASan sees every block. So is
# pyarrow's pool, so that a column reading an Arrow producer's memory after
# the producer released it is reported.
LIBASAN="$(g++ -print-file-name=libasan.so)"
LIBSTDCXX="$(g++ -print-file-name=libstdc++.so)"
LD_PRELOAD="$LIBASAN $LIBSTDCXX" \
ASAN_OPTIONS=detect_leaks=0 \
PYTHONMALLOC=malloc \
ARROW_DEFAULT_MEMORY_POOL=system \
PYTHONPATH="$PWD/build-sanitize" \
    .venv/bin/python -m pytest tests/python -q -p no:cacheprovider
