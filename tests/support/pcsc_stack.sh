#!/usr/bin/env bash
# A PC/SC stack of a test's own: pcscd on a socket in the test's folder, with
# vsmartcard-vpcd's virtual reader on a free loopback port, and an OpenSC
# configuration that caches nothing between runs.
#
#   pcsc_stack.sh start DIR SANDBOX_LIBRARY   start it; DIR/stack.env then holds
#                                             PCSCLITE_CSOCK_NAME, OPENSC_CONF,
#                                             VPCD_PORT and PCSCD_PID
#   pcsc_stack.sh stop DIR                    stop what start started
#
# SANDBOX_LIBRARY is preloaded into pcscd: it keeps the reader's port on
# loopback and pcscd's run files in DIR. A card joins the reader by connecting
# to VPCD_PORT on 127.0.0.1 and leaves it by closing the connection.
set -euo pipefail

readonly VPCD_DRIVER=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
# The reader's driver serves two slots, on the port and the one after it.
readonly SLOTS=2

die() {
    echo "pcsc_stack.sh: $*" >&2
    exit 1
}

# True when a socket of this machine, listening or connected, holds port $1.
# Read from the kernel's tables rather than by connecting: a connection to
# another stack's reader would count there as a card.
port_in_use() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v port="$hex" 'substr($2, length($2) - 3) == port { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A port below the kernel's range for outgoing connections, free with the
# ones after it for the other slots.
pick_port() {
    local port slot tries
    for tries in $(seq 1 50); do
        port=$((20000 + RANDOM % 12000))
        for slot in $(seq 0 $((SLOTS - 1))); do
            port_in_use $((port + slot)) && continue 2
        done
        echo "$port"
        return 0
    done
    die "no free port after $tries tries"
}

start() {
    local dir=$1 sandbox=$2
    [ -x /usr/sbin/pcscd ] || die "pcscd is not installed"
    [ -f "$VPCD_DRIVER" ] || die "vsmartcard-vpcd is not installed"
    command -v systemd-socket-activate >/dev/null || die "systemd-socket-activate is not installed"
    command -v opensc-tool >/dev/null || die "opensc is not installed"
    [ -f "$sandbox" ] || die "no sandbox library $sandbox"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir/reader.conf.d" "$dir/run"
    cat >"$dir/opensc.conf" <<CONF
app default {
    debug = 0;
    framework pkcs15 {
        use_file_caching = no;
    }
}
CONF
    # Another program may take the port between its choice and pcscd's bind.
    local attempt
    for attempt in 1 2 3; do
        launch "$dir" "$sandbox" && return 0
        stop "$dir"
    done
    die "the virtual reader did not start after $attempt attempts: $(tail -n 5 "$dir/pcscd.log")"
}

# One try at pcscd with its reader on a fresh port; fails when the reader
# does not come up within 10 seconds.
launch() {
    local dir=$1 sandbox=$2
    local socket="$dir/pcscd.comm" port
    port=$(pick_port)
    rm -f "$socket"
    cat >"$dir/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$port
LIBPATH      $VPCD_DRIVER
CONF
    # Socket activation: pcscd takes the socket it is handed and does not look
    # for a pcscd of the system's. Should the test die without stopping it,
    # it ends on its own after a minute without clients, and the card with it.
    PCSCLITE_CSOCK_NAME=$socket TAVRIK_PCSC_RUN_DIR=$dir/run LD_PRELOAD=$sandbox \
        systemd-socket-activate -l "$socket" \
        -E PCSCLITE_CSOCK_NAME -E TAVRIK_PCSC_RUN_DIR -E LD_PRELOAD \
        /usr/sbin/pcscd --foreground --auto-exit --config "$dir/reader.conf.d" \
        >"$dir/pcscd.log" 2>&1 </dev/null &
    local pid=$!
    cat >"$dir/stack.env" <<ENV
PCSCLITE_CSOCK_NAME=$socket
OPENSC_CONF=$dir/opensc.conf
VPCD_PORT=$port
PCSCD_PID=$pid
ENV

    # pcscd starts on the first connection; asking for the readers makes one
    # and tells when the virtual reader is there.
    local deadline=$((SECONDS + 10))
    while [ $SECONDS -lt $deadline ]; do
        running "$pid" || return 1
        grep -q 'init failed' "$dir/pcscd.log" && return 1
        if [ -S "$socket" ] &&
            PCSCLITE_CSOCK_NAME=$socket OPENSC_CONF=$dir/opensc.conf \
                timeout 5 opensc-tool --list-readers 2>/dev/null | grep -q 'Virtual PCD'; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# True while process $1 runs; a child of this shell that ended and was not
# waited for counts as ended.
running() {
    [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 != "Z" }' "/proc/$1/stat" 2>/dev/null
}

stop() {
    local dir=$1 pid
    [ -f "$dir/stack.env" ] || return 0
    pid=$(sed -n 's/^PCSCD_PID=//p' "$dir/stack.env")
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    local deadline=$((SECONDS + 5))
    while running "$pid"; do
        if [ $SECONDS -ge $deadline ]; then
            kill -KILL "$pid" 2>/dev/null || true
            break
        fi
        sleep 0.05
    done
}

case "${1:-}" in
    start)
        [ $# -eq 3 ] || die "usage: $0 start DIR SANDBOX_LIBRARY"
        start "$2" "$3"
        ;;
    stop)
        [ $# -eq 2 ] || die "usage: $0 stop DIR"
        stop "$2"
        ;;
    *) die "usage: $0 start DIR SANDBOX_LIBRARY | stop DIR" ;;
esac
