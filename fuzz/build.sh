#!/usr/bin/env bash
# Builds every fuzz target (fuzz/<name>_fuzz.cpp) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole agent library,
# then runs each target once over its committed corpus (fuzz/corpus/<name>/).
#
#   fuzz/build.sh [build-folder]                  build, run every corpus
#   fuzz/build.sh [build-folder] <name> -max_total_time=300 -jobs=4
#                                                  and then fuzz one target, new
#                                                  inputs kept in <build-folder>/corpus/<name>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
[ $# -gt 0 ] && shift

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DTAVRIK_FUZZ=ON >/dev/null
cmake --build "$out" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for source in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  echo "== fuzz target $name: committed corpus"
  "$out/fuzz/${name}_fuzz" -runs=0 "$root/fuzz/corpus/$name"
done
if [ $# -gt 0 ]; then
  name=$1; shift
  mkdir -p "$out/corpus/$name"
  "$out/fuzz/${name}_fuzz" "$@" "$out/corpus/$name" "$root/fuzz/corpus/$name"
fi
