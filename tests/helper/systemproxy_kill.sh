#!/usr/bin/env bash
# Kills `tessiv-devtool proxy enable` outright at each file write, rename and
# sync it makes in the settings and state folders, one point per run, for a
# table of starting states of one store (gnome, kde or file). Then the
# settings are put back by `proxy restore` or by the application's start-up
# recovery (`connection recover`), and every key must read as it did before,
# except one changed by hand after the kill, which keeps the hand value.
# The kills come from a preloaded library that counts the calls.
set -uo pipefail
devtool=$1
killpoints=$2
store=$3
failures=0
state="" point="" way=""
fail() { echo "FAIL [$store $state point $point $way]: $*"; failures=$((failures + 1)); }

unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
export GSETTINGS_BACKEND=keyfile
# The preloaded library comes before the sanitizer runtime in the library list.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

if [ "$store" = gnome ]; then
    command -v gsettings >/dev/null || { echo "gsettings missing"; exit 77; }
    gsettings list-keys org.gnome.system.proxy >/dev/null 2>&1 || { echo "GNOME proxy schema missing"; exit 77; }
fi

scratch=$(mktemp -d)
scratch=$(cd "$scratch" && pwd -P)
trap 'rm -rf "$scratch"' EXIT

# --- the stores ---------------------------------------------------------------

setup() {
    rm -rf "$scratch/run"
    mkdir -p "$scratch/run/config" "$scratch/run/net"
    export XDG_CONFIG_HOME=$scratch/run/config
    export XDG_DATA_HOME=$scratch/run/data
    D=$scratch/run/state
    N=$scratch/run/net
    case "$store" in
    gnome)
        local s=org.gnome.system.proxy
        case "$state" in
        empty) ;;
        none) gsettings set $s.http host 'h.corp'; gsettings set $s.http port 81; gsettings set $s mode 'none' ;;
        manual-all)
            gsettings set $s.http host 'h.corp'; gsettings set $s.http port 81
            gsettings set $s.https host 's.corp'; gsettings set $s.https port 82
            gsettings set $s.socks host 'k.corp'; gsettings set $s.socks port 83
            gsettings set $s mode 'manual' ;;
        manual-some) gsettings set $s.https host 's.corp'; gsettings set $s.https port 82; gsettings set $s mode 'manual' ;;
        auto) gsettings set $s autoconfig-url 'http://wpad.corp/proxy.pac'; gsettings set $s.http host 'h.corp'
            gsettings set $s mode 'auto' ;;
        esac ;;
    kde)
        local rc=$XDG_CONFIG_HOME/kioslaverc
        case "$state" in
        # No proxy group; CRLF lines and Latin-1 bytes.
        empty) printf '[General]\r\nName=Caf\xe9\r\n' >"$rc" ;;
        none) printf '[Proxy Settings]\r\nNoProxyFor=localhost\r\nProxyType=0\r\nhttpProxy=http://h.corp:81\r\n\r\n[Other]\r\nkey=Gr\xfc\xdfe\r\n' >"$rc" ;;
        manual-all) printf '# kept\n[Proxy Settings]\nProxyType=1\nhttpProxy = http://h.corp:81\nhttpsProxy=https://s.corp 82\nsocksProxy=socks5://k.corp 83\n\n[Other]\nkey=\xe9t\xe9\n' >"$rc" ;;
        manual-some) printf '[Proxy Settings]\nProxyType=1\nhttpsProxy=https://s.corp:82' >"$rc" ;;
        auto) printf '[Proxy Settings]\nProxy Config Script=http://wpad.corp/proxy.pac\nProxyType=2\nhttpProxy=http://h.corp:81\n' >"$rc" ;;
        esac ;;
    file)
        local configuration
        case "$state" in
        empty) configuration='{"ExceptionsList": ["*.local"]}' ;;
        none) configuration='{"HTTPEnable": 0, "HTTPProxy": "h.corp", "HTTPPort": 81}' ;;
        manual-all) configuration='{"HTTPEnable": 1, "HTTPProxy": "h.corp", "HTTPPort": 81, "HTTPSEnable": 1, "HTTPSProxy": "s.corp", "HTTPSPort": 82, "SOCKSEnable": 1, "SOCKSProxy": "k.corp", "SOCKSPort": 83}' ;;
        manual-some) configuration='{"HTTPSEnable": 1, "HTTPSProxy": "s.corp", "HTTPSPort": 82, "ExceptionsList": ["*.local"]}' ;;
        auto) configuration='{"ProxyAutoConfigEnable": 1, "HTTPProxy": "h.corp"}' ;;
        esac
        printf '{"services": [{"id": "wifi", "name": "Wi-Fi", "enabled": true, "proxies": {"enabled": true, "configuration": %s}}]}\n' "$configuration" >"$N/preferences.json"
        printf '{"primary": {"IPv4": "wifi", "IPv6": "wifi"}, "proxies": %s}\n' "$configuration" >"$N/state.json" ;;
    esac
}

