#!/usr/bin/env bash
# End-to-end runs of the connection model through tessiv-devtool with the
# stand-in core, a file store for the system proxy and a loopback 204
# endpoint: connect and hold, the watchdog, a held lock, a killed core, a
# killed tool and its recovery, and shutdown with scripted answers.
set -uo pipefail
devtool=$1
# shellcheck source=../support/connection_e2e_lib.sh
source "$(dirname "$0")/../support/connection_e2e_lib.sh"

# Folders of this run's own: the state folder, where the started cores are
# recorded, and the rest.
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache \
    XDG_STATE_HOME=$scratch/state TMPDIR=$scratch/tmp
mkdir -p "$TMPDIR"
# Room for a loaded machine wherever a wait is not what a run is about; the
# waits end at the awaited line, file or exit.
ROOM=120
connect() { "$devtool" connection --store "$S" --profile "$profile" --node "HK 01" --probe-url "http://127.0.0.1:$P/generate_204" connect "$@"; }
# Holds the preferences lock from when it prints "held" until FILE exists.
hold_lock() {  # file
    flock "$S/preferences.lock" sh -c 'echo held; while [ ! -e "$1" ]; do sleep 0.05; done' sh "$1"
}
# The user points the store's proxy elsewhere by hand.
hand_set_proxy() {
    python3 - "$S" <<'PY'
import json, sys
p = sys.argv[1] + "/preferences.json"
d = json.load(open(p)); d["services"][0]["proxies"]["configuration"]["HTTPProxy"] = "10.1.1.1"
json.dump(d, open(p, "w"))
PY
}

# Connect, hold, traffic through the port, then everything put back.
fresh
out=$scratch/connect.out
connect --hold $ROOM --release "$scratch/connect.release" > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "never connected"
code=$(curl -s -o /dev/null -w '%{http_code}' -x "http://127.0.0.1:$(port_of "$out")" "http://127.0.0.1:$P/generate_204")
[ "$code" == "204" ] || fail "curl through the core: $code"
touch "$scratch/connect.release"
wait $tool || fail "connect exit status"
has "$out" "connecting" "connect"
has "$out" "success 已连接到HK 01" "connect"
same_store "connect"
kill -0 "$(core_of "$out")" 2>/dev/null && fail "core still alive after connect"

# The watchdog: a change for good ends the connection and keeps the change.
fresh
out=$scratch/watchdog.out
connect --hold $ROOM > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "watchdog: never connected"
hand_set_proxy
# Its period is the model's own business (tested on a manual clock); here
# only that it fires.
wait_line "$out" "error 当前系统代理已被更改，请重新连接。" $ROOM || fail "watchdog did not fire"
wait $tool
has "$out" "disconnected" "watchdog"
grep -q '"HTTPProxy": *"10.1.1.1"' "$S/preferences.json" || fail "watchdog: the hand-set value was not kept"
kill -0 "$(core_of "$out")" 2>/dev/null && fail "watchdog: core still alive"

# A change put back before the watchdog looks a second time does nothing:
# the change is made, put back (in one rename) once the client's log says the
# watchdog saw it, and the connection lives on once the log says it looked
# again and found the proxy back.
fresh
out=$scratch/revert.out
log=$scratch/revert.log
QT_MESSAGE_PATTERN='%{category}: %{message}' \
    connect --hold $ROOM --release "$scratch/revert.release" > "$out" 2> "$log" &
tool=$!
wait_connected "$out" $ROOM || fail "revert: never connected"
cp "$S/preferences.json" "$scratch/saved.json"
hand_set_proxy
wait_line "$log" "tessiv.connection: The system proxy no longer points at the core; looking again shortly" $ROOM ||
    fail "revert: the watchdog never saw the change"
cp "$scratch/saved.json" "$S/preferences.json.new" && mv "$S/preferences.json.new" "$S/preferences.json"
wait_line "$log" "tessiv.connection: The system proxy points at the core again" $ROOM ||
    fail "revert: the watchdog did not find the proxy back: $(tr '\n' '|' < "$log")"
touch "$scratch/revert.release"
wait $tool
grep -q "当前系统代理已被更改" "$out" && fail "revert: a reverted change ended the connection"
has "$out" "success 已断开连接" "revert"

