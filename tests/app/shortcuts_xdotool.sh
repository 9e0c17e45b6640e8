#!/bin/bash
# The application on a virtual X display in demo mode (its configuration
# address cannot resolve), driven by real key presses through xdotool:
# Ctrl+1/3/4/5/6/7/8/9 switch pages, Ctrl+2 opens the node list on the home
# page only. The window reports its pages and sheets in its log.
# Usage: shortcuts_xdotool.sh <Tessiv program>
set -u
program=$1
. "$(dirname "$0")/x_display_run.sh" xdotool xvfb-run

cat > "$scratch/drive.sh" <<'EOF'
set -u
program=$1 log=$2
"$program" 2>"$log" &
pid=$!
fail() { echo "FAIL: $*"; echo "--- log"; cat "$log"; kill -TERM "$pid" 2>/dev/null; wait "$pid"; exit 1; }
# Waits until the log holds `count` lines matching `pattern`.
await() {
  local pattern=$1 count=$2
  for _ in $(seq 1 200); do
    [ "$(grep -c -- "$pattern" "$log")" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "no ${count}× '$pattern'"
}
await "Workspace ready" 1
window=$(xdotool search --sync --pid "$pid" --onlyvisible | head -n1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

# Every page key, then home again.
for digit in 3 4 5 6 7 8 9 1; do
  xdotool key --clearmodifiers "ctrl+$digit"
  await "Showing page $digit" 1
done
# Ctrl+2 on the home page opens the node list; Escape closes it.
xdotool key --clearmodifiers ctrl+2
await "Sheet nodes" 1
dialog=""
for _ in $(seq 1 50); do
  dialog=$(xdotool search --pid "$pid" --onlyvisible | grep -vx "$window" | tail -n1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "the node list shows no window"
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Escape
await "Sheet closed" 1
xdotool windowfocus --sync "$window"
# On another page Ctrl+2 does nothing: the key after it is handled first.
xdotool key --clearmodifiers ctrl+3
await "Showing page 3" 2
xdotool key --clearmodifiers ctrl+2
xdotool key --clearmodifiers ctrl+1
await "Showing page 1" 2
[ "$(grep -c "Sheet nodes" "$log")" -eq 1 ] || fail "Ctrl+2 opened the node list away from home"

kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "ok"
EOF
xvfb-run -a bash "$scratch/drive.sh" "$program" "$scratch/tessiv.log"
