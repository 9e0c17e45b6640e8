#!/usr/bin/env bash
# The helper's desktop agent, run as an unprivileged user the way the daemon
# runs it: a stage names the kioslaverc lines a write changes, the write makes
# them, "holds" sees them, and a write that puts them back leaves the file
# byte for byte as it was.
set -uo pipefail
helper=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"; }

[ "$(id -u)" -eq 0 ] || { echo "needs root to run the agent as another user"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv missing"; exit 77; }
user=65534
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 755 "$home"
mkdir -p "$home/config"
printf '[General]\r\nName=Caf\xe9\r\n\r\n[Proxy Settings]\r\nProxyType=0\r\nhttpProxy = https://h.corp:81\r\n' >"$home/config/kioslaverc"
cp "$home/config/kioslaverc" "$home/original"
chown -R $user:$user "$home/config"
# The helper must be reachable by that user.
cp "$helper" "$home/helper"
chmod 755 "$home/helper"

agent() {
    echo "$1" | setpriv --reuid=$user --regid=$user --clear-groups \
        env -i HOME="$home" XDG_CONFIG_HOME="$home/config" PATH=/usr/bin:/bin XDG_CURRENT_DESKTOP=KDE \
        "$home/helper" --desktop-agent
}

configuration='{"HTTPEnable":1,"HTTPProxy":"127.0.0.1","HTTPPort":7890,"HTTPSEnable":1,"HTTPSProxy":"127.0.0.1","HTTPSPort":7890}'
plan=$(agent "{\"op\":\"plan\",\"configurations\":{\"kde\":$configuration}}")
case "$plan" in '{"ok":true,"plans":{"kde":[{'*) ;; *) fail "plan reply: $plan" ;; esac
keys=$(echo "$plan" | sed -E 's/^\{"ok":true,"plans":\{"kde":(\[.*\])\}\}$/\1/')
cmp -s "$home/original" "$home/config/kioslaverc" || fail "a plan changed the file"

expect_eq "$(agent "{\"op\":\"write\",\"configurations\":{\"kde\":$configuration}}")" '{"ok":true}' "write"
grep -q $'^httpProxy=http://127.0.0.1 7890\r$' "$home/config/kioslaverc" || fail "httpProxy not written"
grep -q $'^ProxyType=1\r$' "$home/config/kioslaverc" || fail "ProxyType not written"
expect_eq "$(agent "{\"op\":\"holds\",\"returns\":{\"kde\":$keys}}")" '{"holds":true,"ok":true}' "holds after the write"

# A line changed by hand stays through the return.
sed -i 's|^httpsProxy=[^\r]*|httpsProxy=http://hand.corp 3129|' "$home/config/kioslaverc"
expect_eq "$(agent "{\"op\":\"write\",\"configurations\":{},\"returns\":{\"kde\":$keys}}")" '{"ok":true}' "return"
printf '[General]\r\nName=Caf\xe9\r\n\r\n[Proxy Settings]\r\nProxyType=0\r\nhttpProxy = https://h.corp:81\r\nhttpsProxy=http://hand.corp 3129\r\n' >"$home/expected"
cmp -s "$home/expected" "$home/config/kioslaverc" || fail "file after the return: $(od -c "$home/config/kioslaverc")"
expect_eq "$(agent "{\"op\":\"holds\",\"returns\":{\"kde\":$keys}}")" '{"holds":false,"ok":true}' "holds after the return"
expect_eq "$(agent '{"op":"holds","returns":{"kde":"x"}}')" '{"ok":false,"status":22}' "malformed keys"

[ $failures -eq 0 ] && echo "all desktop agent checks passed"
exit $((failures > 0))
