#!/usr/bin/env bash
# Prepares a fresh machine: a CPython 3.12 virtual environment in .venv with
# the pinned tools, and the Debian packages the tests use.
#   setup.sh          everything the tests need: requirements-dev.txt,
#                     GoogleTest, and Chromium for the docs' browser check
#   setup.sh --demo   only the build tools and numpy (requirements-build.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

find_python312() {
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in "$(pyenv root)"/versions/3.12.*/bin/python3.12; do
            [ -x "$candidate" ] && { echo "$candidate"; return; }
        done
    fi
    command -v python3.12 || { echo "CPython 3.12 not found" >&2; exit 1; }
}

if [ ! -x .venv/bin/python ]; then
    "$(find_python312)" -m venv .venv
fi
if [ "${1:-}" = "--demo" ]; then
    .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-build.txt
    exit 0
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# Pinned like the Python tools. Chromium: the headless shell alone, which
# renders pages without a display; the docs' browser check drives it.
GTEST=libgtest-dev=1.12.1-0.2
CHROMIUM=chromium-headless-shell=156.0.8078.149-1~deb12u1
if [ ! -f /usr/include/gtest/gtest.h ] || ! command -v chromium-headless-shell >/dev/null; then
    apt-get update -qq
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -qq "$GTEST" "$CHROMIUM" >/dev/null; then
        # Debian's security archive keeps only Chromium's latest build: once a
        # newer one replaces the pinned build, take that rather than fail.
        echo "setup: $CHROMIUM is no longer offered; installing Debian's current build" >&2
        apt-get install -y -qq "$GTEST" chromium-headless-shell >/dev/null
    fi
fi
