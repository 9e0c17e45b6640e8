#!/usr/bin/env bash
# End-to-end runs of the in-process system proxy through tessiv-devtool:
# GNOME settings in a keyfile, KDE's kioslaverc, a crashed holder, the
# automatic-proxy refusal and the journal's sync-before-settings order.
set -uo pipefail
devtool=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"; }

command -v gsettings >/dev/null || { echo "gsettings missing"; exit 77; }
scratch=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
export GSETTINGS_BACKEND=keyfile

fresh() {
    export XDG_CONFIG_HOME=$(mktemp -d -p "$scratch")
    D=$(mktemp -d -p "$scratch")
}
proxy() { "$devtool" proxy --dir "$D" "$@"; }
get() { gsettings get "$@"; }

# GNOME: enable, then the user changes https; restore keeps that change.
fresh
gsettings set org.gnome.system.proxy.https host 'proxy.corp'
gsettings set org.gnome.system.proxy.https port 3128
gsettings set org.gnome.system.proxy mode 'manual'
expect_eq "$(proxy --target desktop enable 7890)" "ok" "enable"
expect_eq "$(get org.gnome.system.proxy.http host)" "'127.0.0.1'" "http host while enabled"
expect_eq "$(head -c8 "$D/system-proxy.plist")" "bplist00" "journal format"
gsettings set org.gnome.system.proxy.https host 'other'
proxy restore >/dev/null || fail "restore exit status"
expect_eq "$(get org.gnome.system.proxy.http host)" "''" "http host restored"
expect_eq "$(get org.gnome.system.proxy.https host)" "'other'" "https host kept"
[ -e "$D/system-proxy.plist" ] && fail "journal left after restore"

# A holder killed outright: its journal is restored by the next process.
fresh
"$devtool" proxy --dir "$D" enable 7890 --hold >"$scratch/holder" &
holder=$!
# The holder prints "ok" once its enable has committed and applied.
for _ in $(seq 300); do grep -qx ok "$scratch/holder" 2>/dev/null && break; sleep 0.1; done
second=$(proxy enable 7890)
expect_eq "$?" "1" "second enable exit status"
case "$second" in "另一个 "*" 正在使用系统代理。请先在其中断开连接并退出，再重试。") ;; *) fail "second enable text: $second" ;; esac
kill -9 $holder
wait $holder 2>/dev/null
expect_eq "$(get org.gnome.system.proxy.http host)" "'127.0.0.1'" "proxy left by the killed holder"
proxy restore >/dev/null || fail "restore after kill"
expect_eq "$(get org.gnome.system.proxy.http host)" "''" "restored after kill"
expect_eq "$(get org.gnome.system.proxy mode)" "'none'" "mode restored after kill"

# Automatic proxy: refused, no journal, lock free.
fresh
gsettings set org.gnome.system.proxy mode 'auto'
out=$(proxy enable 7890)
expect_eq "$?" "1" "automatic proxy exit status"
expect_eq "$out" "当前网络已启用自动代理。请在 Linux 网络设置中关闭自动代理，再重试。" "automatic proxy text"
[ -e "$D/system-proxy.plist" ] && fail "journal written for an automatic proxy"
flock -n "$D/system-proxy.lock" true || fail "lock held after a refused enable"

# KDE: the file reads the same after enable and restore.
fresh
printf '[Proxy Settings]\nNoProxyFor=localhost\nProxyType=0\n\n[Other]\nkey=value\n' >"$XDG_CONFIG_HOME/kioslaverc"
cp "$XDG_CONFIG_HOME/kioslaverc" "$scratch/fixture"
expect_eq "$(proxy --desktop kde enable 7890)" "ok" "kde enable"
grep -qx 'ProxyType=1' "$XDG_CONFIG_HOME/kioslaverc" || fail "kde ProxyType"
grep -qx 'httpProxy=http://127.0.0.1 7890' "$XDG_CONFIG_HOME/kioslaverc" || fail "kde httpProxy"
proxy --desktop kde restore >/dev/null || fail "kde restore"
cmp -s "$scratch/fixture" "$XDG_CONFIG_HOME/kioslaverc" || fail "kioslaverc differs after restore"

# The journal is synced, renamed into place and its folder synced before the
# settings change.
if command -v strace >/dev/null; then
    fresh
    # An existing keyfile is replaced by a rename, which the trace shows.
    gsettings set org.gnome.system.proxy mode 'none'
    # -y names the file behind each synced descriptor; the trace goes to a
    # file of its own, away from the tool's and the tracer's messages.
    strace -f -y -o "$scratch/trace" -e trace=fsync,rename,renameat2 \
        "$devtool" proxy --dir "$D" enable 7890 >/dev/null 2>"$scratch/trace.err" \
        || fail "traced enable exit status: $(cat "$scratch/trace.err")"
    # A call that another thread's event interrupts is written as two lines,
    # "PID  name(args <unfinished ...>" and "PID  <... name resumed>rest";
    # each call is read whole, then named by what it syncs or replaces.
    order=$(awk -v dir="$(readlink -f "$D")" '
        function synced(call, path) {
            path = call; sub(/^fsync\([0-9]+</, "", path); sub(/>\)[^>]*$/, "", path)
            if (path == dir) return "synced-folder"
            if (index(path, dir "/system-proxy.plist.") == 1) return "synced-journal"
            return "fsync"
        }
        {
            pid = $1; call = $0; sub(/^[0-9]+ +/, "", call)
            if (call ~ / <unfinished \.\.\.>$/) { sub(/ <unfinished \.\.\.>$/, "", call); pending[pid] = call; next }
            if (call ~ /^<\.\.\. [a-z0-9_]+ resumed>/) {
                sub(/^<\.\.\. [a-z0-9_]+ resumed>/, "", call); call = pending[pid] call; delete pending[pid]
            }
            if (call ~ /^fsync\(/) printf "%s ", synced(call)
            else if (call ~ /^rename(at2)?\(.*\/system-proxy\.plist"/) printf "journal "
            else if (call ~ /^rename(at2)?\(.*\/keyfile"/) printf "settings "
            else if (call ~ /^rename(at2)?\(/) printf "rename "
        }' "$scratch/trace")
    # Other files may be synced first; what counts is that the journal is
    # synced, renamed and its folder synced before any settings file is
    # replaced.
    case "$order" in *settings*journal*) fail "settings before journal: $order" ;; esac
    case "$order" in *"synced-journal journal synced-folder "*settings*) ;; *) fail "sync order: $order" ;; esac
    proxy restore >/dev/null
fi

[ $failures -eq 0 ] && echo "all end-to-end checks passed"
exit $((failures > 0))
