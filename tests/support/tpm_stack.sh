#!/usr/bin/env bash
# A software TPM 2.0 with tokens of the tpm2-pkcs11 module on it, for tests:
# swtpm on loopback, the access broker tpm2-abrmd in front of it on a private
# D-Bus session bus, and a tpm2-pkcs11 store. Everything lives in one folder,
# every process is recorded by its id and stopped by it.
#
# Usage:
#   tpm_stack.sh check           exit 0 when everything the stack needs is installed,
#                                else 3 with what is missing on standard output
#   tpm_stack.sh start DIR [SEED]
#                                bring the stack up in the empty folder DIR; with SEED, a
#                                folder of a stack that was started and then stopped, the
#                                TPM's state and the store are copied from there instead of
#                                the tokens being made anew (a second for the tokens'
#                                ten or so)
#   tpm_stack.sh stop-tpm DIR    shut the TPM down and stop it, broker and bus left running
#   tpm_stack.sh stop DIR        stop everything that start left running
#
# `start` writes DIR/stack.env, one NAME=VALUE a line (the value runs to the end of
# the line, unquoted): what a client of the tokens needs (TPM2_PKCS11_MODULE,
# TPM2_PKCS11_STORE, TPM2_PKCS11_TCTI, DBUS_SESSION_BUS_ADDRESS), the tokens'
# labels and PINs, and the processes' ids.
#
# Two tokens, same user PIN:
#   "Token TPM"    the e-CPF (certificate and private key, id "01") and the two CA
#                  certificates, the latter created through C_CreateObject
#   "Token TPM 2"  the e-CNPJ (certificate and private key, id "02")
#
# TPM2_PKCS11_MODULE may name the module to use; by default the one installed in
# the system's pkcs11 folder. Every wait and every step is bounded in time.
set -euo pipefail

# The broker is installed among the system programs.
PATH="$PATH:/usr/sbin:/sbin"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
certs="$here/../data/certs"

user_pin=1234
so_pin=87654321
token1="Token TPM"
token2="Token TPM 2"
tcti="tabrmd:bus_type=session"
# How long a process may take to come up, in seconds, and to do one step of
# building the tokens.
start_limit=15
step_limit=60

die() {
    echo "tpm_stack: $*" >&2
    exit 1
}

module_path() {
    if [ -n "${TPM2_PKCS11_MODULE:-}" ]; then
        echo "$TPM2_PKCS11_MODULE"
        return
    fi
    local m
    for m in /usr/lib/*/pkcs11/libtpm2_pkcs11.so /usr/lib/pkcs11/libtpm2_pkcs11.so; do
        if [ -f "$m" ]; then
            echo "$m"
            return
        fi
    done
}

check() {
    local missing=() p module
    for p in swtpm tpm2-abrmd dbus-daemon tpm2_ptool tpm2_shutdown tpm2_startup pkcs11-tool \
        openssl python3 timeout; do
        command -v "$p" >/dev/null || missing+=("$p")
    done
    module=$(module_path)
    if [ -z "$module" ] || [ ! -f "$module" ]; then
        missing+=("${module:-libtpm2_pkcs11.so}")
    fi
    # The broker's client side, which the module and the tools load by name.
    compgen -G "/usr/lib/*/libtss2-tcti-tabrmd.so.0" >/dev/null ||
        compgen -G "/usr/lib/libtss2-tcti-tabrmd.so.0" >/dev/null ||
        missing+=("libtss2-tcti-tabrmd.so.0")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "missing: ${missing[*]}"
        return 3
    fi
}

