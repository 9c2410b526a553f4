#!/usr/bin/env bash
# Builds the docs site into build-docs/html. Any warning fails the build: a
# dead link or anchor, a page missing from the navigation, a reference entry
# griffe cannot resolve. Needs no build of the module: the API reference is
# read from the stubs and sources. Sets up .venv first where the docs tools
# are missing (a fresh clone, or one where only the demo ran).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/mkdocs ] || bash scripts/setup.sh
# griffe finds the stub of a single-file module only as a stub package, the
# way the wheel installs it for mypy; lay it out so.
rm -rf build-docs
mkdir -p build-docs/stubs/_prelk_cpp-stubs
cp _prelk_cpp.pyi build-docs/stubs/_prelk_cpp-stubs/__init__.pyi
# The theme announces its end of life (May 2027) on every build; the choice
# is recorded in docs/development.md, so the banner is not repeated here.
NO_MKDOCS_2_WARNING=1 .venv/bin/mkdocs build --strict --config-file mkdocs.yml
