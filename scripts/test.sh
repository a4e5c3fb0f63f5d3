#!/usr/bin/env bash
# Builds tavo and its Python module, runs the whole test suite (release build, warnings as errors;
# the Python tests with Debian's pytest), then makes `import tavo` work for /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
scripts/install-python.sh build/ci
