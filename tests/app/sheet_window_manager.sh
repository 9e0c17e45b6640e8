#!/bin/bash
# The application on a virtual X display under a real window manager
# (openbox), in demo mode: the node list sheet that Ctrl+2 opens is part of
# the window. The window manager frames the window but not the sheet (no
# title bar, so no minimise or maximise button), the sheet is modal and
# transient for the window, named by the brand and centred over the window's
# content, keeps the keyboard after a click on the window beside it, and
# Escape closes it then.
# Usage: sheet_window_manager.sh <Tessiv program>
set -u
program=$1
. "$(dirname "$0")/x_display_run.sh" xdotool xprop xwininfo xvfb-run openbox

cat > "$scratch/drive.sh" <<'EOF'
set -u
program=$1 log=$2
# Openbox names itself on the display early in its start, but a window
# mapped before it has finished starting is never managed; it runs its
# start-up command once it has.
openbox --sm-disable --startup "touch $log.wm-ready" >"$log.wm" 2>&1 &
wm=$!
pid=""
fail() {
  echo "FAIL: $*"; echo "--- log"; cat "$log"
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null; wait "$pid"; }
  kill "$wm" 2>/dev/null; exit 1
}
# Waits until `check` succeeds.
until_true() {
  local what=$1; shift
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
until_true "openbox did not start" test -e "$log.wm-ready"
"$program" 2>"$log" &
pid=$!
logged() { grep -q -- "$1" "$log"; }
until_true "the workspace was not ready" logged "Workspace ready"
window=$(xdotool search --sync --pid "$pid" --onlyvisible | head -n1)
[ -n "$window" ] || fail "no window"
# The window manager frames the window itself.
extents() { xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p'; }
framed() { [ -n "$(extents "$window")" ] && [ "$(extents "$window")" != "0, 0, 0, 0" ]; }
until_true "openbox did not frame the window" framed
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

xdotool key --clearmodifiers ctrl+2
until_true "no sheet was opened" logged "Sheet nodes"
dialog=""
find_dialog() { dialog=$(xdotool search --pid "$pid" --onlyvisible | grep -vx "$window" | tail -n1); [ -n "$dialog" ]; }
until_true "the node list shows no window" find_dialog
managed() { [ -n "$(extents "$dialog")" ]; }
until_true "openbox did not manage the sheet" managed

[ "$(extents "$dialog")" = "0, 0, 0, 0" ] || fail "the sheet has a frame: $(extents "$dialog")"
xprop -id "$dialog" _MOTIF_WM_HINTS | grep -q "= 0x[0-9a-f]*, 0x[0-9a-f]*, 0x0," \
  || fail "the sheet asks for decorations: $(xprop -id "$dialog" _MOTIF_WM_HINTS)"
[ "$(xprop -id "$dialog" WM_TRANSIENT_FOR | sed -n 's/.*# //p')" = "$(printf '0x%x' "$window")" ] \
  || fail "the sheet is not transient for the window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the sheet is not modal"
[ "$(xprop -id "$dialog" WM_NAME)" = "$(xprop -id "$window" WM_NAME)" ] \
  || fail "the sheet is not named as the window: $(xprop -id "$dialog" WM_NAME)"
centre() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF}
                           END{printf "%d %d", x + w / 2, y + h / 2}'
}
read -r wx wy <<<"$(centre "$window")"
read -r sx sy <<<"$(centre "$dialog")"
[ $(( (wx - sx) * (wx - sx) + (wy - sy) * (wy - sy) )) -le 4 ] \
  || fail "the sheet is not centred over the window: ($sx, $sy) against ($wx, $wy)"

# A click on the dimmed window beside the sheet: the window manager
# activates the window, and the sheet takes the keyboard back.
read -r wleft wtop <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')"
wheight=$(xwininfo -id "$window" | awk '/Height:/{print $NF}')
xdotool mousemove --sync $((wleft + 30)) $((wtop + wheight - 30)) click 1
sheet_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$dialog" ]; }
until_true "the sheet did not take the keyboard back after a click beside it" sheet_active
xdotool key --clearmodifiers Escape
until_true "Escape did not close the sheet" logged "Sheet closed"

kill -TERM "$pid"
wait "$pid"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "ok"
EOF
xvfb-run -a bash "$scratch/drive.sh" "$program" "$scratch/tessiv.log"
