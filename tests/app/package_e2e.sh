#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks its signed tree, packs it
# into a signed update package and checks that too, and shows that a changed
# file or payload byte is caught and named.
#   package_e2e.sh BUILD_DIR DEVTOOL TEST_SERVER
set -euo pipefail
build=$1
devtool=$2
server=$3
work=$(mktemp -d)
TESSIV_FAKE_PID=
trap '[[ -n "$TESSIV_FAKE_PID" ]] && kill "$TESSIV_FAKE_PID" 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_output() {  # expected, command…
    local expected=$1; shift
    local got
    got=$("$@" 2>&1) && status=0 || status=$?
    [[ "$got" == *"$expected"* ]] || fail "'$*' printed '$got', expected '$expected'"
    echo "$status"
}

cmake -DCMAKE_INSTALL_PREFIX="$work/tessiv" -DTESSIV_XDG_DATA_DIR="$work/xdg" -P "$build/cmake_install.cmake" >/dev/null
for f in Info.plist bin/Tessiv bin/Tessiv.sig bin/tessiv-proxy-helper bin/tessiv-proxy-helper.sig libexec/mihomo \
         share/tessiv/config.json share/tessiv/logo.png CodeSignature/manifest.json CodeSignature/manifest.sig; do
    [[ -e "$work/tessiv/$f" ]] || fail "the install has no $f"
done

[[ $(expect_output ok "$devtool" package verify "$work/tessiv") == 0 ]] || fail "an intact install does not verify"

cp -a "$work/tessiv" "$work/flipped"
printf 'X' | dd of="$work/flipped/share/tessiv/config.json" bs=1 seek=2 conv=notrunc 2>/dev/null
[[ $(expect_output "changed entry: share/tessiv/config.json" "$devtool" package verify "$work/flipped") != 0 ]] ||
    fail "a changed file verifies"

[[ $(expect_output ok "$devtool" package build "$work/tessiv" -o "$work/T.tsvpkg") == 0 ]] || fail "build failed"
[[ $(expect_output ok "$devtool" package verify "$work/T.tsvpkg") == 0 ]] || fail "the package does not verify"

# The test server announces a package given with --release as the newest release.
eval "$("$server" --daemon --print-env --release "1.1.0=$work/T.tsvpkg")"
[[ $(expect_output "release=1.1.0" "$devtool" panel release --sources "$TESSIV_FAKE_SOURCES" --ca "$TESSIV_FAKE_CA") == 0 ]] ||
    fail "the release is not announced"

size=$(stat -c %s "$work/T.tsvpkg")
printf 'Z' | dd of="$work/T.tsvpkg" bs=1 seek=$((size - 700)) conv=notrunc 2>/dev/null
[[ $(expect_output "payload digest mismatch" "$devtool" package verify "$work/T.tsvpkg") != 0 ]] ||
    fail "a changed payload verifies"

[[ $(expect_output "changed entry" "$devtool" package build "$work/flipped" -o "$work/F.tsvpkg") != 0 ]] ||
    fail "a damaged tree was packed"
echo "package checks passed"
