#!/usr/bin/env bash
# The application's start-up beside a Qt Widgets hello-world built here:
# exec to the first MapNotify of the demo window and idle memory before the
# live chat is opened, in interleaved runs on a display of its own; then the
# first opening of the chat. Use a Release build.
#   startup_map.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1")
runs=${2:-15}
app=$build/Tessiv/bin/Tessiv
hello=$build/bench/startup/bench_startup_hello
watch=$build/bench/startup/bench_startup_map
chat=$build/bench/startup/bench_chat_open
for program in "$app" "$hello" "$watch"; do
    [[ -x "$program" ]] || { echo "missing $program (build Tessiv tessiv-chat bench_startup_map bench_startup_hello)"; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 0700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_CACHE_HOME=$work/home/cache XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
unset QTWEBENGINE_CHROMIUM_FLAGS

echo "shared libraries at start (ldd):"
for program in "$app" "$hello"; do
    printf '  %-22s %3d, Qt WebEngine: %s\n' "$(basename "$program")" "$(ldd "$program" | wc -l)" \
        "$(readelf -d "$program" | grep -q 'NEEDED.*WebEngine' && echo linked || echo not linked)"
done
echo
xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
    "$watch" --runs "$runs" --yardstick "$hello" -- "$app"

if [[ -x "$chat" ]]; then
    echo
    echo "first opening of the live chat (a window of its own, module from $build/Tessiv):"
    export TESSIV_BUILD_DIR=$build QTWEBENGINE_CHROMIUM_FLAGS="--disable-background-networking --disable-component-update"
    [[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
    for run in 1 2 3; do
        xvfb-run -a -s "-screen 0 1600x1200x24" "$chat" "$build/Tessiv" 2>/dev/null | grep '^first chat'
    done
fi
