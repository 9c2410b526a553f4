#!/usr/bin/env bash
# Builds the core and the C++ tests with clang's ThreadSanitizer into
# build-tsan/ and runs them. The thread tests there copy, clean and write the
# same frames from several threads at once; any race report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/clang.sh
BUILD_DIR=build-tsan BUILD_TYPE=RelWithDebInfo bash scripts/build.sh \
    -DPRELK_TSAN=ON -DPRELK_BUILD_MODULE=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
# The largest test needs more memory than is sensible under a sanitizer.
PRELK_SANITIZED=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    .venv/bin/ctest --test-dir build-tsan --output-on-failure -j2
