#!/usr/bin/env bash
# The user's part of update_install_e2e.sh, on its virtual display and
# session bus: signs in, starts the installed client, connects, and installs
# the update the client offers. Clicks go where the window lays its buttons
# out; the client's log says when each step has happened.
# With SHOTS set, it keeps pictures of the window and the sheet there (from
# the display's framebuffer dump in FRAMEBUFFER).
#   update_install_drive.sh APP_DIR DEVTOOL CA SOURCES CLIENT_LOG SYSLOG
set -u
app=$1 devtool=$2 ca=$3 sources=$4 log=$5 syslog=$6
here=$(dirname "$0")
pid=
fail() {
    echo "FAIL: $*"
    [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null
    exit 1
}
# Waits up to `seconds` until `file` has a line matching `pattern`.
await() {  # file pattern seconds
    for _ in $(seq $(($3 * 10))); do
        grep -q -- "$2" "$1" && return 0
        sleep 0.1
    done
    fail "no '$2' in $(basename "$1") after $3 s"
}
# Clicks at a point given in the window's own coordinates.
click() {  # window x y
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
# The client's windows other than `main`, newest last.
other_window() {  # pid main
    xdotool search --pid "$1" --onlyvisible 2>/dev/null | grep -vx "$2" | tail -n1
}
geometry() {  # window -> "width height"
    xdotool getwindowgeometry --shell "$1" | sed -n 's/^WIDTH=//p; s/^HEIGHT=//p' | paste -sd' '
}
shot() {  # window name
    [[ -n "${SHOTS:-}" && -n "${FRAMEBUFFER:-}" ]] || return 0
    local box
    box=$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XYWIDTHEG]*=//p' | paste -sd' ')
    # shellcheck disable=SC2086
    python3 "$here/xwd_to_png.py" "$FRAMEBUFFER" "$SHOTS/$2.png" $box || echo "no picture of $2"
}

echo -n tessiv | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    fail "no keyring"
source_options=()
for source in $sources; do source_options+=(--source "$source"); done
"$devtool" panel login a@example.test secret-1 --ca "$ca" "${source_options[@]}" >/dev/null ||
    fail "cannot sign in"

"$app/bin/Tessiv" 2>"$log" &
pid=$!
await "$log" "Workspace ready" 60
window=$(xdotool search --sync --pid "$pid" --onlyvisible | head -n1)
[[ -n "$window" ]] || fail "no window"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 1
shot "$window" window

# The power button of the home page.
read -r width height < <(geometry "$window")
click "$window" $((width - 151)) 260
config=$XDG_CONFIG_HOME/kioslaverc
for _ in $(seq 300); do grep -q "^ProxyType=1" "$config" 2>/dev/null && break; sleep 0.1; done
grep -q "^ProxyType=1" "$config" 2>/dev/null || fail "the proxy was not set in $config"

# Connected: the release check opens the update sheet by itself.
await "$log" "Sheet updates" 60
sheet=
for _ in $(seq 600); do
    sheet=$(other_window "$pid" "$window")
    [[ -n "$sheet" ]] && break
    sleep 0.1
done
[[ -n "$sheet" ]] || fail "the update sheet shows no window"
sleep 1
read -r sw sh < <(geometry "$sheet")
xdotool windowfocus --sync "$sheet"
shot "$sheet" sheet-available
# The sheet's further button is the last one of its bottom row.
click "$sheet" $((sw - 60)) $((sh - 40))
await "$log" "Update downloading" 30
await "$log" "Update ready\|Update failed" 600
grep -q "Update failed" "$log" && fail "the update was not prepared: $(grep "Update failed" "$log")"
sleep 0.5
shot "$sheet" sheet-ready
read -r sw sh < <(geometry "$sheet")
click "$sheet" $((sw - 60)) $((sh - 40))
await "$log" "Update installing" 30

# The client ends; the installer swaps and starts the new one.
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the client did not end"
wait "$pid"
pid=
grep -q "^ProxyType=1" "$config" 2>/dev/null && fail "the proxy was not restored before the installation"
await "$syslog" "Updated client relaunched\.$" 180
new=
for entry in /proc/[0-9]*; do
    [[ "$(readlink "$entry/exe" 2>/dev/null)" == "$app/bin/Tessiv" ]] && new=${entry#/proc/}
done
[[ -n "$new" ]] || fail "no client runs from $app"
pid=$new
xdotool search --sync --pid "$new" --onlyvisible >/dev/null || fail "the new client shows no window"
sleep 2
kill -0 "$new" 2>/dev/null || fail "the new client ended"
kill -TERM "$new"
for _ in $(seq 100); do kill -0 "$new" 2>/dev/null || break; sleep 0.1; done
echo "drive passed"
