#!/usr/bin/env bash
# Checks the style of every file, builds the project twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer; warnings are errors in
# both) and runs the whole test suite on each build, then the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

echo "== style"
bash scripts/check-style.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

echo "== plain build"
run_suite build -DTAVRIK_BUILD_BENCH=ON -DTAVRIK_WERROR=ON
echo "== sanitizer build"
run_suite build-asan -DTAVRIK_SANITIZE=ON -DTAVRIK_BUILD_BENCH=ON -DTAVRIK_WERROR=ON
echo "== fuzz targets: each committed corpus, then a short run of each target"
bash fuzz/build.sh build-fuzz
