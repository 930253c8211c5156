#!/usr/bin/env bash
# Builds the fuzz target of the server-body readers with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs every input of the
# committed corpus once.
#
#   fuzz/build.sh [build-folder]                 build, run the corpus
#   fuzz/build.sh [build-folder] -max_total_time=300 -jobs=4
#                                                 and then fuzz, new inputs kept
#                                                 in <build-folder>/corpus
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
[ $# -gt 0 ] && shift
mkdir -p "$out"

sources=(
  "$root"/fuzz/records_fuzz.cpp
  "$root"/core/protocol/{json_error,json_unexpected,json_reader,json_value,json_fields,records,base64}.cpp
  "$root"/core/util/utf8.cpp "$root"/core/log/log.cpp
)
clang++-14 -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/fuzz/compat" -I"$root" "${sources[@]}" -licuuc -lfmt -o "$out/records_fuzz"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$out/records_fuzz" "$root"/fuzz/corpus/*
if [ $# -gt 0 ]; then
  mkdir -p "$out/corpus"
  "$out/records_fuzz" "$@" "$out/corpus" "$root/fuzz/corpus"
fi
