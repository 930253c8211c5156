#!/bin/sh
# Usage: check_install.sh <build folder> <source folder>
# Installs the build into a temporary prefix, checks the desktop entry that
# declares the tavrik-sign: scheme, and asks the desktop's own tool, with the
# XDG folders pointed into that prefix, which entry handles the scheme.
set -eu
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavrik-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/tavrik-sign.desktop"
"$prefix/bin/tavrik-sign" --version
desktop-file-validate "$entry"
cmp "$entry" "$source/cli/tavrik-sign.desktop"
# The launch URL reaches the plain sign command, in a terminal for the PIN.
grep -qx 'Exec=tavrik-sign sign --request-url %u' "$entry"
grep -qx 'Terminal=true' "$entry"
grep -qx 'MimeType=x-scheme-handler/tavrik-sign;' "$entry"
if grep -Eq -- '--yes|--dev' "$entry"; then
    echo "the entry must not pass --yes or --dev" >&2
    exit 1
fi

update-desktop-database "$prefix/share/applications"
mkdir -p "$prefix/config"
handler=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_HOME="$prefix/config" \
    XDG_CONFIG_DIRS="$prefix/config" \
    xdg-mime query default x-scheme-handler/tavrik-sign)
if [ "$handler" != "tavrik-sign.desktop" ]; then
    echo "xdg-mime names '$handler' as the scheme's handler" >&2
    exit 1
fi
echo "installed; the scheme's handler is $handler"
