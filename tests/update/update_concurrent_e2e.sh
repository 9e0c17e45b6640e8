#!/usr/bin/env bash
# Two preparations of one update for one installation at the same time, as an
# ordinary user. Each holds its own stage while it runs, so the later one
# never removes the earlier one's: the first succeeds and names a stage that
# exists; the second succeeds the same way or fails in the update's own
# words. Both downloads are held until both preparations have made their
# stages.
#   update_concurrent_e2e.sh BUILD_DIR DEVTOOL TEST_SERVER
set -euo pipefail
build=$1
devtool=$2
server=$3
work=$(mktemp -d)
chmod 0755 "$work"
TESSIV_FAKE_PID=
first= second=
trap 'for p in "$first" "$second" "$TESSIV_FAKE_PID"; do [[ -n "$p" ]] && kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A small installation: the build's Info.plist and a stand-in program, signed
# with the build's key, and the same tree as 1.1.0.
mkdir -p "$work/user/tessiv/bin" "$work/release"
cp "$build/Tessiv/Info.plist" "$work/user/tessiv/Info.plist"
cp /bin/true "$work/user/tessiv/bin/Tessiv"
"$devtool" package sign "$work/user/tessiv" >/dev/null
cp -a "$work/user/tessiv" "$work/release/tessiv"
rm -rf "$work/release/tessiv/CodeSignature"
sed -i 's#<string>1\.0\.0</string>#<string>1.1.0</string>#g' "$work/release/tessiv/Info.plist"
grep -q '<string>1.1.0</string>' "$work/release/tessiv/Info.plist" || fail "cannot make the 1.1.0 tree"
"$devtool" package sign "$work/release/tessiv" >/dev/null
"$devtool" package build "$work/release/tessiv" -o "$work/Tessiv-1.1.0.tsvpkg" >/dev/null

cp "$devtool" "$work/tessiv-devtool"
mkdir -p "$work/tmp" "$work/home"
if [[ $(id -u) -eq 0 ]]; then chown -R 65534:65534 "$work/user" "$work/tmp" "$work/home"; fi
as_user() {
    if [[ $(id -u) -eq 0 ]]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" TMPDIR="$work/tmp" \
            XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" "$@"
    else
        env HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/config" \
            XDG_DATA_HOME="$work/home/data" "$@"
    fi
}

eval "$("$server" --daemon --print-env --release "1.1.0=$work/Tessiv-1.1.0.tsvpkg" --release-hold go)"
cp "$TESSIV_FAKE_CA" "$work/ca.pem"
chmod 0644 "$work/ca.pem"
prepare() {  # name
    as_user "$work/tessiv-devtool" update prepare --app "$work/user/tessiv" --ca "$work/ca.pem" \
        --source "${TESSIV_FAKE_SOURCES##* }" >"$work/$1.out" 2>"$work/$1.err"
}
downloads() { find "$work/tmp" -mindepth 2 -maxdepth 2 -name update.tsvpkg | wc -l; }
wait_for_downloads() {  # count
    local deadline=$((SECONDS + 120))
    until [[ $(downloads) -ge $1 ]]; do
        ((SECONDS < deadline)) || fail "no download $1 started: $(cat "$work"/*.err 2>/dev/null)"
        sleep 0.05
    done
}

prepare first & first=$!
wait_for_downloads 1
# The second starts while the first one's stage is being prepared.
prepare second & second=$!
wait_for_downloads 2
touch "$TESSIV_FAKE_HOLD/go"

succeeded=0
for name in first second; do
    status=0
    wait "${!name}" || status=$?
    printf -v "$name" ''
    if [[ $status -eq 0 ]]; then
        staged=$(cat "$work/$name.out")
        [[ "$staged" == "$work/user/.tessiv-update-"*"/tessiv" ]] || fail "$name staged at '$staged'"
        [[ -f "$staged/Info.plist" ]] || fail "$name names a stage that is gone: $staged"
        diff -r "$work/release/tessiv" "$staged" >/dev/null || fail "$name staged something else"
        succeeded=$((succeeded + 1))
    else
        # The stage of the one that started first is its own: only the
        # later one may be turned away, in the update's words.
        [[ $name == second ]] || fail "the first preparation failed: $(cat "$work/$name.err")"
        message=$(cat "$work/$name.err")
        [[ "$message" == *"。"* ]] || fail "$name failed without the update's text: '$message'"
        echo "$name failed: $message"
    fi
done
stages=$(find "$work/user" -maxdepth 1 -name '.tessiv-update-*' | wc -l)
[[ $stages -eq $succeeded ]] || fail "$stages stages for $succeeded successful preparations"
echo "concurrent preparations passed ($succeeded succeeded)"
