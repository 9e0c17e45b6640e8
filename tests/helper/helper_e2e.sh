#!/usr/bin/env bash
# End-to-end runs of the proxy helper: the daemon's start-up checks, and the
# test bed (the daemon's code with a file console and a file store) serving
# real clients over its socket as other users.
set -uo pipefail
helper=$1 testbed=$2 devtool=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"; }
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
id 1000 >/dev/null 2>&1 && id 1001 >/dev/null 2>&1 || useradd -M -u 1001 tessiv-e2e-1001 2>/dev/null
as() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }

root=$(mktemp -d)
chmod 755 "$root"
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$root"' EXIT
# The clients run as other users. When they cannot reach the build tree (a
# checkout in a private folder), they run from a copy in the test's folder:
# the signed tool with its signature, and the application's Info.plist.
appdir="$(dirname "$helper")/.."
if ! as 1000 test -r "$devtool"; then
    mkdir -p "$root/Tessiv" "$root/tools/devtool"
    cp "$appdir/Info.plist" "$root/Tessiv/"
    cp "$devtool" "$devtool.sig" "$root/tools/devtool/"
    chmod 755 "$root/tools/devtool/$(basename "$devtool")"
    devtool=$root/tools/devtool/$(basename "$devtool")
    appdir=$root/Tessiv
fi
OTHER="另一个 Fenwold 正在使用系统代理。请先在其中断开连接并退出，再重试。"
REFUSED="暂时无法更改系统代理。请确认系统设置中允许 Fenwold 在后台运行，然后重试。"
TIMEOUT="更改系统代理超时，请稍后重试刚才的操作。"

# The real daemon refuses to run as anyone but root.
out=$(as 65534 "$helper" 2>&1)
expect_eq "$?" "1" "daemon as nobody"
case "$out" in *"Invalid proxy helper configuration or state directory."*) ;; *) fail "daemon log: $out" ;; esac

# A bed: socket folder, console file, file store.
bed() {
    B=$(mktemp -d -p "$root")
    chmod 755 "$B"
    mkdir -m 755 "$B/run" "$B/net"
    echo '{"services":[{"id":"wifi","name":"Wi-Fi","proxies":{"configuration":{"HTTPEnable":1,"HTTPProxy":"proxy.corp","HTTPPort":3128}}}]}' >"$B/net/preferences.json"
    echo '{"primary":{"IPv4":"wifi","IPv6":"wifi"},"proxies":{}}' >"$B/net/state.json"
    console 1000
}
console() { echo "{\"uid\":$1}" >"$B/console.json.new" && mv "$B/console.json.new" "$B/console.json"; }
start_bed() {
    "$testbed" --socket "$B/run/helper.sock" --state "$B/state" --console "$B/console.json" --store "$B/net" &
    TB=$!
    for _ in $(seq 600); do [ -S "$B/run/helper.sock" ] && return; sleep 0.1; done
    fail "test bed did not listen"
}
port() { grep -o '"HTTPPort": [0-9]*' "$B/net/preferences.json" | grep -o '[0-9]*$'; }
client() { local uid=$1; shift; as "$uid" "$devtool" helper --socket "$B/run/helper.sock" "$@"; }
wait_port() { for _ in $(seq "$2"); do [ "$(port)" == "$1" ] && return 0; sleep 0.1; done; return 1; }

# State directory: 0755 refused, missing created 0700.
bed
mkdir -m 755 "$B/state"
"$testbed" --socket "$B/run/helper.sock" --state "$B/state" --console "$B/console.json" --store "$B/net" 2>/dev/null
expect_eq "$?" "1" "0755 state directory"
rmdir "$B/state"
start_bed
expect_eq "$(stat -c %a "$B/state")" "700" "created state directory"

# One owner at a time; its exit restores.
setpriv --reuid=1000 --regid=1000 --clear-groups "$devtool" helper --socket "$B/run/helper.sock" enable 7890 --hold >"$B/first" &
first=$!
wait_port 7890 600 || fail "store not at 7890"
# The store changes before the client has printed the helper's answer.
for _ in $(seq 600); do [ -s "$B/first" ] && break; sleep 0.1; done
expect_eq "$(cat "$B/first")" "ok" "first enable"
expect_eq "$(client 1000 enable 7890)" "$OTHER" "second client"
expect_eq "$(client 1001 enable 7890)" "$REFUSED" "client of another user"
cp "$devtool" "$B/unsigned-devtool"
chmod 755 "$B/unsigned-devtool"
expect_eq "$(TESSIV_APP_DIR="$appdir" as 1000 "$B/unsigned-devtool" helper --socket "$B/run/helper.sock" enable 7890)" "$REFUSED" "unsigned client"
kill $first
wait_port 3128 10 || fail "not restored within 1 s of the owner's exit"