# Every key of the store as it reads now.
dump() {
    case "$store" in
    gnome) gsettings list-recursively org.gnome.system.proxy ;;
    kde) if [ -e "$XDG_CONFIG_HOME/kioslaverc" ]; then od -An -c "$XDG_CONFIG_HOME/kioslaverc"; else echo absent; fi ;;
    file) proxy show ;;
    esac
}

# Changes the HTTP proxy by hand; gives 1 where this store and state have no
# such change. The expected reading follows with hand_expected.
hand() {
    case "$store" in
    gnome) gsettings set org.gnome.system.proxy.http host 'hand.corp'; gsettings set org.gnome.system.proxy.http port 3129 ;;
    kde)
        grep -q '^httpProxy *=' "$scratch/original.rc" 2>/dev/null || return 1
        sed -i 's|^httpProxy *=[^\r]*|httpProxy=http://hand.corp 3129|' "$XDG_CONFIG_HOME/kioslaverc" ;;
    # Here a kind the user changed keeps all of its keys; the unit tests cover it.
    file) return 1 ;;
    esac
}

hand_expected() {
    case "$store" in
    gnome) sed -e "s|^org.gnome.system.proxy.http host .*|org.gnome.system.proxy.http host 'hand.corp'|" \
        -e "s|^org.gnome.system.proxy.http port .*|org.gnome.system.proxy.http port 3129|" "$scratch/original" ;;
    kde) sed 's|^httpProxy *=[^\r]*|httpProxy=http://hand.corp 3129|' "$scratch/original.rc" | od -An -c ;;
    esac
}

# `tessiv-devtool proxy` on this store.
proxy() {
    case "$store" in
    gnome) "$devtool" proxy --dir "$D" --desktop gnome "$@" ;;
    kde) "$devtool" proxy --dir "$D" --desktop kde "$@" ;;
    file) "$devtool" proxy --dir "$D" --target file --store "$N" "$@" ;;
    esac
}

# Runs `proxy enable` with the kill points preloaded (KILLPOINT_AT or
# KILLPOINT_LOG come from the caller's assignments).
enable() {
    LD_PRELOAD=$killpoints KILLPOINT_UNDER="$XDG_CONFIG_HOME:$N:$D" proxy enable 7890
}

recover() {
    case "$way" in
    restore) proxy restore ;;
    startup)
        case "$store" in
        gnome) XDG_CURRENT_DESKTOP=GNOME "$devtool" connection --state "$D" recover ;;
        kde) XDG_CURRENT_DESKTOP=KDE "$devtool" connection --state "$D" recover ;;
        file) "$devtool" connection --store "$N" --state "$D" recover ;;
        esac ;;
    esac
}

# --- the runs -----------------------------------------------------------------

total=0
for state in empty none manual-all manual-some auto; do
    point=count way=count
    # Each run starts from a copy of the state made once.
    setup
    rm -rf "$scratch/template"
    cp -a "$scratch/run" "$scratch/template"
    dump >"$scratch/original"
    [ "$store" = kde ] && { cp "$XDG_CONFIG_HOME/kioslaverc" "$scratch/original.rc" 2>/dev/null || rm -f "$scratch/original.rc"; }
    rm -f "$scratch/points"
    KILLPOINT_LOG="$scratch/points" enable >/dev/null 2>&1
    count=0
    [ -e "$scratch/points" ] && count=$(wc -l <"$scratch/points")
    if [ "$state" != auto ] && [ "$count" -lt 3 ]; then
        fail "only $count kill points; is the library preloaded?"
        continue
    fi
    # The last run is not killed: the enable completes (or, for an automatic
    # proxy, is refused) and is then undone the same way. Consecutive runs
    # take turns through the two ways back, with and without a change by
    # hand, so that each state sees all four.
    for point in $(seq 1 $((count + 1))); do
        ways=(restore startup)
        way=${ways[$((total % 2))]}
        rm -rf "$scratch/run"
        cp -a "$scratch/template" "$scratch/run"
        KILLPOINT_AT=$point enable >/dev/null 2>&1
        expected=$(cat "$scratch/original")
        if [ $((total / 2 % 2)) -eq 1 ] && hand; then expected=$(hand_expected); fi
        out=$(recover 2>&1) || fail "recovery failed: $out"
        after=$(dump)
        [ "$after" == "$expected" ] || fail "settings differ after recovery:
--- expected
$expected
--- found
$after
--- enable's calls
$(cat "$scratch/points")"
        [ -e "$D/system-proxy.plist" ] && fail "journal left"
        ls "$D" 2>/dev/null | grep -q '^system-proxy\.plist\..*\.tmp$' && fail "journal temporary left: $(ls "$D")"
        total=$((total + 1))
    done
done

echo "$store: $total killed runs checked, $failures failures"
exit $((failures > 0))
