#!/bin/sh
# Usage: bench/run-list-bench.sh [--callgrind] [--keys] <build folder>
# In one process, per token size (10, 100, 1000 certificates): the time of one
# listing (as whole records and as the text listing's summaries) and of a bare
# walk making the same PKCS#11 calls, and their ratios.
# As whole processes, at 1000 and 3000 certificates: `tavrik-sign list --json`
# and `tavrik-sign list` against a bare-walk process, alternating, with wall
# time medians, paired ratios and peak RSS. --callgrind adds one run of each
# under callgrind for instruction counts (slow), its profiles kept in
# <build folder>/bench/callgrind; --keys gives every certificate a private key
# that a session without login sees.
set -eu
process_options=""
while [ $# -gt 1 ]; do
    case $1 in
    --callgrind) callgrind=1 ;;
    --keys) process_options="$process_options --keys" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
build=${1:?build folder}
cmake -DTAVRIK_BUILD_BENCH=ON "$build" >/dev/null
cmake --build "$build" --target list_bench list_token list_process_bench tavrik-sign >/dev/null
for count in 10 100 1000; do
    "$build/bench/list_bench" "$count"
done
if [ "${callgrind:-}" ]; then
    process_options="$process_options --callgrind $build/bench/callgrind"
fi
for count in 1000 3000; do
    # shellcheck disable=SC2086 # the options are words
    "$build/bench/list_process_bench" "$build/cli/tavrik-sign" "$build/bench/list_token" \
        "$count" $process_options
done