# Console switch away restores; back again, the old client restores fine.
mkfifo "$B/commands"
setpriv --reuid=1000 --regid=1000 --clear-groups "$devtool" helper --socket "$B/run/helper.sock" shell <"$B/commands" >"$B/shell" &
shell=$!
exec 3>"$B/commands"
echo "enable 7890" >&3
wait_port 7890 600 || fail "shell enable"
console 1001
wait_port 3128 600 || fail "not restored after the console switch"
console 1000
sleep 0.5
echo "restore" >&3
for _ in $(seq 600); do [ "$(wc -l <"$B/shell")" -ge 2 ] && break; sleep 0.1; done
expect_eq "$(sed -n 2p "$B/shell")" "ok" "old client's restore after coming back"

# A stalled daemon: the reply limit (8 s), then the next call goes through.
# The stall outlasts the limit with room for a client slow to wake.
kill -STOP $TB
echo "enable 7890" >&3
sleep 12
kill -CONT $TB
for _ in $(seq 600); do [ "$(wc -l <"$B/shell")" -ge 3 ] && break; sleep 0.1; done
expect_eq "$(sed -n 3p "$B/shell")" "$TIMEOUT" "stalled reply"
echo "restore" >&3
for _ in $(seq 600); do [ "$(wc -l <"$B/shell")" -ge 4 ] && break; sleep 0.1; done
expect_eq "$(sed -n 4p "$B/shell")" "ok" "call after the time-out"
exec 3>&-
wait $shell 2>/dev/null

# SIGTERM with the proxy applied: restored, status 0.
setpriv --reuid=1000 --regid=1000 --clear-groups "$devtool" helper --socket "$B/run/helper.sock" enable 7890 --hold >/dev/null &
holder=$!
wait_port 7890 600 || fail "enable before SIGTERM"
kill -TERM $TB
wait $TB
expect_eq "$?" "0" "SIGTERM exit status"
expect_eq "$(port)" "3128" "restored on SIGTERM"
kill $holder 2>/dev/null

# SIGTERM while the preferences are locked: status 1, journal kept; the next
# start restores within 5 s of the release.
start_bed
setpriv --reuid=1000 --regid=1000 --clear-groups "$devtool" helper --socket "$B/run/helper.sock" enable 7890 --hold >/dev/null &
holder=$!
wait_port 7890 600 || fail "enable before the locked SIGTERM"
flock "$B/net/preferences.lock" sleep 7 &
locker=$!
# SIGTERM only once the lock is really held.
for _ in $(seq 600); do flock -n "$B/net/preferences.lock" true || break; sleep 0.1; done
kill -TERM $TB
wait $TB
expect_eq "$?" "1" "SIGTERM exit status with the preferences locked"
[ -f "$B/state/system-proxy.plist" ] || fail "journal gone after a failed restore"
kill $holder 2>/dev/null
start_bed
wait $locker
wait_port 3128 55 || fail "not restored within 5 s of the release"
# The journal goes right after the store is written back.
for _ in $(seq 600); do [ -e "$B/state/system-proxy.plist" ] || break; sleep 0.1; done
[ -e "$B/state/system-proxy.plist" ] && fail "journal left after the recovery"
kill -TERM $TB
wait $TB

# Hostile callers. Another user running a copy of the signed tool beside
# its signature is refused without the helper reading a byte of it: eight
# at a time with a 2 GiB copy while the console user's enable goes through,
# then five alone with a copy under the size cap, which the helper would read
# if it looked at another user's program at all. The console user's own
# 2 GiB copy is refused unread. What the helper read is its own account in
# /proc, which a busy machine does not change; the times are only printed.
bed
start_bed
big=$root/big
mkdir -p "$big" && chmod 755 "$big"
cp "$devtool" "$big/tessiv-devtool" && cp "$devtool.sig" "$big/tessiv-devtool.sig"
cp "$devtool" "$big/copy-devtool" && cp "$devtool.sig" "$big/copy-devtool.sig"
truncate -s 2G "$big/tessiv-devtool" && chmod 755 "$big/tessiv-devtool" "$big/copy-devtool"
helper_read() { sed -n 's/^rchar: //p' "/proc/$TB/io"; }
hostile_call() {
    TESSIV_APP_DIR="$appdir" as 1001 "$big/$1" helper --socket "$B/run/helper.sock" --timed enable 7890
}
hostile=()
for i in $(seq 8); do
    hostile_call tessiv-devtool >"$B/hostile.$i" &
    hostile+=($!)
