#!/usr/bin/env bash
# Builds a Release tree, writes the benchmark corpus into it and runs the benchmark (ostrel
# and ventik against libxml2 and pugixml on every shape) and the limits check (deep nesting,
# a 1 GiB text node, open element names of over 4 GiB). The result table (bench-results.md) and a bar chart of the speeds
# (bench-chart.svg) go into BUILD_DIR/bench.
#   usage: bench/run.sh [MIB-PER-DOCUMENT [RUNS]]     (defaults: 32 MiB, best of 5 runs)
# BUILD_DIR (default build-bench) is the build tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
bash "$root/scripts/bootstrap" --bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_BENCH=ON \
  -DOSTREL_CONFORMANCE=OFF -DOSTREL_BENCH_MIB="${1:-32}" -DOSTREL_BENCH_RUNS="${2:-5}" > /dev/null
cmake --build "$build" -j"${JOBS:-2}" --target run-bench
