#!/bin/sh
# Usage: bench/run-list-bench.sh <build folder>
# Prints, per token size, the time of one listing and of a bare walk making
# the same PKCS#11 calls, and their ratio.
set -eu
build=${1:?build folder}
cmake --build "$build" --target list_bench >/dev/null
for count in 10 100 1000; do
    "$build/bench/list_bench" "$count"
done
