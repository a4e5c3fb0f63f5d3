#!/usr/bin/env bash
# Builds the release configuration and runs the benchmark suite; the last table gives the
# speed-ups of the fast engine over the straightforward one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavo_bench
build/release/bench/tavo_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
