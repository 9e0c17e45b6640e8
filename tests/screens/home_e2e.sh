#!/usr/bin/env bash
# The home page driven like a person through tessiv-devtool screen home, over
# the stand-in core, a file store for the system proxy and a loopback
# endpoint: connect, a running clock and live download rate, disconnect with
# everything put back; then the core killed while connected.
set -uo pipefail
devtool=$1
# shellcheck source=../support/connection_e2e_lib.sh
source "$(dirname "$0")/../support/connection_e2e_lib.sh"

home() {
    "$devtool" screen home --store "$S" --profile "$profile" --probe-url "http://127.0.0.1:$P/generate_204" \
        --signed-in --lang en --script "$1"
}
# The "Connected for" clock's seconds in the n-th print block.
clock_in_block() {
    awk -v n="$2" '/^--$/ {b++; next} b == n - 1 && /^Connected for / {print $3}' "$1"
}
# The download rate in the n-th block: the titles come in a row, then the
# upload, download and session values.
download_in_block() {
    awk -v n="$2" '/^--$/ {b++; next} b == n - 1 && after {if (++k == 2) {print; exit}}
                   b == n - 1 && /^Session time$/ {after = 1}' "$1"
}

# Connect, watch the clock and the download rate, disconnect.
fresh
out=$scratch/connect.out
home "click Connect; wait-text Connected; print; sleep 3; print; click Disconnect; wait-text Disconnected" \
    > "$out" 2> "$scratch/connect.err" &
tool=$!
if wait_line "$out" "Connected" 20; then
    curl -s -o /dev/null --max-time 8 -x "http://127.0.0.1:$(port_of "$out")" "http://127.0.0.1:$P/stream" &
    curl_job=$!
fi
wait $tool || fail "connect: exit status $? ($(tr '\n' '|' < "$scratch/connect.err"))"
[ -n "${curl_job:-}" ] && wait "$curl_job"
first=$(clock_in_block "$out" 1)
second=$(clock_in_block "$out" 2)
[[ "$first" =~ ^00:00:0[0-9]$ ]] || fail "connect: first clock [$first]"
[[ "$second" =~ ^00:00:0[0-9]$ ]] || fail "connect: second clock [$second]"
[[ "$second" > "$first" ]] || fail "connect: the clock did not advance ($first, then $second)"
download=$(download_in_block "$out" 2)
[[ "$download" =~ ^[0-9.]+[BKMG]/s$ && "$download" != "0B/s" ]] || fail "connect: download [$download]"
same_store "connect"
core=$(core_of "$out")
[ -n "$core" ] || fail "connect: no core pid"
[ -n "$core" ] && kill -0 "$core" 2>/dev/null && fail "connect: core still alive"

# The core killed while connected: the page falls back with the engine's text.
fresh
out=$scratch/kill.out
home "click Connect; wait-text Connected; print; wait-text Disconnected; print" > "$out" 2> "$scratch/kill.err" &
tool=$!
# The tool names the core's process once connected; the core is killed only
# once the page has been seen connected (the first printed block ends), so a
# slow page cannot miss its own "Connected".
connected_seen() { [ -n "$(core_of "$out")" ] && grep -qx -- "--" "$out"; }
for _ in $(seq 900); do connected_seen && break; kill -0 $tool 2>/dev/null || break; sleep 0.1; done
if connected_seen; then
    kill -9 "$(core_of "$out")"
else
    fail "kill: never connected"
fi
wait $tool || fail "kill: exit status $? ($(tr '\n' '|' < "$scratch/kill.err"))"
has "$out" "Disconnected" "kill"
has "$out" "The proxy service stopped. Reconnect to continue." "kill"
same_store "kill"

[ $failures -eq 0 ] && echo "all home runs passed"
exit $((failures > 0))
