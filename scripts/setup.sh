#!/usr/bin/env bash
# Prepares a fresh machine: a CPython 3.12 virtual environment in .venv with
# the pinned build and test tools, and GoogleTest from Debian.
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
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt

if [ ! -f /usr/include/gtest/gtest.h ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev=1.12.1-0.2 >/dev/null
fi
