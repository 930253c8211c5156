#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#   install-deps.sh          what building, testing, fuzzing and the demo need
#   install-deps.sh --build  only what building the program needs, for an install
set -euo pipefail
build_packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev libcurl4-openssl-dev libasio-dev libtomlplusplus-dev libcli11-dev libfmt-dev
  nlohmann-json3-dev libicu-dev
)
test_packages=(
  git
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  softhsm2 opensc openssl tmux clang-14 libfuzzer-14-dev valgrind binutils
  clang-format-14 shellcheck
  pcscd vsmartcard-vpcd systemd
  swtpm swtpm-tools tpm2-abrmd libtss2-tcti-tabrmd0 libtss2-tcti-swtpm0 tpm2-tools
  libtpm2-pkcs11-1 libtpm2-pkcs11-tools dbus dbus-daemon python3
  desktop-file-utils xdg-utils
)
case "${1:-}" in
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  --build) packages=("${build_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--build]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
