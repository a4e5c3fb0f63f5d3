#!/usr/bin/env bash
# Builds tavo and runs it on the bundled example deck, answering its prompt; builds the Python
# module too and makes `import tavo` work for /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavo tavo_python
scripts/install-python.sh build/release
cd examples
echo pulse_column | ../build/release/tavo
echo
cat pulse_column.out
echo
echo "Report:    examples/pulse_column.out"
echo "Data file: examples/pulse_column.dat ($(wc -l < pulse_column.dat) result lines)"
