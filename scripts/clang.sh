#!/usr/bin/env bash
# Installs the pinned clang 14 with its sanitizer and libFuzzer runtimes from
# Debian when they are missing (used by the fuzz and ThreadSanitizer runs).
set -euo pipefail
if ! command -v clang++-14 >/dev/null ||
   [ ! -f /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        clang-14=1:14.0.6-12 libclang-rt-14-dev=1:14.0.6-12 >/dev/null
fi
