#!/usr/bin/env bash
# One signing from start to finish on this machine: installs what is needed,
# builds the agent and the fake signing service, makes a SoftHSM2 token
# holding an ICP-Brasil-shaped e-CPF and its key in a temporary folder, starts
# the service on loopback and signs its request with `tavrik-sign sign`.
# Succeeds only when the service verified the signature it received.
# Everything it makes outside the build folder is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRIK_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
echo "== building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tavrik-sign tavrik-fake-service -j "$(nproc)"
agent="$build/cli/tavrik-sign"
service="$build/tools/fake_service/tavrik-fake-service"

module=""
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  if [ -f "$candidate" ]; then module=$candidate; break; fi
done
[ -n "$module" ] || { echo "demo: the SoftHSM2 module is not installed" >&2; exit 1; }

work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== making a token with an e-CPF certificate"
sh "$root/tests/fixtures/make-certs.sh" "$work/certs" >/dev/null 2>&1
mkdir -p "$work/tokens" "$work/config"
cat >"$work/softhsm2.conf" <<CONF
directories.tokendir = $work/tokens
objectstore.backend = file
log.level = ERROR
CONF
export SOFTHSM2_CONF="$work/softhsm2.conf"
# A fresh PIN for this run's throwaway token; it is handed over only through
# the environment of the commands that need it and never printed.
pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' \n')
so_pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' \n')
softhsm2-util --init-token --free --label "Token Demo" --so-pin "$so_pin" --pin "$pin" >/dev/null
put() {
  pkcs11-tool --module "$module" --token-label "Token Demo" --login --pin "$pin" \
    --write-object "$work/certs/$1" "${@:2}" >/dev/null
}
put ecpf.der --type cert --id 01 --label "Certificado PF"
put ecpf.key.pem --type privkey --usage-sign --id 01 --label "Chave PF"
put intermediate-ca.der --type cert --label "AC Tavrik Teste v1"
put root-ca.der --type cert --label "AC Raiz Tavrik Teste"

echo "== starting the fake signing service on loopback"
mkfifo "$work/service.fifo"
"$service" --host 127.0.0.1 --port 0 --once >"$work/service.fifo" &
service_pid=$!
exec 3<"$work/service.fifo"
read -r port <&3
read -r listening <&3
echo "$listening"

echo "== signing"
request_url="tavrik-sign://sign?origin=http://127.0.0.1:$port&request=demo-request-0001"
echo "tavrik-sign sign --dev --yes --module $module --request-url \"$request_url\""
# Isolated from the user's own agent configuration.
XDG_CONFIG_HOME="$work/config" TAVRIK_AGENT_CONFIG="$work/config/agent.toml" TAVRIK_PIN="$pin" \
  "$agent" sign --dev --yes --module "$module" --request-url "$request_url"
unset pin so_pin

echo "== what the service saw"
verified=no
while read -r -t 10 line <&3; do
  echo "$line"
  case $line in "signature verified against the received certificate") verified=yes ;; esac
done
exec 3<&-
wait "$service_pid" 2>/dev/null || true
service_pid=""
if [ "$verified" != yes ]; then
  echo "demo: the service did not verify the signature" >&2
  exit 1
fi
echo "== done: the service verified the signature"
