#!/usr/bin/env bash
# Builds every fuzz target (fuzz/<name>_fuzz.cpp) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer over the whole agent library,
# runs each target once over its committed corpus (fuzz/corpus/<name>/), then
# fuzzes each for a short fixed time. A target's own libFuzzer flags (its
# -max_len, say) are in fuzz/<name>_fuzz.options, one a line.
#
#   fuzz/build.sh [build-folder]                  build, run every corpus, and
#                                                  fuzz each target for
#                                                  $TAVRIK_FUZZ_SECONDS (20) s
#   fuzz/build.sh [build-folder] <name> -max_total_time=600
#                                                  build, run every corpus, and
#                                                  fuzz one target with these flags
#
# New inputs are kept in <build-folder>/corpus/<name>, and an input that
# fails in <build-folder>/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
[ $# -gt 0 ] && shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DTAVRIK_FUZZ=ON >/dev/null
cmake --build "$out" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$out/findings"

# fuzz_target <name> <libFuzzer flags...>: fuzzes one target from its
# committed corpus and the inputs found so far.
fuzz_target() {
  local name=$1; shift
  local options=()
  if [ -f "$root/fuzz/${name}_fuzz.options" ]; then
    mapfile -t options < "$root/fuzz/${name}_fuzz.options"
  fi
  mkdir -p "$out/corpus/$name"
  "$out/fuzz/${name}_fuzz" "${options[@]}" -artifact_prefix="$out/findings/${name}-" "$@" \
    "$out/corpus/$name" "$root/fuzz/corpus/$name"
}

names=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  names+=("$(basename "$source" _fuzz.cpp)")
done
for name in "${names[@]}"; do
  echo "== fuzz target $name: committed corpus"
  "$out/fuzz/${name}_fuzz" -runs=0 "$root/fuzz/corpus/$name"
done

if [ $# -gt 0 ]; then
  name=$1; shift
  fuzz_target "$name" "$@"
  exit 0
fi
seconds=${TAVRIK_FUZZ_SECONDS:-20}
for name in "${names[@]}"; do
  echo "== fuzz target $name: $seconds s"
  fuzz_target "$name" -max_total_time="$seconds" -print_final_stats=1
done
