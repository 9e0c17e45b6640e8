#!/usr/bin/env bash
# The installed application directory carries its desktop entry and icon,
# signed with it, and the installation links both into the XDG data folder.
#   desktop_entry.sh BUILD_DIR XDG_DATA_DIR
set -euo pipefail
build=$1
xdg=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="/opt/tessiv test \$\`\"%"
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" >/dev/null
app="$work/root$prefix"
entry="$app/share/applications/local.tessiv.macos.desktop"
icon="$app/share/icons/hicolor/256x256/apps/local.tessiv.macos.png"
[[ -f "$entry" && -f "$icon" ]] || fail "no entry or icon in the application directory"
desktop-file-validate "$entry" || fail "the entry does not validate"
grep -qx 'Exec="/opt/tessiv test \\\\$\\\\`\\\\"%%/bin/Tessiv"' "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
grep -qx "Icon=$prefix/share/icons/hicolor/256x256/apps/local.tessiv.macos.png" "$entry" || fail "Icon: $(grep ^Icon= "$entry")"
cmp -s "$icon" "$(dirname "$0")/../../resources/logo.png" || fail "the icon is not the logo"
# Both are covered by the directory's signature.
for name in share/applications/local.tessiv.macos.desktop share/icons/hicolor/256x256/apps/local.tessiv.macos.png; do
    grep -qF "\"$name\"" "$app/CodeSignature/manifest.json" || fail "$name is not signed"
done
if [[ -n "$xdg" ]]; then
    link="$work/root$xdg/applications/local.tessiv.macos.desktop"
    [[ -L "$link" ]] || fail "no link at $link"
    [[ "$(readlink "$link")" == "$prefix/share/applications/local.tessiv.macos.desktop" ]] ||
        fail "the link points at $(readlink "$link")"
    [[ "$(readlink "$work/root$xdg/icons/hicolor/256x256/apps/local.tessiv.macos.png")" == "$prefix/share/icons/hicolor/256x256/apps/local.tessiv.macos.png" ]] ||
        fail "the icon link is wrong"
fi
echo "desktop entry ok"