# A held preferences lock: the restore fails, the core stays, a retry succeeds.
fresh
out=$scratch/lock.out
connect --hold $ROOM --release "$scratch/lock.release" --retry > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "lock: never connected"
hold_lock "$scratch/lock.unlock" > "$scratch/lock.held" &
holder=$!
wait_line "$scratch/lock.held" "held" $ROOM || fail "lock: the lock was not taken"
touch "$scratch/lock.release"
wait_line "$out" "restorationRequired" $ROOM || fail "lock: no restorationRequired"
grep -q "^error " "$out" || fail "lock: no error text"
kill -0 "$(core_of "$out")" 2>/dev/null || fail "lock: the core was stopped before the restore"
touch "$scratch/lock.unlock"
wait $holder
wait $tool || fail "lock: exit status after the retry"
has "$out" "success 已恢复系统代理" "lock"
kill -0 "$(core_of "$out")" 2>/dev/null && fail "lock: core alive after the retry"
same_store "lock"

# The core killed while connected.
fresh
out=$scratch/kill.out
connect --hold $ROOM > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "kill: never connected"
kill -9 "$(core_of "$out")"
wait_line "$out" "error 代理服务已停止，请重新连接。" $ROOM || fail "kill: no engine text"
wait $tool
same_store "kill"

# The tool killed while connected: the next start's recovery puts it back.
fresh
out=$scratch/crash.out
connect --hold $ROOM > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "crash: never connected"
core=$(core_of "$out")
kill -9 "$(tool_of "$out")"
wait $tool 2>/dev/null
kill -9 "$core" 2>/dev/null
recovered=$("$devtool" connection --store "$S" recover)
[ $? -eq 0 ] || fail "recover exit status"
[ -z "$recovered" ] || fail "recover printed: $recovered"
same_store "crash"
# With a corrupt journal the recovery reports it.
"$devtool" proxy --target file --store "$S" --dir "$S/tessiv-state" enable 7890 >/dev/null
echo "not a journal" > "$S/tessiv-state/system-proxy.plist"
recovered=$("$devtool" connection --store "$S" recover)
[ $? -eq 1 ] || fail "corrupt journal exit status"
echo "$recovered" | grep -qx "restorationRequired" || fail "corrupt journal: $recovered"

# The tool killed while connected and its core left to itself: the core
# ends with its parent, the next start's recovery removes what is left,
# and the port serves again.
running() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
fresh
# A free port from below the kernel's ephemeral range, which no neighbour's
# socket is given meanwhile.
OP=$(python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        port = random.randrange(10000, low)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
')
out=$scratch/orphan.out
connect --port "$OP" --hold $ROOM > "$out" &
tool=$!
wait_connected "$out" $ROOM || fail "orphan: never connected"
core=$(core_of "$out")
workdir=$(readlink "/proc/$core/cwd")
stale=$(mktemp -d /tmp/tessiv-core.XXXXXX)
touch -d '2 minutes ago' "$stale"
kill -9 "$(tool_of "$out")"
wait $tool 2>/dev/null
recovered=$("$devtool" connection --store "$S" recover)
[ $? -eq 0 ] || fail "orphan: recover exit status"
[ -z "$recovered" ] || fail "orphan: recover printed: $recovered"
same_store "orphan"
running "$core" && fail "orphan: core $core still running after the recovery"
[ -e "$workdir" ] && fail "orphan: work directory $workdir left"
[ -e "$stale" ] && fail "orphan: stale folder $stale left"
[ -z "$(ls -A "$XDG_DATA_HOME/tessiv/cores" 2>/dev/null)" ] || fail "orphan: records left"
rm -rf "$stale"
out=$scratch/orphan-again.out
connect --port "$OP" --hold 1 > "$out" || fail "orphan: second connect on port $OP: $(tr '\n' '|' < "$out")"
has "$out" "port $OP" "orphan: second connect"

# Shutdown with a pending restore and the core alive.
for answer in quit:no quit:yes update; do
    fresh
    out=$scratch/shutdown-$answer.out
    connect --hold $ROOM --release "$scratch/$answer.release" --shutdown $answer > "$out" &
    tool=$!
    wait_connected "$out" $ROOM || fail "$answer: never connected"
    hold_lock "$scratch/$answer.unlock" > "$scratch/$answer.held" &
    holder=$!
    wait_line "$scratch/$answer.held" "held" $ROOM || fail "$answer: the lock was not taken"
    touch "$scratch/$answer.release"
    wait $tool
    case $answer in
    quit:no) has "$out" "shutdown false asked 1" "$answer"; has "$out" "core alive yes" "$answer" ;;
    quit:yes) has "$out" "shutdown true asked 1" "$answer"; has "$out" "core alive no" "$answer" ;;
    update) has "$out" "shutdown false asked 0" "$answer"; has "$out" "core alive yes" "$answer" ;;
    esac
    kill -9 "$(core_of "$out")" 2>/dev/null
    touch "$scratch/$answer.unlock"
    wait $holder
done

[ $failures -eq 0 ] && echo "all connection runs passed"
exit $((failures > 0))