done
expect_eq "$(client 1000 enable 7890)" "ok" "the console user's enable beside hostile callers"
wait "${hostile[@]}"
for i in $(seq 8); do expect_eq "$(sed -n 1p "$B/hostile.$i")" "$REFUSED" "hostile caller $i"; done
# Alone, nothing but the hostile callers reaches the helper.
read_before=$(helper_read)
times=()
for i in $(seq 5); do
    hostile_call copy-devtool >"$B/timed.$i"
    expect_eq "$(sed -n 1p "$B/timed.$i")" "$REFUSED" "hostile caller $i alone"
    times+=("$(sed -n 's/^elapsed \([0-9]*\) ms$/\1/p' "$B/timed.$i")")
done
read_during=$(( $(helper_read) - read_before ))
echo "hostile callers refused after ${times[*]} ms, the helper reading $read_during bytes"
[ "$read_during" -lt $(( 1 << 20 )) ] || fail "the helper read $read_during bytes while refusing another user's program of $(stat -c %s "$big/copy-devtool")"
expect_eq "$(TESSIV_APP_DIR="$appdir" as 1000 "$big/tessiv-devtool" helper --socket "$B/run/helper.sock" enable 7890)" \
    "$REFUSED" "the console user's 2 GiB copy"
rm -f "$big/tessiv-devtool"

# A caller that connects, forks a child that keeps the socket, and then
# execs the signed tool: admitted, but the child's frame closes the
# connection unanswered and changes nothing.
# The system's interpreter: one under root's home is out of the caller's reach.
python=/usr/bin/python3
if [ -x "$python" ]; then
    mkdir -m 1777 "$B/forked.d"
    kill -STOP $TB
    TESSIV_APP_DIR="$appdir" as 1000 "$python" - "$B/run/helper.sock" "$devtool" "$B/forked.d/out" <<'PY' &
import json, os, socket, struct, sys, time
path, tool, out = sys.argv[1:4]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
hold_r, hold_w = os.pipe()
parent = os.getpid()
if os.fork() == 0:
    os.close(hold_r)
    real = os.path.realpath(tool)
    for _ in range(1000):
        try:
            if os.readlink("/proc/%d/exe" % parent) == real:
                break
        except OSError:
            pass
        time.sleep(0.01)
    payload = json.dumps({"id": 1, "call": "enableWithPort:reply:", "port": 7890}).encode()
    s.sendall(struct.pack(">I", len(payload)) + payload)
    open(out + ".sent", "w").close()
    s.settimeout(15)
    try:
        result = "answered" if s.recv(4096) else "closed"
    except socket.timeout:
        result = "unanswered and open"
    except OSError:
        result = "closed"
    open(out, "w").write(result + "\n")
    os.close(hold_w)
    os._exit(0)
os.close(hold_w)
os.dup2(hold_r, 0)
os.set_inheritable(s.fileno(), True)
os.execv(tool, [tool, "helper", "--socket", "/nonexistent", "shell"])
PY
    caller=$!
    for _ in $(seq 100); do [ -e "$B/forked.d/out.sent" ] && break; sleep 0.1; done
    [ -e "$B/forked.d/out.sent" ] || fail "the forked caller never sent"
    kill -CONT $TB
    for _ in $(seq 200); do [ -s "$B/forked.d/out" ] && break; sleep 0.1; done
    expect_eq "$(cat "$B/forked.d/out" 2>/dev/null)" "closed" "frame of the child of an admitted caller"
    expect_eq "$(port)" "3128" "store after the child's frame"
    wait $caller 2>/dev/null
else
    echo "no $python: the forked caller is not tried"
fi
kill -TERM $TB
wait $TB

[ $failures -eq 0 ] && echo "all helper end-to-end checks passed"
exit $((failures > 0))
