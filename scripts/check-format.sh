#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the checked-in style.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.h' '*.cpp')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
