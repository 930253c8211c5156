#!/usr/bin/env bash
# Fails when a tracked C++ file is not laid out as .clang-format says, when
# a tracked shell script has a fault that the shell linter names, or when a
# test file or a library's dependencies break the layout's rules
# (scripts/check-layout.py). `clang-format-14 -i FILE` mends the first; the
# others need the file itself changed.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
if ! clang-format-14 --dry-run --Werror "${sources[@]}"; then
  echo "check-style: the files above are not formatted (clang-format-14 -i FILE)" >&2
  status=1
fi
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! shellcheck "${scripts[@]}"; then
  echo "check-style: shellcheck faults the scripts above" >&2
  status=1
fi
if ! python3 scripts/check-layout.py; then
  echo "check-style: the files above break the layout's rules (ARCHITECTURE.md)" >&2
  status=1
fi
exit "$status"
