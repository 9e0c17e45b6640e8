#!/usr/bin/env bash
# Stages a 1.1.0 update beside a user-owned 1.0.0 installation, served by the
# test server, as an ordinary user would: the staged copy equals the 1.1.0
# tree, nothing is left in the temporary folder, and a package signed by a
# foreign key or an installation the user cannot write is refused with the
# update's own texts.
#   update_e2e.sh BUILD_DIR DEVTOOL TEST_SERVER
set -euo pipefail
build=$1
devtool=$2
server=$3
work=$(mktemp -d)
chmod 0755 "$work"
TESSIV_FAKE_PID=
trap '[[ -n "$TESSIV_FAKE_PID" ]] && kill "$TESSIV_FAKE_PID" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The installation, and a small 1.1.0 tree signed with the build's key: the
# installation's Info.plist with the new version and its resources, with a
# small program of this machine as the client. The package's size then does
# not follow the build's (a sanitizer build's programs run to hundreds of
# MiB), and the staging is what is under test, not the programs.
cmake -DCMAKE_INSTALL_PREFIX="$work/user/tessiv" -DTESSIV_XDG_DATA_DIR="$work/xdg" -P "$build/cmake_install.cmake" >/dev/null
# The live chat's module travels with the programs, and with the update.
[[ -f "$work/user/tessiv/lib/tessiv-chat.so" ]] || fail "the installation holds no chat module"
mkdir -p "$work/release/tessiv/bin"
cp "$work/user/tessiv/Info.plist" "$work/release/tessiv/"
cp -a "$work/user/tessiv/share" "$work/user/tessiv/lib" "$work/release/tessiv/"
cp "$(type -P true)" "$work/release/tessiv/bin/Tessiv"
sed -i 's#<string>1\.0\.0</string>#<string>1.1.0</string>#g' "$work/release/tessiv/Info.plist"
grep -q '<string>1.1.0</string>' "$work/release/tessiv/Info.plist" || fail "cannot make the 1.1.0 tree"
"$devtool" package sign "$work/release/tessiv" >/dev/null
"$devtool" package build "$work/release/tessiv" -o "$work/Tessiv-1.1.0.tsvpkg" >/dev/null
# The same tree signed by a key nobody trusts.
cp -a "$work/release/tessiv" "$work/foreign"
"$devtool" package keygen -o "$work/foreign.pem" >/dev/null
"$devtool" package sign "$work/foreign" --key "$work/foreign.pem" >/dev/null
"$devtool" package build "$work/foreign" --key "$work/foreign.pem" -o "$work/Foreign-1.1.0.tsvpkg" >/dev/null

# The tool, the CA and the folders the user works in must be reachable by
# that user even when the build tree is private.
cp "$devtool" "$work/tessiv-devtool"
mkdir -p "$work/tmp" "$work/home"
run_as_user() {
    if [[ $(id -u) -eq 0 ]]; then
        chown -R 65534:65534 "$work/user" "$work/tmp" "$work/home"
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" TMPDIR="$work/tmp" \
            XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" "$@"
    else
        env HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/config" \
            XDG_DATA_HOME="$work/home/data" "$@"
    fi
}
serve() {  # package
    [[ -n "$TESSIV_FAKE_PID" ]] && kill "$TESSIV_FAKE_PID"
    eval "$("$server" --daemon --print-env --release "1.1.0=$1")"
    cp "$TESSIV_FAKE_CA" "$work/ca.pem"
    chmod 0644 "$work/ca.pem"
}

serve "$work/Tessiv-1.1.0.tsvpkg"
staged=$(run_as_user "$work/tessiv-devtool" update prepare --app "$work/user/tessiv" --ca "$work/ca.pem" \
         --source "${TESSIV_FAKE_SOURCES##* }") || fail "prepare failed"
[[ "$staged" == "$work/user/.tessiv-update-"*"/tessiv" ]] || fail "staged at '$staged'"
[[ "$staged" =~ \.tessiv-update-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/tessiv$ ]] ||
    fail "stage name '$staged'"
diff -r "$work/release/tessiv" "$staged" || fail "the staged copy differs from the release"
[[ -f "$staged/lib/tessiv-chat.so" ]] || fail "the staged copy holds no chat module"
[[ -z "$(ls -A "$work/tmp")" ]] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
rm -rf "$(dirname "$staged")"

serve "$work/Foreign-1.1.0.tsvpkg"
message=$(run_as_user "$work/tessiv-devtool" update prepare --app "$work/user/tessiv" --ca "$work/ca.pem" \
          --source "${TESSIV_FAKE_SOURCES##* }" 2>&1) && fail "a foreign package was staged"
[[ "$message" == *"无法确认安装包的签名，请联系在线客服。"* ]] || fail "foreign key gave '$message'"
[[ -z "$(ls -A "$work/tmp")" ]] || fail "left in the temporary folder after a refusal"
[[ -z "$(find "$work/user" -maxdepth 1 -name '.tessiv-update-*')" ]] || fail "a stage was left after a refusal"

if [[ $(id -u) -eq 0 ]]; then
    # An installation owned by root is read-only for the user's update.
    mkdir -p "$work/root"
    cp -a "$work/user/tessiv" "$work/root/tessiv"
    chown -R 0:0 "$work/root"
    chmod 0755 "$work/root"
    message=$(run_as_user "$work/tessiv-devtool" update prepare --app "$work/root/tessiv" --ca "$work/ca.pem" \
              --source "${TESSIV_FAKE_SOURCES##* }" 2>&1) && fail "a root-owned installation was updated"
    [[ "$message" == *"当前安装位置无法写入。"* ]] || fail "root-owned installation gave '$message'"
fi
echo "update checks passed"
