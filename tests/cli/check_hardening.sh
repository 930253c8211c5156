#!/bin/sh
# Usage: check_hardening.sh <program> fortified|unfortified
# Fails unless the program is built the way Debian hardens its packages:
# position-independent, its relocations read-only after start (full RELRO:
# a GNU_RELRO segment and immediate binding), the stack protector in use and,
# in an optimised build, fortified library calls.
set -eu
program=${1:?program}
fortify=${2:?fortified or unfortified}
failed=0
fault() {
    echo "$program: $1" >&2
    failed=1
}

readelf -h -W "$program" | grep -q 'Type:[[:space:]]*DYN' ||
    fault "not position-independent"
readelf -l -W "$program" | grep -q 'GNU_RELRO' ||
    fault "no read-only segment for the relocations (RELRO)"
readelf -d -W "$program" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fault "symbols are bound lazily, not at start (no BIND_NOW)"
symbols=$(readelf --dyn-syms -W "$program")
echo "$symbols" | grep -q '__stack_chk_fail@' ||
    fault "no stack protector (__stack_chk_fail is never called)"
if [ "$fortify" = fortified ]; then
    echo "$symbols" | grep -v '__stack_chk_fail@' | grep -Eq '__[a-z0-9_]+_chk@' ||
        fault "no fortified library call (no __*_chk symbol)"
fi
if [ "$failed" -eq 0 ]; then
    echo "$program: PIE, full RELRO, stack protector$([ "$fortify" = fortified ] && echo ', fortified calls')"
fi
exit "$failed"