# True while the process runs: a zombie no longer counts.
alive() {
    local state
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Stops the process whose id DIR/NAME.pid holds: TERM, then KILL after 5 s.
stop_recorded() {
    local file="$1/$2.pid" pid i
    [ -f "$file" ] || return 0
    pid=$(cat "$file")
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            alive "$pid" || break
            sleep 0.05
        done
        if alive "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$file"
}

# A free loopback port whose next one is free as well: the TCTI reaches swtpm's
# control channel on the port after the command port.
free_ports() {
    python3 -c '
import socket
for _ in range(100):
    a, b = socket.socket(), socket.socket()
    try:
        a.bind(("127.0.0.1", 0))
        port = a.getsockname()[1]
        b.bind(("127.0.0.1", port + 1))
        print(port, port + 1)
        break
    except OSError:
        pass
    finally:
        a.close()
        b.close()
'
}

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Starts swtpm on two free ports; another pair is tried when a port was taken
# between choosing it and binding it.
start_swtpm() {
    local dir=$1 try port ctrl pid deadline
    mkdir -p "$dir/tpm"
    for ((try = 0; try < 5; try++)); do
        read -r port ctrl < <(free_ports)
        swtpm socket --tpm2 --tpmstate "dir=$dir/tpm" \
            --server "type=tcp,port=$port,bindaddr=127.0.0.1" \
            --ctrl "type=tcp,port=$ctrl,bindaddr=127.0.0.1" \
            --flags not-need-init,startup-clear \
            --log "file=$dir/swtpm.log" </dev/null >>"$dir/swtpm.out" 2>&1 &
        pid=$!
        echo "$pid" >"$dir/swtpm.pid"
        deadline=$((SECONDS + start_limit))
        while ((SECONDS < deadline)); do
            alive "$pid" || break
            if port_open "$ctrl"; then
                echo "$port" >"$dir/swtpm.port"
                return 0
            fi
            sleep 0.05
        done
        stop_recorded "$dir" swtpm
    done
    die "swtpm did not start (see $dir/swtpm.out)"
}

start_dbus() {
    local dir=$1 pid deadline
    mkdir -p "$dir/dbus"
    cat >"$dir/dbus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/dbus/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$dir/dbus/session.conf" --nofork --nopidfile \
        </dev/null >>"$dir/dbus.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/dbus.pid"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/dbus/bus"
    deadline=$((SECONDS + start_limit))
    while ((SECONDS < deadline)); do
        alive "$pid" || break
        [ -S "$dir/dbus/bus" ] && return 0
        sleep 0.05
    done
    die "dbus-daemon did not start (see $dir/dbus.out)"
}

start_abrmd() {
    local dir=$1 pid deadline
    tpm2-abrmd --session --allow-root --flush-all \
        --tcti="swtpm:host=127.0.0.1,port=$(cat "$dir/swtpm.port")" \
        </dev/null >>"$dir/abrmd.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/abrmd.pid"
    deadline=$((SECONDS + start_limit))
    while ((SECONDS < deadline)); do
        alive "$pid" || break
        if timeout 5 tpm2_getcap properties-fixed >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    die "tpm2-abrmd did not answer (see $dir/abrmd.out)"
}

ptool() {
    timeout "$step_limit" tpm2_ptool "$@" >/dev/null
}

# A token with a certificate and its private key under one id.
add_token_with_key() {
    local dir=$1 label=$2 cert=$3 id=$4 key_label=$5
    ptool addtoken --pid=1 --sopin="$so_pin" --userpin="$user_pin" --label="$label" \
        --path="$TPM2_PKCS11_STORE"
    ptool import --privkey="$certs/$cert.key.pem" --algorithm=rsa --key-label="$key_label" \
        --id="$id" --userpin="$user_pin" --label="$label" --path="$TPM2_PKCS11_STORE"
    # The tool reads certificates as PEM only.
    openssl x509 -inform der -in "$certs/$cert.der" -out "$dir/$cert.pem"
    ptool addcert --label="$label" --key-label="$key_label" --path="$TPM2_PKCS11_STORE" \
        "$dir/$cert.pem"
}

# A certificate created through the module itself (C_CreateObject).
create_certificate_object() {
    local label=$1 cert=$2 object_label=$3
    timeout "$step_limit" pkcs11-tool --module "$module" --token-label "$label" --login \
        --pin "$user_pin" --write-object "$certs/$cert.der" --type cert --label "$object_label" \
        >/dev/null
}

start() {
    local dir=$1 seed=${2:-}
    [ -d "$dir" ] || die "no folder $dir"
    dir=$(cd "$dir" && pwd)
    local missing
    missing=$(check) || die "$missing"
    module=$(module_path)
    export TPM2TOOLS_TCTI="$tcti" TPM2_PKCS11_TCTI="$tcti" TPM2_PKCS11_STORE="$dir/store"
    if [ -n "$seed" ]; then
        if [ ! -f "$seed/tpm/tpm2-00.permall" ] || [ ! -f "$seed/store/tpm2_pkcs11.sqlite3" ]; then
            die "no stopped stack in $seed"
        fi
        [ ! -f "$seed/swtpm.pid" ] || die "the stack in $seed still runs"
        cp -R "$seed/tpm" "$seed/store" "$dir/"
    fi
    mkdir -p "$TPM2_PKCS11_STORE"
    # Whatever fails from here on, nothing is left running.
    trap 'stop "$dir"' EXIT

    start_swtpm "$dir"
    start_dbus "$dir"
    start_abrmd "$dir"

    if [ -z "$seed" ]; then
        ptool init --path="$TPM2_PKCS11_STORE"
        add_token_with_key "$dir" "$token1" ecpf 01 "Chave PF"
        create_certificate_object "$token1" intermediate-ca "AC"
        create_certificate_object "$token1" root-ca "Raiz"
        add_token_with_key "$dir" "$token2" ecnpj 02 "Chave PJ"
    fi

    cat >"$dir/stack.env.part" <<ENV
TPM2_PKCS11_MODULE=$module
TPM2_PKCS11_STORE=$TPM2_PKCS11_STORE
TPM2_PKCS11_TCTI=$tcti
DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
TPM_STACK_USER_PIN=$user_pin
TPM_STACK_SO_PIN=$so_pin
TPM_STACK_TOKEN1=$token1
TPM_STACK_TOKEN2=$token2
TPM_STACK_SWTPM_PORT=$(cat "$dir/swtpm.port")
TPM_STACK_SWTPM_PID=$(cat "$dir/swtpm.pid")
TPM_STACK_DBUS_PID=$(cat "$dir/dbus.pid")
TPM_STACK_ABRMD_PID=$(cat "$dir/abrmd.pid")
ENV
    mv "$dir/stack.env.part" "$dir/stack.env"
    trap - EXIT
}

# An orderly TPM2_Shutdown first, so that the next start-up of this TPM state
# does not count an unorderly one against the dictionary-attack counter.
stop_tpm() {
    local dir=$1
    if [ -f "$dir/swtpm.pid" ] && alive "$(cat "$dir/swtpm.pid")" &&
        [ -f "$dir/abrmd.pid" ] && alive "$(cat "$dir/abrmd.pid")"; then
        DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/dbus/bus" TPM2TOOLS_TCTI="$tcti" \
            timeout 10 tpm2_shutdown >/dev/null 2>&1 || echo "tpm_stack: tpm2_shutdown failed" >&2
    fi
    stop_recorded "$dir" swtpm
}

stop() {
    local dir=$1
    stop_tpm "$dir"
    stop_recorded "$dir" abrmd
    stop_recorded "$dir" dbus
}

case "${1:-}" in
check)
    check || exit 3
    ;;
start)
    [ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: $0 start DIR [SEED]"
    start "$2" "${3:-}"
    ;;
stop-tpm)
    [ $# -eq 2 ] || die "usage: $0 stop-tpm DIR"
    stop_tpm "$2"
    ;;
stop)
    [ $# -eq 2 ] || die "usage: $0 stop DIR"
    stop "$2"
    ;;
*) die "usage: $0 check | start DIR [SEED] | stop-tpm DIR | stop DIR" ;;
esac
