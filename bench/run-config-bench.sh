#!/bin/sh
# Usage: bench/run-config-bench.sh <build folder>
# Prints, for two sizes of each list four times apart, the time to gather the
# trusted origins and the missing modules, their baselines and ratios: linear
# work keeps the ratio and the time per entry flat.
set -eu
build=${1:?build folder}
cmake -DTAVRIK_BUILD_BENCH=ON "$build" >/dev/null
cmake --build "$build" --target config_bench >/dev/null
for count in 25000 100000; do
    "$build/bench/config_bench" origins "$count"
done
for count in 4000 16000; do
    "$build/bench/config_bench" modules "$count"
done
