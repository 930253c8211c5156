#!/bin/sh
# Usage: bench/run-fault-bench.sh <build folder> [<baseline tavrik-sign>]
# `tavrik-sign list` on tokens acted out by the fake module: attributes that
# announce 16 MiB and return a few bytes (peak RSS), and 16,000 CA
# certificates in one line under 16 leaves (wall time), with medians; given a
# baseline program (a build from before a change), each run is paired with
# the baseline's and the paired ratios are printed too.
set -eu
build=${1:?build folder}
cmake -DTAVRIK_BUILD_BENCH=ON "$build" >/dev/null
cmake --build "$build" --target fault_bench >/dev/null
if [ $# -gt 1 ]; then
    exec "$build/bench/fault_bench" "$build/cli/tavrik-sign" \
        "$build/tests/fake_pkcs11/fake_pkcs11.so" --baseline "$2"
fi
exec "$build/bench/fault_bench" "$build/cli/tavrik-sign" "$build/tests/fake_pkcs11/fake_pkcs11.so"
